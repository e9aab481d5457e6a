#include "planner_interface/lattice_end.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "action_space/manipulation_action_space.h"
#include "trajectory_processing/motion_validator.h"
#include "trajectory_processing/path_geometry.h"

namespace qel::planner_interface_detail {

namespace {

// Up to this many joints every combination of the two lattice values
// around each joint is a candidate; beyond it only single-joint changes of
// the rounding are (the combinations would be too many to try).
constexpr std::size_t kAllCombinationsUpTo = 12;

bool insideLimits(const ManipulationActionSpace& space, std::size_t k, double v) {
  const auto& limits = space.jointLimits();
  return k >= limits.size() || (limits[k].first <= v && v <= limits[k].second);
}

// Per joint: the space's rounding of the end's value first, then the other
// lattice value of the step the end's value lies in, when inside the limits.
std::vector<std::vector<double>> valuesPerJoint(const ManipulationActionSpace& space,
                                                const std::vector<double>& end,
                                                const std::vector<double>& rounded) {
  const auto& steps = space.manipulationType()->state_discretization_;
  std::vector<std::vector<double>> values(end.size());
  for (std::size_t k = 0; k < end.size(); ++k) {
    values[k].push_back(rounded[k]);
    if (k >= steps.size() || !(steps[k] > 0.0)) continue;
    const double below = steps[k] * std::floor(end[k] / steps[k]);
    for (const double v : {below, below + steps[k]}) {
      if (std::fabs(v - rounded[k]) <= 1e-12 * std::max(1.0, std::fabs(v))) continue;
      if (std::fabs(v - end[k]) > steps[k] || !insideLimits(space, k, v)) continue;
      values[k].push_back(v);
    }
  }
  return values;
}

std::vector<std::vector<double>> candidatesNearestFirst(const ManipulationActionSpace& space,
                                                        const std::vector<double>& end) {
  std::vector<double> rounded = end;
  space.normalizeState(rounded);
  const auto values = valuesPerJoint(space, end, rounded);
  std::vector<std::vector<double>> candidates{rounded};
  if (end.size() <= kAllCombinationsUpTo) {
    for (std::size_t k = 0; k < values.size(); ++k) {
      const std::size_t count = candidates.size();
      for (std::size_t v = 1; v < values[k].size(); ++v) {
        for (std::size_t c = 0; c < count; ++c) {
          candidates.push_back(candidates[c]);
          candidates.back()[k] = values[k][v];
        }
      }
    }
  } else {
    for (std::size_t k = 0; k < values.size(); ++k) {
      for (std::size_t v = 1; v < values[k].size(); ++v) {
        candidates.push_back(rounded);
        candidates.back()[k] = values[k][v];
      }
    }
  }
  std::stable_sort(candidates.begin() + 1, candidates.end(),
                   [&end](const std::vector<double>& a, const std::vector<double>& b) {
                     return trajectory_processing::stateDistance(a, end) <
                            trajectory_processing::stateDistance(b, end);
                   });
  return candidates;
}

}  // namespace

std::optional<std::vector<double>> joinedLatticeState(
    ManipulationActionSpace& space, const trajectory_processing::MotionValidator& validator,
    const std::vector<double>& end, EndSide side) {
  for (const auto& candidate : candidatesNearestFirst(space, end)) {
    if (!space.isStateValid(candidate)) continue;
    const bool joined = side == EndSide::kStart ? validator.isMotionValid(end, candidate)
                                                : validator.isMotionValid(candidate, end);
    if (joined) return candidate;
  }
  return std::nullopt;
}

}  // namespace qel::planner_interface_detail
