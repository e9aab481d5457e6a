/*
 * Joins the action-space interface with the subcost mixin, keeping both sets of getSuccessors
 * overloads callable through one type.
 */
#pragma once

#include "action_space/action_space_subcost_mixin.h"
#include "search/action_space.h"

namespace qel {

class SubcostActionSpace : public virtual ActionSpace, public ActionSpaceSubcostMixin {
 public:
  ~SubcostActionSpace() override = default;

  using ActionSpace::getSuccessors;
  using ActionSpaceSubcostMixin::getSuccessors;
};

}  // namespace qel
