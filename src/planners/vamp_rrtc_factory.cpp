#include "planners/vamp_rrtc_factory.h"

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
namespace {

float floatParam(const std::string& text) { return std::stof(text); }
unsigned long countParam(const std::string& text) { return std::stoul(text, nullptr, 10); }

// The planner's parameters; absent ones keep the settings' defaults.
const PlannerParam<float> kRange{{"rrtc_range", nullptr, kNoWriteBack, nullptr}, floatParam};
const PlannerParam<unsigned long> kMaxIterations{
    {"rrtc_max_iterations", nullptr, kNoWriteBack, nullptr}, countParam};
const PlannerParam<unsigned long> kMaxSamples{{"rrtc_max_samples", nullptr, kNoWriteBack, nullptr},
                                              countParam};
const PlannerParam<bool> kSimplify{{"rrtc_simplify", nullptr, kNoWriteBack, nullptr}, boolParam};

}  // namespace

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
  ActionTypeParts parts =
      makeActionType(world, articulation_name, context, readParam(context, kMprimPathParam), dof,
                     verbose, MprimNotice::kNone, false);
  const auto& type = parts.type;
  auto bfs = makeMainBFSHeuristic(grid, world, articulation_name, context, *type);

  auto space = std::make_shared<ManipulationActionSpace>(world, articulation_name, *type, bfs.get());
  std::vector<std::string> others =
      configureManipulationSpace(context, world, articulation_name, dof, *space);

  vamp::planning::RRTCSettings settings;
  settings.time_limit = 60.0;
  if (const auto range = readOptionalParam(context, kRange)) settings.range = *range;
  if (const auto count = readOptionalParam(context, kMaxIterations)) {
    settings.max_iterations = *count;
  }
  if (const auto count = readOptionalParam(context, kMaxSamples)) settings.max_samples = *count;
  if (const auto simplify = readOptionalParam(context, kSimplify)) settings.simplify = *simplify;
  if (const auto seconds = readTimeLimit(context)) settings.time_limit = *seconds;

  // Everything is parsed: only now does the old record go.
  cache = std::make_shared<SingleAgentPlanningConfiguration>();
  auto planner = std::make_shared<VampRrtcPlanner>(settings);
  cache->planner = planner;
  cache->bfs_heuristic = bfs;
  cache->action_space = space;
  cache->planner_name = "vamp_rrtc";
  cache->mprim_path = parts.mprim_path;
  cache->context = context;
  cache->group_name = articulation_name;
  cache->other_planned_articulations = std::move(others);
  cache->articulation = articulation;
  return planner;
}

}  // namespace qel
