#include "trajectory_processing/smooth_path.h"

#include <algorithm>
#include <cstddef>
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
  for (int pass = 0;; ++pass) {
    if (deadline.expired() || result.size() < 3) break;
    bool changed = false;
    for (std::size_t i = 1; i + 1 < result.size(); ++i) {
      const auto& prev = result[i - 1];
      const auto& cur = result[i];
      const auto& next = result[i + 1];
      candidate.resize(cur.size());
      for (std::size_t k = 0; k < cur.size(); ++k) {
        const double mid = prev[k] + 0.5 * (next[k] - prev[k]);
        candidate[k] = cur[k] + alpha * (mid - cur[k]);
      }
      if (stateDistance(cur, candidate) > min_change && validator.isMotionValid(prev, candidate) &&
          validator.isMotionValid(candidate, next)) {
        result[i] = candidate;
        changed = true;
      }
    }
    if (!changed || pass + 1 >= kMaxPasses) break;
  }
  return result;
}

}  // namespace trajectory_processing
}  // namespace qel
