#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <coal/BV/AABB.h>

#include "action_space/motion_reach.h"
#include "search/experiences/experiences_collective.h"

namespace coal {
class CollisionGeometry;
class ConvexBase;
}  // namespace coal

namespace qel {

template <typename S>
class PlanningWorldTpl;
template <typename S>
class ArticulationTpl;

// Per arm: its bodies with their travel bounds; per pair of arms: the body
// pairs the allowed-collision matrix leaves to check. Rebuilt when the scene
// or the matrix changes.
struct InterArmClearance {
  /// The slot's record, made afresh when the scene or the matrix changed.
  static InterArmClearance& current(std::shared_ptr<InterArmClearance>& slot,
                                    const PlanningWorldTpl<double>& world);

  struct Arm {
    std::shared_ptr<ArticulationTpl<double>> articulation;
    std::vector<MovingBody> bodies;
    int id = 0;  // order of making: tells the arms apart in the keys below
  };
  std::uint64_t scene_version = 0;
  std::uint64_t matrix_revision = 0;
  std::map<std::string, Arm> arms;
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::size_t, std::size_t>>>
      pairs;
  // Answers per arm pair and motion (from a, to a, from b, to b, then both
  // arms' whole joint vectors at the start and their bases): the conflict
  // search and the shortcut ask the same ones again and again, and an answer
  // depends on nothing else while the scene stands.
  std::map<std::pair<std::string, std::string>,
           std::unordered_map<std::vector<double>, bool, StateVectorHash>>
      answers;
  std::size_t answer_count = 0;
  // Whether two arms touch, by their ids, whole joint vectors and bases: the
  // subcost and the clearance constraints ask the same pair at the same
  // step (a parked arm at every step of an open window), and a search asks
  // again what an earlier one did.
  std::unordered_map<std::vector<double>, bool, StateVectorHash> pair_touching;
  // Conflict counts of the per-successor subcost, keyed by the names and the
  // whole joint vectors and bases of the arms involved.
  std::unordered_map<std::string, double> conflict_counts;
  // Convex hulls of the mesh shapes (null when there is none), with the
  // geometry kept alive.
  struct Hull {
    std::shared_ptr<const ::coal::CollisionGeometry> geometry;
    std::shared_ptr<::coal::ConvexBase> convex;
  };
  std::unordered_map<const ::coal::CollisionGeometry*, Hull> hulls;
  // Both arms of a pair where recent certified motions started (their
  // shapes' placements and the bounds found there), by the arms' ids and
  // placements: the successors of one state start alike. A few, reused in
  // turn.
  struct StartSample;
  std::vector<std::pair<std::vector<double>, std::shared_ptr<StartSample>>> start_samples;
  std::size_t next_start_sample = 0;
};

namespace inter_arm {

/// Sets the move-group joints of a planned articulation to q[0..n), unless
/// the last placement through here left it standing exactly there (same
/// joints, base and whole joint vector since). The multi-arm queries pose the
/// other arms at one time step for many successors in a row: this spares
/// their forward kinematics. Unplanned articulations are always set (their
/// moves are scene changes). Throws as PlanningWorldTpl::setQpos.
void place(const PlanningWorldTpl<double>& world, const std::string& name, const double* q,
           std::size_t n);

/// The box around every collision shape of the named articulation as placed
/// by place(), computed once per placement.
const ::coal::AABB& placedBox(const PlanningWorldTpl<double>& world, const std::string& name);

}  // namespace inter_arm
}  // namespace qel
