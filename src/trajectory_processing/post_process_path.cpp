#include "trajectory_processing/post_process_path.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "trajectory_processing/deadline.h"
#include "trajectory_processing/remembering_validator.h"
#include "trajectory_processing/resample_path.h"
#include "trajectory_processing/shortcut_path.h"
#include "trajectory_processing/smooth_path.h"

namespace qel {
namespace trajectory_processing {

namespace {

Path shortcutSmoothResample(const Path& path, const MotionValidator& validator,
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
  return resamplePath(result, validator, options.output_resolution);
}

// The validator samples a motion at its own resolution, so states that
// densifying and resampling place between its samples were never checked;
// one pass over the consecutive motions of the result checks every state.
// A vectorised validator takes them in one batch, whose lanes the short
// motions share; only what it refuses is asked again as allMotionsValid
// asks (one at a time, refusals confirmed).
bool everyMotionValid(const Path& path, const MotionValidator& validator) {
  std::vector<MotionValidator::Motion> motions;
  motions.reserve(path.size());
  for (std::size_t i = 1; i < path.size(); ++i) motions.emplace_back(path[i - 1], path[i]);
  if (!validator.batchesMotions()) return validator.allMotionsValid(motions);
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
  Path result = shortcutSmoothResample(path, validator, options, options.smooth);
  if (everyMotionValid(result, validator)) return result;
  // Smoothing pulls paths tight against obstacles; without it the path keeps
  // more clearance. The search's own states are the last resort.
  if (options.smooth) {
    result = shortcutSmoothResample(path, validator, options, false);
    if (everyMotionValid(result, validator)) return result;
  }
  return path;
}

}  // namespace trajectory_processing
}  // namespace qel
