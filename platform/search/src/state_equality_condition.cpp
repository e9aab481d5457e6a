/*
 * Decides whether a registered state matches a stored target state. The form without a time
 * compares every value exactly, the last one included. The timed form treats the last value as a
 * time step and compares only the values before it. A null action space or an id without a record
 * fails both.
 */
#include "search/conditions/state_equality_condition.h"

#include "search/action_space.h"

namespace qel {

StateEqualityCondition::StateEqualityCondition(std::vector<double> s)
    : Condition(CONDITION_STATE_EQUALITY), state(std::move(s)) {}

bool StateEqualityCondition::isSatisfiedBy(int state_id,
                                           const std::shared_ptr<ActionSpace>& action_space) {
  if (!action_space) return false;
  const RobotState* record = action_space->getRobotState(state_id);
  if (record == nullptr) return false;
  const std::vector<double>& s = record->state;
  if (s.size() != state.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!(s[i] == state[i])) return false;
  }
  return true;
}

bool StateEqualityCondition::isSatisfiedBy(int state_id, int time,
                                           const std::shared_ptr<ActionSpace>& action_space) {
  // An empty target is refused here because s.back() below needs at least one value.
  if (!action_space || state.empty()) return false;
  const RobotState* record = action_space->getRobotState(state_id);
  if (record == nullptr) return false;
  const std::vector<double>& s = record->state;
  if (s.size() != state.size()) return false;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (!(s[i] == state[i])) return false;
  }
  const double t = s.back();
  // A state time of -1 matches at any requested time. Otherwise the truncated time must have
  // reached it: 7.9 passes for time 7 and fails for time 8.
  return t == -1.0 || static_cast<int>(t) >= time;
}

bool StateEqualityCondition::operator==(const StateEqualityCondition& other) const {
  if (type != other.type || state.size() != other.state.size()) return false;
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (!(state[i] == other.state[i])) return false;
  }
  return true;
}

}  // namespace qel
