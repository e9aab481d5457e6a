#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "action_space/validity/validity_checker.h"

namespace coal {
class CollisionGeometry;
class CollisionObject;
class ConvexBase;
struct CollisionResult;
}  // namespace coal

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
/// is found, or until the motion's split budget is spent or the plan's stop
/// condition is reached (the motion then counts as colliding).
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
  std::string backendName() const override { return "coal"; }

  const std::string& articulationName() const { return articulation_name_; }

 private:
  struct PairPlan;

  // The convex hull of a mesh shape, made once per geometry; null for other
  // shapes and for meshes without one.
  const ::coal::CollisionGeometry* hullOf(const ::coal::CollisionObject& shape);
  // Rebuilds the pair plan when the scene or the matrix changed.
  const PairPlan& currentPlan();
  // Pairs are named by index: world pairs first (obstacle-major), then self
  // pairs; lists of them are kept in ascending order.
  using PairId = std::uint32_t;
  using PairList = std::vector<PairId>;

  // Places the arm at `joints` and works out each body's clearance for the
  // travel over a joint change of `step` (absolute values; empty for none).
  void place(const State& joints, const State& step);
  // Tests `pairs` (every checked pair when null) at the placed
  // configuration, each grown by its clearance times `scale`. Appends those
  // in contact to `failed`; without it, stops at the first. Records the
  // first pair in contact when `contact` is given. True when none touch.
  bool testPairs(const PairList* pairs, double scale, PairList* failed,
                 std::pair<std::string, std::string>* contact = nullptr);
  // The placed configuration's clearance of a body, and of a self pair
  // (by index), over the placed step; worked out on first use.
  double bodyClearance(std::size_t body);
  double selfClearance(std::size_t k);
  bool isClear(const State& joints, const State& step,
               std::pair<std::string, std::string>* contact = nullptr);
  // Certifies `pending` over the piece `length` pieces long from `from` to
  // `to` (both free), testing them at the ends first.
  bool certifyPiece(const State& from, const State& to, double length, const PairList& pending,
                    int depth);
  // What is left of a piece given the pairs each end failed for the whole
  // piece and for half of it: pairs failing the whole at both ends and half
  // at either are certified on the two halves, after the midpoint.
  bool splitPiece(const State& from, const State& to, double length, const PairList& from_full,
                  const PairList& from_half, const PairList& to_full, const PairList& to_half,
                  int depth);
  const std::vector<std::size_t>& bisectionOrder(std::size_t n);

  static constexpr int kMaxDepth = 60;

  // Scratch of one level of refinement.
  struct Piece {
    State mid;
    PairList from_full, from_half, to_full, to_half, pending, left, right;
  };
  // Never reallocates: outer levels hold references into the list.
  Piece& pieceAt(int depth);

  std::shared_ptr<PlanningWorldTpl<double>> world_;
  std::string articulation_name_;
  std::unique_ptr<PairPlan> plan_;
  // Scratch of the motion checks, reused so that checks do not allocate.
  std::size_t splits_left_ = 0;
  // One narrow-phase result for every test: a contact found keeps its slot.
  std::unique_ptr<::coal::CollisionResult> result_scratch_;
  // Where place() last put the arm during the current check.
  State placed_;
  bool placed_valid_ = false;
  std::vector<State> samples_;
  std::vector<PairList> sample_full_, sample_half_;
  State direction_;
  State step_scratch_;
  std::vector<Piece> pieces_;
  std::vector<std::vector<std::size_t>> orders_;
  // Convex hulls of the mesh shapes of the arm and its bodies, by geometry;
  // kept across scene changes, with the geometry they were made from.
  struct Hull {
    std::shared_ptr<const ::coal::CollisionGeometry> geometry;
    std::shared_ptr<::coal::ConvexBase> convex;
  };
  std::unordered_map<const ::coal::CollisionGeometry*, Hull> hulls_;
};

}  // namespace qel
