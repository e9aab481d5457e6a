/*
 * Carries out the parts of the single-agent build that do not depend on the planner. A request
 * first goes to startSingleAgentBuild, which answers from the cache or fills the parts; a
 * KindSpace make step then builds the space from them, and storeSingleAgentBuild finally moves the
 * results into a new cache record. The order matters, because the make steps dereference the
 * action type and pass on the breadth-first heuristic that the start step created.
 */
#include "planners/single_agent_build.h"

#include <utility>

#include "action_space/edge/manipulation_edge_action_space.h"
#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_arm_space.h"
#include "action_space/manipulation_type.h"
#include "action_space/mgs/manipulation_mgs_action_space.h"
#include "heuristics/bfs_heuristic.h"
#include "planners/plan_space.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel {

std::shared_ptr<Planner> startSingleAgentBuild(
    const std::string& id, const SingleAgentRecipe& recipe,
    const std::vector<std::string>& heuristic_names, const std::string& articulation_name,
    PlannerContext& context, const WorldPtr& world,
    const std::shared_ptr<dova::OccupancyGrid>& grid,
    const std::shared_ptr<SingleAgentPlanningConfiguration>& cache, SingleAgentParts& parts) {
  // Passed on as given: makeActionType turns an empty path into the default for the dof.
  const std::string given_path = readParam(context, kMprimPathParam);
  const bool verbose = parseVerboseFlag(context);
  // On a hit the later steps do not run, so the defaults they would write back, such as
  // "resolution" or a planner's weight, are not added to this context.
  if (isSingleAgentCacheValid(articulation_name, id, heuristic_names, context, cache, world)) {
    return reuseCachedPlanner(recipe.label, verbose, *cache);
  }
  parts.verbose = verbose;
  parts.articulation = articulationOf(world, articulation_name);
  // This count picks the default primitive file and later sets the arm's move-group size. For a
  // mobile base with a dof of 10, the file is the one for 7 arm joints.
  parts.dof = static_cast<int>(parts.articulation->getQposDim());
  parts.action_type = makeActionType(world, articulation_name, context, given_path, parts.dof,
                                     verbose, recipe.mprim_notice, recipe.resolution_notice);
  // Has to follow makeActionType: it works on that type by reference and puts its limits, names
  // and primitives in place before a space is built over it.
  parts.bfs =
      makeMainBFSHeuristic(grid, world, articulation_name, context, *parts.action_type.type);
  return nullptr;
}

void storeSingleAgentBuild(const std::string& id, const std::vector<std::string>& heuristic_names,
                           const std::string& articulation_name, const PlannerContext& context,
                           SingleAgentParts parts, std::shared_ptr<ActionSpace> space,
                           std::shared_ptr<PlanSpace> plan_space, std::shared_ptr<Planner> planner,
                           std::shared_ptr<SingleAgentPlanningConfiguration>& cache) {
  // Called after everything else is built, so a step that throws leaves the previous record in
  // place. Starting from a new record also keeps fields of an earlier planner from lingering.
  cache = std::make_shared<SingleAgentPlanningConfiguration>();
  cache->planner = std::move(planner);
  // The search planners are built with raw pointers to these heuristics, so the record has to keep
  // them alive while the planner is in use.
  cache->heuristics = std::move(parts.heuristics);
  cache->bfs_heuristic = std::move(parts.bfs);
  cache->action_space = std::move(space);
  cache->plan_space = std::move(plan_space);
  cache->planner_name = id;
  cache->heuristic_names = heuristic_names;
  cache->mprim_path = std::move(parts.action_type.mprim_path);
  // Copied after the build steps have run, so it includes the defaults they wrote back.
  cache->context = context;
  cache->group_name = articulation_name;
  cache->other_planned_articulations = std::move(parts.others);
  cache->articulation = parts.articulation;
}

KindSpaceParts<ManipulationActionSpace> KindSpace<ActionSpaceKind::kManipulation>::make(
    const WorldPtr& world, const std::string& articulation_name, const PlannerContext& context,
    SingleAgentParts& parts) {
  auto space = std::make_shared<ManipulationActionSpace>(world, articulation_name,
                                                         *parts.action_type.type, parts.bfs.get());
  parts.others =
      configureManipulationSpace(context, world, articulation_name, parts.dof, space->arm());
  // Taken from the arm and not from the parts, so the heuristics read the type the space itself
  // works with. The raw pointer is good only while the space lives.
  ManipulationType* type = space->arm().manipulationType().get();
  // The same object goes in twice: once by its own class for the planner's step, once as the base
  // pointer for the cache.
  return {space, space, type, makePlanSpace(space)};
}

KindSpaceParts<ManipulationArmSpace> KindSpace<ActionSpaceKind::kNone>::make(
    const WorldPtr& world, const std::string& articulation_name, const PlannerContext& context,
    SingleAgentParts& parts) {
  auto space = std::make_shared<ManipulationArmSpace>(world, articulation_name,
                                                      *parts.action_type.type, parts.bfs.get());
  parts.others =
      configureManipulationSpace(context, world, articulation_name, parts.dof, space->arm());
  ManipulationType* type = space->arm().manipulationType().get();
  return {space, space, type, makePlanSpace(space)};
}

KindSpaceParts<ManipulationMGSActionSpace> KindSpace<ActionSpaceKind::kMGS>::make(
    const WorldPtr& world, const std::string& articulation_name, const PlannerContext& context,
    SingleAgentParts& parts) {
  auto space = std::make_shared<ManipulationMGSActionSpace>(
      world, articulation_name, *parts.action_type.type, parts.bfs.get());
  parts.others =
      configureManipulationSpace(context, world, articulation_name, parts.dof, space->arm());
  ManipulationType* type = space->arm().manipulationType().get();
  return {space, space, type, makePlanSpace(space)};
}

// The edge space takes no IK, snap or packing settings from the context.
KindSpaceParts<ManipulationEdgeActionSpace> KindSpace<ActionSpaceKind::kEdge>::make(
    const WorldPtr& world, const std::string& articulation_name, const PlannerContext&,
    SingleAgentParts& parts) {
  // Receives the shared pointer to the heuristic, where the other kinds pass a raw one.
  auto space = std::make_shared<ManipulationEdgeActionSpace>(world, articulation_name,
                                                             *parts.action_type.type, parts.bfs);
  // Does by hand what configureManipulationSpace does for the other kinds, minus the context
  // settings, in line with kTakesSpaceSettings being false. The list must be filled before it is
  // handed to the arm below.
  parts.others = otherPlannedArticulations(world, {articulation_name});
  space->manipulationSpace()->arm().setMoveGroupDof(parts.dof);
  space->manipulationSpace()->arm().setOtherPlannedArticulations(parts.others);
  // Here the type comes from the edge space itself, not from the arm of its inner manipulation
  // space.
  ManipulationType* type = space->action_type_.get();
  return {space, space, type, makePlanSpace(space)};
}

}  // namespace qel
