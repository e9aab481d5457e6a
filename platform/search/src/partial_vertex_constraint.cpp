/*
 * Builds the constraint's printable text from the values of its state followed by its mask.
 */
#include "search/constraints/partial_vertex_constraint.h"

#include "text_format.h"

namespace qel {

std::string PartialVertexConstraint::toString() const {
  std::string s = "Partial vertex constraint at state: ";
  text::appendValues(s, state);
  s += "mask: ";
  text::appendMask(s, mask);
  return s;
}

}  // namespace qel
