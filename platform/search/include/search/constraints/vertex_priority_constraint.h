#pragma once

#include <string>
#include <vector>

#include "search/constraints/constraint.h"

namespace qel {

// At time `time` (-1: every time) the agent must stay clear of the listed
// agents' states; names and ids are parallel lists.
class VertexPriorityConstraint : public Constraint {
 public:
  VertexPriorityConstraint(std::vector<int> agent_ids, std::vector<std::string> agent_names,
                           int time)
      : VertexPriorityConstraint(ConstraintType::VERTEX_PRIORITY, std::move(agent_ids),
                                 std::move(agent_names), time) {}

  std::string toString() const override;
  std::pair<int, int> getTimeInterval() const override { return {time, time}; }

  int time;
  std::vector<std::string> agent_names_to_avoid;
  std::vector<int> agent_ids_to_avoid;

 protected:
  VertexPriorityConstraint(ConstraintType type, std::vector<int> agent_ids,
                           std::vector<std::string> agent_names, int time)
      : Constraint(type),
        time(time),
        agent_names_to_avoid(std::move(agent_names)),
        agent_ids_to_avoid(std::move(agent_ids)) {}
};

}  // namespace qel
