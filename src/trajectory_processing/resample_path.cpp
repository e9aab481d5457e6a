/*
 * Thins a path in two sweeps: the first drops states that repeat the last kept one, the second
 * skips a state when the last output state validly reaches its successor within `step`.
 * densifyPath then fills the gaps.
 */
#include "trajectory_processing/resample_path.h"

#include <cstddef>

namespace qel {
namespace trajectory_processing {

namespace {
constexpr double kSameState = 1e-12;
}  // namespace

Path resampleWaypoints(const Path& path, const MotionValidator& validator, double step) {
  if (!(step > 0.0) || path.size() < 2) return path;
  Path kept;
  kept.reserve(path.size());
  kept.push_back(path.front());
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (stateDistance(kept.back(), path[i]) > kSameState) kept.push_back(path[i]);
  }
  if (kept.size() <= 1) return kept;

  const std::size_t m = kept.size();
  Path out;
  out.reserve(m);
  out.push_back(kept.front());
  for (std::size_t i = 2; i < m; ++i) {
    // Distance comes first, so a farther pair costs no validator call. With `step` 1, states at 0,
    // 0.4 and 0.9 lose 0.4 if 0 to 0.9 is valid.
    const bool skip =
        stateDistance(out.back(), kept[i]) <= step && validator.isMotionValid(out.back(), kept[i]);
    if (!skip) out.push_back(kept[i - 1]);
  }
  if (stateDistance(out.back(), kept[m - 1]) > kSameState) out.push_back(kept[m - 1]);
  return out;
}

Path resamplePath(const Path& path, const MotionValidator& validator, double step) {
  return densifyPath(resampleWaypoints(path, validator, step), step);
}

}  // namespace trajectory_processing
}  // namespace qel
