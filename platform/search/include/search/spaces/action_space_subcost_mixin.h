#pragma once

#include <vector>

#include "search/common/types.h"

namespace qel {

// Secondary cost of a transition (for conflict-based search: the conflicts
// it causes with the other agents' paths).
class ActionSpaceSubcostMixin {
 public:
  virtual ~ActionSpaceSubcostMixin() = default;

  // Successor sequences as in ActionSpace::getSuccessors, with one subcost
  // per id of each sequence.
  virtual bool getSuccessors(int curr_state_ind, std::vector<std::vector<int>>& seqs_state_ids,
                             std::vector<std::vector<double>>& seqs_transition_costs,
                             std::vector<std::vector<double>>& seqs_transition_subcosts) = 0;
  virtual bool getTransitionSubcost(const StateType& state_from, const StateType& state_to,
                                    double& subcost) = 0;
};

}  // namespace qel
