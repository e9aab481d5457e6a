/*
 * Adapts the experience-accelerated expansion, which yields whole state sequences with cost lists,
 * to the plain successor interface of one child id and one scalar cost per edge.
 */
#include "action_space/action_space_experience_acceleratable_mixin.h"

#include <iostream>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "common/console_colours.h"
#include "kinematics/utils.h"

namespace qel {

// Appends to both output vectors without clearing them, so index i matches between them only if
// they came in equally long. A throw leaves the edges handled before it in place.
bool ActionSpaceExperienceAcceleratableMixin::getSuccessors(int curr_state_ind,
                                                            std::vector<int>& successors,
                                                            std::vector<double>& costs) {
  std::vector<std::vector<int>> seqs_ids;
  std::vector<std::vector<double>> seqs_costs;
  getSuccessorsExperienceAccelerated(curr_state_ind, seqs_ids, seqs_costs);
  for (std::size_t i = 0; i < seqs_ids.size(); ++i) {
    const std::vector<int>& ids = seqs_ids[i];
    // Only a parent and child pair can be flattened without loss: {4, 7, 9} would drop state 7, so
    // it throws.
    if (ids.size() != 2) {
      std::ostringstream edge;
      detail::printVector(edge, ids);
      std::cout << colours::kRed
                << "getSuccessors: The seqs_state_ids[i] should have only two elements (the "
                   "parent and child states). Instead, it has "
                << ids.size() << " elements."
                << colours::kReset << std::endl;
      std::cout << colours::kRed
                << "Edge state ids: " << edge.str() << colours::kReset << std::endl;
      // front() and back() are undefined on an empty vector.
      if (!ids.empty()) {
        std::cout << colours::kRed
                  << "GetSuccessors would have returned the edge state ids: [" << ids.front()
                  << ", " << ids.back() << "], which would lose information."
                  << colours::kReset << std::endl;
      }
      throw std::runtime_error(
          "getSuccessors: The seqs_state_ids should have only two elements (the parent and "
          "child states).");
    }
    successors.push_back(ids.back());
    // The conditional yields a temporary, which the const reference keeps alive for this
    // iteration. A sequence with no cost entry sums to 0.
    const std::vector<double>& c = i < seqs_costs.size() ? seqs_costs[i] : std::vector<double>();
    costs.push_back(std::accumulate(c.begin(), c.end(), 0.0));
  }
  return true;
}

}  // namespace qel
