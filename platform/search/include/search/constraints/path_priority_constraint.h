#pragma once

#include "search/constraints/vertex_priority_constraint.h"

namespace qel {

// The agent must stay clear of the listed agents along its whole path.
class PathPriorityConstraint : public VertexPriorityConstraint {
 public:
  PathPriorityConstraint(std::vector<int> agent_ids, std::vector<std::string> agent_names)
      : VertexPriorityConstraint(ConstraintType::PATH_PRIORITY, std::move(agent_ids),
                                 std::move(agent_names), -1) {}

  std::string toString() const override;
};

}  // namespace qel
