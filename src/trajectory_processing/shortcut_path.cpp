#include "trajectory_processing/shortcut_path.h"

#include <algorithm>
#include <vector>

namespace qel {
namespace trajectory_processing {

namespace {

// The first valid motion of `motions` by the validator's quick answers,
// motions.size() when none is.
std::size_t firstQuickValid(const MotionValidator& validator,
                            const std::vector<MotionValidator::Motion>& motions) {
  const std::vector<bool> valid = validator.areMotionsValid(motions);
  std::size_t k = 0;
  while (k < valid.size() && !valid[k]) ++k;
  return k < valid.size() ? k : motions.size();
}

// Whether the validator confirms the motion from anchor a to the final
// state, which its quick answers refused: asked only when that shortcut
// would shorten the path by more than `min_gain` over reaching `reached`.
// The saving of a target grows with its distance along the path, so the
// final state is the one worth a confirmation; the ones between, each a
// confirmation of its own, matter less (and each later anchor asks again).
bool finalStateConfirmed(const Path& result, std::size_t a, std::size_t reached,
                         const MotionValidator& validator, double min_gain) {
  const std::size_t last = result.size() - 1;
  double along = 0.0;
  for (std::size_t j = reached + 1; j <= last; ++j)
    along += stateDistance(result[j - 1], result[j]);
  const double gain =
      stateDistance(result[a], result[reached]) + along - stateDistance(result[a], result[last]);
  if (!(gain > min_gain)) return false;
  return validator.firstValidMotion({{result[a], result[last]}}) == 0;
}

}  // namespace

Path shortcutPath(const Path& path, const MotionValidator& validator, const Deadline& deadline,
                  std::size_t batch_size, double min_gain) {
  Path result = path;
  if (result.size() <= 2) return result;
  const std::size_t batch = std::max<std::size_t>(batch_size, 1);
  // A validator whose quick refusals may be free is searched on its quick
  // answers, and asked to confirm only the refusals beyond what they reach.
  const bool quick_first = validator.quickRefusalsMayBeFree();
  std::vector<MotionValidator::Motion> motions;
  std::vector<double> along;  // path length from the anchor to each later state
  for (std::size_t a = 0; a + 2 < result.size(); ++a) {
    if (deadline.expired()) return result;
    std::size_t top = result.size() - 1;
    std::size_t target = 0;
    // A target's saving (the path length to it less the straight distance)
    // does not grow as the target comes nearer the anchor, so once it is at
    // most min_gain, no nearer target is worth a check. On a densified path
    // this spares most of the checks, which otherwise grow with the square
    // of the state count.
    std::size_t lowest = a + 1;  // the targets tested lie above it
    if (min_gain > 0.0) {
      along.assign(result.size(), 0.0);
      for (std::size_t j = a + 1; j < result.size(); ++j)
        along[j] = along[j - 1] + stateDistance(result[j - 1], result[j]);
      auto saves = [&](std::size_t j) {
        return along[j] - stateDistance(result[a], result[j]) > min_gain;
      };
      if (!saves(top)) continue;
      std::size_t lo = a + 1, hi = top;  // saves(hi); find the lowest such
      while (lo + 1 < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        (saves(mid) ? hi : lo) = mid;
      }
      lowest = hi - 1;
    }
    while (lowest < top && target == 0) {
      const std::size_t count = std::min(batch, top - lowest);
      motions.clear();
      for (std::size_t k = 0; k < count; ++k) motions.emplace_back(result[a], result[top - k]);
      // The farthest valid target of the batch.
      const std::size_t k =
          quick_first ? firstQuickValid(validator, motions) : validator.firstValidMotion(motions);
      if (k < count) target = top - k;
      top -= count;
    }
    if (quick_first && target + 1 < result.size()) {
      const std::size_t reached = std::max(target, a + 1);
      if (finalStateConfirmed(result, a, reached, validator, min_gain)) target = result.size() - 1;
    }
    if (target > a + 1) {
      result.erase(result.begin() + static_cast<std::ptrdiff_t>(a + 1),
                   result.begin() + static_cast<std::ptrdiff_t>(target));
    }
  }
  return result;
}

Path shortcutPath(const Path& path, const MotionValidator& validator, const Deadline& deadline,
                  std::size_t batch_size) {
  return shortcutPath(path, validator, deadline, batch_size, 0.0);
}

}  // namespace trajectory_processing
}  // namespace qel
