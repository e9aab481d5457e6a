#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "action_space/validity_checker.h"

namespace qel {

template <typename S>
class PlanningWorldTpl;

/// Validity of one planned arm of a planning world, answered with coal.
///
/// The arm's links and the bodies attached to it move; everything else in
/// the world stands still where it is: objects, unplanned articulations,
/// other planned articulations at their current joint values and the bodies
/// attached to them. Which pairs are tested follows the world's own rules
/// (the allowed-collision matrix, the arm's self-collision pairs, touch
/// links); the pair list is built once per scene version and matrix edit.
///
/// Motions are certified: for each moving body the checker knows, per
/// joint, how far any point of the body can travel per unit of joint motion
/// (the distance from the joint axis to the farthest geometry downstream;
/// one per metre for prismatic joints). A piece between two free
/// configurations is certified when one end is clear by the travel over the
/// whole piece, or both ends by the travel over half of it; pieces that are
/// not certified are halved until they are, until a colliding configuration
/// is found, or until the motion's split budget is spent.
class CoalValidityChecker : public ValidityChecker {
 public:
  /// Largest joint change between two sampled configurations of a motion.
  static constexpr double kMaxStep = 0.1;
  /// Pieces whose clearance requirement falls below this (metres) without
  /// being certified count as colliding.
  static constexpr double kMinClearance = 1e-5;
  /// Pieces a motion may be split into, per sampled piece, before it counts
  /// as colliding: about what certifies a motion that runs 2 mm from an
  /// obstacle all along.
  static constexpr std::size_t kMaxSplitsPerPiece = 48;

  /// Throws std::runtime_error when the world does not hold the articulation.
  CoalValidityChecker(std::shared_ptr<PlanningWorldTpl<double>> world,
                      std::string articulation_name);
  ~CoalValidityChecker() override;

  bool isStateValid(const State& joints) override;
  bool isMotionValid(const State& from, const State& to) override;

  /// The names of a pair in contact at `joints` (the arm's body first), or
  /// nothing when the configuration is free.
  std::optional<std::pair<std::string, std::string>> findContact(const State& joints) override;
  std::shared_ptr<ValidityChecker> cloneFor(
      std::shared_ptr<PlanningWorldTpl<double>> world) const override;

  const std::string& articulationName() const { return articulation_name_; }

 private:
  struct PairPlan;

  // Rebuilds the pair plan when the scene or the matrix changed.
  const PairPlan& currentPlan();
  // A configuration of the motion being checked, with what is known of it:
  // clear for pieces up to `passed` long, not clear from `failed` on (the
  // test only gets harder as pieces grow).
  struct Probe {
    const State* joints;
    double passed = -1.0;
    double failed = std::numeric_limits<double>::infinity();
  };

  // Places the arm at `joints`; false when the arm, grown by the travel of
  // each body over a joint change of `step` (absolute values; empty for
  // none), touches anything. Records the pair when `contact` is given.
  bool isClear(const State& joints, const State& step,
               std::pair<std::string, std::string>* contact = nullptr);
  // isClear for a piece `length` pieces long along the current motion.
  bool clearFor(Probe& probe, double length);
  bool certifyPiece(Probe& from, Probe& to, double length, int depth);
  const std::vector<std::size_t>& bisectionOrder(std::size_t n);

  static constexpr int kMaxDepth = 60;

  struct Piece {
    State mid;
  };

  std::shared_ptr<PlanningWorldTpl<double>> world_;
  std::string articulation_name_;
  std::unique_ptr<PairPlan> plan_;
  // Scratch of the motion checks, reused so that checks do not allocate.
  std::size_t splits_left_ = 0;
  std::vector<State> samples_;
  std::vector<Probe> probes_;
  State direction_;
  State step_scratch_;
  std::vector<Piece> pieces_;
  std::vector<std::vector<std::size_t>> orders_;
};

}  // namespace qel
