#pragma once

#include <memory>
#include <vector>

#include "search/conditions/condition.h"
#include "search/conditions/condition_representative_state_mixin.h"

namespace qel {

// Satisfied by exactly one state: the one whose values equal `state`.
class StateEqualityCondition : public Condition, public ConditionRepresentativeStateMixin {
 public:
  explicit StateEqualityCondition(std::vector<double> state);

  bool isSatisfiedBy(int state_id, const std::shared_ptr<ActionSpace>& action_space) override;
  // Timed states: the values before the last one must equal those of `state`
  // (without its time) and the state's time must be `time` or later; a state
  // whose time is -1 (collapsed beyond the last constraint) counts as late enough.
  bool isSatisfiedBy(int state_id, int time,
                     const std::shared_ptr<ActionSpace>& action_space) override;
  virtual bool operator==(const StateEqualityCondition& other) const;

  std::vector<double> getRepresentativeState() const override { return state; }
  void setRepresentativeState(const std::vector<double>& s) override { state = s; }
  std::optional<std::vector<double>> representativeState() const override { return state; }

  std::vector<double> state;
};

}  // namespace qel
