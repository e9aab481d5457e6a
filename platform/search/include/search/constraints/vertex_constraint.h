#pragma once

#include <vector>

#include "search/constraints/constraint.h"

namespace qel {

// The agent must not be at `state` (timed: joint values, then the time).
class VertexConstraint : public Constraint {
 public:
  explicit VertexConstraint(std::vector<double> state)
      : VertexConstraint(ConstraintType::VERTEX, std::move(state)) {}

  std::string toString() const override;
  std::pair<int, int> getTimeInterval() const override;

  std::vector<double> state;

 protected:
  VertexConstraint(ConstraintType type, std::vector<double> state)
      : Constraint(type), state(std::move(state)) {}
};

}  // namespace qel
