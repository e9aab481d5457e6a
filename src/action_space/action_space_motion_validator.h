#pragma once

#include <memory>

#include "trajectory_processing/motion_validator.h"

namespace qel {

class ActionSpace;

// The validator for the motions of a planned path over `action_space`: its
// own transition test, and its batched one for many motions at once.
// Empty for an empty pointer or a space of an unsupported kind. The
// validator shares ownership of the space.
std::shared_ptr<trajectory_processing::MotionValidator> makeActionSpaceValidator(
    const std::shared_ptr<ActionSpace>& action_space);

}  // namespace qel
