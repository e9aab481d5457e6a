#pragma once

// A certified straight motion whose ends may lie closer to an obstacle than
// any other state of a plan: a requested start or goal.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "vamp/planning/plan.hh"

namespace vamp::planning {

// Pieces a motion is cut into towards each end it approaches with care,
// each half the length of the one before.
inline constexpr int kEndPieces = 16;

// The straight motion a -> b, checked whole and, when that fails, in pieces
// that halve towards a (refine_a) and towards b (refine_b). A certified
// check refines the cells that touch something only down to cells whose
// spheres grow by motion_tolerance over the whole motion's sweep: an end
// with less clearance than that could never be left by one check, whichever
// way it moves, while its first short piece sweeps, and grows, only a
// little. Each piece is certified on its own, so together they certify the
// whole motion. `collides_at`, when given, is set to the fraction of a state
// of a -> b found colliding at the table radii when one refused the motion
// (left alone otherwise).
template <typename Robot, std::size_t rake, std::size_t samples_per_unit, typename Environment>
inline bool validate_motion_at_ends(const typename Robot::Configuration& a,
                                    const typename Robot::Configuration& b, const Environment& env,
                                    bool refine_a, bool refine_b, float* collides_at = nullptr) {
  using Configuration = typename Robot::Configuration;
  constexpr float none = -1.0f;
  float at = none;
  if (Robot::template validate_motion<rake, samples_per_unit>(a, b, env, nullptr, &at))
    return true;
  if (at != none && collides_at) *collides_at = at;
  // A state that collides lies in one of the pieces, which refuses it too.
  if (at != none || (!refine_a && !refine_b)) return false;
  // Cuts along a -> b as fractions: halving towards each refined end from
  // the middle, or from the other end when only one is refined.
  const float span = refine_a && refine_b ? 0.5f : 1.0f;
  std::vector<float> cuts{0.0f, 1.0f};
  for (int k = 1; k < kEndPieces; ++k) {
    const float d = span * std::ldexp(1.0f, -k);
    if (refine_a) cuts.push_back(d);
    if (refine_b) cuts.push_back(1.0f - d);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<Configuration> points;
  points.reserve(cuts.size());
  for (const float t : cuts) points.push_back(t == 0.0f ? a : t == 1.0f ? b : interpolate(a, b, t));
  // Longest pieces first: a motion that collides mostly does so there.
  std::vector<std::size_t> order(points.size() - 1);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&cuts](std::size_t x, std::size_t y) {
    return cuts[x + 1] - cuts[x] > cuts[y + 1] - cuts[y];
  });
  for (const std::size_t i : order) {
    float piece_at = none;
    if (Robot::template validate_motion<rake, samples_per_unit>(points[i], points[i + 1], env,
                                                                nullptr, &piece_at))
      continue;
    if (piece_at != none && collides_at)
      *collides_at = cuts[i] + piece_at * (cuts[i + 1] - cuts[i]);
    return false;
  }
  return true;
}

}  // namespace vamp::planning
