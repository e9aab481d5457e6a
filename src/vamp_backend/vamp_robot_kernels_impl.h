/*
 * Runs a robot module's static kernels, chosen by the Robot and rake template arguments, behind a
 * virtual interface on plain float vectors. Inputs go through in() or block() into the module's
 * own types, the kernel reads the stored env_, and configurations come back through outOf(). The
 * const calls share env_ and only setEnvironment replaces it, so it has to run before the checks
 * that should see its obstacles and must not overlap them.
 */
#pragma once

// The raw kernels of vamp_robot_kernels.h for one module and lane width.
// Included only by units built for one instruction set (the library's robot
// units and a benchmark's own models): nothing here may include Eigen,
// pinocchio or coal.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

#include "vamp/planning/motion_at_ends.hh"
#include "vamp/planning/rrtc.hh"
#include "vamp/planning/simplify.hh"
#include "vamp/rng/halton.hh"
#include "vamp_backend/vamp_robot_kernels.h"

namespace qel::vamp_backend {
// The macro's name becomes part of each symbol, so units that define it differently do not share
// one instantiation at link time.
inline namespace VAMP_ISA_NAMESPACE {

template <typename Robot, std::size_t rake>
class VampRobotKernelsImpl final : public VampRobotKernels {
 public:
  using Configuration = typename Robot::Configuration;
  using Env = typename Robot::template Environment<rake>;

  std::size_t dimension() const override { return Robot::dimension; }
  std::size_t laneCount() const override { return rake; }
  std::size_t numSpheres() const override { return Robot::n_spheres; }
  void setEnvironment(const vamp::collision::Environment<float>& env) override { env_ = Env(env); }

  bool withinBounds(const Config& q) const override { return Robot::within_bounds(in(q)); }

  std::vector<Config> halton(std::size_t first, std::size_t count) const override {
    vamp::rng::Halton<Robot> rng(first);
    std::vector<Config> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(outOf(rng.next()));
    return out;
  }

  bool stateFree(const Config& q) const override {
    return Robot::template fkcc<rake>(env_, Robot::template broadcast<rake>(in(q)));
  }

  bool blockFree(const float* states) const override {
    return Robot::template fkcc<rake>(env_, block(states));
  }

  unsigned mask(const float* states, const float* steps, bool stop_on_any) const override {
    // Declared outside the branch because inflation still points to it in the kernel call below.
    typename Robot::template Inflation<rake> grown;
    const typename Robot::template Inflation<rake>* inflation = nullptr;
    if (steps != nullptr) {
      Robot::template inflation<rake>(block(steps), 0.0f, grown);
      inflation = &grown;
    }
    const auto q = block(states);
    // Early exit is a template argument of the kernel, so the runtime flag picks between two
    // instantiations.
    return stop_on_any ? Robot::template collision_mask<rake, true>(env_, q, inflation)
                       : Robot::template collision_mask<rake, false>(env_, q, inflation);
  }

  unsigned coarseMask(const float* states) const override {
    return Robot::template coarse_collision_mask<rake>(env_, block(states));
  }

  bool motionValid(const Config& a, const Config& b, std::size_t* samples) const override {
    return Robot::template validate_motion<rake>(in(a), in(b), env_, samples);
  }

  bool sampledMotionValid(const Config& a, const Config& b) const override {
    using V = vamp::FloatVector<rake>;
    const Configuration ca = in(a), cb = in(b);
    float d2 = 0.0f;
    for (std::size_t j = 0; j < Robot::dimension; ++j) d2 += (cb[j] - ca[j]) * (cb[j] - ca[j]);
    // Blocks of rake samples, rounded up: length 1.5 at resolution 32 with 8 lanes gives 6 blocks.
    // The lower bound of 1 makes a motion of zero length still test its end.
    const auto n = std::max<std::size_t>(
        static_cast<std::size_t>(std::ceil(std::sqrt(d2) * Robot::resolution / rake)), 1);
    const float inv = 1.0f / float(n * rake);
    // Each block spreads its lanes over the whole motion, and block k shifts them back by k / (n *
    // rake). With 4 lanes and n = 2, the first block tests 0.25, 0.5, 0.75 and 1, the second
    // 0.125, 0.375, 0.625 and 0.875. The smallest fraction is 1 / (n * rake), so b is tested but a
    // is not.
    float lane[rake];
    for (std::size_t i = 0; i < rake; ++i) lane[i] = float(i + 1) / float(rake);
    const V base = V::load(lane);
    typename Robot::template ConfigurationBlock<rake> block;
    for (std::size_t k = 0; k < n; ++k) {
      const V t = base - V::fill(float(k) * inv);
      for (std::size_t j = 0; j < Robot::dimension; ++j)
        block[j] = vamp::fma(V::fill(cb[j] - ca[j]), t, V::fill(ca[j]));
      if (Robot::template collision_mask<rake, true>(env_, block)) return false;
    }
    return true;
  }

  bool motionValidAtEnds(const Config& a, const Config& b, bool refine_a,
                         bool refine_b) const override {
    return vamp::planning::validate_motion_at_ends<Robot, rake, Robot::resolution>(
        in(a), in(b), env_, refine_a, refine_b);
  }

  Plan rrtConnect(const Config& start, const Config& goal,
                  const vamp::planning::RRTCSettings& settings) const override {
    using Clock = std::chrono::steady_clock;
    const Configuration s = in(start), g = in(goal);
    Plan plan;
    // Made anew in each call, so one call's samples do not depend on earlier calls; the solver and
    // the simplifier are handed the same generator.
    vamp::rng::Halton<Robot> rng;
    const auto t0 = Clock::now();
    const auto result = vamp::planning::RRTC<Robot, rake>::solve(s, g, env_, settings, rng);
    const auto t1 = Clock::now();
    plan.solve_us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    // Without a path, solved stays false and simplify_us zero, but solve_us still tells how long
    // the attempt took.
    if (result.path.empty()) return plan;
    const vamp::planning::SimplifySettings simplify;
    auto simplified = vamp::planning::simplify<Robot, rake>(result.path, env_, simplify, rng);
    // Read before the path is converted, so the copying below is not counted.
    plan.simplify_us = std::chrono::duration<double, std::micro>(Clock::now() - t1).count();
    plan.solved = true;
    for (const auto& c : simplified.path.empty() ? result.path : simplified.path)
      plan.path.push_back(outOf(c));
    return plan;
  }

 private:
  static Configuration in(const Config& q) {
    // Value-initialised, so a q that is too short leaves its remaining joints at zero; values past
    // the dimension are dropped.
    Configuration c{};
    for (std::size_t j = 0; j < Robot::dimension && j < q.size(); ++j) c[j] = q[j];
    return c;
  }
  static Config outOf(const Configuration& c) { return Config(c.begin(), c.end()); }
  // rake vectors of dimension values, stored one after another, as lanes.
  static typename Robot::template ConfigurationBlock<rake> block(const float* values) {
    // The caller must supply rake * dimension floats, as no length is checked. With 4 lanes and 7
    // joints that is 28 floats, and lane 2 takes values 14 to 20. Packing turns these rows into
    // one vector per joint.
    Configuration lanes[rake];
    for (std::size_t l = 0; l < rake; ++l)
      std::copy(values + l * Robot::dimension, values + (l + 1) * Robot::dimension,
                lanes[l].begin());
    return Robot::template pack<rake>(lanes);
  }

  // Kept in the form for rake lanes, so the conversion is paid once per setEnvironment and not in
  // each check.
  Env env_;
};

}  // namespace VAMP_ISA_NAMESPACE
}  // namespace qel::vamp_backend
