#pragma once

// Helpers shared by the planner interface's translation units.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/console_colours.h"
#include "planner_interface/goal_constraint.h"

namespace dova {
class OccupancyGrid;
struct GridConfig;
}  // namespace dova

namespace qel {

class BFSHeuristic;
class PlanSpace;
struct MultiAgentPlanningConfiguration;
struct PlannerDescriptor;
struct SingleAgentPlanningConfiguration;
template <typename S>
class PlanningWorldTpl;

namespace planner_interface_detail {

// The distinct breadth-first heuristics of a cache record (its heuristic
// list and the one its action space points to), each once.
std::vector<BFSHeuristic*> collectBfsHeuristics(const SingleAgentPlanningConfiguration& cache);

// What the record's plans ask of its space, or null.
PlanSpace* planSpaceOf(const SingleAgentPlanningConfiguration& cache);

std::shared_ptr<dova::OccupancyGrid> makeOccupancyGrid(const dova::GridConfig& config);

// The multi-agent search over the cache's agents, before shortcutting: each
// agent's timed path by name, empty when no path was found. Throws unless
// the cache was built by `planner`.
std::map<std::string, std::vector<std::vector<double>>> searchMultiAgentPaths(
    const PlannerDescriptor& planner, const std::shared_ptr<PlanningWorldTpl<double>>& world,
    const std::shared_ptr<MultiAgentPlanningConfiguration>& cache,
    const std::map<std::string, std::vector<double>>& start_states,
    const std::map<std::string, utils::GoalConstraint<double>>& goal_constraints);

using colours::kBoldGreen;
using colours::kRed;
using colours::kReset;
using colours::kYellow;

}  // namespace planner_interface_detail
}  // namespace qel
