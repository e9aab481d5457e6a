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
#include "vamp/planning/motion_at_ends.hh"
#include "vamp/planning/plan.hh"
#include "vamp/planning/rrtc_settings.hh"
#include "vamp/rng/halton.hh"

namespace vamp::planning {

template <typename Robot, std::size_t rake = 4, std::size_t resolution = Robot::resolution>
struct RRTC {
  using Configuration = typename Robot::Configuration;
  using Environment = collision::Environment<FloatVector<rake>>;
  static constexpr std::size_t dim = Robot::dimension;

  static PlanningResult<Robot> solve(const Configuration& start, const Configuration& goal,
                                     const Environment& env, const RRTCSettings& settings,
                                     rng::Halton<Robot>& rng) {
    const auto t0 = std::chrono::steady_clock::now();
    PlanningResult<Robot> result;
    // Edges are checked in the direction the path will run (start tree
    // outwards, goal tree inwards), so that the path re-checks as it was
    // found; an edge at a root in pieces that shrink towards it. A refused
    // edge may tell where along parent -> child a state collides outright
    // (`collides_at`, a fraction; left alone otherwise).
    auto valid_edge = [&env](std::size_t tree, const Configuration& parent,
                             const Configuration& child, bool parent_is_root,
                             float* collides_at = nullptr) {
      if (tree == 0)
        return validate_motion_at_ends<Robot, rake, resolution>(parent, child, env, parent_is_root,
                                                                false, collides_at);
      float at = -1.0f;
      const bool valid = validate_motion_at_ends<Robot, rake, resolution>(
          child, parent, env, false, parent_is_root, &at);
      if (!valid && at >= 0.0f && collides_at) *collides_at = 1.0f - at;
      return valid;
    };

    if (validate_motion_at_ends<Robot, rake, resolution>(start, goal, env, true, true)) {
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
      if (settings.should_stop != nullptr && settings.should_stop(settings.stop_context)) break;
      if (trees[0].size() + trees[1].size() >= settings.max_samples) break;
      if (settings.balance &&
          float(trees[grow].size()) > settings.tree_ratio * float(trees[1 - grow].size()))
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
      Configuration target =
          d > settings.range ? interpolate(a.at(near), sample, settings.range / d) : sample;
      const bool at_root = a.parent[near] == npos;
      float collides_at = -1.0f;
      bool extended = valid_edge(grow, a.at(near), target, at_root, &collides_at);
      // In clutter (a grasp in a shelf) a full step rarely clears, and a
      // tree whose root cannot be left this way never grows: shorter steps
      // towards the same sample are tried before the extension counts as
      // failed: half the step, and at a vertex whose extensions keep failing
      // (8 failures, then each time they double) a quarter, an eighth, down
      // to a sixteenth. Only there: short steps elsewhere crowd a tree with
      // vertices as boxed in as their parent. A part that reaches a state
      // found colliding is skipped (the margin keeps rounding at a part's
      // end out of it).
      if (!extended) {
        const std::size_t halvings =
            std::min<std::size_t>(1 + bit_width(a.fails[near] / kStuckFailures), kMaxHalvings);
        float blocked = collides_at >= 0.0f ? collides_at : inf;
        float part = 1.0f;
        const Configuration full = target;
        for (std::size_t h = 0; h < halvings && !extended; ++h) {
          part *= 0.5f;
          if (blocked <= kPartMargin * part) continue;
          target = interpolate(a.at(near), full, part);
          float at = -1.0f;
          extended = valid_edge(grow, a.at(near), target, at_root, &at);
          if (!extended && at >= 0.0f) blocked = std::min(blocked, at * part);
        }
      }
      if (!extended) {
        ++a.fails[near];
        if (settings.dynamic_domain)
          a.radius[near] =
              a.radius[near] == inf
                  ? settings.radius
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
        const Configuration next =
            last ? target : interpolate(b.at(from), target, settings.range / dist);
        if (!valid_edge(1 - grow, b.at(from), next, b.parent[from] == npos)) break;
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
        for (std::size_t v = start_end; v != npos; v = trees[0].parent[v])
          path.push_back(trees[0].at(v));
        std::reverse(path.begin(), path.end());
        for (std::size_t v = goal_end; v != npos; v = trees[1].parent[v])
          path.push_back(trees[1].at(v));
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
  // Failures that mark a vertex as stuck, the halvings of the step its
  // extensions may try at most, and how much of a part's length a colliding
  // state must leave it to be tried.
  static constexpr std::size_t kStuckFailures = 8;
  static constexpr std::size_t kMaxHalvings = 4;
  static constexpr float kPartMargin = 0.9f;

  // Binary digits of n: 0 for 0, 1 for 1, 2 for 2 and 3, ...
  static std::size_t bit_width(std::size_t n) {
    std::size_t w = 0;
    for (; n != 0; n >>= 1) ++w;
    return w;
  }
  // Vertices are kept twice: as configurations, and as a lane-major copy
  // (per block of rake vertices, per joint, rake values) that the nearest
  // search reads rake vertices at a time. At the sizes these trees reach (a
  // few hundred vertices) this scan beats a tree-shaped index, which pays
  // for its branches and its unbalanced inserts.
  struct Tree {
    using V = FloatVector<rake>;
    // Fills the unused lanes of the last block: never nearest, and its
    // square summed over the joints stays finite.
    static constexpr float kFar = 1e18f;

    std::vector<Configuration> states;
    std::vector<std::size_t> parent;
    std::vector<float> radius;
    std::vector<std::size_t> fails;  // failed extensions from each vertex
    std::vector<float> lanes;

    std::size_t size() const { return states.size(); }
    const Configuration& at(std::size_t i) const { return states[i]; }
    std::size_t add(const Configuration& q, std::size_t p) {
      const std::size_t i = states.size();
      if (i % rake == 0) lanes.resize(lanes.size() + dim * rake, kFar);
      float* block = lanes.data() + (i / rake) * dim * rake;
      for (std::size_t j = 0; j < dim; ++j) block[j * rake + i % rake] = q[j];
      states.push_back(q);
      parent.push_back(p);
      radius.push_back(std::numeric_limits<float>::infinity());
      fails.push_back(0);
      return i;
    }
    // The vertex nearest q (the first of equals), and its distance d.
    std::size_t nearest(const Configuration& q, float& d) const {
      V qv[dim];
      for (std::size_t j = 0; j < dim; ++j) qv[j] = V::fill(q[j]);
      V best = V::fill(std::numeric_limits<float>::infinity());
      V best_block = V::zero();
      const std::size_t blocks = (states.size() + rake - 1) / rake;
      for (std::size_t b = 0; b < blocks; ++b) {
        const float* block = lanes.data() + b * dim * rake;
        V acc = V::zero();
        for (std::size_t j = 0; j < dim; ++j) {
          const V e = V::load(block + j * rake) - qv[j];
          acc = fma(e, e, acc);
        }
        const V closer = acc < best;
        best = select(closer, acc, best);
        best_block = select(closer, V::fill(float(b)), best_block);
      }
      const float d2 = best.hmin();
      float dist[rake], owner[rake];
      best.store(dist);
      best_block.store(owner);
      std::size_t index = std::numeric_limits<std::size_t>::max();
      for (std::size_t l = 0; l < rake; ++l)
        if (dist[l] == d2) index = std::min(index, static_cast<std::size_t>(owner[l]) * rake + l);
      d = std::sqrt(d2);
      return index;
    }
  };
};

}  // namespace vamp::planning
