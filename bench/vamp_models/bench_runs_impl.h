/*
 * Times collision and motion checks and then planning on a list of scenes, with the robot and the
 * lane count fixed at compile time. runAll() hands each problem to runOne(), which builds the
 * environment once and shares it between the free-state search, the timed loops and the planner.
 * plainMotion() serves only as the yardstick beside the robot's own motion check. The unnamed
 * namespace gives each including unit its own copy of these templates, so code built for one
 * instruction set is not merged with another's.
 */
#pragma once

// The kernel runs of bench_runs.h, for the model and lane width of the unit
// that includes this (bench_run_model.cpp.in).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "bench_runs.h"
#include "vamp/planning/rrtc.hh"
#include "vamp/planning/simplify.hh"
#include "vamp/rng/halton.hh"

namespace vamp_bench {
namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Copies as many values as both sides have: extra input is ignored, and joints without a value
// stay zero.
template <typename Robot>
typename Robot::Configuration configuration(const std::vector<float>& q) {
  typename Robot::Configuration c{};
  for (std::size_t j = 0; j < Robot::dimension && j < q.size(); ++j) c[j] = q[j];
  return c;
}

// a -> b sampled as VAMP samples a motion: `resolution` samples per unit,
// in blocks of rake, each checked at the spheres' own radii, the first
// colliding block ending the check. Nothing between samples is covered.
template <typename Robot, std::size_t rake>
bool plainMotion(const typename Robot::Configuration& a, const typename Robot::Configuration& b,
                 const typename Robot::template Environment<rake>& env) {
  using V = vamp::FloatVector<rake>;
  float d2 = 0.0f;
  for (std::size_t j = 0; j < Robot::dimension; ++j) d2 += (b[j] - a[j]) * (b[j] - a[j]);
  // Rounds up to whole blocks. With a resolution of 32 and 8 lanes, 1 rad takes 4 blocks, and 1.1
  // rad gives 4.4 and so takes 5, or 40 samples. Equal ends still get one block.
  const auto n = std::max<std::size_t>(
      static_cast<std::size_t>(std::ceil(std::sqrt(d2) * Robot::resolution / rake)), 1);
  const float inv = 1.0f / float(n * rake);
  float lane[rake];
  for (std::size_t i = 0; i < rake; ++i) lane[i] = float(i + 1) / float(rake);
  const V base = V::load(lane);
  typename Robot::template ConfigurationBlock<rake> block;
  for (std::size_t k = 0; k < n; ++k) {
    // Each block spans the whole motion and is shifted back by one sample from the block before.
    // With 4 blocks of 8 lanes, block 0 tests 1/8, 2/8 up to 1, and block 1 tests 3/32, 7/32 up to
    // 31/32. Together they visit 1/32 to 1 once each, so a collision anywhere tends to show in an
    // early block. The start, t = 0, is not tested.
    const V t = base - V::fill(float(k) * inv);
    for (std::size_t j = 0; j < Robot::dimension; ++j)
      block[j] = vamp::fma(V::fill(b[j] - a[j]), t, V::fill(a[j]));
    if (Robot::template collision_mask<rake, true>(env, block)) return false;
  }
  return true;
}

template <typename Robot, std::size_t rake>
Run runOne(const Problem& p, float range, int repeat) {
  using Config = typename Robot::Configuration;
  vamp::collision::Environment<float> envf;
  for (const auto& b : p.boxes) {
    const auto& r = b.rotation;
    envf.cuboids.emplace_back(b.centre[0], b.centre[1], b.centre[2], r[0], r[1], r[2], r[3], r[4],
                              r[5], r[6], r[7], r[8], b.half[0], b.half[1], b.half[2]);
  }
  for (const auto& c : p.cylinders) {
    const float h = c.length / 2, ax = c.rotation[6] * h, ay = c.rotation[7] * h,
                az = c.rotation[8] * h;
    envf.capsules.emplace_back(c.centre[0] - ax, c.centre[1] - ay, c.centre[2] - az,
                               c.centre[0] + ax, c.centre[1] + ay, c.centre[2] + az, c.radius);
  }
  for (const auto& s : p.balls)
    envf.spheres.emplace_back(s.centre[0], s.centre[1], s.centre[2], s.radius);
  // Widens the scalar scene to rake lanes, so the shapes must all be in envf by now.
  const vamp::collision::Environment<vamp::FloatVector<rake>> env(envf);
  const Config start = configuration<Robot>(p.start), goal = configuration<Robot>(p.goal);
  Run run;
  // Fills all lanes with the same state. That suits a yes or no answer; the timed loop below packs
  // different states instead.
  auto free = [&env](const Config& q) {
    return Robot::template fkcc<rake>(env, Robot::template broadcast<rake>(q));
  };
  volatile unsigned sink = 0;
  {
    // Free states of this scene, rake different ones per check.
    vamp::rng::Halton<Robot> h;
    std::vector<Config> states;
    // The generator is new for each problem, so every scene is offered the same candidates and
    // differs only in which of them are free.
    for (int tries = 0; states.size() < 256 && tries < 100000; ++tries) {
      const auto q = h.next();
      if (free(q)) states.push_back(q);
    }
    // Free 1 rad motions, each from a free state towards another.
    std::vector<std::pair<Config, Config>> motions;
    for (std::size_t i = 0; i + 1 < states.size() && motions.size() < 64; ++i) {
      Config b = states[i];
      float d2 = 0.0f;
      for (std::size_t j = 0; j < Robot::dimension; ++j)
        d2 += (states[i + 1][j] - b[j]) * (states[i + 1][j] - b[j]);
      // Scales the step to length 1, using the d2 finished in the loop above. The end may pass the
      // next state when that is close, hence the bounds test before the motion check.
      for (std::size_t j = 0; j < Robot::dimension; ++j)
        b[j] += (states[i + 1][j] - b[j]) / std::sqrt(d2);
      if (Robot::within_bounds(b) && Robot::template validate_motion<rake>(states[i], b, env))
        motions.emplace_back(states[i], b);
    }
    // A partial last block would make pack() read past the vector, so the count is cut to a
    // multiple of rake.
    states.resize(states.size() / rake * rake);
    if (!states.empty()) {
      const int rounds = 20;
      const auto t0 = Clock::now();
      for (int k = 0; k < rounds; ++k)
        for (std::size_t i = 0; i < states.size(); i += rake)
          sink = sink + Robot::template fkcc<rake>(env, Robot::template pack<rake>(&states[i]));
      // Divides by states, not blocks, so figures for different lane counts can be compared.
      run.check_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
                     (rounds * double(states.size()));
    }
    if (!motions.empty()) {
      std::size_t samples = 0;
      for (const auto& [a, b] : motions) Robot::template validate_motion<rake>(a, b, env, &samples);
      run.motion_samples = double(samples) / double(motions.size());
      const int rounds = 20;
      // Both motion checks go through this one loop, over the same motions and the same number of
      // rounds, so their times compare directly.
      auto time = [&](auto check) {
        const auto t0 = Clock::now();
        for (int k = 0; k < rounds; ++k)
          for (const auto& [a, b] : motions) sink = sink + check(a, b);
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
               (rounds * double(motions.size()));
      };
      run.motion_us = time([&env](const Config& a, const Config& b) {
        return Robot::template validate_motion<rake>(a, b, env);
      });
      run.plain_motion_us = time(
          [&env](const Config& a, const Config& b) { return plainMotion<Robot, rake>(a, b, env); });
    }
  }
  if (!free(start) || !free(goal)) {
    run.skipped = true;
    return run;
  }
  vamp::planning::RRTCSettings rrtc;
  rrtc.range = range;
  const vamp::planning::SimplifySettings simplify;
  std::vector<double> solve, total;
  std::vector<Config> path;
  for (int k = 0; k < repeat; ++k) {
    // A new generator in each repeat makes the planner draw the same samples again, so the median
    // smooths timing noise, not differences between plans. simplify() carries on with the
    // generator where solve() left it.
    vamp::rng::Halton<Robot> rng;
    const auto t0 = Clock::now();
    const auto result = vamp::planning::RRTC<Robot, rake>::solve(start, goal, env, rrtc, rng);
    const auto t1 = Clock::now();
    if (result.path.empty()) return run;
    auto simplified = vamp::planning::simplify<Robot, rake>(result.path, env, simplify, rng);
    const auto t2 = Clock::now();
    solve.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    // Measured from t0, so the total includes the solve time.
    total.push_back(std::chrono::duration<double, std::micro>(t2 - t0).count());
    // Keeps the first repeat's path, and falls back to the planner's own when simplification
    // returns none.
    if (k == 0) path = simplified.path.empty() ? result.path : simplified.path;
  }
  run.solved = true;
  run.solve_us = median(solve);
  run.total_us = median(total);
  // The result starts as true and the first failing segment settles it, since the && then skips
  // the remaining checks.
  for (std::size_t i = 1; i < path.size(); ++i)
    run.valid =
        run.valid && vamp::planning::validate_motion_at_ends<Robot, rake, Robot::resolution>(
                         path[i - 1], path[i], env, i == 1, i + 1 == path.size());
  return run;
}

// The results keep the order of the problems, one Run for each, including skipped and unsolved
// ones.
template <typename Robot, std::size_t rake>
std::vector<Run> runAll(const std::vector<Problem>& problems, float range, int repeat) {
  std::vector<Run> out;
  out.reserve(problems.size());
  for (const auto& p : problems) out.push_back(runOne<Robot, rake>(p, range, repeat));
  return out;
}

}  // namespace
}  // namespace vamp_bench
