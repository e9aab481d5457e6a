// Planning statistics: the planner's own record plus the work counters of
// the cached heuristics and action space and the post-processing figures.

#include <algorithm>
#include <stdexcept>
#include <string>

#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_mgs_action_space.h"
#include "heuristics/bfs_heuristic.h"
#include "planner_interface/planner_interface.h"
#include "planner_interface/planner_interface_internal.h"
#include "planners/single_agent_planning_configuration.h"
#include "search/planners/planner.h"
#include "vamp_backend/vamp_facade.h"

namespace qel {

using namespace planner_interface_detail;

namespace {

// The keys every statistics record carries, in report order.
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
    "vamp_config_checks",
    "vamp_motion_checks",
    "vamp_kernel_blocks",
    "vamp_time",
    "postprocess_time",
    "postprocess_start_edge_invalid",
    "postprocess_vamp_time",
    "postprocess_vamp_motion_checks",
};

}  // namespace

PlannerStats PlannerInterface::getPlanningStats() const {
  std::shared_ptr<Planner> planner =
      single_agent_cache_ && single_agent_cache_->planner ? single_agent_cache_->planner : planner_;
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

void PlannerInterface::addWorkCounters(PlannerStats& stats) const {
  auto& bonus = stats.bonus_stats;
  for (const char* key : kWorkCounterKeys) bonus[key] = 0.0;
  bonus["postprocess_time"] = postprocess_time_;
  bonus["postprocess_start_edge_invalid"] = postprocess_start_edge_invalid_;
  bonus["postprocess_vamp_time"] = postprocess_vamp_time_;
  bonus["postprocess_vamp_motion_checks"] = postprocess_vamp_motion_checks_;
  if (!single_agent_cache_) return;

  for (const BFSHeuristic* h : collectBfsHeuristics(*single_agent_cache_)) {
    bonus["heuristic_fk_calls"] += static_cast<double>(h->fk_calls_);
    bonus["heuristic_fk_time"] += h->fk_time_;
    bonus["heuristic_evaluations"] += static_cast<double>(h->heuristic_calls_);
    bonus["heuristic_time"] += h->heuristic_time_;
    bonus["heuristic_bfs_runs"] += static_cast<double>(h->bfs_runs_);
    bonus["heuristic_bfs_instances"] += 1.0;
  }

  const auto space = manipulationSpaceOf(*single_agent_cache_);
  if (!space) return;
  bonus["action_space_fk_calls"] = static_cast<double>(space->fk_calls_);
  bonus["action_space_fk_time"] = space->fk_time_;
  bonus["action_space_successor_calls"] = static_cast<double>(space->successor_calls_);
  bonus["action_space_successors_time"] = space->successors_time_;
  bonus["action_space_states_created"] = static_cast<double>(space->states_created_);
  bonus["action_space_state_creation_time"] = space->state_creation_time_;
  bonus["action_space_sequences_time"] = space->sequences_time_;
  bonus["snap_attempts"] = space->snap_attempts_;
  bonus["snap_ik_solves"] = space->snap_ik_solves_;
  bonus["snap_ik_time"] = space->snap_ik_time_;
  bonus["snap_cache_offers"] = space->snap_cache_offers_;
  bonus["snap_fresh_new"] = space->snap_fresh_new_;
  bonus["snap_fresh_duplicates"] = space->snap_fresh_duplicates_;
  bonus["snap_fresh_failures"] = space->snap_fresh_failures_;
  bonus["snap_ik_skipped"] = space->snap_ik_skipped_;
  bonus["goal_root_ik_time"] = space->goal_root_ik_time_;
  bonus["goal_root_ik_attempts"] = space->goal_root_ik_attempts_;
  bonus["goal_root_ik_valid"] = space->goal_root_ik_valid_;
  bonus["snap_ik_backoff"] = space->snap_ik_backoff_;
  bonus["snap_cached_goals"] = space->snap_cached_goals_;
  bonus["short_prims_near_start"] =
      space->manipulation_type_ && space->manipulation_type_->short_prims_near_start_ ? 1.0 : 0.0;
  if (const auto* mgs = dynamic_cast<const ManipulationMGSActionSpace*>(space.get())) {
    const auto figures = mgs->rootFigures();
    const auto& c = figures.clearances;
    double sum = 0.0;
    for (double v : c) sum += v;
    bonus["root_clearance_mean"] = c.empty() ? 0.0 : sum / static_cast<double>(c.size());
    bonus["root_clearance_min"] = c.empty() ? 0.0 : *std::min_element(c.begin(), c.end());
    bonus["roots_below_clearance"] = figures.below_clearance;
    bonus["root_ik_solves"] = figures.ik_solves;
  }
  bonus["ik_max_iter"] = space->ik_max_iter_;
  bonus["ik_eps"] = space->ik_eps_;
  bonus["ik_dt"] = space->ik_dt_;
  if (space->vamp_backend_) {
    // The motion checks and seconds of post-processing are reported apart.
    const auto vamp = vamp_backend::vampWorkCounters(*space->vamp_backend_);
    bonus["vamp_config_checks"] = static_cast<double>(vamp.state_checks);
    bonus["vamp_motion_checks"] =
        static_cast<double>(vamp.motion_checks) - postprocess_vamp_motion_checks_;
    bonus["vamp_kernel_blocks"] = static_cast<double>(vamp.kernel_blocks);
    bonus["vamp_time"] = vamp.validity_seconds - postprocess_vamp_time_;
  }
}

void PlannerInterface::resetWorkCounters() const {
  if (!single_agent_cache_) return;
  for (BFSHeuristic* h : collectBfsHeuristics(*single_agent_cache_)) {
    // The breadth-first search count keeps its total across plans.
    h->fk_calls_ = 0;
    h->fk_time_ = 0.0;
    h->heuristic_calls_ = 0;
    h->heuristic_time_ = 0.0;
  }
  const auto space = manipulationSpaceOf(*single_agent_cache_);
  if (!space) return;
  space->fk_calls_ = 0;
  space->fk_time_ = 0.0;
  space->successor_calls_ = 0;
  space->successors_time_ = 0.0;
  space->states_created_ = 0;
  space->state_creation_time_ = 0.0;
  space->sequences_time_ = 0.0;
  space->snap_attempts_ = 0;
  space->snap_ik_solves_ = 0;
  space->snap_ik_time_ = 0.0;
  space->snap_cache_offers_ = 0;
  space->snap_fresh_new_ = 0;
  space->snap_fresh_duplicates_ = 0;
  space->snap_fresh_failures_ = 0;
  space->snap_ik_skipped_ = 0;
  space->goal_root_ik_time_ = 0.0;
  space->goal_root_ik_attempts_ = 0;
  space->goal_root_ik_valid_ = 0;
  if (space->vamp_backend_) vamp_backend::resetVampWorkCounters(*space->vamp_backend_);
}

}  // namespace qel
