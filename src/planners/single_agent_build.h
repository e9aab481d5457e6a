#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "planners/planner_descriptor.h"
#include "planners/planner_factory_steps.h"

namespace qel {

class ActionSpace;
class BaseHeuristic;
class BFSHeuristic;
class ManipulationActionSpace;
class ManipulationArmSpace;
class ManipulationEdgeActionSpace;
class ManipulationMGSActionSpace;
class PlanSpace;

// What the shared build has made by the time the planner's own step runs.
struct SingleAgentParts {
  bool verbose = false;
  std::shared_ptr<ArticulationTpl<double>> articulation;
  int dof = 0;
  ActionTypeParts action_type;
  std::shared_ptr<BFSHeuristic> bfs;  // the heuristic to the goal the space points to
  std::vector<std::string> others;    // the other planned articulations
  std::vector<std::shared_ptr<BaseHeuristic>> heuristics;  // in the order of their names
};

// The space a kind's step made, with the base the cache keeps and the
// action type the heuristics read.
template <class Space>
struct KindSpaceParts {
  std::shared_ptr<Space> space;
  std::shared_ptr<ActionSpace> action_space;
  ManipulationType* type = nullptr;
  std::shared_ptr<PlanSpace> plan_space;  // what the plans ask of the space
};

using WorldPtr = std::shared_ptr<PlanningWorldTpl<double>>;

// The build step of each single-agent kind: its space over the parts, and
// whether the space takes the IK, snap and packing settings of the context.
template <ActionSpaceKind K>
struct KindSpace;

template <>
struct KindSpace<ActionSpaceKind::kManipulation> {
  using Space = ManipulationActionSpace;
  static constexpr bool kTakesSpaceSettings = true;
  static KindSpaceParts<Space> make(const WorldPtr& world, const std::string& articulation_name,
                                    const PlannerContext& context, SingleAgentParts& parts);
};

// No lattice: the arm and its validity only, where the backend attaches.
template <>
struct KindSpace<ActionSpaceKind::kNone> {
  using Space = ManipulationArmSpace;
  static constexpr bool kTakesSpaceSettings = true;
  static KindSpaceParts<Space> make(const WorldPtr& world, const std::string& articulation_name,
                                    const PlannerContext& context, SingleAgentParts& parts);
};

template <>
struct KindSpace<ActionSpaceKind::kMGS> {
  using Space = ManipulationMGSActionSpace;
  static constexpr bool kTakesSpaceSettings = true;
  static KindSpaceParts<Space> make(const WorldPtr& world, const std::string& articulation_name,
                                    const PlannerContext& context, SingleAgentParts& parts);
};

template <>
struct KindSpace<ActionSpaceKind::kEdge> {
  using Space = ManipulationEdgeActionSpace;
  static constexpr bool kTakesSpaceSettings = false;
  static KindSpaceParts<Space> make(const WorldPtr& world, const std::string& articulation_name,
                                    const PlannerContext& context, SingleAgentParts& parts);
};

// What a planner adds to its kind's build.
struct SingleAgentRecipe {
  const char* label;         // the planner's name in the notices
  MprimNotice mprim_notice;  // how a default primitive file is announced
  bool resolution_notice;    // whether a default "resolution" is announced
  // The names of the heuristics it searches with (null: none); may refuse them.
  std::vector<std::string> (*heuristic_names)(PlannerContext& context);
};

// The planner's own step: reads its keys and makes the planner.
template <ActionSpaceKind K>
using MakeKindPlanner = std::function<std::shared_ptr<Planner>(
    PlannerContext&, const SingleAgentParts&, typename KindSpace<K>::Space&)>;

// The cached planner, reset, when the record still serves the request
// (`parts` untouched); otherwise null, with the articulation, the action
// type and the heuristic to the goal in `parts`.
std::shared_ptr<Planner> startSingleAgentBuild(
    const std::string& id, const SingleAgentRecipe& recipe,
    const std::vector<std::string>& heuristic_names, const std::string& articulation_name,
    PlannerContext& context, const WorldPtr& world,
    const std::shared_ptr<dova::OccupancyGrid>& grid,
    const std::shared_ptr<SingleAgentPlanningConfiguration>& cache, SingleAgentParts& parts);

// Replaces the cache record by what was built.
void storeSingleAgentBuild(const std::string& id, const std::vector<std::string>& heuristic_names,
                           const std::string& articulation_name, const PlannerContext& context,
                           SingleAgentParts parts, std::shared_ptr<ActionSpace> space,
                           std::shared_ptr<PlanSpace> plan_space, std::shared_ptr<Planner> planner,
                           std::shared_ptr<SingleAgentPlanningConfiguration>& cache);

// The descriptor of a single-agent planner of kind K: the kind's build with
// the planner's recipe and its own step.
template <ActionSpaceKind K>
PlannerDescriptor singleAgentPlanner(std::string id, std::vector<const ParamKey*> params,
                                     SingleAgentRecipe recipe, MakeKindPlanner<K> make_planner) {
  PlannerDescriptor planner;
  planner.id = id;
  planner.agents = AgentKind::kSingle;
  planner.action_space = K;
  planner.params = std::move(params);
  planner.step_keys = singleAgentStepKeys(KindSpace<K>::kTakesSpaceSettings);
  planner.make_single = [id, recipe, make_planner](
                            std::string& articulation_name, PlannerContext& context, WorldPtr world,
                            std::shared_ptr<dova::OccupancyGrid> grid,
                            std::shared_ptr<SingleAgentPlanningConfiguration>& cache) {
    const std::vector<std::string> heuristic_names =
        recipe.heuristic_names ? recipe.heuristic_names(context) : std::vector<std::string>();
    SingleAgentParts parts;
    if (auto cached = startSingleAgentBuild(id, recipe, heuristic_names, articulation_name, context,
                                            world, grid, cache, parts)) {
      return cached;
    }
    auto space = KindSpace<K>::make(world, articulation_name, context, parts);
    parts.heuristics =
        makeNamedHeuristics(heuristic_names, parts.bfs, *space.type, world, articulation_name, grid,
                            parts.action_type.discretization, parts.verbose);
    std::shared_ptr<Planner> made = make_planner(context, parts, *space.space);
    storeSingleAgentBuild(id, heuristic_names, articulation_name, context, std::move(parts),
                          space.action_space, space.plan_space, made, cache);
    return made;
  };
  return planner;
}

}  // namespace qel
