#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "action_space/manipulation_arm_validity.h"

namespace qel {

class Condition;

// Snapping: short sequences that jump from a state straight to goal
// configurations of the heuristic's goal, kept per goal in a small cache
// and computed afresh with a back-off after failures.
class ManipulationSnap : public ManipulationArmValidity {
 public:
  using Sequences = std::vector<std::vector<std::vector<double>>>;
  using CostVectors = std::vector<std::vector<double>>;

  using ManipulationArmValidity::ManipulationArmValidity;

  // Fresh goal configurations for snapping from `state`; returns the number
  // of solve attempts.
  virtual int computeFreshSnapGoals(const StateType& state,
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

 protected:
  // Goal configuration extended by the next time step for timed states.
  StateType timedGoal(const StateType& state, const StateType& goal) const;

 private:
  void appendSnapSequence(const StateType& state, const StateType& goal, Sequences& action_seqs,
                          CostVectors& action_costs);

  std::vector<StateType> snap_goal_cache_;
  std::vector<double> snap_goal_key_;
  std::int32_t snap_backoff_ = 0;
  std::int32_t snap_backoff_remaining_ = 0;
};

}  // namespace qel
