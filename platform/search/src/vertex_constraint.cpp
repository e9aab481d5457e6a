/*
 * Gives a vertex constraint its text form and its time interval.
 */
#include "search/constraints/vertex_constraint.h"

#include "text_format.h"

namespace qel {

std::string VertexConstraint::toString() const {
  std::string s = "Vertex constraint at state: ";
  text::appendValues(s, state);
  return s;
}

std::pair<int, int> VertexConstraint::getTimeInterval() const {
  // The interval covers one step: a last value of 4.0 gives {4, 4}.
  const int t = text::timeOf(state);
  return {t, t};
}

}  // namespace qel
