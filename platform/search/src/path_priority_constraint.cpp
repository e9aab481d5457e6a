/*
 * Builds the text form of a path priority constraint, listing agent names first and then agent
 * ids.
 */
#include "search/constraints/path_priority_constraint.h"

#include "text_format.h"

namespace qel {

std::string PathPriorityConstraint::toString() const {
  std::string s = "Path priority constraint avoiding agents: ";
  text::appendNames(s, agent_names_to_avoid);
  s += "ids: ";
  text::appendValues(s, agent_ids_to_avoid);
  return s;
}

}  // namespace qel
