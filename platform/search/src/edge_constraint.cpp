/*
 * Describes an edge constraint as text and derives its time interval from the two states
 * themselves, so no separate times are needed.
 */
#include "search/constraints/edge_constraint.h"

#include "text_format.h"

namespace qel {

std::string EdgeConstraint::toString() const {
  std::string s = "Edge constraint from state: ";
  text::appendValues(s, from_state);
  s += "to state: ";
  text::appendValues(s, to_state);
  return s;
}

std::pair<int, int> EdgeConstraint::getTimeInterval() const {
  return {text::timeOf(from_state), text::timeOf(to_state)};
}

}  // namespace qel
