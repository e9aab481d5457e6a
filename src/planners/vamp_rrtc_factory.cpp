#include "planners/vamp_rrtc_factory.h"

#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_type.h"
#include "heuristics/bfs_heuristic.h"
#include "planners/planner_factory_steps.h"
#include "vamp_backend/vamp_rrtc_planner.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel {

std::shared_ptr<Planner> makeOrUpdateVampRrtcPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache) {
  static const std::vector<std::string> kNoHeuristics;
  const bool verbose = parseVerboseFlag(context);
  if (isSingleAgentCacheValid(articulation_name, "vamp_rrtc", kNoHeuristics, context, cache, world)) {
    return reuseCachedPlanner("vamp_rrtc", verbose, *cache);
  }

  const auto articulation = articulationOf(world, articulation_name);
  const int dof = static_cast<int>(articulation->getQposDim());
  std::string mprim_path = stringSettingOr(context, "mprim_path", "");
  if (mprim_path.empty()) {
    mprim_path = defaultMprimPath(dof, false, hasMobileBase(world, articulation_name));
  }
  auto type = std::make_shared<ManipulationType>(mprim_path);
  const double resolution =
      parseResolution("resolution", stringSettingOrWriteBack(context, "resolution", "1"));
  type->setStateDiscretization(makeStateDiscretization(world, articulation_name, context, resolution));
  auto bfs = makeMainBFSHeuristic(grid, world, articulation_name, context, *type);

  auto space = std::make_shared<ManipulationActionSpace>(world, articulation_name, *type, bfs.get());
  space->move_group_dof_ = dof;
  std::vector<std::string> others = otherPlannedArticulations(world, {articulation_name});
  space->other_planned_articulations_ = others;
  applyActionSpaceSettings(context, *space);

  VampRrtcParams params;
  params.time_limit = 60.0;
  params.verbose = verbose;
  if (const std::string* text = findStringSetting(context, "rrtc_range")) params.range = std::stof(*text);
  if (const std::string* text = findStringSetting(context, "rrtc_max_iterations")) {
    params.max_iterations = std::stoul(*text, nullptr, 10);
  }
  if (const std::string* text = findStringSetting(context, "rrtc_max_samples")) {
    params.max_samples = std::stoul(*text, nullptr, 10);
  }
  if (const std::string* text = findStringSetting(context, "rrtc_simplify")) {
    params.simplify = isTrueText(*text);
  }
  if (const std::string* text = findStringSetting(context, "time_limit")) {
    params.time_limit = std::stod(*text);
  } else if (const std::string* fallback = findStringSetting(context, "allowed_planning_time")) {
    params.time_limit = std::stod(*fallback);
  }

  // Everything is parsed: only now does the old record go.
  cache = std::make_shared<SingleAgentPlanningConfiguration>();
  auto planner = std::make_shared<VampRrtcPlanner>(params);
  cache->planner = planner;
  cache->bfs_heuristic = bfs;
  cache->action_space = space;
  cache->planner_name = "vamp_rrtc";
  cache->mprim_path = mprim_path;
  cache->context = context;
  cache->group_name = articulation_name;
  cache->other_planned_articulations = std::move(others);
  cache->articulation = articulation;
  return planner;
}

}  // namespace qel
