#include "trajectory_processing/smooth_path.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace qel {
namespace trajectory_processing {

namespace {
constexpr int kMaxPasses = 100;
}  // namespace

Path smoothPath(const Path& path, const MotionValidator& validator, double alpha, double min_change,
                const Deadline& deadline) {
  Path result = path;
  if (result.size() <= 2) return result;
  alpha = std::clamp(alpha, 0.0, 1.0);
  std::vector<double> candidate;
  // A vectorised validator takes both short motions in one call: their few
  // samples share its lanes. Others are asked the second only after the first.
  const bool batched = validator.batchesMotions();
  std::vector<MotionValidator::Motion> pair(2);
  auto bothValid = [&](const MotionValidator::State& prev, const MotionValidator::State& mid,
                       const MotionValidator::State& next) {
    if (!batched) return validator.isMotionValid(prev, mid) && validator.isMotionValid(mid, next);
    pair[0] = {prev, mid};
    pair[1] = {mid, next};
    const std::vector<bool> valid = validator.areMotionsValid(pair);
    return valid[0] && valid[1];
  };
  // A candidate depends only on the state and its two neighbours, so one
  // refused while none of the three has moved since is the same candidate,
  // refused again: it is not asked twice. Each state's version counts its
  // moves; a refusal records the neighbours' versions it was made against.
  std::vector<std::uint64_t> version(result.size(), 0);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> refused_at(
      result.size(), {std::numeric_limits<std::uint64_t>::max(), 0});
  for (int pass = 0;; ++pass) {
    if (deadline.expired() || result.size() < 3) break;
    bool changed = false;
    for (std::size_t i = 1; i + 1 < result.size(); ++i) {
      const auto& prev = result[i - 1];
      const auto& cur = result[i];
      const auto& next = result[i + 1];
      const std::pair<std::uint64_t, std::uint64_t> against{version[i - 1], version[i + 1]};
      if (refused_at[i] == against) continue;
      candidate.resize(cur.size());
      for (std::size_t k = 0; k < cur.size(); ++k) {
        const double mid = prev[k] + 0.5 * (next[k] - prev[k]);
        candidate[k] = cur[k] + alpha * (mid - cur[k]);
      }
      if (!(stateDistance(cur, candidate) > min_change)) continue;
      if (bothValid(prev, candidate, next)) {
        result[i] = candidate;
        ++version[i];
        changed = true;
      } else {
        refused_at[i] = against;
      }
    }
    if (!changed || pass + 1 >= kMaxPasses) break;
  }
  return result;
}

}  // namespace trajectory_processing
}  // namespace qel
