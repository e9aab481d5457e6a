#pragma once

#include <memory>
#include <string>

#include "planners/planner_context.h"
#include "planners/single_agent_planning_configuration.h"

namespace dova {
class OccupancyGrid;
}

namespace qel {

class Planner;
template <typename S>
class PlanningWorldTpl;

// Factory of the planner registry's "wPASE": the parallel weighted A* over
// an edge action space, with a heuristic to the goal ("heuristic"), a
// pairwise one for the independence test ("i_heuristic"), their weights and
// a thread count. Reuses the cached planner when nothing that matters
// changed; otherwise everything is parsed and built before the cache record
// is replaced, so a failure leaves the previous one.
std::shared_ptr<Planner> makeOrUpdateWPASEPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache);

}  // namespace qel
