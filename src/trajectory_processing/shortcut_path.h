#pragma once

#include <cstddef>

#include "trajectory_processing/deadline.h"
#include "trajectory_processing/motion_validator.h"
#include "trajectory_processing/path_geometry.h"

namespace qel {
namespace trajectory_processing {

// Each anchor, in order, jumps to the furthest later state it reaches by a
// valid straight motion; candidates are tested from the end backwards,
// `batch_size` per validator call. Returns what it has once the deadline
// passes.
Path shortcutPath(const Path& path, const MotionValidator& validator, const Deadline& deadline,
                  std::size_t batch_size);
// As above, for a validator whose quick refusals may be free
// (quickRefusalsMayBeFree): the search runs on its quick answers, then the
// motion to the final state, when they refused it and its shortcut saves
// more than `min_gain` of path length, is confirmed (firstValidMotion).
Path shortcutPath(const Path& path, const MotionValidator& validator, const Deadline& deadline,
                  std::size_t batch_size, double min_gain);

}  // namespace trajectory_processing
}  // namespace qel
