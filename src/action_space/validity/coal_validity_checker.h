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
struct CollisionRequest;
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
/// one per metre for prismatic joints). A configuration of a motion where a
/// pair stands apart by a distance d keeps it apart along the motion, either
/// way, for as long as the travel stays below d; a piece between two free
/// configurations is certified when, pair by pair, what its two ends keep
/// apart meets. Pieces that are not certified are split inside what their
/// ends leave open until they are, until a colliding configuration is
/// found, or until the motion's split budget is spent or the plan's stop
/// condition is reached (the motion then counts as colliding). Distances
/// come from coal: convex shapes' and hulls' from the collision test, the
/// meshes' from coal's distance query where their hulls overlap.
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
  struct MovingShape;
  struct Gap;
  struct Point;

  // The convex hull of a moving shape's mesh, made once per geometry, on
  // first use; null for other shapes and for meshes without one.
  const ::coal::CollisionGeometry* hullOf(MovingShape& moving);
  const ::coal::CollisionGeometry* hullOf(
      const std::shared_ptr<::coal::CollisionGeometry>& geometry);
  // Rebuilds the pair plan when the scene or the matrix changed.
  const PairPlan& currentPlan();
  // Pairs are named by index: world pairs first (obstacle-major), then self
  // pairs; lists of them are kept in ascending order.
  using PairId = std::uint32_t;
  using PairList = std::vector<PairId>;

  // Places the arm at `joints` and works out each body's clearance for the
  // travel over a joint change of `step` (absolute values; empty for none).
  void place(const State& joints, const State& step);
  // How far apart the pair stands at the placed configuration, as far as
  // its clearance over the placed step needs to know.
  Gap pairGap(PairId id);
  // The same for two shapes whose convex bounds touch within `clearance`,
  // from the shapes themselves. `known_within` says a test at the full
  // clearance already touched.
  Gap shapeGap(const ::coal::CollisionObject& a, const ::coal::CollisionObject& b,
               double clearance, bool known_within);
  // The placed configuration's clearance of a body, and of a self pair
  // (by index), over the placed step; worked out on first use.
  double bodyClearance(std::size_t body);
  double selfClearance(std::size_t k);
  // Whether no checked pair touches at `joints`; names the first pair that
  // does in `contact` when given.
  bool isClear(const State& joints, std::pair<std::string, std::string>* contact = nullptr);
  // Records at the placed configuration, for `pairs` (every checked pair
  // when null), how far along the motion each stays apart. False when one
  // touches there.
  bool measure(Point& point, const PairList* pairs);
  // Certifies the piece between two measured points of the motion for
  // `candidates` (pairs listed at the first), splitting it where needed.
  bool certifyPiece(std::size_t from, std::size_t to, const PairList& candidates, int depth);
  Point& newPoint();
  const std::vector<std::size_t>& bisectionOrder(std::size_t n);

  static constexpr int kMaxDepth = 60;

  std::shared_ptr<PlanningWorldTpl<double>> world_;
  std::string articulation_name_;
  std::unique_ptr<PairPlan> plan_;
  // Scratch of the motion checks, reused so that checks do not allocate.
  std::size_t splits_left_ = 0;
  // One request and one narrow-phase result for every test: a contact
  // found keeps its slot.
  std::unique_ptr<::coal::CollisionRequest> request_scratch_;
  std::unique_ptr<::coal::CollisionResult> result_scratch_;
  // Where place() last put the arm during the current check.
  State placed_;
  bool placed_valid_ = false;
  // The measured points of the current motion, each on its own, so that
  // points added while splitting leave references to the others valid.
  std::vector<std::unique_ptr<Point>> points_;
  std::size_t points_used_ = 0;
  // Pairs a piece leaves open, one list per depth of splitting; never
  // reallocates, since outer levels hold references into it.
  std::vector<PairList> open_;
  State direction_;
  State step_scratch_;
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
