#include "search/spaces/constrained_action_space.h"

#include "search/constraints/constraints_context.h"

namespace qel {

ConstrainedActionSpace::ConstrainedActionSpace() {
  constraints_collective_ = std::make_shared<ConstraintsCollective>();
  constraints_collective_->setConstraintsContext(std::make_shared<ConstraintsContext>());
}

void ConstrainedActionSpace::getSafeIntervals(int state_id,
                                              std::vector<std::pair<int, int>>& safe_intervals) {
  const RobotState* s = getRobotState(static_cast<std::size_t>(state_id));
  constraints_collective_->getOrCreateSafeIntervals(s->state, safe_intervals);
}

}  // namespace qel
