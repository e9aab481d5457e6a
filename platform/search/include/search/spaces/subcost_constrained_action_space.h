#pragma once

#include "search/spaces/constrained_action_space.h"
#include "search/spaces/subcost_action_space.h"

namespace qel {

// The space type the multi-agent conflict-based planners take.
class SubcostConstrainedActionSpace : public ConstrainedActionSpace, public SubcostActionSpace {
 public:
  ~SubcostConstrainedActionSpace() override = default;

  using SubcostActionSpace::getSuccessors;
};

}  // namespace qel
