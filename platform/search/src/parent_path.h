#pragma once

// Private helpers of the planners that keep their search tree as parent
// links in a node vector: the path from the start to a found goal.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "search/action_space.h"
#include "search/common/planner_stats.h"
#include "search/common/types.h"

namespace qel {
namespace parent_path {

// Follows the parent links from `goal` back to `start`. For each node left,
// `append_steps(node, ids, costs)` appends, last first, the step costs and
// the intermediate state ids of the action that reached it. Afterwards `ids`
// runs from start to goal with one cost per step in `costs`; both are empty
// when the links do not lead to the start (a cut or a cycle).
template <typename Node, typename AppendSteps>
void collect(const std::vector<Node>& nodes, int start, int goal, std::vector<int>& ids,
             std::vector<double>& costs, AppendSteps&& append_steps) {
  ids.clear();
  costs.clear();
  int s = goal;
  ids.push_back(s);
  std::size_t guard = 0;
  while (s != start) {
    if (s < 0 || static_cast<std::size_t>(s) >= nodes.size() || nodes[s].parent < 0 ||
        ++guard > nodes.size()) {
      ids.clear();
      costs.clear();
      return;
    }
    const Node& n = nodes[s];
    append_steps(n, ids, costs);
    s = n.parent;
    ids.push_back(s);
  }
  std::reverse(ids.begin(), ids.end());
  std::reverse(costs.begin(), costs.end());
}

// The states of the path to `goal` and its step costs; false, both empty,
// without a goal, an action space or a chain to the start.
template <typename Node, typename AppendSteps>
bool reconstruct(const std::vector<Node>& nodes, int start, int goal, ActionSpace* space,
                 AppendSteps&& append_steps, std::vector<StateType>& path,
                 std::vector<double>& costs) {
  path.clear();
  costs.clear();
  if (goal < 0 || space == nullptr) return false;
  std::vector<int> ids;
  collect(nodes, start, goal, ids, costs, append_steps);
  if (ids.empty()) return false;
  path.reserve(ids.size());
  for (int id : ids) path.push_back(space->getRobotState(static_cast<std::size_t>(id))->state);
  return true;
}

// Cost, length, step costs and suboptimality of a found path.
inline void record(PlannerStats& stats, std::size_t path_states, std::vector<double> costs,
                   double suboptimality) {
  // Summed along the tree: parents may have improved since the goal's g was set.
  double cost = 0.0;
  for (double c : costs) cost += c;
  stats.cost = cost;
  stats.path_length = static_cast<int>(path_states);
  stats.transition_costs = std::move(costs);
  stats.suboptimality = suboptimality;
}

}  // namespace parent_path
}  // namespace qel
