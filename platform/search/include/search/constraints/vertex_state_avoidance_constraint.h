#pragma once

#include <vector>

#include "search/constraints/constraint.h"

namespace qel {

// The agent must not collide with the given agents standing at the given
// (timed) states. The time interval is taken from the states' time values.
class VertexStateAvoidanceConstraint : public Constraint {
 public:
  VertexStateAvoidanceConstraint(std::vector<int> agent_ids,
                                 std::vector<std::vector<double>> agent_states);

  std::string toString() const override;
  std::pair<int, int> getTimeInterval() const override { return time_interval; }

  std::vector<int> agent_ids_to_avoid;
  std::vector<std::vector<double>> agent_states_to_avoid;
  std::pair<int, int> time_interval;
};

}  // namespace qel
