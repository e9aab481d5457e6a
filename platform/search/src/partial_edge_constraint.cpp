/*
 * Builds the constraint's printable text: the state left, the state reached, then the mask that
 * goes with them.
 */
#include "search/constraints/partial_edge_constraint.h"

#include "text_format.h"

namespace qel {

std::string PartialEdgeConstraint::toString() const {
  std::string s = "Partial edge constraint from state: ";
  text::appendValues(s, from_state);
  s += "to state: ";
  text::appendValues(s, to_state);
  s += "mask: ";
  text::appendMask(s, mask);
  return s;
}

}  // namespace qel
