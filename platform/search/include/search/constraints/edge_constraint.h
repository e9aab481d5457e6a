/*
 * Describes one forbidden move by its two end states and replaces the base's every-step time
 * interval with its own.
 */
#pragma once

#include <vector>

#include "search/constraints/constraint.h"

namespace qel {

// The agent must not move from `from_state` to `to_state` (both timed).
class EdgeConstraint : public Constraint {
 public:
  EdgeConstraint(std::vector<double> from_state, std::vector<double> to_state)
      : EdgeConstraint(ConstraintType::EDGE, std::move(from_state), std::move(to_state)) {}

  std::string toString() const override;
  std::pair<int, int> getTimeInterval() const override;

  std::vector<double> from_state;
  std::vector<double> to_state;

 protected:
  // Lets a derived constraint keep the same two states under another type code; the public
  // constructor delegates here with EDGE.
  EdgeConstraint(ConstraintType type, std::vector<double> from_state, std::vector<double> to_state)
      : Constraint(type), from_state(std::move(from_state)), to_state(std::move(to_state)) {}
};

}  // namespace qel
