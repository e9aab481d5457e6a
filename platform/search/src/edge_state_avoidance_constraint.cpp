/*
 * Holds the moves of other agents that an agent must avoid, and describes them as text. The time
 * interval is fixed at construction, so states changed later would not alter it.
 */
#include "search/constraints/edge_state_avoidance_constraint.h"

#include "text_format.h"

namespace qel {

EdgeStateAvoidanceConstraint::EdgeStateAvoidanceConstraint(std::vector<int> agent_ids,
                                                           std::vector<std::vector<double>> from,
                                                           std::vector<std::vector<double>> to)
    : Constraint(ConstraintType::EDGE_STATE_AVOIDANCE),
      agent_ids_to_avoid(std::move(agent_ids)),
      agent_states_from(std::move(from)),
      agent_states_to(std::move(to)) {
  // Reads the members, since the parameters have been moved from by now. Only the first state of
  // each list gives its time, so the others are taken to share it; an empty list gives -1.
  time_interval = {agent_states_from.empty() ? -1 : text::timeOf(agent_states_from.front()),
                   agent_states_to.empty() ? -1 : text::timeOf(agent_states_to.front())};
}

std::string EdgeStateAvoidanceConstraint::toString() const {
  std::string s = "Edge state avoidance constraint at times " +
                  std::to_string(time_interval.first) + " to " +
                  std::to_string(time_interval.second) + " avoiding agents: ";
  text::appendValues(s, agent_ids_to_avoid);
  s += "from states: ";
  for (const auto& st : agent_states_from) {
    text::appendValues(s, st);
    s += "and ";
  }
  s += "to states: ";
  for (const auto& st : agent_states_to) {
    text::appendValues(s, st);
    s += "and ";
  }
  return s;
}

}  // namespace qel
