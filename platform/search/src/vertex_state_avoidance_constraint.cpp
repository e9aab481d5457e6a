/*
 * Stores the agents and states to avoid, derives a time interval from them and writes all of it as
 * text.
 */
#include "search/constraints/vertex_state_avoidance_constraint.h"

#include "text_format.h"

namespace qel {

VertexStateAvoidanceConstraint::VertexStateAvoidanceConstraint(
    std::vector<int> agent_ids, std::vector<std::vector<double>> agent_states)
    : Constraint(ConstraintType::VERTEX_STATE_AVOIDANCE),
      agent_ids_to_avoid(std::move(agent_ids)),
      agent_states_to_avoid(std::move(agent_states)) {
  // The time comes from the first state alone, and no states give -1. The member is read because
  // the parameter has already been moved from.
  const int t = agent_states_to_avoid.empty() ? -1 : text::timeOf(agent_states_to_avoid.front());
  time_interval = {t, t};
}

std::string VertexStateAvoidanceConstraint::toString() const {
  std::string s = "Vertex state avoidance constraint at times " +
                  std::to_string(time_interval.first) + " to " +
                  std::to_string(time_interval.second) + " avoiding agents: ";
  text::appendValues(s, agent_ids_to_avoid);
  s += "at states: ";
  for (const auto& st : agent_states_to_avoid) {
    text::appendValues(s, st);
    s += "and ";
  }
  return s;
}

}  // namespace qel
