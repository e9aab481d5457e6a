#include "trajectory_processing/shortcut_path.h"

#include <algorithm>
#include <vector>

namespace qel {
namespace trajectory_processing {

Path shortcutPath(const Path& path, const MotionValidator& validator, const Deadline& deadline,
                  std::size_t batch_size) {
  Path result = path;
  if (result.size() <= 2) return result;
  const std::size_t batch = std::max<std::size_t>(batch_size, 1);
  std::vector<MotionValidator::Motion> motions;
  for (std::size_t a = 0; a + 2 < result.size(); ++a) {
    if (deadline.expired()) return result;
    std::size_t top = result.size() - 1;
    std::size_t target = 0;
    while (a + 1 < top && target == 0) {
      const std::size_t count = std::min(batch, top - (a + 1));
      motions.clear();
      for (std::size_t k = 0; k < count; ++k) motions.emplace_back(result[a], result[top - k]);
      // The farthest valid target of the batch.
      const std::size_t k = validator.firstValidMotion(motions);
      if (k < count) target = top - k;
      top -= count;
    }
    if (target > a + 1) {
      result.erase(result.begin() + static_cast<std::ptrdiff_t>(a + 1),
                   result.begin() + static_cast<std::ptrdiff_t>(target));
    }
  }
  return result;
}

}  // namespace trajectory_processing
}  // namespace qel
