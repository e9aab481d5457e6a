#include "planners/search_planner_factories.h"

#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_type.h"
#include "common/console_colours.h"
#include "heuristics/bfs_heuristic.h"
#include "planners/planner_factory_steps.h"
#include "planners/planner_registry.h"
#include "search/planners/arastar.h"
#include "search/planners/astar.h"
#include "search/planners/mhastar.h"
#include "search/planners/wastar.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel {
namespace {

using Heuristics = std::vector<std::shared_ptr<BaseHeuristic>>;

struct FactoryLabels {
  const char* id;     // registry id, kept in the cache record
  const char* label;  // name in the notices
  MprimNotice mprim_notice;
};

// The planners' parameters.
const PlannerParam<std::string> kHeuristic{{"heuristic", "bfs", kNoWriteBack, nullptr}, textParam};
const PlannerParam<std::string> kMHAnchorHeuristic{
    {"heuristic", "joint_euclidean", kNoWriteBack, nullptr}, textParam};
const PlannerParam<std::string> kWeight{
    {"weight", "50", kWriteBack, "No weight specified. Using default: 50"}, textParam};
const PlannerParam<std::string> kWeightDelta{
    {"weight_delta", "10.0", kWriteBack, "No weight delta specified. Using default: 10.0"},
    textParam};
const PlannerParam<std::string> kFinalWeight{
    {"final_weight", "1.0", kWriteBack, "No final weight specified. Using default: 1.0"},
    textParam};
const PlannerParam<double> kW1{{"w1", "20", kNoWriteBack, nullptr}, doubleParam};
const PlannerParam<double> kW2{{"w2", "5", kNoWriteBack, nullptr}, doubleParam};

// "heuristic" (no write-back) as a one-name list.
std::vector<std::string> singleHeuristic(PlannerContext& context,
                                         const PlannerParam<std::string>& param) {
  return {readParam(context, param)};
}

double timeLimitOf(const PlannerContext& context, const char* label) {
  if (const auto seconds = readTimeLimit(context)) return *seconds;
  printDefaultNotice(std::string("No time limit specified for ") + label +
                     ". Using default: 10.0s");
  return 10.0;
}

// The common flow of the search-planner factories. `make_record` reads the
// planner's own keys and returns its parameter record; `set_time_limit`
// stores the time limit into it.
template <class PlannerT, class ParamsT, class MakeRecord, class SetTimeLimit>
std::shared_ptr<Planner> makeOrUpdate(const FactoryLabels& labels,
                                      const std::vector<std::string>& heuristic_names,
                                      const std::string& articulation_name, PlannerContext& context,
                                      const std::shared_ptr<PlanningWorldTpl<double>>& world,
                                      const std::shared_ptr<dova::OccupancyGrid>& grid,
                                      std::shared_ptr<SingleAgentPlanningConfiguration>& cache,
                                      MakeRecord make_record, SetTimeLimit set_time_limit) {
  const std::string given_path = readParam(context, kMprimPathParam);
  const bool verbose = parseVerboseFlag(context);

  if (isSingleAgentCacheValid(articulation_name, labels.id, heuristic_names, context, cache,
                              world)) {
    return reuseCachedPlanner(labels.label, verbose, *cache);
  }

  const auto articulation = articulationOf(world, articulation_name);
  const int dof = static_cast<int>(articulation->getQposDim());
  ActionTypeParts parts = makeActionType(world, articulation_name, context, given_path, dof,
                                         verbose, labels.mprim_notice, true);
  const auto& type = parts.type;
  const std::vector<double>& discretization = parts.discretization;
  auto bfs = makeMainBFSHeuristic(grid, world, articulation_name, context, *type);

  auto space =
      std::make_shared<ManipulationActionSpace>(world, articulation_name, *type, bfs.get());
  std::vector<std::string> others =
      configureManipulationSpace(context, world, articulation_name, dof, *space);

  Heuristics heuristics = makeNamedHeuristics(heuristic_names, bfs, *space->manipulationType(),
                                              world, articulation_name, grid, discretization,
                                              verbose);

  ParamsT record = make_record(context, heuristics, verbose);
  set_time_limit(record, timeLimitOf(context, labels.label));

  // Everything is parsed: only now does the old record go.
  cache = std::make_shared<SingleAgentPlanningConfiguration>();
  auto planner = std::make_shared<PlannerT>(record);
  cache->planner = planner;
  cache->heuristics = std::move(heuristics);
  cache->bfs_heuristic = bfs;
  cache->action_space = space;
  cache->planner_name = labels.id;
  cache->heuristic_names = heuristic_names;
  cache->mprim_path = parts.mprim_path;
  cache->context = context;
  cache->group_name = articulation_name;
  cache->other_planned_articulations = std::move(others);
  cache->articulation = articulation;
  return planner;
}

void setPlannerTimeLimit(PlannerParams& record, double seconds) { record.time_limit = seconds; }

}  // namespace

std::shared_ptr<Planner> makeOrUpdateAStarPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache) {
  return makeOrUpdate<AStar, AStarParams>(
      {"Astar", "A*", MprimNotice::kDofAndPath}, singleHeuristic(context, kHeuristic),
      articulation_name, context, world, grid, cache,
      [](PlannerContext&, const Heuristics& h, bool verbose) {
        AStarParams record(h.front().get());
        record.verbose = verbose;
        return record;
      },
      setPlannerTimeLimit);
}

std::shared_ptr<Planner> makeOrUpdateWAStarPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache) {
  return makeOrUpdate<wAStar, wAStarParams>(
      {"wAstar", "wA*", MprimNotice::kDof}, singleHeuristic(context, kHeuristic),
      articulation_name, context, world, grid, cache,
      [](PlannerContext& ctx, const Heuristics& h, bool verbose) {
        wAStarParams record(h.front().get(), std::stod(readParam(ctx, kWeight)));
        record.verbose = verbose;
        return record;
      },
      setPlannerTimeLimit);
}

std::shared_ptr<Planner> makeOrUpdateARAStarPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache) {
  return makeOrUpdate<ARAStar, ARAStarParams>(
      {"ARAstar", "ARA*", MprimNotice::kDof}, singleHeuristic(context, kHeuristic),
      articulation_name, context, world, grid, cache,
      [](PlannerContext& ctx, const Heuristics& h, bool verbose) {
        const std::string weight = readParam(ctx, kWeight);
        const std::string delta = readParam(ctx, kWeightDelta);
        const std::string final_weight = readParam(ctx, kFinalWeight);
        // Converted only once all three are read (and written back).
        const double w = std::stod(weight);
        const double d = std::stod(delta);
        const double f = std::stod(final_weight);
        ARAStarParams record(h.front().get(), w, f, d);
        record.verbose = verbose;
        record.curr_iteration = 0;
        record.cost_bound = std::numeric_limits<double>::infinity();
        record.expansions_limit = 0;
        record.max_iterations = 32767;
        record.timed_out_fun = nullptr;
        return record;
      },
      [](ARAStarParams& record, double seconds) {
        record.time_limit = seconds;
        record.ara_time_limit = seconds;
      });
}

std::shared_ptr<Planner> makeOrUpdateMHAStarPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache) {
  std::vector<std::string> names = singleHeuristic(context, kMHAnchorHeuristic);
  std::vector<std::string> inadmissible = {"bfs"};
  getValueFromVariantMap(context, "inadmissible_heuristics", inadmissible);
  names.insert(names.end(), inadmissible.begin(), inadmissible.end());
  return makeOrUpdate<MHAStar, MHAStarParams>(
      {"MHAstar", "MHA*", MprimNotice::kDof}, names, articulation_name, context, world, grid, cache,
      [](PlannerContext& ctx, const Heuristics& h, bool verbose) {
        if (h.size() < 2) throw std::runtime_error("MHAstar requires at least two heuristics");
        std::vector<BaseHeuristic*> rest;
        for (size_t i = 1; i < h.size(); ++i) rest.push_back(h[i].get());
        const double w1 = readParam(ctx, kW1);
        const double w2 = readParam(ctx, kW2);
        MHAStarParams record(h.front().get(), std::move(rest), w1, w2);
        record.anchor_period = 100.0;
        record.verbose = verbose;
        return record;
      },
      setPlannerTimeLimit);
}

}  // namespace qel
