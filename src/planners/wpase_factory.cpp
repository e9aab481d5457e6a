#include "planners/wpase_factory.h"

#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_edge_action_space.h"
#include "action_space/manipulation_type.h"
#include "common/console_colours.h"
#include "heuristics/bfs_heuristic.h"
#include "planners/planner_factory_steps.h"
#include "planners/planner_registry.h"
#include "search/planners/pase.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel {
namespace {

const char* const kPlannerId = "wPASE";

// A setting with its default written back and the notice printed when absent.
std::string settingWithNotice(PlannerContext& context, const std::string& key,
                              const std::string& fallback, const std::string& notice) {
  bool absent = false;
  std::string text = stringSettingOrWriteBack(context, key, fallback, &absent);
  if (absent) printDefaultNotice(notice);
  return text;
}

}  // namespace

std::shared_ptr<Planner> makeOrUpdateWPASEPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache) {
  const std::vector<std::string> heuristic_names = {
      stringSettingOr(context, "heuristic", "joint_euclidean"),
      stringSettingOr(context, "i_heuristic", "joint_euclidean")};
  std::string mprim_path = stringSettingOr(context, "mprim_path", "");
  const bool verbose = parseVerboseFlag(context);

  if (isSingleAgentCacheValid(articulation_name, kPlannerId, heuristic_names, context, cache,
                              world)) {
    return reuseCachedPlanner("wPASE", verbose, *cache);
  }

  const auto articulation = articulationOf(world, articulation_name);
  const int dof = static_cast<int>(articulation->getQposDim());
  if (mprim_path.empty()) {
    mprim_path = defaultMprimPath(dof, false, hasMobileBase(world, articulation_name));
    if (verbose) {
      std::cout << colours::kYellow << "Using default mprim path for " << dof << "dof manipulator"
                << colours::kReset << std::endl;
    }
  }
  auto type = std::make_shared<ManipulationType>(mprim_path);
  const double resolution = parseResolution(
      "resolution", settingWithNotice(context, "resolution", "1",
                                      "No resolution specified. Using default: 1 degree"));
  const std::vector<double> discretization =
      makeStateDiscretization(world, articulation_name, context, resolution);
  type->setStateDiscretization(discretization);
  std::shared_ptr<BFSHeuristic> bfs = makeMainBFSHeuristic(grid, world, articulation_name, context, *type);

  auto space = std::make_shared<ManipulationEdgeActionSpace>(world, articulation_name, *type, bfs);
  std::vector<std::string> others = otherPlannedArticulations(world, {articulation_name});
  space->manipulationSpace()->move_group_dof_ = dof;
  space->manipulationSpace()->other_planned_articulations_ = others;

  std::vector<std::shared_ptr<BaseHeuristic>> heuristics = makeNamedHeuristics(heuristic_names, bfs, *space->action_type_, world,
                                                  articulation_name, grid, discretization, verbose);

  const double weight = std::stod(
      settingWithNotice(context, "weight", "50", "No weight specified. Using default: 50"));
  const double i_weight = std::stod(
      settingWithNotice(context, "i_weight", "100.0", "No i_weight specified. Using default: 100"));

  ParallelSearchParams record(heuristics[0], heuristics[1], 4, weight, i_weight);
  record.time_limit = 60.0;
  record.verbose = verbose;
  if (const std::string* text = findStringSetting(context, "time_limit")) {
    record.time_limit = std::stod(*text);
  } else if (const std::string* text2 = findStringSetting(context, "allowed_planning_time")) {
    record.time_limit = std::stod(*text2);
  } else {
    printDefaultNotice("No time limit specified for wPASE. Using default: 10.0s");
    record.time_limit = 10.0;
  }
  if (const std::string* text = findStringSetting(context, "num_threads")) {
    record.num_threads = std::stoi(*text);
    if (record.num_threads < 1) {
      throw std::invalid_argument("wPASE: \"num_threads\" must be at least 1, got " + *text);
    }
  } else {
    printDefaultNotice("No number of threads specified for wPASE. Using default: 4");
  }
  record.max_expansions = 0;
  record.reopen_closed = false;

  // Everything is parsed: only now does the old record go.
  cache = std::make_shared<SingleAgentPlanningConfiguration>();
  auto planner = std::make_shared<Pase>(record);
  cache->planner = planner;
  cache->heuristics = std::move(heuristics);
  cache->bfs_heuristic = bfs;
  cache->action_space = space;
  cache->planner_name = kPlannerId;
  cache->heuristic_names = heuristic_names;
  cache->mprim_path = mprim_path;
  cache->context = context;
  cache->group_name = articulation_name;
  cache->other_planned_articulations = std::move(others);
  cache->articulation = articulation;
  return planner;
}

}  // namespace qel
