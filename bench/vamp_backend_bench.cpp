// The VAMP backend's configuration checks (on its SSE units) against the
// robot module's own 4-lane check called directly, in the same process, on the same
// environment (the one the backend synced from the planning world):
//   single: one configuration per call (broadcast to the 4 lanes);
//   batch:  4 configurations per kernel call.
// The ratio is backend / direct; the backend adds its environment refresh
// test, the double-to-float intake and its counters. Its coal second opinion
// on sphere refusals is off for the ratio and timed on its own. Last, one
// direct check among 20 boxes, free states and all states, against its aim.
//
//   vamp_backend_bench [--states N] [--rounds R]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "bench_support.h"
#include "kinematics/pose.h"
#include "vamp/robots/panda.hh"
#include "vamp_backend/vamp_backend.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace {

using Robot = vamp::robots::Panda;
using Clock = std::chrono::steady_clock;
using State = std::vector<double>;

double nsPer(Clock::time_point t0, std::size_t n) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

template <typename F>
double best(int rounds, F f) {
  double b = 1e300;
  for (int r = 0; r < rounds; ++r) b = std::min(b, f());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  // The direct kernel below is this unit's 4-lane SSE one: the backend runs
  // its SSE units too, so that the ratio compares like with like
  // (vamp_planning_bench measures the AVX2 units).
  setenv("QEL_VAMP_ISA", "sse", 0);
  std::size_t n_states = 4096;
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--states")) n_states = std::strtoul(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
  }
  n_states = std::max<std::size_t>(4, n_states / 4 * 4);

  auto world = std::make_shared<qel::PlanningWorldTpl<double>>();
  auto art = qel::bench::makePanda();
  world->addArticulation(art, true);
  auto at = [](double x, double y, double z) {
    return qel::Pose<double>(Eigen::Vector3d(x, y, z), Eigen::Quaterniond::Identity());
  };
  // A shelf-like scene: a table, a back wall and two boards.
  world->addBox("table", Eigen::Vector3d(1.0, 1.4, 0.04), at(0.5, 0.0, -0.15));
  world->addBox("wall", Eigen::Vector3d(0.04, 1.4, 1.2), at(0.9, 0.0, 0.45));
  world->addBox("board0", Eigen::Vector3d(0.4, 1.2, 0.02), at(0.7, 0.0, 0.3));
  world->addBox("board1", Eigen::Vector3d(0.4, 1.2, 0.02), at(0.7, 0.0, 0.7));
  auto backend = qel::vamp_backend::VampBackend::create(world, "panda", "panda");

  // The direct check runs on the very environment the backend built.
  auto sync_env = backend->environmentSync().build(
      Robot::min_radius, Robot::max_radius, backend->robotInterface().pointcloudQueryRadius());
  backend->setCheckedSelfPairs(sync_env);
  const Robot::Environment<4> env(sync_env);

  std::mt19937 gen(7);
  std::vector<State> states(n_states);
  std::vector<Robot::Configuration> configs(n_states);
  for (std::size_t i = 0; i < n_states; ++i) {
    states[i].resize(Robot::dimension);
    for (std::size_t j = 0; j < Robot::dimension; ++j) {
      std::uniform_real_distribution<double> u(Robot::lower_bounds[j], Robot::upper_bounds[j]);
      states[i][j] = u(gen);
      configs[i][j] = static_cast<float>(states[i][j]);
    }
  }

  backend->confirm_collisions_with_coal = false;
  std::size_t sink = 0;
  const double direct_single = best(rounds, [&] {
    const auto t0 = Clock::now();
    for (const auto& c : configs)
      sink += Robot::collision_mask<4, true>(env, Robot::broadcast<4>(c)) == 0;
    return nsPer(t0, n_states);
  });
  const double backend_single = best(rounds, [&] {
    const auto t0 = Clock::now();
    for (const auto& q : states) sink += backend->isStateValid(q);
    return nsPer(t0, n_states);
  });
  const double direct_batch = best(rounds, [&] {
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < n_states; i += 4)
      sink += Robot::collision_mask<4, false>(env, Robot::pack<4>(&configs[i])) == 0;
    return nsPer(t0, n_states);
  });
  const double backend_batch = best(rounds, [&] {
    const auto t0 = Clock::now();
    sink += backend->areStatesValid(states).size();
    return nsPer(t0, n_states);
  });
  std::size_t free_states = 0;
  for (const auto& q : states) free_states += backend->isStateValid(q);
  backend->confirm_collisions_with_coal = true;
  std::size_t coal_free = 0;
  const double confirmed = best(1, [&] {
    const auto t0 = Clock::now();
    for (const auto& q : states) coal_free += backend->isStateValid(q);
    return nsPer(t0, n_states);
  });

  std::printf(
      "VAMP backend vs the Panda module's direct 4-lane check, %zu random states (%.0f %% free), "
      "best of %d\n",
      n_states, 100.0 * double(free_states) / double(n_states), rounds);
  std::printf("%-8s %14s %14s %8s\n", "", "direct ns/st", "backend ns/st", "ratio");
  std::printf("%-8s %14.1f %14.1f %8.2f\n", "single", direct_single, backend_single,
              backend_single / direct_single);
  std::printf("%-8s %14.1f %14.1f %8.2f\n", "batch", direct_batch, backend_batch,
              backend_batch / direct_batch);
  std::printf("with coal asked about the %.0f %% the spheres refuse: %.1f ns/state, %.0f %% free\n",
              100.0 * double(n_states - free_states) / double(n_states), confirmed,
              100.0 * double(coal_free) / double(n_states));

  // 20 boxes spread around the arm, as in a cluttered workcell.
  auto cluttered = std::make_shared<qel::PlanningWorldTpl<double>>();
  cluttered->addArticulation(qel::bench::makePanda(), true);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < 20; ++k) {
    const double angle = M_PI * u(gen), radius = 0.55 + 0.25 * u(gen);
    cluttered->addBox("box" + std::to_string(k),
                      Eigen::Vector3d(0.08 + 0.04 * u(gen), 0.08 + 0.04 * u(gen), 0.1),
                      at(radius * std::cos(angle), radius * std::sin(angle), 0.4 + 0.4 * u(gen)));
  }
  auto clutter_backend = qel::vamp_backend::VampBackend::create(cluttered, "panda", "panda");
  auto clutter_sync = clutter_backend->environmentSync().build(
      Robot::min_radius, Robot::max_radius,
      clutter_backend->robotInterface().pointcloudQueryRadius());
  clutter_backend->setCheckedSelfPairs(clutter_sync);
  const Robot::Environment<4> clutter_env(clutter_sync);
  std::vector<Robot::Configuration> free_configs;
  for (const auto& c : configs)
    if (Robot::collision_mask<4, true>(clutter_env, Robot::broadcast<4>(c)) == 0)
      free_configs.push_back(c);
  auto timeChecks = [&](const std::vector<Robot::Configuration>& cs) {
    return best(rounds, [&] {
      const auto t0 = Clock::now();
      for (const auto& c : cs)
        sink += Robot::collision_mask<4, true>(clutter_env, Robot::broadcast<4>(c)) == 0;
      return nsPer(t0, std::max<std::size_t>(cs.size(), 1));
    });
  };
  const double clutter_all = timeChecks(configs), clutter_free = timeChecks(free_configs);
  std::printf(
      "Panda cover (%zu spheres, %zu groups, tolerance %.0f mm) among 20 boxes: %.1f ns per check "
      "over all "
      "states, %.1f ns over the %zu free ones; aim under 1000 ns: %s\n",
      Robot::n_spheres, Robot::n_groups, 1000.0 * Robot::tolerance, clutter_all, clutter_free,
      free_configs.size(), std::max(clutter_all, clutter_free) < 1000.0 ? "met" : "not met");
  std::printf("(sink %zu)\n", sink);
  return 0;
}
