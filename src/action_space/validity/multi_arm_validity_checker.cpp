/*
 * Cuts a state to the asking arm's leading values and tests such values against inclusive limits.
 */
#include "action_space/validity/multi_arm_validity_checker.h"

namespace qel {

StateType ArmJoints::own(const StateType& state) const {
  const std::size_t n = std::min(count(), state.size());
  return StateType(state.begin(), state.begin() + static_cast<long>(n));
}

bool ArmJoints::withinLimits(const StateType& state) const {
  if (limits == nullptr) return true;
  std::size_t n = std::min(state.size(), limits->size());
  // At -1 each value that has a limit is tested, whereas own() returns an empty state for -1.
  if (move_group_dof >= 0) n = std::min(n, static_cast<std::size_t>(move_group_dof));
  for (std::size_t k = 0; k < n; ++k) {
    if (!((*limits)[k].first <= state[k] && state[k] <= (*limits)[k].second)) return false;
  }
  return true;
}

MultiArmValidityChecker::~MultiArmValidityChecker() = default;

}  // namespace qel
