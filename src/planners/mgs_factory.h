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

// Factory of the planner registry's "MGS": a multi-graph search over a
// ManipulationMGSActionSpace with a main, an anchor and an anchor fallback
// heuristic, or the cached planner when nothing that matters changed.
// Defaults are written back into `context`; everything is parsed and built
// before the cache record is replaced, so a failure leaves the previous one.
std::shared_ptr<Planner> makeOrUpdateMGSPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache);

}  // namespace qel
