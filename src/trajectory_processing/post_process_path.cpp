#include "trajectory_processing/post_process_path.h"

#include <cmath>
#include <cstddef>

#include "trajectory_processing/deadline.h"
#include "trajectory_processing/resample_path.h"
#include "trajectory_processing/shortcut_path.h"
#include "trajectory_processing/smooth_path.h"

namespace qel {
namespace trajectory_processing {

Path postProcessPath(const Path& path, const MotionValidator& validator,
                     const PostProcessOptions& options) {
  if (!options.enable || path.size() < 2) return path;
  const Deadline deadline = Deadline::after(options.timeout);
  Path result = shortcutPath(path, validator, deadline, options.chunk_size);
  if (options.smooth) {
    result = densifyPath(result, options.densify_resolution);
    const double min_change = options.min_change * options.densify_resolution;
    for (int i = 0; i < options.max_iterations; ++i) {
      if (deadline.expired()) break;
      const std::size_t count = result.size();
      const double length = pathLength(result);
      result = smoothPath(result, validator, options.alpha, min_change, deadline);
      result = shortcutPath(result, validator, deadline, options.chunk_size);
      if (result.size() == count && std::abs(pathLength(result) - length) <= 1e-12) break;
    }
  }
  return resamplePath(result, validator, options.output_resolution);
}

}  // namespace trajectory_processing
}  // namespace qel
