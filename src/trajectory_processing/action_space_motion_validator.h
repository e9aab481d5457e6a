#pragma once

#include <memory>

#include "trajectory_processing/motion_validator.h"

namespace qel {

class ActionSpace;

namespace trajectory_processing {

// The validator for the motions of a planned path over `action_space`: its
// own transition test, batched through VAMP when the space has a backend.
// Empty for an empty pointer or a space of an unsupported kind. The
// validator shares ownership of the space and keeps the backend the space
// held at this call.
std::shared_ptr<MotionValidator> makeActionSpaceValidator(
    const std::shared_ptr<ActionSpace>& action_space);

}  // namespace trajectory_processing
}  // namespace qel
