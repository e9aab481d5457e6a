/*
 * Describes an edge priority constraint as one line: its two times, then the agents to avoid, by
 * name and by id.
 */
#include "search/constraints/edge_priority_constraint.h"

#include "text_format.h"

namespace qel {

std::string EdgePriorityConstraint::toString() const {
  std::string s = "Edge priority constraint at times " + std::to_string(from_time) + " to " +
                  std::to_string(to_time) + " avoiding agents: ";
  text::appendNames(s, agent_names_to_avoid);
  s += "ids: ";
  text::appendValues(s, agent_ids_to_avoid);
  return s;
}

}  // namespace qel
