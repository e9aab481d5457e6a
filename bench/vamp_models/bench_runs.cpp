// The kernel runs of bench_runs.h, on any model: the library's robot modules
// through its units, the measuring models through the units made from
// bench_run_model.cpp.in; both give the model's raw kernels.
#include "bench_runs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vamp/collision/environment.hh"
#include "vamp/planning/rrtc_settings.hh"
#include "vamp_backend/vamp_robot_kernels.h"
#include "vamp_backend/vamp_robot_units.h"

namespace vamp_bench {

using Kernels = qel::vamp_backend::VampRobotKernels;
using KernelsFactory = std::unique_ptr<Kernels> (*)();

// Declares two factories for each entry of the model list: ur5_spherized gives
// kernels_ur5_spherized_sse and kernels_ur5_spherized_avx2. They stand outside the unnamed
// namespace because their definitions come from other units and must link by name.
#define BENCH_MODEL(name, type, header)            \
  std::unique_ptr<Kernels> kernels_##name##_sse(); \
  std::unique_ptr<Kernels> kernels_##name##_avx2();
#include "vamp_models/bench_models.def"
#undef BENCH_MODEL

namespace {

using Clock = std::chrono::steady_clock;
using Config = Kernels::Config;

#if defined(QEL_BENCH_AVX2)
#define QEL_BENCH_AVX2_FACTORY(f) f
#else
// Drops the factory's name altogether, so a build without AVX2 does not need that symbol at link
// time. Asking for AVX2 then gives the same null as an unknown model.
#define QEL_BENCH_AVX2_FACTORY(f) nullptr
#endif

// The kernels of a model on one instruction set; null when the model is unknown.
KernelsFactory factory(const std::string& model, bool avx2) {
  namespace units = qel::vamp_backend::units;
// Each list entry becomes one comparison with an early return, so the first matching name wins and
// the library's robots are tried before the measuring models.
#define VAMP_ROBOT(stem, Struct, registry) \
  if (model == #stem)                      \
    return avx2 ? QEL_BENCH_AVX2_FACTORY(units::stem##_avx2_kernels) : units::stem##_sse_kernels;
#include "vamp/robots/robot_list.def"
#undef VAMP_ROBOT
#define BENCH_MODEL(name, type, header) \
  if (model == #name)                   \
    return avx2 ? QEL_BENCH_AVX2_FACTORY(kernels_##name##_avx2) : kernels_##name##_sse;
#include "vamp_models/bench_models.def"
#undef BENCH_MODEL
  return nullptr;
}

#undef QEL_BENCH_AVX2_FACTORY

// Takes a copy, so sorting leaves the caller's samples in order. An even count gives the upper
// middle value: 1, 2, 3, 4 yields 3.
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Measures one scene in three parts: checks on sampled free states, checks on short free motions,
// then planning. An early return keeps the figures gathered so far and leaves the others at the
// defaults of Run.
Run runOne(Kernels& kernels, const Problem& p, float range, int repeat) {
  vamp::collision::Environment<float> envf;
  for (const auto& b : p.boxes) {
    const auto& r = b.rotation;
    envf.cuboids.emplace_back(b.centre[0], b.centre[1], b.centre[2], r[0], r[1], r[2], r[3], r[4],
                              r[5], r[6], r[7], r[8], b.half[0], b.half[1], b.half[2]);
  }
  for (const auto& c : p.cylinders) {
    // The axis is the third rotation column, entries 6 to 8, scaled to half the length. An upright
    // cylinder of length 0.4 centred at z = 0.5 gets end points at 0.3 and 0.7; the round caps
    // reach one radius beyond them.
    const float h = c.length / 2, ax = c.rotation[6] * h, ay = c.rotation[7] * h,
                az = c.rotation[8] * h;
    envf.capsules.emplace_back(c.centre[0] - ax, c.centre[1] - ay, c.centre[2] - az,
                               c.centre[0] + ax, c.centre[1] + ay, c.centre[2] + az, c.radius);
  }
  for (const auto& s : p.balls)
    envf.spheres.emplace_back(s.centre[0], s.centre[1], s.centre[2], s.radius);
  // Must come before the checks and the planning below: those calls take no environment and rely
  // on the one set here.
  kernels.setEnvironment(envf);
  const std::size_t dimension = kernels.dimension(), rake = kernels.laneCount();
  Run run;
  volatile unsigned sink = 0;
  {
    // Free states of this scene, rake different ones per check.
    std::vector<Config> states;
    const std::size_t tries = 100000, chunk = 256;
    // Draws candidates in chunks of 256 until 256 are free or 100000 have been tried; the last
    // chunk is cut to 160, as 390 * 256 = 99840.
    for (std::size_t first = 0; states.size() < 256 && first < tries; first += chunk)
      for (auto& q : kernels.halton(first, std::min(chunk, tries - first)))
        if (states.size() < 256 && kernels.stateFree(q)) states.push_back(std::move(q));
    // Free 1 rad motions, each from a free state towards another.
    std::vector<std::pair<Config, Config>> motions;
    for (std::size_t i = 0; i + 1 < states.size() && motions.size() < 64; ++i) {
      Config b = states[i];
      float d2 = 0.0f;
      for (std::size_t j = 0; j < dimension; ++j)
        d2 += (states[i + 1][j] - b[j]) * (states[i + 1][j] - b[j]);
      // Moves b one unit along the direction to the next state: a difference of (3, 4) has d2 = 25
      // and adds (0.6, 0.8). The sum must be complete before b changes. If the next state is
      // nearer than 1 rad, b ends beyond it, so the bounds are tested as well.
      for (std::size_t j = 0; j < dimension; ++j) b[j] += (states[i + 1][j] - b[j]) / std::sqrt(d2);
      if (kernels.withinBounds(b) && kernels.motionValid(states[i], b))
        motions.emplace_back(states[i], b);
    }
    // Keeps whole blocks only: 250 states on 8 lanes become 248. With fewer states than lanes none
    // remain and check_ns stays 0. The motions are already built from the full set.
    states.resize(states.size() / rake * rake);
    if (!states.empty()) {
      std::vector<float> packed;
      packed.reserve(states.size() * dimension);
      // Lays the states end to end, so the block that starts at state i begins at float i *
      // dimension.
      for (const auto& q : states) packed.insert(packed.end(), q.begin(), q.end());
      const int rounds = 20;
      const auto t0 = Clock::now();
      for (int k = 0; k < rounds; ++k)
        for (std::size_t i = 0; i < states.size(); i += rake)
          sink = sink + kernels.blockFree(&packed[i * dimension]);
      run.check_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
                     (rounds * double(states.size()));
    }
    if (!motions.empty()) {
      std::size_t samples = 0;
      // Samples are counted in a pass of their own, which keeps the counting out of the timed
      // loops.
      for (const auto& [a, b] : motions) kernels.motionValid(a, b, &samples);
      run.motion_samples = double(samples) / double(motions.size());
      const int rounds = 20;
      auto time = [&](auto check) {
        const auto t0 = Clock::now();
        for (int k = 0; k < rounds; ++k)
          for (const auto& [a, b] : motions) sink = sink + check(a, b);
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
               (rounds * double(motions.size()));
      };
      run.motion_us =
          time([&kernels](const Config& a, const Config& b) { return kernels.motionValid(a, b); });
      run.plain_motion_us = time([&kernels](const Config& a, const Config& b) {
        return kernels.sampledMotionValid(a, b);
      });
    }
  }
  // Tested after the timings, so a skipped problem still reports its check and motion figures.
  if (!kernels.stateFree(p.start) || !kernels.stateFree(p.goal)) {
    run.skipped = true;
    return run;
  }
  vamp::planning::RRTCSettings rrtc;
  rrtc.range = range;
  std::vector<double> solve, total;
  std::vector<Config> path;
  for (int k = 0; k < repeat; ++k) {
    auto plan = kernels.rrtConnect(p.start, p.goal, rrtc);
    // One failed repeat ends the run as unsolved, with both planning times still 0, even if
    // earlier repeats succeeded.
    if (!plan.solved) return run;
    solve.push_back(plan.solve_us);
    total.push_back(plan.solve_us + plan.simplify_us);
    if (k == 0) path = std::move(plan.path);
  }
  run.solved = true;
  run.solve_us = median(solve);
  run.total_us = median(total);
  // The two flags mark the segments at the start and the goal; a path of two states has one
  // segment that is both.
  for (std::size_t i = 1; i < path.size(); ++i)
    run.valid =
        run.valid && kernels.motionValidAtEnds(path[i - 1], path[i], i == 1, i + 1 == path.size());
  return run;
}

// One kernels object serves all the problems in turn, each replacing its environment, and the
// results keep the order of the problems. An unknown model gives an empty list.
std::vector<Run> runAll(const std::string& model, bool avx2, const std::vector<Problem>& problems,
                        float range, int repeat) {
  const KernelsFactory make = factory(model, avx2);
  if (make == nullptr) return {};
  const auto kernels = make();
  std::vector<Run> out;
  out.reserve(problems.size());
  for (const auto& p : problems) out.push_back(runOne(*kernels, p, range, repeat));
  return out;
}

}  // namespace

std::vector<Run> runSse(const std::string& model, const std::vector<Problem>& problems, float range,
                        int repeat) {
  return runAll(model, false, problems, range, repeat);
}

#if defined(QEL_BENCH_AVX2)
std::vector<Run> runAvx2(const std::string& model, const std::vector<Problem>& problems,
                         float range, int repeat) {
  return runAll(model, true, problems, range, repeat);
}
#endif

// Asks the SSE factory because it exists in builds with and without AVX2; an unknown model counts
// 0.
std::size_t sphereCount(const std::string& model) {
  const KernelsFactory make = factory(model, false);
  return make == nullptr ? 0 : make()->numSpheres();
}

}  // namespace vamp_bench
