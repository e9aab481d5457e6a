#pragma once

#include <vector>

#include "search/constraints/constraint.h"

namespace qel {

// The agent's transition must not collide with the given agents moving from
// their from states to their to states (timed; one pair per agent).
class EdgeStateAvoidanceConstraint : public Constraint {
 public:
  EdgeStateAvoidanceConstraint(std::vector<int> agent_ids,
                               std::vector<std::vector<double>> agent_states_from,
                               std::vector<std::vector<double>> agent_states_to);

  std::string toString() const override;
  std::pair<int, int> getTimeInterval() const override { return time_interval; }

  std::vector<int> agent_ids_to_avoid;
  std::vector<std::vector<double>> agent_states_from;
  std::vector<std::vector<double>> agent_states_to;
  std::pair<int, int> time_interval;
};

}  // namespace qel
