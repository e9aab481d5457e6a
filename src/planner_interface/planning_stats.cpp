/*
 * Builds the statistics record of a plan by adding work counters to the planner's own figures, and
 * clears those counters again. The record is first filled with zeros, then with post-processing
 * figures, then with what the BFS heuristics, the plan space, its validity backend and its worker
 * threads report. The stages stop early when there is no cache or no plan space, so the keys are
 * present even where nothing was measured. Reading and resetting visit the same sources and must
 * be kept in step.
 */
#include "planner_interface/planning_stats.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "action_space/manipulation_arm_validity.h"
#include "action_space/validity/validity_backend_registry.h"
#include "heuristics/bfs_heuristic.h"
#include "planner_interface/planner_interface_internal.h"
#include "planners/plan_space.h"
#include "planners/planner_factory_steps.h"
#include "planners/single_agent_planning_configuration.h"
#include "search/planners/planner.h"

namespace qel {

using namespace planner_interface_detail;

namespace {

// The keys every statistics record carries besides those of the validity
// backends (which the backend registry names).
const char* const kWorkCounterKeys[] = {
    "heuristic_fk_calls",
    "heuristic_fk_time",
    "heuristic_evaluations",
    "heuristic_time",
    "heuristic_bfs_runs",
    "heuristic_bfs_instances",
    "action_space_fk_calls",
    "action_space_fk_time",
    "action_space_successor_calls",
    "action_space_successors_time",
    "action_space_states_created",
    "action_space_state_creation_time",
    "action_space_sequences_time",
    "snap_attempts",
    "snap_ik_solves",
    "snap_ik_time",
    "snap_cache_offers",
    "snap_fresh_new",
    "snap_fresh_duplicates",
    "snap_fresh_failures",
    "snap_ik_skipped",
    "snap_ik_backoff",
    "snap_cached_goals",
    "ik_max_iter",
    "ik_eps",
    "ik_dt",
    "postprocess_time",
    "postprocess_start_edge_invalid",
};

}  // namespace

// The cache is a borrowed pointer that may be null; when set, it must outlive this object.
PlanningStatistics::PlanningStatistics(const SingleAgentPlanningConfiguration* cache,
                                       PostProcessFigures figures)
    : cache_(cache), figures_(std::move(figures)) {}

// The cached planner wins, and the fallback serves when there is no cache or the cache holds no
// planner. The counters go into a local record, which is then returned.
PlannerStats PlanningStatistics::plannerStats(const std::shared_ptr<Planner>& fallback) const {
  std::shared_ptr<Planner> planner = cache_ && cache_->planner ? cache_->planner : fallback;
  if (!planner) {
    throw std::runtime_error(
        "getPlanningStats: no planner exists; call make_planner() and plan first.");
  }
  // Parallel planners (wPA*SE) report through their own statistics getter
  // once they are built; every planner here answers through Planner.
  PlannerStats stats = planner->getStats();
  addWorkCounters(stats);
  return stats;
}

// The zeroing has to come first: run later, it would wipe the figures the other steps write under
// the same keys.
void PlanningStatistics::addWorkCounters(PlannerStats& stats) const {
  auto& bonus = stats.bonus_stats;
  const auto& backends = ValidityBackendRegistry::instance();
  for (const char* key : kWorkCounterKeys) bonus[key] = 0.0;
  backends.zeroStatistics(bonus);
  bonus["postprocess_time"] = figures_.time;
  bonus["postprocess_start_edge_invalid"] = figures_.start_edge_invalid;
  // The motion checks and seconds of post-processing are reported apart,
  // under the backend that did them.
  ValidityCounters postprocess;
  // The figure arrives as a double and is converted to a count, so it must not be negative. A
  // difference of 1620 - 1500 checks becomes 120.
  postprocess.motion_checks = static_cast<std::uint64_t>(figures_.backend_motion_checks);
  postprocess.seconds = figures_.backend_time;
  // A backend name the registry does not know gives null, and the zeros written above then stand.
  if (const ValidityBackend* measured = backends.find(figures_.backend)) {
    measured->addPostProcessStatistics(postprocess, bonus);
  }
  // Without a cache the record ends here, with post-processing figures and zeros for the rest.
  if (!cache_) return;

  for (const BFSHeuristic* h : collectBfsHeuristics(*cache_)) {
    h->addWorkCounters(bonus);
  }

  const PlanSpace* space = planSpaceOf(*cache_);
  if (!space) return;
  space->addWorkCounters(bonus);
  for (const ActionSpaceSetting& setting : actionSpaceSettings()) {
    // A setting not marked as reported adds no key of its own.
    if (setting.reported) bonus[setting.param.key] = setting.value(space->arm());
  }
  const ValidityChecker& checker = *space->validity().validityChecker();
  backends.of(checker).addStatistics(checker, postprocess, bonus);
  space->addWorkerCounters(bonus);  // wPA*SE's worker threads
}

// Const because it changes only what the cache points to. The post-processing figures are kept,
// and a null cache makes this a no-op.
void PlanningStatistics::resetWorkCounters() const {
  if (!cache_) return;
  for (BFSHeuristic* h : collectBfsHeuristics(*cache_)) h->resetWorkCounters();
  PlanSpace* const space = planSpaceOf(*cache_);
  if (!space) return;
  space->resetWorkCounters();
  ValidityChecker& checker = *space->validity().validityChecker();
  // Resets the same checker that addWorkCounters() reads, through the backend the registry matches
  // to it.
  ValidityBackendRegistry::instance().of(checker).resetCountersOf(checker);
  space->resetWorkerCounters();
}

}  // namespace qel
