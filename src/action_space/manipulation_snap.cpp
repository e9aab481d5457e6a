#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "action_space/manipulation_action_space.h"
#include "action_space/scoped_seconds.h"
#include "common/console_colours.h"
#include "grid/occupancy_grid.h"
#include "heuristics/bfs_heuristic.h"
#include "search/conditions/condition.h"
#include "search/conditions/condition_representative_state_mapped_mixin.h"
#include "search/conditions/condition_representative_state_mixin.h"

namespace qel {
namespace {

// Goal configurations closer than this in every joint count as one.
constexpr double kSnapDuplicateTolerance = 0.001;
constexpr double kUnreachableCells = 2147483647.0;

bool isSnapMarker(const std::vector<std::vector<double>>& primitive) {
  return !primitive.empty() && !primitive.back().empty() &&
         primitive.back().front() == std::numeric_limits<double>::infinity();
}

// The primitive's waypoints as absolute states from `state`.
std::vector<std::vector<double>> shifted(const std::vector<double>& state,
                                         const std::vector<std::vector<double>>& primitive) {
  std::vector<std::vector<double>> seq(primitive.size(), state);
  for (size_t i = 0; i < primitive.size(); ++i) {
    const auto& w = primitive[i];
    const size_t n = std::min(w.size(), state.size());
    for (size_t k = 0; k < n; ++k) seq[i][k] += w[k];
  }
  return seq;
}

double maxAbsDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) m = std::max(m, std::abs(a[k] - b[k]));
  return m;
}

}  // namespace

void ManipulationActionSpace::getActionSequences(int state_id, Sequences& action_seqs,
                                                 bool check_validity) {
  CostVectors costs;
  getActionSequences(state_id, action_seqs, costs, check_validity, nullptr);
}

bool ManipulationActionSpace::heuristicDistances(RobotState& record, double& start_dist,
                                                 double& goal_dist) {
  if (!bfs_heuristic_) return false;
  const std::vector<double>& m = record.state_mapped;
  const auto& df = bfs_heuristic_->occupancy_grid_->getDistanceField();
  int cx = 0, cy = 0, cz = 0;
  df->worldToGrid(m.at(0), m.at(1), m.at(2), cx, cy, cz);
  double cells = kUnreachableCells;
  // The search holds a border layer: its cell counts read count + 2.
  if (bfs_heuristic_->bfs_ && bfs_heuristic_->isCellInSearchGrid(cx, cy, cz)) {
    const int d = bfs_heuristic_->bfs_->getDistance(cx, cy, cz);
    if (d >= 0) cells = static_cast<double>(d);
  }
  const double resolution = df->resolution;
  goal_dist = cells * resolution;
  const auto& s = bfs_heuristic_->start_cell_;
  start_dist = resolution * static_cast<double>(std::abs(cx - s.x) + std::abs(cy - s.y) +
                                                std::abs(cz - s.z));
  return true;
}

void ManipulationActionSpace::getActionSequences(int state_id, Sequences& action_seqs,
                                                 CostVectors& action_costs, bool,
                                                 std::shared_ptr<Task> task) {
  RobotState* record = getRobotState(static_cast<size_t>(state_id));
  if (record->state_mapped.empty()) populateStateMapped(state_id);
  const StateType state = record->state;

  if (task && task->start_condition && task->goal_condition) {
    double d_start = 0.0, d_goal = 0.0;
    if (computeMetricDistanceStateToCondition(state_id, task->start_condition, d_start) &&
        computeMetricDistanceStateToCondition(state_id, task->goal_condition, d_goal)) {
      const ManipulationType::PrimitiveSet prims =
          manipulation_type_->getAdaptivePrimActions(true, d_start, d_goal);
      for (size_t i = 0; i < prims.sequences.size(); ++i) {
        if (!isSnapMarker(prims.sequences[i])) {
          action_seqs.push_back(shifted(state, prims.sequences[i]));
          action_costs.push_back(prims.costs[i]);
          continue;
        }
        StateType goal;
        if (!computeSatisfyingStateValFromCondition(state, task->goal_condition, goal)) continue;
        action_seqs.push_back({state, timedGoal(state, goal)});
        action_costs.push_back({1.0, 0.0});
      }
    }
  }

  if (bfs_heuristic_) {
    if (record->state_mapped.empty()) populateStateMapped(state_id);
    double d_start = 0.0, d_goal = 0.0;
    heuristicDistances(*record, d_start, d_goal);
    const ManipulationType::PrimitiveSet* selected =
        &manipulation_type_->getAdaptivePrimActions(true, d_start, d_goal);
    // A type without primitives is read again when a snap sequence is
    // costed, which drops the selection cache: keep a copy then.
    ManipulationType::PrimitiveSet holder;
    if (manipulation_type_->short_sequences_.empty() &&
        manipulation_type_->long_sequences_.empty()) {
      holder = *selected;
      selected = &holder;
    }
    const ManipulationType::PrimitiveSet& prims = *selected;
    for (size_t i = 0; i < prims.sequences.size(); ++i) {
      if (isSnapMarker(prims.sequences[i])) {
        snapSequencesToGoal(state, action_seqs, action_costs);
      } else {
        action_seqs.push_back(shifted(state, prims.sequences[i]));
        action_costs.push_back(prims.costs[i]);
      }
    }
    return;
  }

  std::cout << colours::kYellow
            << "Warning: No BFS heuristic provided. Using normal motion primitives."
            << colours::kReset << std::endl;
  Sequences prims;
  CostVectors prim_costs;
  manipulation_type_->getPrimActionSequences(prims, prim_costs);
  for (size_t i = 0; i < prims.size(); ++i) {
    action_seqs.push_back(shifted(state, prims[i]));
    action_costs.push_back(prim_costs[i]);
  }
}

StateType ManipulationActionSpace::timedGoal(const StateType& state, const StateType& goal) const {
  const auto& disc = manipulation_type_->state_discretization_;
  if (move_group_dof_ >= static_cast<std::int32_t>(disc.size())) return goal;
  if (state.size() != goal.size() + 1) {
    throw std::runtime_error("The state discretization size is larger than the number of dof + 1.");
  }
  StateType timed = goal;
  timed.push_back(state.back() + disc.back());
  return timed;
}

void ManipulationActionSpace::appendSnapSequence(const StateType& state, const StateType& goal,
                                                 Sequences& action_seqs,
                                                 CostVectors& action_costs) {
  StateType target = timedGoal(state, goal);
  ManipulationType& type = *manipulation_type_;
  if (type.short_sequences_.empty() && type.long_sequences_.empty()) type.readMprimFile();
  const double cost =
      type.cost_model_ == ManipulationType::Time ? type.computeTimeCost(state, goal) : 1.0;
  action_seqs.push_back({state, std::move(target)});
  action_costs.push_back({cost, 0.0});
}

void ManipulationActionSpace::snapSequencesToGoal(const StateType& state, Sequences& action_seqs,
                                                  CostVectors& action_costs) {
  counters_.snap_attempts_ += 1;
  if (!bfs_heuristic_) return;
  const std::shared_ptr<Condition> goal = bfs_heuristic_->getGoalCondition();
  if (!goal) return;

  std::vector<double> key;
  if (auto* mapped = dynamic_cast<ConditionRepresentativeStateMappedMixin*>(goal.get())) {
    key = mapped->getRepresentativeStateMapped();
    key.push_back(1.0);
  } else if (auto* rep = dynamic_cast<ConditionRepresentativeStateMixin*>(goal.get())) {
    key = rep->getRepresentativeState();
    key.push_back(0.0);
  }
  bool same_key = key.size() == snap_goal_key_.size();
  for (size_t k = 0; same_key && k < key.size(); ++k) same_key = key[k] == snap_goal_key_[k];
  if (!same_key) {
    snap_goal_cache_.clear();
    snap_goal_key_ = key;
    snap_backoff_ = 0;
    snap_backoff_remaining_ = 0;
  }

  for (const StateType& cached : snap_goal_cache_) {
    appendSnapSequence(state, cached, action_seqs, action_costs);
    counters_.snap_cache_offers_ += 1;
  }

  const bool want_fresh =
      static_cast<std::int64_t>(snap_goal_cache_.size()) < snap_cached_goals_ ||
      (snap_fresh_ik_period_ >= 1 && counters_.snap_attempts_ % snap_fresh_ik_period_ == 0);
  if (!want_fresh) return;
  if (snap_backoff_remaining_ >= 1) {
    snap_backoff_remaining_ -= 1;
    counters_.snap_ik_skipped_ += 1;
    return;
  }

  std::vector<StateType> fresh;
  {
    ScopedSeconds timer(counters_.snap_ik_time_);
    counters_.snap_ik_solves_ += computeFreshSnapGoals(state, goal, fresh);
  }
  if (fresh.empty()) {
    counters_.snap_fresh_failures_ += 1;
    snap_backoff_ = snap_backoff_ < 1 ? 1 : 2 * snap_backoff_;
    snap_backoff_ = std::min(snap_backoff_, snap_ik_backoff_);
    snap_backoff_remaining_ = snap_backoff_;
  } else {
    snap_backoff_ = 0;
    for (const StateType& f : fresh) {
      bool duplicate = false;
      for (const StateType& c : snap_goal_cache_) {
        if (maxAbsDifference(c, f) < kSnapDuplicateTolerance) {
          duplicate = true;
          break;
        }
      }
      if (duplicate) {
        counters_.snap_fresh_duplicates_ += 1;
        continue;
      }
      counters_.snap_fresh_new_ += 1;
      // A capacity of zero keeps nothing: the goal is offered once, uncached.
      if (snap_cached_goals_ > 0) {
        if (static_cast<std::int64_t>(snap_goal_cache_.size()) >= snap_cached_goals_) {
          snap_goal_cache_.erase(snap_goal_cache_.begin());
        }
        snap_goal_cache_.push_back(f);
      }
      appendSnapSequence(state, f, action_seqs, action_costs);
    }
  }
  counters_.snap_cached_count_ = static_cast<std::int32_t>(snap_goal_cache_.size());
}

int ManipulationActionSpace::computeFreshSnapGoals(const StateType& state,
                                                   const std::shared_ptr<Condition>& goal_condition,
                                                   std::vector<StateType>& goals_out) {
  StateType goal;
  if (computeSatisfyingStateValFromCondition(state, goal_condition, goal)) {
    goals_out.push_back(std::move(goal));
  }
  return 1;
}

bool ManipulationActionSpace::computeSatisfyingStateValFromCondition(
    const StateType& seed, std::shared_ptr<Condition> condition, StateType& state_out) {
  if (auto* rep = dynamic_cast<ConditionRepresentativeStateMixin*>(condition.get())) {
    state_out = rep->getRepresentativeState();
    return true;
  }
  if (auto* mapped = dynamic_cast<ConditionRepresentativeStateMappedMixin*>(condition.get())) {
    return inverseKinematics(mapped->getRepresentativeStateMapped(), seed, state_out);
  }
  throw std::runtime_error(
      "Condition does not have a representative state or state mapped value. Cannot compute a "
      "satisfying state.");
}

bool ManipulationActionSpace::computeMetricDistanceStateToCondition(
    int state_id, const std::shared_ptr<Condition>& condition, double& distance) {
  if (!condition) return false;
  std::vector<double> target;
  if (auto* mapped = dynamic_cast<ConditionRepresentativeStateMappedMixin*>(condition.get())) {
    target = mapped->getRepresentativeStateMapped();
  } else if (auto* rep = dynamic_cast<ConditionRepresentativeStateMixin*>(condition.get())) {
    forwardKinematics(rep->getRepresentativeState(), articulation_name_, target, false);
  } else {
    return false;
  }
  RobotState* record = getRobotState(static_cast<size_t>(state_id));
  if (record->state_mapped.empty()) populateStateMapped(state_id);
  const std::vector<double>& m = record->state_mapped;
  const double dx = m.at(0) - target.at(0);
  const double dy = m.at(1) - target.at(1);
  const double dz = m.at(2) - target.at(2);
  distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  return true;
}

}  // namespace qel
