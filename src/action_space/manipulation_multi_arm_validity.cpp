/*
 * Answers collision queries for one arm moving among others by delegating each single state to a
 * replaceable checker. A motion query is reduced to a series of state queries: the arm's own path
 * is sampled, the other arms are placed at the matching fraction of their own motions, and the
 * first rejected sample ends the query.
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "action_space/manipulation_arm_validity.h"
#include "action_space/validity/coal_multi_arm_validity_checker.h"
#include "kinematics/utils.h"

namespace qel {

void ManipulationArmValidity::setMultiArmChecker(std::shared_ptr<MultiArmValidityChecker> checker) {
  // Null selects the default checker, built from this arm's world and articulation name, so the
  // pointer that isStateValid dereferences unchecked is non-null after this call.
  multi_arm_checker_ = checker ? std::move(checker)
                               : std::make_shared<CoalMultiArmValidityChecker>(
                                     arm_.world(), arm_.articulationName());
}

bool ManipulationArmValidity::isStateValid(const StateType& state,
                                           const std::vector<std::string>& other_names,
                                           const std::vector<StateType>& other_states,
                                           CollisionsCollective& collisions) {
  return multi_arm_checker_->isStateValid(state, other_names, other_states,
                                          ArmJoints{arm_.moveGroupDof(), &arm_.jointLimits()},
                                          collisions);
}

bool ManipulationArmValidity::isStateToStateValid(const StateType& state_from,
                                                  const StateType& state_to,
                                                  const std::vector<std::string>& other_names,
                                                  const std::vector<StateType>& other_states_from,
                                                  const std::vector<StateType>& other_states_to,
                                                  CollisionsCollective& collisions) {
  // Rejecting empty states here keeps the back() calls below valid.
  if (state_from.size() != state_to.size() || state_from.empty()) {
    throw std::invalid_argument("Multi-arm motion query: from and to states of " +
                                std::to_string(state_from.size()) + " and " +
                                std::to_string(state_to.size()) + " values.");
  }
  // Longer lists pass; entries beyond the names are ignored.
  if (other_states_from.size() < other_names.size() ||
      other_states_to.size() < other_names.size()) {
    throw std::runtime_error("Multi-arm motion query: " + std::to_string(other_names.size()) +
                             " other-arm names with " + std::to_string(other_states_from.size()) +
                             " from states and " + std::to_string(other_states_to.size()) +
                             " to states; the lists must be parallel.");
  }
  // Largest change over all values, including the last one, which is used as time below.
  double d = 0.0;
  for (std::size_t i = 0; i < state_from.size(); ++i) {
    d = std::max(d, std::abs(state_from[i] - state_to[i]));
  }
  // An infinite gap cannot be converted to an int sample count.
  if (!std::isfinite(d)) return false;
  // One sample per 0.1 of the largest change, rounded up: 0.35 gives 4. The minimum of 2 keeps k -
  // 1 nonzero in the fallback fraction below.
  const int k = std::max(2, static_cast<int>(std::ceil(d / 0.1)));
  const auto own = utils::interpolateStates(state_from, state_to, k);
  const double t0 = state_from.back();
  const double span = state_to.back() - t0;
  // Reused across samples, so the inner vectors are not reallocated each time.
  std::vector<StateType> others(other_names.size());
  for (int s = 0; s < k; ++s) {
    const StateType& q = own[static_cast<std::size_t>(s)];
    // Equal times give no fraction from the time value: use the sample's.
    const double f =
        span != 0.0 ? (q.back() - t0) / span : static_cast<double>(s) / static_cast<double>(k - 1);
    // The others follow the fraction f of this arm's time span: with times 2 to 6, a sample at 3
    // gives f = 0.25, so a value going from 0 to 0.8 becomes 0.2.
    for (std::size_t i = 0; i < other_names.size(); ++i) {
      const StateType& a = other_states_from[i];
      const StateType& b = other_states_to[i];
      StateType& o = others[i];
      o.resize(a.size());
      for (std::size_t j = 0; j < a.size() && j < b.size(); ++j) o[j] = a[j] * (1.0 - f) + f * b[j];
    }
    // Later samples go unchecked after a failure, so collisions holds nothing from them.
    if (!isStateValid(q, other_names, others, collisions)) return false;
  }
  return true;
}

}  // namespace qel
