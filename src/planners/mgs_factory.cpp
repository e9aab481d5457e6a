#include "planners/mgs_factory.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "action_space/manipulation_mgs_action_space.h"
#include "action_space/manipulation_type.h"
#include "common/console_colours.h"
#include "heuristics/bfs_heuristic.h"
#include "planners/planner_factory_steps.h"
#include "planners/planner_registry.h"
#include "search/planners/mgs.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel {
namespace {

// A string setting with a default that is written back when absent.
std::string keyed(PlannerContext& context, const std::string& key, const std::string& fallback) {
  return stringSettingOrWriteBack(context, key, fallback);
}

// The choice among named texts, or the key's error naming the text.
int choice(const std::string& text, const std::vector<std::pair<const char*, int>>& options,
           const std::string& message) {
  for (const auto& [name, value] : options) {
    if (text == name) return value;
  }
  throw std::runtime_error(message + text);
}

}  // namespace

std::shared_ptr<Planner> makeOrUpdateMGSPlanner(
    std::string& articulation_name, PlannerContext& context,
    std::shared_ptr<PlanningWorldTpl<double>> world, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<SingleAgentPlanningConfiguration>& cache) {
  const std::vector<std::string> heuristic_names = {
      stringSettingOr(context, "heuristic", "joint_steps"),
      stringSettingOr(context, "anchor_heuristic", "bfs"),
      stringSettingOr(context, "anchor_fallback_heuristic", "joint_steps")};
  if (heuristic_names[0] == "bfs") {
    throw std::runtime_error(
        "MGS 'heuristic' must measure distances between two arbitrary states (e.g. "
        "joint_euclidean); bfs only measures distance to the goal. Use it as "
        "'anchor_heuristic' instead.");
  }
  std::string mprim_path = stringSettingOr(context, "mprim_path", "");
  const bool verbose = parseVerboseFlag(context);

  if (isSingleAgentCacheValid(articulation_name, "MGS", heuristic_names, context, cache, world)) {
    return reuseCachedPlanner("MGS", verbose, *cache);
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
  bool resolution_absent = false;
  const std::string resolution_text =
      stringSettingOrWriteBack(context, "resolution", "1", &resolution_absent);
  if (resolution_absent) printDefaultNotice("No resolution specified. Using default: 1 degree");
  const double resolution = parseResolution("resolution", resolution_text);
  const std::vector<double> discretization =
      makeStateDiscretization(world, articulation_name, context, resolution);
  type->setStateDiscretization(discretization);
  auto bfs = makeMainBFSHeuristic(grid, world, articulation_name, context, *type);

  auto space =
      std::make_shared<ManipulationMGSActionSpace>(world, articulation_name, *type, bfs.get());
  space->move_group_dof_ = dof;
  std::vector<std::string> others = otherPlannedArticulations(world, {articulation_name});
  space->other_planned_articulations_ = others;
  applyActionSpaceSettings(context, *space);

  std::vector<std::shared_ptr<BaseHeuristic>> heuristics = makeNamedHeuristics(heuristic_names, bfs, *space->manipulation_type_, world,
                                                  articulation_name, grid, discretization, verbose);

  // Planner keys and space settings.
  const std::string orientation_weight = keyed(context, "anchor_orientation_weight", "0");
  if (auto* anchor_bfs = dynamic_cast<BFSHeuristic*>(heuristics[1].get())) {
    anchor_bfs->orientation_weight_ = std::stod(orientation_weight);
  }
  bool weight_absent = false;
  const std::string weight_text = stringSettingOrWriteBack(context, "weight", "100", &weight_absent);
  if (weight_absent) printDefaultNotice("No weight specified for MGS. Using default: 100");

  MGSParams record;
  record.heuristic = heuristics[0].get();
  record.anchor_heuristic = heuristics[1].get();
  record.anchor_fallback_heuristic = heuristics[2].get();
  record.weight = std::stod(weight_text);

  record.anchor_switch_on_stall = isTrueText(keyed(context, "anchor_switch_on_stall", "true"));
  record.lazy_edges = isTrueText(keyed(context, "lazy_edges", "false"));
  record.lazy_prefix_salvage = isTrueText(keyed(context, "lazy_prefix_salvage", "true"));
  record.tentative_bridge_targets = keyed(context, "lazy_bridge_targets", "tentative") != "committed";
  bool g_num_absent = false;
  const std::string g_num_text = stringSettingOrWriteBack(context, "g_num", "10", &g_num_absent);
  if (g_num_absent) printDefaultNotice("No g_num specified for MGS. Using default: 10 graphs");
  const int g_num = std::stoi(g_num_text);
  if (g_num < 2) {
    throw std::runtime_error("MGS g_num must be at least 2 (start and goal graphs). Got: " +
                             g_num_text);
  }
  record.num_graphs = g_num;
  record.anchor_search = isTrueText(keyed(context, "anchor_search", "true"));
  record.graph_growth = choice(keyed(context, "graph_growth", "on_stall"),
                               {{"upfront", 0}, {"on_stall", 1}},
                               "MGS graph_growth must be 'on_stall' or 'upfront'. Got: ");
  record.stall_window = std::stoi(keyed(context, "stall_window", "50"));
  record.root_interval = std::stoi(keyed(context, "root_interval", "0"));
  record.root_selection =
      choice(keyed(context, "root_selection", "frontier_nearest"),
             {{"frontier_nearest", 1}, {"sequential", 0}},
             "MGS root_selection must be 'frontier_nearest' or 'sequential'. Got: ");
  record.nonblocking_roots = isTrueText(keyed(context, "nonblocking_roots", "false"));
  record.goal_roots = std::stoi(keyed(context, "goal_roots", "1"));
  record.bridge_nn = choice(keyed(context, "bridge_nn", "kd_tree"),
                            {{"kd_tree", 1}, {"heuristic", 0}},
                            "MGS bridge_nn must be 'kd_tree' or 'heuristic'. Got: ");
  const double clearance = std::stod(keyed(context, "root_clearance", "0.05"));
  const unsigned hardware = std::thread::hardware_concurrency();
  const std::string ik_threads_text =
      keyed(context, "root_ik_threads", hardware / 2 > 1 ? std::to_string(hardware / 2) : "1");
  const int prefetch = std::stoi(keyed(context, "root_prefetch", std::to_string(g_num - 2)));
  const int ik_threads = std::stoi(ik_threads_text);
  const int expansion_threads =
      std::stoi(keyed(context, "expansion_threads", std::to_string(std::max(1u, hardware))));
  const int snap_seeds = std::stoi(keyed(context, "snap_ik_seeds", "1"));
  const std::string* period = findStringSetting(context, "snap_fresh_ik_period");
  const int snap_period = period ? std::stoi(*period) : space->snap_fresh_ik_period_;
  record.verbose = verbose;

  // Everything is parsed: settings go to the space, the old record goes.
  space->nonblocking_roots_ = record.nonblocking_roots;
  space->root_clearance_ = clearance > 0.0 ? clearance : 0.0;  // a NaN becomes 0 too
  space->root_ik_threads_ = std::max(1, ik_threads);
  space->root_prefetch_ = std::min(std::max(prefetch, 0), g_num - 2);
  space->expansion_threads_ = std::max(1, expansion_threads);
  space->snap_ik_seeds_ = std::max(1, snap_seeds);
  space->snap_fresh_ik_period_ = snap_period;

  if (const std::string* text = findStringSetting(context, "time_limit")) {
    record.time_limit = std::stod(*text);
  } else if (const std::string* text = findStringSetting(context, "allowed_planning_time")) {
    record.time_limit = std::stod(*text);
  } else {
    printDefaultNotice("No time limit specified for MGS. Using default: 10.0s");
    record.time_limit = 10.0;
  }

  cache = std::make_shared<SingleAgentPlanningConfiguration>();
  auto planner = std::make_shared<MGS>(record);
  cache->planner = planner;
  cache->heuristics = std::move(heuristics);
  cache->bfs_heuristic = bfs;
  cache->action_space = space;
  cache->planner_name = "MGS";
  cache->heuristic_names = heuristic_names;
  cache->mprim_path = mprim_path;
  cache->context = context;
  cache->group_name = articulation_name;
  cache->other_planned_articulations = std::move(others);
  cache->articulation = articulation;
  return planner;
}

}  // namespace qel
