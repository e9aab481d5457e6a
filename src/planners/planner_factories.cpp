/*
 * Gives planners a plain named function that hands its arguments to the factory stored in that
 * planner's descriptor. The name or names, the context and the cache travel on by reference, so
 * defaults written back and a replaced cache record reach the caller. World and grid are taken by
 * value and moved on, which spares a second reference count change. Nothing is decided or stored
 * here: parsing, cache checks and building belong to the descriptor's factory, so a change of
 * behaviour belongs there too.
 */
#include "planners/planner_factories.h"

#include <utility>

#include "planners/mgs_factory.h"
#include "planners/multi_agent_factories.h"
#include "planners/search_planner_factories.h"
#include "planners/vamp_rrtc_factory.h"
#include "planners/wpase_factory.h"

namespace qel {

using World = std::shared_ptr<PlanningWorldTpl<double>>;
using Grid = std::shared_ptr<dova::OccupancyGrid>;
using SingleCache = std::shared_ptr<SingleAgentPlanningConfiguration>;
using MultiCache = std::shared_ptr<MultiAgentPlanningConfiguration>;

// The single-agent functions go through make_single, which is the factory a descriptor of that
// agent kind has set. Calling the other, empty std::function would throw std::bad_function_call.
std::shared_ptr<Planner> makeOrUpdateAStarPlanner(std::string& name, PlannerContext& context,
                                                  World world, Grid grid, SingleCache& cache) {
  return astarPlanner().make_single(name, context, std::move(world), std::move(grid), cache);
}

std::shared_ptr<Planner> makeOrUpdateWAStarPlanner(std::string& name, PlannerContext& context,
                                                   World world, Grid grid, SingleCache& cache) {
  return wastarPlanner().make_single(name, context, std::move(world), std::move(grid), cache);
}

std::shared_ptr<Planner> makeOrUpdateARAStarPlanner(std::string& name, PlannerContext& context,
                                                    World world, Grid grid, SingleCache& cache) {
  return arastarPlanner().make_single(name, context, std::move(world), std::move(grid), cache);
}

std::shared_ptr<Planner> makeOrUpdateMHAStarPlanner(std::string& name, PlannerContext& context,
                                                    World world, Grid grid, SingleCache& cache) {
  return mhastarPlanner().make_single(name, context, std::move(world), std::move(grid), cache);
}

std::shared_ptr<Planner> makeOrUpdateMGSPlanner(std::string& name, PlannerContext& context,
                                                World world, Grid grid, SingleCache& cache) {
  return mgsPlanner().make_single(name, context, std::move(world), std::move(grid), cache);
}

std::shared_ptr<Planner> makeOrUpdateWPASEPlanner(std::string& name, PlannerContext& context,
                                                  World world, Grid grid, SingleCache& cache) {
  return wpasePlanner().make_single(name, context, std::move(world), std::move(grid), cache);
}

std::shared_ptr<Planner> makeOrUpdateVampRrtcPlanner(std::string& name, PlannerContext& context,
                                                     World world, Grid grid, SingleCache& cache) {
  return vampRrtcPlanner().make_single(name, context, std::move(world), std::move(grid), cache);
}

// Multi-agent planners go through make_multi and take the whole list of agents with one cache
// record for the group, where the functions above take one name and a record for one articulation.
std::shared_ptr<Planner> makeOrUpdateECBSPlanner(std::vector<std::string>& agent_names,
                                                 PlannerContext& context, World world, Grid grid,
                                                 MultiCache& cache) {
  return ecbsPlanner().make_multi(agent_names, context, std::move(world), std::move(grid), cache);
}

std::shared_ptr<Planner> makeOrUpdateXECBSPlanner(std::vector<std::string>& agent_names,
                                                  PlannerContext& context, World world, Grid grid,
                                                  MultiCache& cache) {
  return xecbsPlanner().make_multi(agent_names, context, std::move(world), std::move(grid), cache);
}

}  // namespace qel
