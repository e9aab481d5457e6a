/*
 * Gives the space a constraint collective with its own context at construction, and answers
 * safe-interval queries by resolving a state id to its stored state and handing that to the
 * collective.
 */
#include "search/spaces/constrained_action_space.h"

#include <stdexcept>
#include <string>

#include "search/constraints/constraints_context.h"

namespace qel {

ConstrainedActionSpace::ConstrainedActionSpace() {
  constraints_collective_ = std::make_shared<ConstraintsCollective>();
  constraints_collective_->setConstraintsContext(std::make_shared<ConstraintsContext>());
}

void ConstrainedActionSpace::getSafeIntervals(int state_id,
                                              std::vector<std::pair<int, int>>& safe_intervals) {
  const RobotState* s = getRobotState(state_id);
  // An unregistered id throws before safe_intervals is touched.
  if (s == nullptr) {
    throw std::out_of_range("getSafeIntervals: state id " + std::to_string(state_id) +
                            " is not registered");
  }
  constraints_collective_->getOrCreateSafeIntervals(s->state, safe_intervals);
}

}  // namespace qel
