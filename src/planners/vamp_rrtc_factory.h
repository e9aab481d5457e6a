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

// Factory of the planner registry's "vamp_rrtc": the cached planner when the
// cache still matches, otherwise a manipulation action space (no search
// heuristics, the BFS heuristic still built) and a VampRrtcPlanner from the
// "rrtc_" keys. The VAMP backend is attached afterwards by the planner
// interface; without it the planner refuses to initialise.
std::shared_ptr<Planner> makeOrUpdateVampRrtcPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache);

}  // namespace qel
