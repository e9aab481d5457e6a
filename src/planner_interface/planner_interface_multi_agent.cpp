// The multi-agent search by planner: the paths of planMultiAgent before
// they are shortcut.

#include "planner_interface/planner_interface.h"
#include "planner_interface/planner_interface_internal.h"
#include "planners/multi_agent_factories.h"

namespace qel {

// Only the planner description passed first differs from the xECBS variant; world, cache member
// and search routine are the same. No lock is taken here, so callers sharing the facade must
// already hold callMutex().
std::map<std::string, std::vector<std::vector<double>>> PlannerInterface::planMultiAgentECBS(
    const std::map<std::string, std::vector<double>>& start_states,
    const std::map<std::string, utils::GoalConstraint<double>>& goal_constraints) {
  return planner_interface_detail::searchMultiAgentPaths(
      ecbsPlanner(), planning_world_, multi_agent_cache_, start_states, goal_constraints);
}

// Uses the same multi_agent_cache_ member as planMultiAgentECBS, so the two searches must not
// overlap on one facade.
std::map<std::string, std::vector<std::vector<double>>> PlannerInterface::planMultiAgentXECBS(
    const std::map<std::string, std::vector<double>>& start_states,
    const std::map<std::string, utils::GoalConstraint<double>>& goal_constraints) {
  return planner_interface_detail::searchMultiAgentPaths(
      xecbsPlanner(), planning_world_, multi_agent_cache_, start_states, goal_constraints);
}

}  // namespace qel
