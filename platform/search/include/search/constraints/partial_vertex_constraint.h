#pragma once

#include <vector>

#include "search/constraints/vertex_constraint.h"

namespace qel {

// A vertex constraint on the masked entries of the state only.
class PartialVertexConstraint : public VertexConstraint {
 public:
  PartialVertexConstraint(std::vector<double> state, std::vector<bool> mask)
      : VertexConstraint(ConstraintType::PARTIAL_VERTEX, std::move(state)), mask(std::move(mask)) {}

  std::string toString() const override;

  std::vector<bool> mask;
};

}  // namespace qel
