#pragma once

// Path simplification: rounds of routines, each keeping every segment valid,
// until a round changes nothing or the round budget is spent.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vamp/collision/environment.hh"
#include "vamp/planning/motion_at_ends.hh"
#include "vamp/planning/plan.hh"
#include "vamp/rng/halton.hh"

namespace vamp::planning {

enum SimplifyRoutine : int {
  BSPLINE = 0,   // pull each vertex toward the midpoint of its neighbours
  REDUCE = 1,    // join random vertex pairs whose straight segment is valid
  SHORTCUT = 2,  // from each vertex, join the farthest vertex reachable straight
  PERTURB = 3,   // move random vertices at random where that shortens the path
};

struct ReduceSettings {
  std::size_t max_steps = 10;
  std::size_t max_empty_steps = 5;  // consecutive failed attempts that end the routine
  float range_ratio = 0.5f;         // farthest pair tried, as a fraction of the vertex count
};

struct ShortcutSettings {};

struct BSplineSettings {
  std::size_t max_steps = 1;
  float min_change = 0.1f;              // smaller vertex moves are not made
  float midpoint_interpolation = 0.5f;  // where on each neighbour segment the pull starts
};

struct PerturbSettings {
  std::size_t max_steps = 10;
  std::size_t max_empty_steps = 5;
  std::size_t perturbation_attempts = 5;
  float range = 0.1f;  // largest offset per joint
};

struct SimplifySettings {
  std::size_t max_iterations = 5;
  std::size_t interpolate = 0;  // states per unit length inserted before simplifying; 0: none
  std::vector<SimplifyRoutine> operations = {SHORTCUT, BSPLINE};
  ReduceSettings reduce;
  ShortcutSettings shortcut;
  BSplineSettings bspline;
  PerturbSettings perturb;
};

template <typename Robot, std::size_t rake = 4, std::size_t resolution = Robot::resolution>
inline PlanningResult<Robot> simplify(const Path<Robot>& input,
                                      const collision::Environment<FloatVector<rake>>& env,
                                      const SimplifySettings& settings, rng::Halton<Robot>& rng) {
  using Configuration = typename Robot::Configuration;
  const auto t0 = std::chrono::steady_clock::now();
  PlanningResult<Robot> result;
  Path<Robot> path = input;
  if (path.empty()) return result;
  // The path's ends are the requested start and goal, which may lie closer
  // to an obstacle than any other state: motions at them are checked as
  // the planner checked them.
  const Configuration first = path.front(), last = path.back();
  // Each round asks again about the vertex pairs the round before left in
  // place (the ends above all, whose refusals are checked again piece by
  // piece): an answer depends on the pair alone, so it is remembered.
  using Pair = std::pair<Configuration, Configuration>;
  struct PairHash {
    std::size_t operator()(const Pair& p) const {
      std::uint32_t h = 2166136261u;
      for (const auto* c : {&p.first, &p.second})
        for (const float v : *c) {
          std::uint32_t bits;
          std::memcpy(&bits, &v, sizeof bits);
          h = (h ^ bits) * 16777619u;
        }
      return h;
    }
  };
  std::unordered_map<Pair, bool, PairHash> answers;
  auto valid = [&env, &first, &last, &answers](const Configuration& a, const Configuration& b) {
    Pair key{a, b};
    const auto found = answers.find(key);
    if (found != answers.end()) return found->second;
    const bool ok = validate_motion_at_ends<Robot, rake, resolution>(
        a, b, env, a == first || a == last, b == first || b == last);
    answers.emplace(std::move(key), ok);
    return ok;
  };
  if (settings.interpolate > 0 && path.size() >= 2) {
    Path<Robot> dense{path.front()};
    for (std::size_t i = 1; i < path.size(); ++i) {
      const auto n =
          std::max<std::size_t>(static_cast<std::size_t>(std::ceil(distance(path[i - 1], path[i]) *
                                                                   float(settings.interpolate))),
                                1);
      for (std::size_t k = 1; k <= n; ++k)
        dense.push_back(interpolate(path[i - 1], path[i], float(k) / float(n)));
    }
    path = std::move(dense);
  }

  auto unit = [&rng]() { return rng.next_unit()[0]; };
  auto pick = [&unit](std::size_t n) {
    return std::min(static_cast<std::size_t>(unit() * float(n)), n - 1);
  };

  auto shortcut = [&]() {
    bool changed = false;
    for (std::size_t i = 0; i + 2 < path.size(); ++i)
      for (std::size_t j = path.size() - 1; j > i + 1; --j)
        if (valid(path[i], path[j])) {
          path.erase(path.begin() + i + 1, path.begin() + j);
          changed = true;
          break;
        }
    return changed;
  };

  auto reduce = [&]() {
    const auto& s = settings.reduce;
    bool changed = false;
    std::size_t empty = 0;
    for (std::size_t step = 0; step < s.max_steps && empty < s.max_empty_steps && path.size() > 2;
         ++step) {
      const auto span =
          std::max<std::size_t>(static_cast<std::size_t>(s.range_ratio * float(path.size())), 2);
      const std::size_t i = pick(path.size() - 2);
      const std::size_t j = std::min(i + 2 + pick(span - 1), path.size() - 1);
      if (valid(path[i], path[j])) {
        path.erase(path.begin() + i + 1, path.begin() + j);
        changed = true;
        empty = 0;
      } else {
        ++empty;
      }
    }
    return changed;
  };

  auto bspline = [&]() {
    const auto& s = settings.bspline;
    bool changed = false;
    for (std::size_t step = 0; step < s.max_steps && path.size() > 2; ++step) {
      Path<Robot> before = path;
      Path<Robot> fine{path.front()};
      for (std::size_t i = 1; i < path.size(); ++i) {
        fine.push_back(interpolate(path[i - 1], path[i], 0.5f));
        fine.push_back(path[i]);
      }
      path = std::move(fine);
      // checked[k]: segment k -> k + 1 passed a check in this step. The
      // halves of a valid segment are not checked yet: a check samples them
      // differently.
      std::vector<bool> checked(path.size() - 1, false);
      bool moved = false;
      for (std::size_t i = 1; i + 1 < path.size(); ++i) {
        const auto a = interpolate(path[i - 1], path[i], s.midpoint_interpolation);
        const auto b = interpolate(path[i], path[i + 1], 1.0f - s.midpoint_interpolation);
        const auto candidate = interpolate(a, b, 0.5f);
        if (distance(candidate, path[i]) <= s.min_change) continue;
        if (valid(path[i - 1], candidate) && valid(candidate, path[i + 1])) {
          path[i] = candidate;
          checked[i - 1] = checked[i] = true;
          moved = true;
        }
      }
      if (moved) {
        // A midpoint left in place between two unmoved vertices goes again;
        // every other unchecked segment must pass now, else the step is undone.
        Path<Robot> kept{path.front()};
        bool ok = true;
        for (std::size_t i = 1; i < path.size() && ok; ++i) {
          const bool inserted = i % 2 == 1;
          if (inserted && i + 1 < path.size() && !checked[i - 1] && !checked[i]) {
            kept.push_back(path[i + 1]);  // the original segment, checked before
            ++i;
            continue;
          }
          if (!checked[i - 1] && !valid(kept.back(), path[i])) ok = false;
          kept.push_back(path[i]);
        }
        if (ok) {
          path = std::move(kept);
          changed = true;
          continue;
        }
      }
      path = std::move(before);
      break;
    }
    return changed;
  };

  auto perturb = [&]() {
    const auto& s = settings.perturb;
    bool changed = false;
    std::size_t empty = 0;
    for (std::size_t step = 0; step < s.max_steps && empty < s.max_empty_steps && path.size() > 2;
         ++step) {
      const std::size_t i = 1 + pick(path.size() - 2);
      const float before = distance(path[i - 1], path[i]) + distance(path[i], path[i + 1]);
      bool done = false;
      for (std::size_t k = 0; k < s.perturbation_attempts && !done; ++k) {
        const auto u = rng.next_unit();
        Configuration q = path[i];
        for (std::size_t j = 0; j < q.size(); ++j)
          q[j] = std::clamp(q[j] + s.range * (2.0f * u[j] - 1.0f), Robot::lower_bounds[j],
                            Robot::upper_bounds[j]);
        if (distance(path[i - 1], q) + distance(q, path[i + 1]) < before && valid(path[i - 1], q) &&
            valid(q, path[i + 1])) {
          path[i] = q;
          done = true;
        }
      }
      if (done) {
        changed = true;
        empty = 0;
      } else {
        ++empty;
      }
    }
    return changed;
  };

  for (std::size_t it = 0; it < settings.max_iterations && path.size() > 2; ++it) {
    result.iterations = it + 1;
    bool changed = false;
    for (const auto op : settings.operations) {
      switch (op) {
        case BSPLINE:
          changed = bspline() || changed;
          break;
        case REDUCE:
          changed = reduce() || changed;
          break;
        case SHORTCUT:
          changed = shortcut() || changed;
          break;
        case PERTURB:
          changed = perturb() || changed;
          break;
      }
    }
    if (!changed) break;
  }
  result.path = std::move(path);
  result.nanoseconds = elapsed_ns(t0);
  return result;
}

}  // namespace vamp::planning
