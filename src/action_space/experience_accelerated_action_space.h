/*
 * Joins the virtually inherited ActionSpace with the experience mixin and brings both sets of
 * getSuccessors overloads into one scope, so calls resolve without ambiguity.
 */
#pragma once

#include "action_space/action_space_experience_acceleratable_mixin.h"
#include "search/action_space.h"

namespace qel {

class ExperienceAcceleratedActionSpace : public virtual ActionSpace,
                                         public ActionSpaceExperienceAcceleratableMixin {
 public:
  ~ExperienceAcceleratedActionSpace() override = default;

  using ActionSpace::getSuccessors;
  using ActionSpaceExperienceAcceleratableMixin::getSuccessors;
};

}  // namespace qel
