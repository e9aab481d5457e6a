/*
 * Hashes and compares robot edges by content, so two pointers to separate edges with the same
 * state and action are equal. The hash feeds the state and then each waypoint through one running
 * seed.
 */
#include "search/spaces/robot_edge.h"

#include "search/common/state_hash.h"

namespace qel {

std::size_t RobotEdgeHash::operator()(const std::shared_ptr<RobotEdge>& edge) const {
  std::uint64_t seed = hashStateValues(0, edge->state);
  for (const auto& waypoint : edge->action) seed = hashStateValues(seed, waypoint);
  return static_cast<std::size_t>(seed);
}

namespace {

bool sameValues(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!(x[i] == y[i])) return false;
  }
  return true;
}

}  // namespace

bool RobotEdgeEqual::operator()(const std::shared_ptr<RobotEdge>& a,
                                const std::shared_ptr<RobotEdge>& b) const {
  // Equal waypoint counts are settled first because the loop indexes both actions with the same i.
  if (!sameValues(a->state, b->state) || a->action.size() != b->action.size()) return false;
  for (std::size_t i = 0; i < a->action.size(); ++i) {
    if (!sameValues(a->action[i], b->action[i])) return false;
  }
  return true;
}

}  // namespace qel
