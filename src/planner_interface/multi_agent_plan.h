#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "planner_interface/goal_constraint.h"
#include "trajectory_processing/trajectory.h"

namespace qel {

struct MultiAgentPlanningConfiguration;
struct PlannerDescriptor;
template <typename S>
class PlanningWorldTpl;

// One multi-arm plan with the cached conflict-based search: the request
// checked and filtered (an arm without a goal stays at its start), each
// agent given its own world, the search between lattice ends, then the
// agents' paths shortcut against each other in lockstep.
class MultiAgentPlan {
 public:
  using Paths = std::map<std::string, std::vector<std::vector<double>>>;

  MultiAgentPlan(std::shared_ptr<PlanningWorldTpl<double>> world,
                 std::shared_ptr<MultiAgentPlanningConfiguration> cache);

  // Each agent's trajectory (times are time steps); empty when no path was
  // found, every arm then as it was.
  std::map<std::string, Trajectory> run(
      const std::map<std::string, std::vector<double>>& starts,
      const std::map<std::string, utils::GoalConstraint<double>>& goals);

  // The search alone: each agent's timed path by name, before shortcutting,
  // empty when no path was found. Throws unless the cache was built by
  // `planner`.
  Paths search(const PlannerDescriptor& planner,
               const std::map<std::string, std::vector<double>>& starts,
               const std::map<std::string, utils::GoalConstraint<double>>& goals);

 private:
  std::shared_ptr<PlanningWorldTpl<double>> world_;
  std::shared_ptr<MultiAgentPlanningConfiguration> cache_;
};

}  // namespace qel
