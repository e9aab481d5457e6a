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

// Factories of the planner registry's "Astar", "wAstar", "ARAstar" and
// "MHAstar": reuse the cached planner when nothing that matters changed,
// otherwise build heuristics, a manipulation action space and the planner,
// writing defaults back into `context`. Everything is parsed and built before
// the cache record is replaced, so a failure leaves the previous one.
std::shared_ptr<Planner> makeOrUpdateAStarPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache);

std::shared_ptr<Planner> makeOrUpdateWAStarPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache);

std::shared_ptr<Planner> makeOrUpdateARAStarPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache);

std::shared_ptr<Planner> makeOrUpdateMHAStarPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache);

}  // namespace qel
