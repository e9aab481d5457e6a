/*
 * Flattens the successor sequences of getSuccessorsExperienceAccelerated into plain lists of child
 * ids and total costs. This only works for sequences of exactly a parent and a child, so a longer
 * or shorter one is reported and raises an exception.
 */
#include "search/spaces/action_space_experience_acceleratable_mixin.h"

#include <iostream>
#include <numeric>
#include <sstream>
#include <stdexcept>

namespace qel {

bool ActionSpaceExperienceAcceleratableMixin::getSuccessors(int curr_state_ind,
                                                            std::vector<int>& successors,
                                                            std::vector<double>& costs) {
  std::vector<std::vector<int>> seqs_ids;
  std::vector<std::vector<double>> seqs_costs;
  getSuccessorsExperienceAccelerated(curr_state_ind, seqs_ids, seqs_costs);
  for (std::size_t i = 0; i < seqs_ids.size(); ++i) {
    const std::vector<int>& ids = seqs_ids[i];
    // A sequence such as [4, 8, 5] would lose state 8 if reduced to its end points, so it is
    // refused.
    if (ids.size() != 2) {
      std::ostringstream edge;
      edge << '[';
      for (std::size_t k = 0; k < ids.size(); ++k) edge << (k ? ", " : "") << ids[k];
      edge << ']';
      std::cout << "getSuccessors: The seqs_state_ids[i] should have only two elements (the "
                   "parent and child states). Instead, it has "
                << ids.size() << " elements." << std::endl;
      std::cout << "Edge state ids: " << edge.str() << std::endl;
      if (!ids.empty()) {
        std::cout << "GetSuccessors would have returned the edge state ids: [" << ids.front()
                  << ", " << ids.back() << "], which would lose information." << std::endl;
      }
      throw std::runtime_error(
          "getSuccessors: The seqs_state_ids should have only two elements (the parent and "
          "child states).");
    }
    // Results are appended and the outputs are not cleared first. If a later sequence throws, the
    // earlier children remain in them.
    successors.push_back(ids.back());
    // A sequence without a cost list counts as cost 0; otherwise its step costs are summed, so [1,
    // 2] gives 3.
    const std::vector<double>& c = i < seqs_costs.size() ? seqs_costs[i] : std::vector<double>();
    costs.push_back(std::accumulate(c.begin(), c.end(), 0.0));
  }
  return true;
}

}  // namespace qel
