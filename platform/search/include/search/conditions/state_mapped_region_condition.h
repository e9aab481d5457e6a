#pragma once

#include <vector>

#include "search/conditions/condition.h"
#include "search/conditions/condition_representative_state_mapped_mixin.h"

namespace qel {

// A region of mapped states around a target (for example an end-effector pose
// with tolerances). The satisfaction test belongs to the derived condition,
// which knows what the mapped values mean.
class StateMappedRegionCondition : public Condition,
                                   public ConditionRepresentativeStateMappedMixin {
 public:
  explicit StateMappedRegionCondition(std::vector<double> state_mapped)
      : Condition(CONDITION_STATE_MAPPED_REGION), state_mapped(std::move(state_mapped)) {}

  // Same kind and the same target values.
  virtual bool operator==(const StateMappedRegionCondition& other) const;
  std::vector<double> getRepresentativeStateMapped() const override { return state_mapped; }
  void setRepresentativeStateMapped(const std::vector<double>& m) override { state_mapped = m; }
  std::optional<std::vector<double>> representativeStateMapped() const override {
    return state_mapped;
  }

  std::vector<double> state_mapped;
};

}  // namespace qel
