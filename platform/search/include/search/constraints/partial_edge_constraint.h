#pragma once

#include <vector>

#include "search/constraints/edge_constraint.h"

namespace qel {

// An edge constraint on the masked entries of both states only.
class PartialEdgeConstraint : public EdgeConstraint {
 public:
  PartialEdgeConstraint(std::vector<double> from_state, std::vector<double> to_state,
                        std::vector<bool> mask)
      : EdgeConstraint(ConstraintType::PARTIAL_EDGE, std::move(from_state), std::move(to_state)),
        mask(std::move(mask)) {}

  std::string toString() const override;

  std::vector<bool> mask;
};

}  // namespace qel
