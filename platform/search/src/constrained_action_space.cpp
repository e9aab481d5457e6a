#include "search/spaces/constrained_action_space.h"

#include "search/constraints/constraints_context.h"

namespace qel {

ConstrainedActionSpace::ConstrainedActionSpace() {
  constraints_collective_ = std::make_shared<ConstraintsCollective>();
  constraints_collective_->setConstraintsContext(std::make_shared<ConstraintsContext>());
}

}  // namespace qel
