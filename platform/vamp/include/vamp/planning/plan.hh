/*
 * Helpers shared by planning code: the path and result types, Euclidean length and straight-line
 * interpolation over configurations, and timing. Every coordinate weighs the same in the distance.
 */
#pragma once

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace vamp::planning {

template <typename Robot>
using Path = std::vector<typename Robot::Configuration>;

template <typename Robot>
struct PlanningResult {
  Path<Robot> path;  // empty when nothing was found
  std::size_t iterations = 0;
  std::size_t nanoseconds = 0;
  std::array<std::size_t, 2> size{0, 0};  // vertices of the start and goal trees
};

template <typename Configuration>
inline float distance(const Configuration& a, const Configuration& b) {
  float d2 = 0.0f;
  for (std::size_t j = 0; j < a.size(); ++j) {
    const float d = a[j] - b[j];
    d2 += d * d;
  }
  return std::sqrt(d2);
}

// Sum of the segment lengths; +infinity for a path of fewer than 2 states.
template <typename Configuration>
inline float path_length(const std::vector<Configuration>& path) {
  // A missing path thus loses any comparison for the shortest; a single state also counts as
  // infinite, not zero.
  if (path.size() < 2) return std::numeric_limits<float>::infinity();
  float total = 0.0f;
  for (std::size_t i = 1; i < path.size(); ++i) total += distance(path[i - 1], path[i]);
  return total;
}

template <typename Configuration>
inline Configuration interpolate(const Configuration& a, const Configuration& b, float t) {
  Configuration q;
  // t is not clamped. Rounding may miss b at t = 1, so validate_motion_at_ends uses the end states
  // themselves there.
  for (std::size_t j = 0; j < a.size(); ++j) q[j] = a[j] + t * (b[j] - a[j]);
  return q;
}

// `since` must not lie in the future: a negative count would wrap to a huge unsigned value.
inline std::size_t elapsed_ns(std::chrono::steady_clock::time_point since) {
  return static_cast<std::size_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since)
          .count());
}

}  // namespace vamp::planning
