#pragma once

#include <memory>

#include "action_space/validity/validity_checker.h"
#include "trajectory_processing/motion_validator.h"

namespace qel {

class ActionSpace;

// The validator for the motions of a planned path over `action_space`: its
// own transition test, and its batched one for many motions at once.
// Empty for an empty pointer or a space of an unsupported kind. The
// validator shares ownership of the space and asks every motion under
// `request`.
std::shared_ptr<trajectory_processing::MotionValidator> makeActionSpaceValidator(
    const std::shared_ptr<ActionSpace>& action_space, const ValidityRequest& request = {});

}  // namespace qel
