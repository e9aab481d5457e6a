#pragma once

#include "trajectory_processing/motion_validator.h"
#include "trajectory_processing/path_geometry.h"
#include "trajectory_processing/post_process_options.h"

namespace qel {
namespace trajectory_processing {

// Shortcut, then (with `smooth`) densify and alternate smoothing and
// shortcutting until nothing changes, `max_iterations` rounds or the
// timeout; always ends by resampling at `output_resolution`, even past the
// timeout. Throws std::invalid_argument for a NaN timeout.
Path postProcessPath(const Path& path, const MotionValidator& validator,
                     const PostProcessOptions& options);

}  // namespace trajectory_processing
}  // namespace qel
