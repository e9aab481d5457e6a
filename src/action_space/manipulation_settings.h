#pragma once

#include <cstdint>

namespace qel {

// The manipulation space's tunables. Written by the planner factories
// (applyActionSpaceSettings for the ones read from the planner context) and
// by the planner interface.
struct ManipulationSettings {
  // Inverse kinematics of snapping and workspace states.
  std::int32_t ik_max_iter = 50;
  double ik_eps = 1e-05;
  double ik_dt = 1.0;
  // Most snap attempts skipped after failed fresh goal computations (the
  // skip doubles per failure up to this; 0: none skipped).
  std::int32_t snap_ik_backoff = 0;
  // Goal configurations kept for snapping (0: each offered once).
  std::int32_t snap_cached_goals = 3;
  // With a full cache, fresh goals on every n-th snap attempt (0: never).
  std::int32_t snap_fresh_ik_period = 1;
  // One batched check per expansion when the checker batches motions.
  bool vamp_packed_edges = true;
  // Remember the validity of configuration-space states.
  bool use_validity_cache = false;
  // Consult the transition memo during expansions.
  bool use_experience = false;
  // Samples per transition of the constraint and conflict checks.
  std::int32_t constraint_check_steps = 10;
};

// What the space did since the last plan began; the planner interface
// zeroes them per plan and reports them under the statistics keys.
struct ManipulationWorkCounters {
  std::uint64_t fk_calls_ = 0;
  double fk_time_ = 0.0;
  std::uint64_t successor_calls_ = 0;
  double successors_time_ = 0.0;
  std::uint64_t states_created_ = 0;
  double state_creation_time_ = 0.0;
  double sequences_time_ = 0.0;
  std::int32_t snap_attempts_ = 0;
  std::int32_t snap_ik_solves_ = 0;
  std::int32_t snap_cache_offers_ = 0;
  std::int32_t snap_cached_count_ = 0;
  double snap_ik_time_ = 0.0;
  std::int32_t snap_fresh_new_ = 0;
  std::int32_t snap_fresh_duplicates_ = 0;
  std::int32_t snap_fresh_failures_ = 0;
  std::int32_t snap_ik_skipped_ = 0;
  // Only the multi-graph space changes the goal-root figures.
  double goal_root_ik_time_ = 0.0;
  std::int32_t goal_root_ik_attempts_ = 0;
  std::int32_t goal_root_ik_valid_ = 0;
};

}  // namespace qel
