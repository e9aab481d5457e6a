#pragma once

#include <memory>
#include <vector>

#include "search/experiences/experiences_collective.h"

namespace qel {

// Successor generation that may reuse validity results of earlier searches.
class ActionSpaceExperienceAcceleratableMixin {
 public:
  virtual ~ActionSpaceExperienceAcceleratableMixin() = default;

  // Subpaths remembered as valid that start at the state.
  virtual bool getValidExperienceSubpathsFromState(
      int state_id, std::vector<std::vector<int>>& subpaths_state_ids,
      std::vector<std::vector<double>>& subpaths_transition_costs) = 0;
  virtual bool getSuccessorsExperienceAccelerated(
      int curr_state_ind, std::vector<std::vector<int>>& seqs_state_ids,
      std::vector<std::vector<double>>& seqs_transition_costs) = 0;
  // Flat form: one child per two-id sequence, with the sum of its step
  // costs. Appends to the outputs; throws for a sequence of other length.
  virtual bool getSuccessors(int curr_state_ind, std::vector<int>& successors,
                             std::vector<double>& costs);

  std::shared_ptr<ExperiencesCollective> experiences_collective_;
};

}  // namespace qel
