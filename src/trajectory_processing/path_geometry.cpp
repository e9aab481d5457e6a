/*
 * Measures, interpolates and subdivides joint paths; pathLength and densifyPath both take their
 * segment lengths from stateDistance.
 */
#include "trajectory_processing/path_geometry.h"

#include <cmath>
#include <cstddef>

namespace qel {
namespace trajectory_processing {

double stateDistance(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  // Only the size of a bounds the loop, so b must hold at least as many values.
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = a[i] - b[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

std::vector<double> interpolateState(const std::vector<double>& a, const std::vector<double>& b,
                                     double t) {
  std::vector<double> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] + t * (b[i] - a[i]);
  return out;
}

double pathLength(const Path& path) {
  double length = 0.0;
  for (std::size_t i = 1; i < path.size(); ++i) length += stateDistance(path[i - 1], path[i]);
  return length;
}

Path densifyPath(const Path& path, double step) {
  // The negated test also returns the path unchanged for a NaN step.
  if (!(step > 0.0) || path.size() < 2) return path;
  Path out;
  out.reserve(path.size());
  out.push_back(path.front());
  for (std::size_t i = 1; i < path.size(); ++i) {
    const auto& prev = path[i - 1];
    const auto& next = path[i];
    // A NaN gap (non-finite states) gets no interior states.
    const double pieces = std::ceil(stateDistance(prev, next) / step);
    // A gap of 0.12 with step 0.05 gives ceil(2.4) = 3 pieces, so states go in at 1/3 and 2/3.
    const std::size_t n = pieces > 1.0 ? static_cast<std::size_t>(pieces) : 0;
    for (std::size_t k = 1; k < n; ++k) {
      out.push_back(interpolateState(prev, next, static_cast<double>(k) / static_cast<double>(n)));
    }
    // The waypoint is copied, not interpolated, so it stays exact to the bit.
    out.push_back(next);
  }
  return out;
}

}  // namespace trajectory_processing
}  // namespace qel
