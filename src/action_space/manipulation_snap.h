#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "action_space/manipulation_arm.h"

namespace qel {

class Condition;

// Snapping: short sequences that jump from a state straight to goal
// configurations of the arm's heuristic's goal, kept per goal in a small
// cache and computed afresh with a back-off after failures. Reads the arm's
// settings and counts into its counters; the arm outlives it.
class ManipulationSnap {
 public:
  using Sequences = std::vector<std::vector<std::vector<double>>>;
  using CostVectors = std::vector<std::vector<double>>;
  /// Fresh goal configurations for snapping from a state; returns the number
  /// of solve attempts.
  using FreshGoalsFn =
      std::function<int(const StateType& state, const std::shared_ptr<Condition>& goal_condition,
                        std::vector<StateType>& goals_out)>;

  // Without `fresh_goals`, computeFreshSnapGoals finds them.
  explicit ManipulationSnap(ManipulationArm& arm, FreshGoalsFn fresh_goals = nullptr);
  ManipulationSnap(const ManipulationSnap&) = delete;
  ManipulationSnap& operator=(const ManipulationSnap&) = delete;

  // One goal configuration satisfying the goal condition, seeded at `state`;
  // returns 1, the number of solve attempts.
  int computeFreshSnapGoals(const StateType& state,
                            const std::shared_ptr<Condition>& goal_condition,
                            std::vector<StateType>& goals_out);
  // Appends the snap sequences from `state` and their step costs.
  void snapSequencesToGoal(const StateType& state, Sequences& action_seqs,
                           CostVectors& action_costs);
  bool computeSatisfyingStateValFromCondition(const StateType& seed,
                                              std::shared_ptr<Condition> condition,
                                              StateType& state_out);

  // The goal configurations kept for the current goal key and the back-off
  // after failed fresh-goal computations.
  const std::vector<StateType>& snapGoalCache() const { return snap_goal_cache_; }
  const std::vector<double>& snapGoalKey() const { return snap_goal_key_; }
  std::int32_t snapBackoff() const { return snap_backoff_; }

  // Goal configuration extended by the next time step for timed states.
  StateType timedGoal(const StateType& state, const StateType& goal) const;

 private:
  void appendSnapSequence(const StateType& state, const StateType& goal, Sequences& action_seqs,
                          CostVectors& action_costs);

  ManipulationArm& arm_;
  FreshGoalsFn fresh_goals_;
  std::vector<StateType> snap_goal_cache_;
  std::vector<double> snap_goal_key_;
  std::int32_t snap_backoff_ = 0;
  std::int32_t snap_backoff_remaining_ = 0;
};

}  // namespace qel
