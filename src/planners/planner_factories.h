/*
 * Declares functions that create or refresh a planner, for callers that know at compile time which
 * one they want and need no registry lookup. The caller owns the context and the cache pointer and
 * passes both by reference, since a call may change either. Keeping the same cache variable
 * between calls is what makes reuse possible. Single-agent and multi-agent functions differ in the
 * name argument and in the type of the cache record.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "planners/multi_agent_planning_configuration.h"
#include "planners/planner_context.h"
#include "planners/single_agent_planning_configuration.h"

namespace dova {
// Forward declarations are enough here because the signatures only pass shared pointers to these
// types; code that uses the objects must include their own headers.
class OccupancyGrid;
}

namespace qel {

class Planner;
// The template parameter list must match the real definition, and the functions below use the
// double instance.
template <typename S>
class PlanningWorldTpl;

// Each planner's factory by name: builds the planner for the articulation,
// or resets and returns the cached one when nothing that matters changed,
// writing defaults back into the context. Each is its descriptor's factory
// (the planner registry's entry under its "planner_id").

std::shared_ptr<Planner> makeOrUpdateAStarPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache);
// The cache type is the same for the single-agent planners, so keep one variable per planner and
// articulation if their records are not to replace one another.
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
std::shared_ptr<Planner> makeOrUpdateMGSPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache);
std::shared_ptr<Planner> makeOrUpdateWPASEPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache);
std::shared_ptr<Planner> makeOrUpdateVampRrtcPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache);

// The same for several articulations planned together ("ECBS", "xECBS").
std::shared_ptr<Planner> makeOrUpdateECBSPlanner(
    std::vector<std::string>& agent_names, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<MultiAgentPlanningConfiguration>& cache);
std::shared_ptr<Planner> makeOrUpdateXECBSPlanner(
    std::vector<std::string>& agent_names, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<MultiAgentPlanningConfiguration>& cache);

}  // namespace qel
