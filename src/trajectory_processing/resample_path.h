#pragma once

#include "trajectory_processing/motion_validator.h"
#include "trajectory_processing/path_geometry.h"

namespace qel {
namespace trajectory_processing {

// Drops repeated states, skips states that lie within `step` of a validly
// reachable later one, then densifies to `step`, so no segment of the
// result is longer than `step`. A step <= 0 leaves the path as it is.
Path resamplePath(const Path& path, const MotionValidator& validator, double step);
// The states resamplePath keeps before densifying: resamplePath is
// densifyPath of this with the same step.
Path resampleWaypoints(const Path& path, const MotionValidator& validator, double step);

}  // namespace trajectory_processing
}  // namespace qel
