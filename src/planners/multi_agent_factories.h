#pragma once

#include <memory>
#include <string>
#include <vector>

#include "planners/multi_agent_planning_configuration.h"
#include "planners/planner_context.h"

namespace dova {
class OccupancyGrid;
}

namespace qel {

class Planner;
template <typename S>
class PlanningWorldTpl;

// ECBS (and xECBS) over one timed manipulation action space per agent.
// Reuses the cached record when isMultiAgentCacheValid allows it (the
// planner and every space are reset); otherwise builds every agent, then the
// planner, and replaces the record. Errors before the planner is made leave
// the old record in place.
std::shared_ptr<Planner> makeOrUpdateECBSPlanner(
    std::vector<std::string>& agent_names, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<MultiAgentPlanningConfiguration>& cache);
std::shared_ptr<Planner> makeOrUpdateXECBSPlanner(
    std::vector<std::string>& agent_names, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<MultiAgentPlanningConfiguration>& cache);

}  // namespace qel
