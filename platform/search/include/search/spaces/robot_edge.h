#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qel {

// A state with one action leaving it (the waypoints of one primitive
// sequence). A proxy edge stands for every action of its state: it has an
// empty action and records the state's registry id.
struct RobotEdge {
  std::vector<double> state_mapped;
  std::vector<double> state;
  std::vector<std::vector<double>> action;
  std::vector<double> action_costs;
  double value = 0.0;
  std::int32_t proxy_state_id = -1;
  std::int32_t tag = 2;
};

// The registry key of an edge: (state values, action).
using EdgePair = std::pair<std::vector<double>, std::vector<std::vector<double>>>;

// Identity of registry entries: state and action by plain value equality
// (-0.0 equals 0.0, a NaN equals nothing); the other fields take no part.
struct RobotEdgeHash {
  std::size_t operator()(const std::shared_ptr<RobotEdge>& edge) const;
};
struct RobotEdgeEqual {
  bool operator()(const std::shared_ptr<RobotEdge>& a, const std::shared_ptr<RobotEdge>& b) const;
};

}  // namespace qel
