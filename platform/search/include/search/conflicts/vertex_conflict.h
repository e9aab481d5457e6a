#pragma once

#include <vector>

#include "search/conflicts/conflict.h"

namespace qel {

// Agents that collide at one time step: their timed states, in agent_ids order.
class VertexConflict : public Conflict {
 public:
  VertexConflict(std::vector<std::vector<double>> states, std::vector<int> agent_ids)
      : Conflict(ConflictType::VERTEX),
        states(std::move(states)),
        agent_ids(std::move(agent_ids)) {}

  std::string toString() const override;

  std::vector<std::vector<double>> states;
  std::vector<int> agent_ids;
};

}  // namespace qel
