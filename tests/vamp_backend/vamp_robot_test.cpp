// The robot modules behind the double-precision face, and the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <functional>
#include <random>

#include "vamp/robots/fetch.hh"
#include "vamp/robots/panda.hh"
#include "vamp/robots/panda_mbm.hh"
#include "vamp/robots/ridgeback_ur10e.hh"
#include "vamp/robots/ur5.hh"
#include "vamp_backend/vamp_robot_impl.h"
#include "vamp_backend/vamp_robot_registry.h"

namespace qel::vamp_backend {
namespace {

using State = VampRobotInterface::State;

std::unique_ptr<VampRobotInterface> make(const std::string& name) {
  return VampRobotRegistry::instance().create(name);
}

// A free Panda configuration (the zero one touches itself).
const State kReady{0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785};

void expectNear(const State& a, const State& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t j = 0; j < a.size(); ++j) EXPECT_NEAR(a[j], b[j], 1e-6) << j;
}

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// A box around the point the Panda's flange reaches at the zero configuration.
vamp::collision::Environment<float> boxAt(float x, float y, float z, float half) {
  vamp::collision::Environment<float> env;
  env.cuboids.emplace_back(x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1, half, half, half);
  return env;
}

// The widest of a module's spheres, group and link bounds.
template <typename Robot>
float widestSphere() {
  return *std::max_element(Robot::radii.begin(), Robot::radii.end());
}

TEST(VampRobotRegistry, BuiltinsAndTheirConstants) {
  auto& registry = VampRobotRegistry::instance();
  EXPECT_EQ(registry.registeredNames(),
            (std::vector<std::string>{"fetch", "panda", "ridgeback_ur10e", "ur5"}));
  EXPECT_EQ(registry.moduleKeys("panda"), (std::vector<std::string>{"panda", "panda_mbm"}));
  EXPECT_EQ(registry.moduleKeys("ur5"), (std::vector<std::string>{"ur5"}));
  struct Row {
    const char* registry;
    const char* module;
    std::size_t dim, spheres;
    float min_r, max_r, query;
  };
  using namespace vamp::robots;
  // panda_mbm is the second Panda module; its own key finds it, with its own radii.
  for (const Row& r :
       {Row{"panda", "panda", 7, Panda::n_spheres, Panda::min_radius, Panda::max_radius,
            widestSphere<Panda>()},
        Row{"panda_mbm", "panda", 7, PandaMbm::n_spheres, PandaMbm::min_radius,
            PandaMbm::max_radius, widestSphere<PandaMbm>()},
        Row{"ur5", "ur5", 6, UR5::n_spheres, UR5::min_radius, UR5::max_radius, widestSphere<UR5>()},
        Row{"fetch", "fetch", 8, Fetch::n_spheres, Fetch::min_radius, Fetch::max_radius,
            widestSphere<Fetch>()},
        Row{"ridgeback_ur10e", "ridgebackur10e", 9, RidgebackUR10e::n_spheres,
            RidgebackUR10e::min_radius, RidgebackUR10e::max_radius,
            widestSphere<RidgebackUR10e>()}}) {
    SCOPED_TRACE(r.registry);
    const auto robot = make(r.registry);
    EXPECT_EQ(robot->name(), r.module);
    EXPECT_EQ(robot->dimension(), r.dim);
    EXPECT_EQ(robot->numSpheres(), r.spheres);
    EXPECT_EQ(robot->minRadius(), r.min_r);
    EXPECT_EQ(robot->maxRadius(), r.max_r);
    // The query radius holds every sphere a check sends to the point cloud.
    EXPECT_EQ(robot->pointcloudQueryRadius(), r.query);
    EXPECT_GT(robot->pointcloudQueryRadius(), robot->maxRadius());
    EXPECT_EQ(robot->resolution(), 32u);
    EXPECT_EQ(robot->laneCount(), VampRobotRegistry::automaticIsa() == VampIsa::avx2 ? 8u : 4u);
    EXPECT_EQ(robot->sphereFk(State(r.dim, 0.0)).size(), r.spheres);
  }
}

TEST(VampRobotRegistry, TrailingDigitsFallBackToTheStem) {
  EXPECT_EQ(make("panda0")->name(), "panda");
  EXPECT_EQ(make("panda12")->name(), "panda");
  EXPECT_EQ(make("fetch2")->name(), "fetch");
  const std::string listed =
      "'. Registered robots: 'fetch', 'panda', 'ridgeback_ur10e', 'ur5'. To add a robot, generate "
      "a Robot_Module "
      "with VAMP's cricket tracing compiler and register it (see vamp_robot_registry).";
  for (const char* bad : {"ur51", "ur5_1", "Panda", "123", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(
        errorOf([&] { make(bad); }),
        "VAMP robot registry: no Robot_Module registered for robot '" + std::string(bad) + listed);
  }
}

TEST(VampRobotRegistry, InstancesDoNotShareAnEnvironment) {
  auto a = make("panda"), b = make("panda");
  const State zero = kReady;
  ASSERT_TRUE(a->isStateValid(zero));
  const auto ee = a->endEffectorFk(zero);
  a->setEnvironment(boxAt(ee[12], ee[13], ee[14], 0.05f));
  EXPECT_FALSE(a->isStateValid(zero));
  EXPECT_TRUE(b->isStateValid(zero));
}

TEST(VampRobot, IntakeTakesATrailingTimeAndRefusesOtherLengthsAndNonFiniteValues) {
  auto robot = make("panda");
  State timed = kReady;
  timed.push_back(12.0);
  EXPECT_TRUE(robot->isStateValid(timed));
  const std::string msg =
      "VAMP backend: state has length 9 but the robot expects 7 joint values (or 8 with a trailing "
      "time value).";
  EXPECT_EQ(errorOf([&] { robot->isStateValid(State(9, 0.0)); }), msg);
  EXPECT_EQ(errorOf([&] { robot->areStatesValid({State(7, 0.0), State(9, 0.0)}); }), msg);
  EXPECT_EQ(errorOf([&] { robot->isMotionValid(State(7, 0.0), State(9, 0.0)); }), msg);
  EXPECT_EQ(errorOf([&] { robot->areMotionsValid({{State(7, 0.0), State(9, 0.0)}}); }), msg);
  EXPECT_EQ(errorOf([&] { robot->planRrtConnect(State(6, 0.0), State(7, 0.0), {}); }),
            "VAMP backend: state has length 6 but the robot expects 7 joint values (or 8 with a "
            "trailing time value).");
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    State q(7, 0.0);
    q[3] = bad;
    const std::string e = errorOf([&] { robot->isStateValid(q); });
    EXPECT_EQ(e.rfind("VAMP backend: state value 3 is ", 0), 0u) << e;
    EXPECT_NE(errorOf([&] { robot->areMotionsValid({{State(7, 0.0), q}}); }), "");
  }
}

TEST(VampRobot, BisectionOrdersTryMidpointsFirst) {
  using Impl = VampRobotImpl<vamp::robots::Panda, 4>;
  using O = std::vector<std::size_t>;
  EXPECT_EQ(Impl::bisectionOrder(1), (O{1}));
  EXPECT_EQ(Impl::bisectionOrder(2), (O{2, 1}));
  EXPECT_EQ(Impl::bisectionOrder(3), (O{2, 1, 3}));
  EXPECT_EQ(Impl::bisectionOrder(4), (O{3, 2, 4, 1}));
  EXPECT_EQ(Impl::bisectionOrder(5), (O{3, 2, 5, 1, 4}));
  // Handed-out orders stay in place while the cache grows.
  const O* four = &Impl::bisectionOrder(4);
  Impl::bisectionOrder(1000);
  EXPECT_EQ(four, &Impl::bisectionOrder(4));
  EXPECT_EQ(*four, (O{3, 2, 4, 1}));
}

TEST(VampRobot, BatchesPackFourStatesAndFlagOnlyColliding) {
  auto robot = make("panda");
  const State zero = kReady;
  const auto ee = robot->endEffectorFk(zero);
  robot->setEnvironment(boxAt(ee[12], ee[13], ee[14], 0.05f));
  State away = zero;
  away[0] = 3.14159 / 2;  // the box stays behind
  ASSERT_TRUE(robot->isStateValid(away));
  const auto batch = robot->areStatesValid({away, away, zero, away, zero});
  EXPECT_EQ(batch.kernel_calls, (5 + robot->laneCount() - 1) / robot->laneCount());
  EXPECT_EQ(batch.valid, (std::vector<bool>{true, true, false, true, false}));
  const auto none = robot->areStatesValid({});
  EXPECT_TRUE(none.valid.empty());
  EXPECT_EQ(none.kernel_calls, 0u);

  const auto motions = robot->areMotionsValid({{away, away}, {away, zero}, {zero, away}});
  EXPECT_EQ(motions.valid, (std::vector<bool>{true, false, false}));
  // A motion that only starts in the box is refused: its first sample answers for the start.
  EXPECT_FALSE(robot->isMotionValid(zero, away));
  EXPECT_FALSE(robot->isMotionValid(away, zero));
  EXPECT_TRUE(robot->isMotionValid(away, away));
  EXPECT_EQ(robot->areMotionsValid({}).kernel_calls, 0u);
}

// The batch and one-at-a-time motion checks on random motions. Both are
// certified but place their samples apart, so they may differ on a motion
// that passes near something: what either calls free must pass a dense
// check (1 mrad steps), and they must agree on most motions.
TEST(VampRobot, MotionBatchAgreesWithSingleMotions) {
  auto robot = make("panda");
  vamp::collision::Environment<float> env = boxAt(0.45f, 0.0f, 0.4f, 0.12f);
  env.spheres.emplace_back(0.0f, 0.5f, 0.5f, 0.1f);
  robot->setEnvironment(env);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  std::vector<std::pair<State, State>> motions;
  for (int i = 0; i < 60; ++i) {
    State a(7), b(7);
    for (std::size_t j = 0; j < 7; ++j) {
      a[j] = u(gen);
      b[j] = a[j] + 0.3 * u(gen);
    }
    motions.emplace_back(a, b);
  }
  const auto batch = robot->areMotionsValid(motions);
  int valid = 0, agree = 0;
  for (std::size_t i = 0; i < motions.size(); ++i) {
    const bool single = robot->isMotionValid(motions[i].first, motions[i].second);
    if (batch.valid[i] || single) {
      for (int k = 0; k <= 200; ++k) {
        State q(7);
        for (std::size_t j = 0; j < 7; ++j)
          q[j] = motions[i].first[j] + (motions[i].second[j] - motions[i].first[j]) * k / 200.0;
        ASSERT_TRUE(robot->isStateValid(q))
            << "motion " << i << " sample " << k << (single ? " (single)" : " (batch)");
      }
    }
    valid += batch.valid[i];
    agree += batch.valid[i] == single;
  }
  EXPECT_GT(valid, 0);
  EXPECT_LT(valid, 60);
  EXPECT_GE(agree, 54) << "of 60";
}

// A 1 rad swing of the whole Panda about its first joint: 32 coarse samples.
// A cube that the fastest sphere passes a few millimetres from is touched by
// the coarse check, refined, and passed, on the spheres alone, by the single
// check and the batch; one in its path is refused by both.
TEST(VampRobot, CoarseMotionChecksRefineWhereTheyTouch) {
  using Panda = vamp::robots::Panda;
  using Cfg = Panda::Configuration;
  using Env = vamp::collision::Environment<float>;
  using EnvV = vamp::collision::Environment<vamp::FloatVector<4>>;
  // The arm reaching out, so that the hand travels far between samples.
  Cfg a{0.0f, 1.2f, 0.0f, -0.2f, 0.0f, 1.6f, 0.785f};
  Cfg b = a;
  b[0] += 1.0f;
  const State sa(a.begin(), a.end()), sb(b.begin(), b.end());
  auto at = [&](float t) {
    Cfg q;
    for (std::size_t j = 0; j < 7; ++j) q[j] = a[j] + (b[j] - a[j]) * t;
    return q;
  };
  constexpr int kCoarse = 32;
  auto freeAt = [&](const Env& env, int n, float from, float to) {
    const EnvV v(env);
    for (int k = 0; k <= n; ++k)
      if (!Panda::fkcc<4>(v, Panda::broadcast<4>(at(from + (to - from) * float(k) / float(n)))))
        return false;
    return true;
  };
  // The sphere that travels farthest between samples 15 and 16, and the
  // directions across its path there.
  const auto s0 = Panda::sphere_fk(at(15.0f / kCoarse)), s1 = Panda::sphere_fk(at(16.0f / kCoarse));
  const auto mid = Panda::sphere_fk(at(15.5f / kCoarse));
  std::size_t fast = 0;
  float travel = 0.0f;
  for (std::size_t i = 0; i < s0.size(); ++i) {
    const float d = std::hypot(s1[i].x - s0[i].x, s1[i].y - s0[i].y, s1[i].z - s0[i].z);
    if (d > travel) travel = d, fast = i;
  }
  const float r = s0[fast].r;
  const float nx = (s1[fast].x - s0[fast].x) / travel, ny = (s1[fast].y - s0[fast].y) / travel,
              nz = (s1[fast].z - s0[fast].z) / travel;
  const float un = std::hypot(nx, ny);
  const float ux = -ny / un, uy = nx / un, uz = 0.0f;
  const float wx = ny * uz - nz * uy, wy = nz * ux - nx * uz, wz = nx * uy - ny * ux;
  const float cx = mid[fast].x, cy = mid[fast].y, cz = mid[fast].z;
  auto robot = make("panda");

  // A 1 cm cube beside the path, `gap` from the sphere's surface at the
  // middle; free with 3.5 mm to spare along the whole motion (a dense check
  // against a grown cube), so the finest stretches pass.
  bool tried = false;
  for (const float gap : {0.005f, 0.007f, 0.01f}) {
    for (const float side : {1.0f, -1.0f}) {
      const float off = side * (r + gap + 0.005f);
      auto cube = [&](float half) {
        Env env;
        env.cuboids.emplace_back(cx + ux * off, cy + uy * off, cz + uz * off, nx, ny, nz, ux, uy,
                                 uz, wx, wy, wz, half, half, half);
        return env;
      };
      if (!freeAt(cube(0.0085f), 2000, 0.0f, 1.0f)) continue;
      std::size_t samples = 0;
      EXPECT_TRUE(Panda::validate_motion<4>(a, b, EnvV(cube(0.005f)), &samples));
      if (samples <= std::size_t(kCoarse)) continue;  // the coarse check did not touch it
      tried = true;
      robot->setEnvironment(cube(0.005f));
      EXPECT_TRUE(robot->isMotionValid(sa, sb)) << "gap " << gap;
      const auto batch = robot->areMotionsValid({{sa, sb}});
      EXPECT_TRUE(batch.valid[0]) << "gap " << gap;
      EXPECT_GT(batch.kernel_calls, std::size_t(kCoarse) / robot->laneCount())
          << "refined stretches";
    }
  }
  EXPECT_TRUE(tried) << "no cube near the path that the coarse check touches";
  Env in_path;
  in_path.cuboids.emplace_back(cx, cy, cz, nx, ny, nz, ux, uy, uz, wx, wy, wz, 0.002f, 0.002f,
                               0.002f);
  robot->setEnvironment(in_path);
  EXPECT_FALSE(robot->isMotionValid(sa, sb));
  EXPECT_FALSE(robot->areMotionsValid({{sa, sb}}).valid[0]);
}

// A free state a fraction of the motion tolerance from contact can still be
// left and reached: the cells at a motion's ends are halved on below it.
TEST(VampRobot, StatesCloseToContactCanBeLeftAndReached) {
  using Panda = vamp::robots::Panda;
  using Cfg = Panda::Configuration;
  using Env = vamp::collision::Environment<float>;
  using EnvV = vamp::collision::Environment<vamp::FloatVector<4>>;
  const Cfg a{0.0f, 1.2f, 0.0f, -0.2f, 0.0f, 1.6f, 0.785f};
  const float half = 0.01f;
  // Least clearance of the spheres to an axis-aligned 2 cm cube at c.
  auto clearance = [&](const std::vector<vamp::collision::Sphere<float>>& spheres, const float* c) {
    float least = std::numeric_limits<float>::infinity();
    for (const auto& s : spheres) {
      const float p[3] = {s.x, s.y, s.z};
      float d2 = 0.0f;
      for (int k = 0; k < 3; ++k) {
        const float out = std::max(0.0f, std::fabs(p[k] - c[k]) - half);
        d2 += out * out;
      }
      least = std::min(least, std::sqrt(d2) - s.r);
    }
    return least;
  };
  // One joint turned at a time: a cube behind the sphere that moves
  // farthest, moved in until the nearest sphere at a is 1 to 1.5 mm from it,
  // taken when the motion then draws away from it, clear of the tolerance.
  const auto s0 = Panda::sphere_fk(a);
  bool found = false;
  Cfg b = a;
  float c[3] = {};
  for (std::size_t joint = 0; joint < 7 && !found; ++joint) {
    for (const float turn : {0.3f, -0.3f}) {
      b = a;
      b[joint] += turn;
      const auto s1 = Panda::sphere_fk(b);
      std::size_t fast = 0;
      float travel = 0.0f;
      for (std::size_t i = 0; i < s0.size(); ++i) {
        const float d = std::hypot(s1[i].x - s0[i].x, s1[i].y - s0[i].y, s1[i].z - s0[i].z);
        if (d > travel) travel = d, fast = i;
      }
      if (travel < 0.05f) continue;
      const float n[3] = {(s1[fast].x - s0[fast].x) / travel, (s1[fast].y - s0[fast].y) / travel,
                          (s1[fast].z - s0[fast].z) / travel};
      const float from[3] = {s0[fast].x, s0[fast].y, s0[fast].z};
      for (int k = 0; k < 3; ++k) c[k] = from[k] - n[k] * 0.1f;
      for (int round = 0; round < 50; ++round) {
        const float gap = clearance(s0, c);
        if (gap >= 0.001f && gap <= 0.0015f) break;
        for (int k = 0; k < 3; ++k) c[k] += n[k] * (gap - 0.00125f);
      }
      const float gap = clearance(s0, c);
      if (gap < 0.001f || gap > 0.0015f) continue;
      bool away = true;
      for (int k = 1; k <= 1000 && away; ++k) {
        Cfg q;
        for (std::size_t j = 0; j < 7; ++j) q[j] = a[j] + (b[j] - a[j]) * float(k) / 1000.0f;
        const float least = clearance(Panda::sphere_fk(q), c);
        away = least >= gap && (k < 100 || least > 2 * Panda::motion_tolerance);
      }
      if (away) {
        found = true;
        break;
      }
    }
  }
  ASSERT_TRUE(found) << "no joint motion draws away from a cube this close";
  Env env;
  env.cuboids.emplace_back(c[0], c[1], c[2], 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f,
                           half, half, half);
  const EnvV v(env);
  EXPECT_TRUE(Panda::validate_motion<4>(a, b, v)) << "leaving";
  EXPECT_TRUE(Panda::validate_motion<4>(b, a, v)) << "reaching";
  auto robot = make("panda");
  robot->setEnvironment(env);
  const State sa(a.begin(), a.end()), sb(b.begin(), b.end());
  const auto batch = robot->areMotionsValid({{sa, sb}, {sb, sa}});
  EXPECT_TRUE(batch.valid[0]);
  EXPECT_TRUE(batch.valid[1]);
}

TEST(VampRobot, RrtConnectIsRepeatableAndReportsItsWork) {
  auto robot = make("panda");
  robot->setEnvironment(boxAt(0.5f, 0.0f, 0.5f, 0.1f));
  const State start{-1.0, 0.3, 0.0, -1.5, 0.0, 1.8, 0.8};
  const State goal{1.0, 0.3, 0.0, -1.5, 0.0, 1.8, 0.8};
  ASSERT_TRUE(robot->isStateValid(start));
  ASSERT_TRUE(robot->isStateValid(goal));
  VampRobotInterface::RrtConnectOptions opts;
  opts.simplify = false;
  const auto raw = robot->planRrtConnect(start, goal, opts);
  ASSERT_TRUE(raw.solved);
  EXPECT_EQ(raw.simplify_time, 0.0);
  EXPECT_EQ(raw.raw_waypoints, raw.path.size());
  expectNear(raw.path.front(), start);
  expectNear(raw.path.back(), goal);
  EXPECT_GT(raw.path_length, 0.0);
  for (std::size_t i = 0; i + 1 < raw.path.size(); ++i)
    EXPECT_TRUE(robot->isMotionValid(raw.path[i], raw.path[i + 1]));
  const auto again = robot->planRrtConnect(start, goal, opts);
  EXPECT_EQ(again.path, raw.path);
  opts.simplify = true;
  const auto simple = robot->planRrtConnect(start, goal, opts);
  ASSERT_TRUE(simple.solved);
  EXPECT_LE(simple.path_length, raw.path_length + 1e-6);
  for (std::size_t i = 0; i + 1 < simple.path.size(); ++i)
    EXPECT_TRUE(robot->isMotionValid(simple.path[i], simple.path[i + 1]));
  // No path: the start is walled in.
  auto walled = make("panda");
  walled->setEnvironment(boxAt(0.0f, 0.0f, 0.0f, 3.0f));
  opts.max_iterations = 50;
  const auto none = walled->planRrtConnect(start, goal, opts);
  EXPECT_FALSE(none.solved);
  EXPECT_TRUE(none.path.empty());
  EXPECT_EQ(none.raw_waypoints, 0u);
  EXPECT_EQ(none.path_length, 0.0);
}

}  // namespace
}  // namespace qel::vamp_backend
