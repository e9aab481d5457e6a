/*
 * Adds transition subcosts to an action space, inherited virtually so that combining it with
 * ConstrainedActionSpace leaves one state registry.
 */
#pragma once

#include "search/action_space.h"
#include "search/spaces/action_space_subcost_mixin.h"

namespace qel {

class SubcostActionSpace : public virtual ActionSpace, public ActionSpaceSubcostMixin {
 public:
  ~SubcostActionSpace() override = default;

  using ActionSpace::getSuccessors;
  using ActionSpaceSubcostMixin::getSuccessors;
};

}  // namespace qel
