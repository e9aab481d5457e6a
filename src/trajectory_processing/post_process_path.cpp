#include "trajectory_processing/post_process_path.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "trajectory_processing/deadline.h"
#include "trajectory_processing/remembering_validator.h"
#include "trajectory_processing/resample_path.h"
#include "trajectory_processing/shortcut_path.h"
#include "trajectory_processing/smooth_path.h"

namespace qel {
namespace trajectory_processing {

namespace {

// Shortcut and smoothing rounds, then the states that resampling keeps
// (resampleWaypoints); the result is their densification at
// `output_resolution`.
Path shortcutSmoothWaypoints(const Path& path, const MotionValidator& validator,
                             const PostProcessOptions& options, bool smooth) {
  const Deadline deadline = Deadline::after(options.timeout);
  // Smoothing's threshold: a shortcut that saves less is not worth asking
  // a validator to confirm a refusal for.
  const double min_change = options.min_change * options.densify_resolution;
  Path result = shortcutPath(path, validator, deadline, options.chunk_size, min_change);
  if (smooth) {
    result = densifyPath(result, options.densify_resolution);
    for (int i = 0; i < options.max_iterations; ++i) {
      if (deadline.expired()) break;
      const std::size_t count = result.size();
      const double length = pathLength(result);
      Path smoothed = smoothPath(result, validator, options.alpha, min_change, deadline);
      // After the first round the path is the last shortcut's output, and a
      // shortcut pass over its own output finds nothing it did not take:
      // each anchor's farthest valid target is still the state after it.
      // (A pass the deadline cut short is not followed by another round.)
      if (i > 0 && smoothed == result) break;
      result = shortcutPath(smoothed, validator, deadline, options.chunk_size, min_change);
      if (result.size() == count && std::abs(pathLength(result) - length) <= 1e-12) break;
    }
  }
  return resampleWaypoints(result, validator, options.output_resolution);
}

// The densified path over `waypoints`, and whether each of its motions is
// valid. The validator samples a motion at its own resolution, so states
// that densifying and resampling place between its samples were never
// checked; one pass over the consecutive motions checks every state.
// A vectorised validator certifies a motion it calls valid whole (each of
// its samples over the stretch around it), so the pieces of a waypoint
// motion it called valid before (knownValid) are valid, though asked alone
// it may refuse one at the margin; the other pieces go in one batch, whose
// lanes the short motions share, and only what it refuses is asked again as
// allMotionsValid asks (one at a time, refusals confirmed).
bool densifiedPathValid(const Path& waypoints, double step, const RememberingValidator& validator,
                        Path& result) {
  result = densifyPath(waypoints, step);
  if (!validator.batchesMotions()) {
    std::vector<MotionValidator::Motion> motions;
    motions.reserve(result.size());
    for (std::size_t i = 1; i < result.size(); ++i) motions.emplace_back(result[i - 1], result[i]);
    return validator.allMotionsValid(motions);
  }
  // The pieces of each waypoint motion are densifyPath's for that motion
  // alone: the states it places on a segment depend on its ends only.
  std::vector<MotionValidator::Motion> motions;
  for (std::size_t k = 1; k < waypoints.size(); ++k) {
    if (validator.knownValid(waypoints[k - 1], waypoints[k])) continue;
    const Path pieces = densifyPath({waypoints[k - 1], waypoints[k]}, step);
    for (std::size_t i = 1; i < pieces.size(); ++i) motions.emplace_back(pieces[i - 1], pieces[i]);
  }
  if (motions.empty()) return true;
  const std::vector<bool> valid = validator.areMotionsValid(motions);
  std::vector<MotionValidator::Motion> refused;
  for (std::size_t i = 0; i < motions.size(); ++i)
    if (!valid[i]) refused.push_back(std::move(motions[i]));
  return refused.empty() || validator.allMotionsValid(refused);
}

}  // namespace

Path postProcessPath(const Path& path, const MotionValidator& given_validator,
                     const PostProcessOptions& options) {
  if (!options.enable || path.size() < 2) return path;
  // Later rounds, and the retry without smoothing, ask again about motions
  // whose states did not move.
  const RememberingValidator validator(given_validator);
  const double step = options.output_resolution;
  Path result;
  if (densifiedPathValid(shortcutSmoothWaypoints(path, validator, options, options.smooth), step,
                         validator, result))
    return result;
  // Smoothing pulls paths tight against obstacles; without it the path keeps
  // more clearance. The search's own states are the last resort.
  if (options.smooth &&
      densifiedPathValid(shortcutSmoothWaypoints(path, validator, options, false), step,
                         validator, result))
    return result;
  return path;
}

}  // namespace trajectory_processing
}  // namespace qel
