#pragma once

#include "trajectory_processing/deadline.h"
#include "trajectory_processing/motion_validator.h"
#include "trajectory_processing/path_geometry.h"

namespace qel {
namespace trajectory_processing {

// Passes that pull each interior state toward the midpoint of its
// neighbours by `alpha` (clamped to [0, 1]) when it moves by more than
// `min_change` and both new motions are valid. Stops when a pass changes
// nothing, after 100 passes, or at the deadline.
Path smoothPath(const Path& path, const MotionValidator& validator, double alpha, double min_change,
                const Deadline& deadline);

}  // namespace trajectory_processing
}  // namespace qel
