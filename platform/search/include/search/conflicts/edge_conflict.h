/*
 * Carries the start states, end states and agent ids of one collision in motion, tagged EDGE for
 * code that holds only a Conflict.
 */
#pragma once

#include <vector>

#include "search/conflicts/conflict.h"

namespace qel {

// Agents that collide while moving between two time steps.
class EdgeConflict : public Conflict {
 public:
  // Lists are taken by value and moved into the members, so passing temporaries copies no states.
  EdgeConflict(std::vector<std::vector<double>> from_states,
               std::vector<std::vector<double>> to_states, std::vector<int> agent_ids)
      : Conflict(ConflictType::EDGE),
        from_states(std::move(from_states)),
        to_states(std::move(to_states)),
        agent_ids(std::move(agent_ids)) {}

  std::string toString() const override;

  std::vector<std::vector<double>> from_states;
  std::vector<std::vector<double>> to_states;
  std::vector<int> agent_ids;
};

}  // namespace qel
