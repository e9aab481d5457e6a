#include "planner_interface/lattice_end.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>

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
  const auto& limits = space.arm().jointLimits();
  return k >= limits.size() || (limits[k].first <= v && v <= limits[k].second);
}

// Per joint: the space's rounding of the end's value first, then the other
// lattice value of the step the end's value lies in, when inside the limits.
std::vector<std::vector<double>> valuesPerJoint(const ManipulationActionSpace& space,
                                                const std::vector<double>& end,
                                                const std::vector<double>& rounded) {
  const auto& steps = space.arm().manipulationType()->state_discretization_;
  std::vector<std::vector<double>> values(end.size());
  for (std::size_t k = 0; k < end.size(); ++k) {
    values[k].push_back(rounded[k]);
    if (k >= steps.size() || !(steps[k] > 0.0)) continue;
    // Whole multiples, written as the space's rounding writes them: a sum
    // such as 0.28 + 0.02 is 0.30000000000000004, which no searched state
    // equals, so a goal there is never found.
    const double below = std::floor(end[k] / steps[k]);
    for (const double v : {steps[k] * below, steps[k] * (below + 1.0)}) {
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

// Past the states within one step: lattice states farther out, reached from
// the rounding one joint step at a time, ring by ring, up to this many steps
// and this many states (a grasp close to an object may need a few steps back
// from it before a state is free).
constexpr int kWiderRings = 4;
constexpr std::size_t kWiderStates = 600;

std::vector<std::vector<double>> widerCandidates(const ManipulationActionSpace& space,
                                                 const std::vector<double>& end) {
  const auto& steps = space.arm().manipulationType()->state_discretization_;
  std::vector<double> rounded = end;
  space.normalizeState(rounded);
  const std::size_t n = std::min(rounded.size(), steps.size());
  // States as whole steps away from the rounding, joint by joint.
  using Offset = std::vector<int>;
  std::set<Offset> seen{Offset(n, 0)};
  std::vector<Offset> ring{Offset(n, 0)};
  std::vector<std::vector<double>> out;
  for (int r = 1; r <= kWiderRings && out.size() < kWiderStates; ++r) {
    std::vector<std::vector<double>> next_states;
    std::vector<Offset> next;
    for (const auto& offset : ring) {
      for (std::size_t k = 0; k < n && next.size() < kWiderStates; ++k) {
        if (!(steps[k] > 0.0)) continue;
        for (const int sign : {-1, 1}) {
          Offset o = offset;
          o[k] += sign;
          std::vector<double> q = rounded;
          for (std::size_t j = 0; j < n; ++j) q[j] += o[j] * steps[j];
          if (!insideLimits(space, k, q[k]) || !seen.insert(o).second) continue;
          // Onto the multiples the searched states hold (see valuesPerJoint).
          space.normalizeState(q);
          next.push_back(std::move(o));
          next_states.push_back(std::move(q));
        }
      }
    }
    std::vector<std::size_t> order(next.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return trajectory_processing::stateDistance(next_states[a], end) <
             trajectory_processing::stateDistance(next_states[b], end);
    });
    for (const std::size_t i : order) {
      if (out.size() >= kWiderStates) break;
      out.push_back(next_states[i]);
    }
    ring = std::move(next);
  }
  return out;
}

bool joins(ManipulationActionSpace& space, const trajectory_processing::MotionValidator& validator,
           const std::vector<double>& end, const std::vector<double>& candidate, EndSide side) {
  if (!space.isStateValid(candidate)) return false;
  return side == EndSide::kStart ? validator.isMotionValid(end, candidate)
                                 : validator.isMotionValid(candidate, end);
}

}  // namespace

std::optional<std::vector<double>> joinedLatticeState(
    ManipulationActionSpace& space, const trajectory_processing::MotionValidator& validator,
    const std::vector<double>& end, EndSide side, const StopCondition& stop) {
  for (const auto& candidate : candidatesNearestFirst(space, end)) {
    if (stop.reached()) return std::nullopt;
    if (joins(space, validator, end, candidate, side)) return candidate;
  }
  for (const auto& candidate : widerCandidates(space, end)) {
    if (stop.reached()) return std::nullopt;
    if (joins(space, validator, end, candidate, side)) return candidate;
  }
  return std::nullopt;
}

void joinPathEnd(std::vector<std::vector<double>>& path, bool front,
                 const std::vector<double>& state) {
  std::vector<double>& end = front ? path.front() : path.back();
  if (trajectory_processing::stateDistance(state, end) <= 1e-12) {
    end = state;
  } else {
    path.insert(front ? path.begin() : path.end(), state);
  }
}

bool endAtRequestedGoal(std::vector<std::vector<double>>& path, const std::vector<double>& goal,
                        const std::vector<double>& searched_goal,
                        const trajectory_processing::MotionValidator& validator) {
  if (validator.isMotionValid(path.back(), goal)) {
    joinPathEnd(path, false, goal);
    return true;
  }
  // A goal test that accepts states near the searched goal may stop the
  // search one lattice step from it.
  if (searched_goal.empty() ||
      trajectory_processing::stateDistance(searched_goal, path.back()) <= 1e-12 ||
      !validator.isMotionValid(path.back(), searched_goal) ||
      !validator.isMotionValid(searched_goal, goal)) {
    return false;
  }
  joinPathEnd(path, false, searched_goal);
  joinPathEnd(path, false, goal);
  return true;
}

}  // namespace qel::planner_interface_detail
