/*
 * Joins the sequence and flat forms of getSuccessors into one overload set; without the using
 * lines, calls would be ambiguous between the two bases.
 */
#pragma once

#include "search/action_space.h"
#include "search/spaces/action_space_experience_acceleratable_mixin.h"

namespace qel {

class ExperienceAcceleratedActionSpace : public virtual ActionSpace,
                                         public ActionSpaceExperienceAcceleratableMixin {
 public:
  ~ExperienceAcceleratedActionSpace() override = default;

  using ActionSpace::getSuccessors;
  using ActionSpaceExperienceAcceleratableMixin::getSuccessors;
};

}  // namespace qel
