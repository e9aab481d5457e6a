#pragma once

#include <string>
#include <vector>

#include "search/constraints/constraint.h"

namespace qel {

// The transition from `from_time` to `to_time` (either -1: every step) must
// stay clear of the listed agents' motions.
class EdgePriorityConstraint : public Constraint {
 public:
  EdgePriorityConstraint(std::vector<int> agent_ids, std::vector<std::string> agent_names,
                         int from_time, int to_time)
      : Constraint(ConstraintType::EDGE_PRIORITY),
        from_time(from_time),
        to_time(to_time),
        agent_names_to_avoid(std::move(agent_names)),
        agent_ids_to_avoid(std::move(agent_ids)) {}

  std::string toString() const override;
  std::pair<int, int> getTimeInterval() const override { return {from_time, to_time}; }

  int from_time;
  int to_time;
  std::vector<std::string> agent_names_to_avoid;
  std::vector<int> agent_ids_to_avoid;
};

}  // namespace qel
