/*
 * Builds the text form of a vertex priority constraint: its time, the agent names to avoid, then
 * their ids.
 */
#include "search/constraints/vertex_priority_constraint.h"

#include "text_format.h"

namespace qel {

std::string VertexPriorityConstraint::toString() const {
  std::string s =
      "Vertex priority constraint at time " + std::to_string(time) + " avoiding agents: ";
  text::appendNames(s, agent_names_to_avoid);
  s += "ids: ";
  text::appendValues(s, agent_ids_to_avoid);
  return s;
}

}  // namespace qel
