#pragma once

// RRT-Connect with dynamic domain sampling and tree balancing. Without a
// time limit the result depends only on its inputs and the sampler state.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "vamp/collision/environment.hh"
#include "vamp/planning/plan.hh"
#include "vamp/planning/rrtc_settings.hh"
#include "vamp/rng/halton.hh"

namespace vamp::planning {

template <typename Robot, std::size_t rake = 4, std::size_t resolution = Robot::resolution>
struct RRTC {
  using Configuration = typename Robot::Configuration;
  using Environment = collision::Environment<FloatVector<rake>>;
  static constexpr std::size_t dim = Robot::dimension;

  static PlanningResult<Robot> solve(const Configuration& start, const Configuration& goal, const Environment& env,
                                     const RRTCSettings& settings, rng::Halton<Robot>& rng) {
    const auto t0 = std::chrono::steady_clock::now();
    PlanningResult<Robot> result;
    auto valid = [&env](const Configuration& a, const Configuration& b) {
      return Robot::template validate_motion<rake, resolution>(a, b, env);
    };
    // Edges are checked in the direction the path will run (start tree
    // outwards, goal tree inwards), so that the path re-checks as it was found.
    auto valid_edge = [&valid](std::size_t tree, const Configuration& parent, const Configuration& child) {
      return tree == 0 ? valid(parent, child) : valid(child, parent);
    };

    if (valid(start, goal)) {
      result.path = {start, goal};
      result.size = {1, 1};
      result.nanoseconds = elapsed_ns(t0);
      return result;
    }

    Tree trees[2];
    trees[0].add(start, npos);
    trees[1].add(goal, npos);
    std::size_t grow = settings.start_tree_first ? 0 : 1;
    const float inf = std::numeric_limits<float>::infinity();

    for (std::size_t it = 1; it <= settings.max_iterations; ++it) {
      result.iterations = it;
      if (settings.time_limit > 0.0 && elapsed_ns(t0) * 1e-9 > settings.time_limit) break;
      if (trees[0].size() + trees[1].size() >= settings.max_samples) break;
      if (settings.balance && float(trees[grow].size()) > settings.tree_ratio * float(trees[1 - grow].size()))
        grow = 1 - grow;
      Tree& a = trees[grow];
      Tree& b = trees[1 - grow];

      const Configuration sample = rng.next();
      float d = 0.0f;
      const std::size_t near = a.nearest(sample, d);
      if (settings.dynamic_domain && d > a.radius[near]) {
        grow = 1 - grow;
        continue;
      }
      const Configuration target = d > settings.range ? interpolate(a.at(near), sample, settings.range / d) : sample;
      if (!valid_edge(grow, a.at(near), target)) {
        if (settings.dynamic_domain)
          a.radius[near] = a.radius[near] == inf ? settings.radius
                                                 : std::max(a.radius[near] * (1.0f - settings.alpha), settings.min_radius);
        grow = 1 - grow;
        continue;
      }
      if (settings.dynamic_domain && a.radius[near] != inf) a.radius[near] *= 1.0f + settings.alpha;
      const std::size_t added = a.add(target, near);

      // Greedy connection of the other tree to the new vertex.
      float db = 0.0f;
      std::size_t from = b.nearest(target, db);
      bool connected = false;
      while (true) {
        const float dist = distance(b.at(from), target);
        const bool last = dist <= settings.range;
        const Configuration next = last ? target : interpolate(b.at(from), target, settings.range / dist);
        if (!valid_edge(1 - grow, b.at(from), next)) break;
        if (last) {
          connected = true;
          break;
        }
        from = b.add(next, from);
        if (trees[0].size() + trees[1].size() >= settings.max_samples) break;
      }
      if (connected) {
        // `from` in b joins `added` in a.
        const std::size_t start_end = grow == 0 ? added : from;
        const std::size_t goal_end = grow == 0 ? from : added;
        Path<Robot> path;
        for (std::size_t v = start_end; v != npos; v = trees[0].parent[v]) path.push_back(trees[0].at(v));
        std::reverse(path.begin(), path.end());
        for (std::size_t v = goal_end; v != npos; v = trees[1].parent[v]) path.push_back(trees[1].at(v));
        result.path = std::move(path);
        break;
      }
      grow = 1 - grow;
    }
    result.size = {trees[0].size(), trees[1].size()};
    result.nanoseconds = elapsed_ns(t0);
    return result;
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  struct Tree {
    std::vector<Configuration> states;
    std::vector<std::size_t> parent;
    std::vector<float> radius;

    std::size_t size() const { return states.size(); }
    const Configuration& at(std::size_t i) const { return states[i]; }
    std::size_t add(const Configuration& q, std::size_t p) {
      states.push_back(q);
      parent.push_back(p);
      radius.push_back(std::numeric_limits<float>::infinity());
      return states.size() - 1;
    }
    // Linear scan: the trees of the problems this planner serves stay small.
    std::size_t nearest(const Configuration& q, float& d) const {
      std::size_t best = 0;
      float best_d2 = std::numeric_limits<float>::infinity();
      for (std::size_t i = 0; i < states.size(); ++i) {
        float d2 = 0.0f;
        for (std::size_t j = 0; j < dim; ++j) {
          const float e = states[i][j] - q[j];
          d2 += e * e;
        }
        if (d2 < best_d2) {
          best_d2 = d2;
          best = i;
        }
      }
      d = std::sqrt(best_d2);
      return best;
    }
  };
};

}  // namespace vamp::planning
