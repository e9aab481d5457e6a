/*
 * Offers a search direct jumps from a state to goal configurations. A snap attempt takes the goal
 * from the arm's heuristic, empties the cache if that goal has changed, offers what is cached, and
 * then decides whether to solve for fresh configurations. Those come through a callback, by
 * default computeFreshSnapGoals, which uses a condition's representative state or inverse
 * kinematics. Each appended sequence gets its cost vector in the same call, so both output lists
 * stay aligned. The cache and back-off persist between calls, so results depend on earlier
 * attempts.
 */
#include "action_space/manipulation_snap.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "action_space/scoped_seconds.h"
#include "heuristics/bfs_heuristic.h"
#include "search/conditions/condition.h"
#include "search/conditions/condition_representative_state_mapped_mixin.h"
#include "search/conditions/condition_representative_state_mixin.h"

namespace qel {
namespace {

// Goal configurations closer than this in every joint count as one.
constexpr double kSnapDuplicateTolerance = 0.001;

// Compares the entries both vectors have and ignores any surplus. {0.1, 0.2} against {0.1005, 0.2}
// gives about 0.0005, which is under the tolerance and counts as a duplicate.
double maxAbsDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) m = std::max(m, std::abs(a[k] - b[k]));
  return m;
}

}  // namespace

// The default callback captures `this`, which stays valid because the class can be neither copied
// nor moved.
ManipulationSnap::ManipulationSnap(ManipulationArm& arm, FreshGoalsFn fresh_goals)
    : arm_(arm), fresh_goals_(std::move(fresh_goals)) {
  if (!fresh_goals_) {
    fresh_goals_ = [this](const StateType& state, const std::shared_ptr<Condition>& goal,
                          std::vector<StateType>& goals_out) {
      return computeFreshSnapGoals(state, goal, goals_out);
    };
  }
}

// A discretization with more entries than the group has joints means a timed state, whose last
// entry is the time. With a last step of 1, state {0, 0, 4} and goal {1, 2} give {1, 2, 5}.
StateType ManipulationSnap::timedGoal(const StateType& state, const StateType& goal) const {
  const auto& disc = arm_.manipulationType()->state_discretization_;
  if (arm_.moveGroupDof() >= static_cast<std::int32_t>(disc.size())) return goal;
  if (state.size() != goal.size() + 1) {
    throw std::runtime_error("The state discretization size is larger than the number of dof + 1.");
  }
  StateType timed = goal;
  // Time advances by one step however far the joints jump.
  timed.push_back(state.back() + disc.back());
  return timed;
}

void ManipulationSnap::appendSnapSequence(const StateType& state, const StateType& goal,
                                          Sequences& action_seqs, CostVectors& action_costs) {
  StateType target = timedGoal(state, goal);
  ManipulationType& type = *arm_.manipulationType();
  if (type.short_sequences_.empty() && type.long_sequences_.empty()) type.readMprimFile();
  // Takes the goal without its time entry; cost models other than Time charge a flat 1.0.
  const double cost =
      type.cost_model_ == ManipulationType::Time ? type.computeTimeCost(state, goal) : 1.0;
  action_seqs.push_back({state, std::move(target)});
  // One entry per state of the pair: the jump's cost, then zero for the final state.
  action_costs.push_back({cost, 0.0});
}

void ManipulationSnap::snapSequencesToGoal(const StateType& state, Sequences& action_seqs,
                                           CostVectors& action_costs) {
  ManipulationWorkCounters& counters = arm_.counters();
  const ManipulationSettings& settings = arm_.settings();
  // Counted before the early returns; the fresh-solve period below runs on this number.
  counters.snap_attempts_ += 1;
  BFSHeuristic* heuristic = arm_.bfsHeuristic();
  if (!heuristic) return;
  const std::shared_ptr<Condition> goal = heuristic->getGoalCondition();
  if (!goal) return;

  // The trailing 1 or 0 separates mapped from plain values: a mapped {0.5} becomes {0.5, 1}, a
  // plain {0.5} becomes {0.5, 0}, so the two never share a cache.
  std::vector<double> key;
  if (auto mapped = goal->representativeStateMapped()) {
    key = std::move(*mapped);
    key.push_back(1.0);
  } else if (auto state = goal->representativeState()) {
    key = std::move(*state);
    key.push_back(0.0);
  }
  bool same_key = key.size() == snap_goal_key_.size();
  // Exact comparison, so even a tiny change of the goal empties the cache and lifts the back-off.
  for (size_t k = 0; same_key && k < key.size(); ++k) same_key = key[k] == snap_goal_key_[k];
  if (!same_key) {
    snap_goal_cache_.clear();
    snap_goal_key_ = key;
    snap_backoff_ = 0;
    snap_backoff_remaining_ = 0;
  }

  for (const StateType& cached : snap_goal_cache_) {
    appendSnapSequence(state, cached, action_seqs, action_costs);
    counters.snap_cache_offers_ += 1;
  }

  // With a capacity of 3 and a period of 4, a cache still filling asks every time; once full it
  // asks on attempts 4, 8, 12.
  const bool want_fresh =
      static_cast<std::int64_t>(snap_goal_cache_.size()) < settings.snap_cached_goals ||
      (settings.snap_fresh_ik_period >= 1 &&
       counters.snap_attempts_ % settings.snap_fresh_ik_period == 0);
  if (!want_fresh) return;
  // Only attempts that wanted fresh goals use up the back-off.
  if (snap_backoff_remaining_ >= 1) {
    snap_backoff_remaining_ -= 1;
    counters.snap_ik_skipped_ += 1;
    return;
  }

  std::vector<StateType> fresh;
  {
    ScopedSeconds timer(counters.snap_ik_time_);
    counters.snap_ik_solves_ += fresh_goals_(state, goal, fresh);
  }
  if (fresh.empty()) {
    counters.snap_fresh_failures_ += 1;
    // With a limit of 4, failures in a row skip 1, 2, 4 and again 4 attempts; a limit of 0 clamps
    // the skip to 0.
    snap_backoff_ = snap_backoff_ < 1 ? 1 : 2 * snap_backoff_;
    snap_backoff_ = std::min(snap_backoff_, settings.snap_ik_backoff);
    snap_backoff_remaining_ = snap_backoff_;
  } else {
    // Duplicates also end the back-off, since the solve itself succeeded.
    snap_backoff_ = 0;
    for (const StateType& f : fresh) {
      bool duplicate = false;
      for (const StateType& c : snap_goal_cache_) {
        if (maxAbsDifference(c, f) < kSnapDuplicateTolerance) {
          duplicate = true;
          break;
        }
      }
      // A duplicate is not offered again because the cached goals went out above.
      if (duplicate) {
        counters.snap_fresh_duplicates_ += 1;
        continue;
      }
      counters.snap_fresh_new_ += 1;
      // A capacity of zero keeps nothing: the goal is offered once, uncached.
      if (settings.snap_cached_goals > 0) {
        // New goals are added at the back, so the front one is the oldest.
        if (static_cast<std::int64_t>(snap_goal_cache_.size()) >= settings.snap_cached_goals) {
          snap_goal_cache_.erase(snap_goal_cache_.begin());
        }
        snap_goal_cache_.push_back(f);
      }
      appendSnapSequence(state, f, action_seqs, action_costs);
    }
  }
  counters.snap_cached_count_ = static_cast<std::int32_t>(snap_goal_cache_.size());
}

// Returns 1 even when nothing was found; an empty `goals_out` is what tells the caller of the
// failure.
int ManipulationSnap::computeFreshSnapGoals(const StateType& state,
                                            const std::shared_ptr<Condition>& goal_condition,
                                            std::vector<StateType>& goals_out) {
  StateType goal;
  if (computeSatisfyingStateValFromCondition(state, goal_condition, goal)) {
    goals_out.push_back(std::move(goal));
  }
  return 1;
}

// A plain representative state is taken as it is, without using the seed. A mapped one goes
// through inverse kinematics, whose result is returned. A condition with neither throws, so false
// means only that kinematics failed.
bool ManipulationSnap::computeSatisfyingStateValFromCondition(const StateType& seed,
                                                              std::shared_ptr<Condition> condition,
                                                              StateType& state_out) {
  if (auto state = representativeStateOf(condition)) {
    state_out = std::move(*state);
    return true;
  }
  if (const auto mapped = representativeStateMappedOf(condition)) {
    return arm_.inverseKinematics(*mapped, seed, state_out);
  }
  throw std::runtime_error(
      "Condition does not have a representative state or state mapped value. Cannot compute a "
      "satisfying state.");
}

}  // namespace qel
