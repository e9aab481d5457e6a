#include "planners/wpase_factory.h"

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

const PlannerParam<std::string> kHeuristic{
    {"heuristic", "joint_euclidean", kNoWriteBack, nullptr}, textParam};
const PlannerParam<std::string> kIHeuristic{
    {"i_heuristic", "joint_euclidean", kNoWriteBack, nullptr}, textParam};
const PlannerParam<double> kWeight{
    {"weight", "50", kWriteBack, "No weight specified. Using default: 50"}, doubleParam};
const PlannerParam<double> kIWeight{
    {"i_weight", "100.0", kWriteBack, "No i_weight specified. Using default: 100"}, doubleParam};
// Absent: the record's 4, with this notice.
const PlannerParam<std::string> kNumThreads{
    {"num_threads", nullptr, kNoWriteBack,
     "No number of threads specified for wPASE. Using default: 4"},
    textParam};

}  // namespace

std::shared_ptr<Planner> makeOrUpdateWPASEPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache) {
  const std::vector<std::string> heuristic_names = {
      readParam(context, kHeuristic), readParam(context, kIHeuristic)};
  const std::string given_path = readParam(context, kMprimPathParam);
  const bool verbose = parseVerboseFlag(context);

  if (isSingleAgentCacheValid(articulation_name, kPlannerId, heuristic_names, context, cache,
                              world)) {
    return reuseCachedPlanner("wPASE", verbose, *cache);
  }

  const auto articulation = articulationOf(world, articulation_name);
  const int dof = static_cast<int>(articulation->getQposDim());
  ActionTypeParts parts = makeActionType(world, articulation_name, context, given_path, dof,
                                         verbose, MprimNotice::kDof, true);
  const auto& type = parts.type;
  const std::vector<double>& discretization = parts.discretization;
  std::shared_ptr<BFSHeuristic> bfs = makeMainBFSHeuristic(grid, world, articulation_name, context, *type);

  auto space = std::make_shared<ManipulationEdgeActionSpace>(world, articulation_name, *type, bfs);
  std::vector<std::string> others = otherPlannedArticulations(world, {articulation_name});
  space->manipulationSpace()->setMoveGroupDof(dof);
  space->manipulationSpace()->setOtherPlannedArticulations(others);

  std::vector<std::shared_ptr<BaseHeuristic>> heuristics = makeNamedHeuristics(heuristic_names, bfs, *space->action_type_, world,
                                                  articulation_name, grid, discretization, verbose);

  const double weight = readParam(context, kWeight);
  const double i_weight = readParam(context, kIWeight);

  ParallelSearchParams record(heuristics[0], heuristics[1], 4, weight, i_weight);
  record.verbose = verbose;
  if (const auto seconds = readTimeLimit(context)) {
    record.time_limit = *seconds;
  } else {
    printDefaultNotice("No time limit specified for wPASE. Using default: 10.0s");
    record.time_limit = 10.0;
  }
  if (const auto text = readOptionalParam(context, kNumThreads)) {
    record.num_threads = std::stoi(*text);
    if (record.num_threads < 1) {
      throw std::invalid_argument("wPASE: \"num_threads\" must be at least 1, got " + *text);
    }
  } else {
    printDefaultNotice(kNumThreads.notice);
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
  cache->mprim_path = parts.mprim_path;
  cache->context = context;
  cache->group_name = articulation_name;
  cache->other_planned_articulations = std::move(others);
  cache->articulation = articulation;
  return planner;
}

}  // namespace qel
