/*
 * Plans for the Panda arm end to end: a low-discrepancy sequence feeds a two-tree search, the path
 * found goes on to the simplifier, and the outcome is checked segment by segment with the robot's
 * own motion check. The PillarScene fixture supplies a start, a goal and a scene to its tests,
 * while the RrtConnectTest cases build their own. A sample generator keeps its position between
 * calls, so passing the same one to solve and then to simplify continues one sequence, and the
 * order of those calls affects the result.
 */
#include <gtest/gtest.h>

#include <utility>

#include "vamp/planning/rrtc.hh"
#include "vamp/planning/simplify.hh"
#include "vamp/rng/halton.hh"
#include "vamp/robots/panda.hh"
#include "vamp_test_util.h"

namespace vamp {
namespace {

using robots::Panda;
using Config = Panda::Configuration;

// The sequence starts at index 1, not 0, so the zero vector is never the first sample. Index 3 is
// 11 in base 2, mirrored to 0.11 = 3/4, and 10 in base 3, mirrored to 0.01 = 1/9.
TEST(HaltonTest, RadicalInversesScaledToTheBounds) {
  rng::Halton<Panda> h;
  const float expect0[3] = {0.5f, 0.25f, 0.75f};            // base 2
  const float expect1[3] = {1 / 3.0f, 2 / 3.0f, 1 / 9.0f};  // base 3
  for (int i = 0; i < 3; ++i) {
    const auto u = h.next_unit();
    EXPECT_FLOAT_EQ(u[0], expect0[i]);
    EXPECT_FLOAT_EQ(u[1], expect1[i]);
  }
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(Panda::within_bounds(h.next()));
}

TEST(HaltonTest, SkipEqualsDiscardedDraws) {
  rng::Halton<Panda> a, b;
  for (int i = 0; i < 17; ++i) a.next();
  b.skip(17);
  EXPECT_EQ(a.next(), b.next());
  // The comparison above drew once more from a, which has now used 18 samples; a generator
  // constructed with 18 must therefore continue at the same place.
  rng::Halton<Panda> c(18);
  EXPECT_EQ(a.next(), c.next());
}

// A pillar in front of the robot under a ceiling: the arm must swing its hand
// through the gap between them to get from one side to the other.
class PillarScene : public ::testing::Test {
 protected:
  PillarScene() : env_(makeEnv()) {}

  // Static because it runs while env_ is being initialised. The pillar's top is at 0.35 + 0.7 / 2
  // = 0.7 and the ceiling's underside at 0.95 - 0.1 / 2 = 0.9, which leaves a gap 0.2 high.
  static test::Env makeEnv() {
    test::Env env;
    env.cuboids = {test::box(0.55f, 0, 0.35f, 0.3f, 0.3f, 0.7f),
                   test::box(0.4f, 0, 0.95f, 1.2f, 1.2f, 0.1f), test::box(0, 0, -0.1f, 2, 2, 0.1f)};
    return env;
  }

  void expectValidPath(const planning::Path<Panda>& path) const {
    // Stops this helper before front() and back() touch an empty path, which is what a failed
    // search returns. The calling test still goes on after the failure.
    ASSERT_GE(path.size(), 2u);
    EXPECT_EQ(path.front(), start_);
    EXPECT_EQ(path.back(), goal_);
    for (std::size_t i = 1; i < path.size(); ++i)
      EXPECT_TRUE(Panda::validate_motion<4>(path[i - 1], path[i], env_)) << "segment " << i;
  }

  // The two states differ in the first joint alone, so the straight motion between them sweeps the
  // arm round its base and into the pillar.
  const Config start_{-0.8f, 0.5f, 0, -1.6f, 0, 2.1f, 0.785f};
  const Config goal_{0.8f, 0.5f, 0, -1.6f, 0, 2.1f, 0.785f};
  const test::EnvV env_;
};

TEST_F(PillarScene, RrtConnectFindsTheGap) {
  ASSERT_TRUE(Panda::fkcc<4>(env_, Panda::broadcast<4>(start_)));
  ASSERT_TRUE(Panda::fkcc<4>(env_, Panda::broadcast<4>(goal_)));
  // If the straight motion were free, the planner could answer without growing a tree, and the
  // iteration and size checks below would fail.
  ASSERT_FALSE(Panda::validate_motion<4>(start_, goal_, env_));
  rng::Halton<Panda> rng;
  const auto result =
      planning::RRTC<Panda>::solve(start_, goal_, env_, planning::RRTCSettings{}, rng);
  expectValidPath(result.path);
  EXPECT_GT(result.iterations, 0u);
  EXPECT_GT(result.size[0] + result.size[1], 2u);
  EXPECT_GT(result.nanoseconds, 0u);
}

// A refused motion may name a state that collides outright; the check then
// ends without its end pieces, so that state must really collide. A thin
// plate above the arm also refuses motions by cells that touch it, naming
// no state.
TEST_F(PillarScene, ARefusalNamesAStateThatCollides) {
  test::Env plates;
  plates.cuboids.push_back(test::box(0.4f, 0, 0.85f, 1.2f, 1.2f, 0.001f));
  const test::EnvV env(plates);
  ASSERT_TRUE(Panda::fkcc<4>(env, Panda::broadcast<4>(start_)));
  rng::Halton<Panda> samples;
  int named = 0, refused = 0;
  for (int i = 0; i < 300; ++i) {
    // Going 0.3 of the way to the sample keeps the motions short, so that the plate refuses some
    // and lets others pass.
    const Config target = planning::interpolate(start_, samples.next(), 0.3f);
    for (const auto& [refine_a, refine_b] : {std::pair{false, false}, std::pair{true, false},
                                             std::pair{false, true}, std::pair{true, true}}) {
      // Fractions along the motion lie in 0 to 1, so -1 marks that no state was named.
      float at = -1.0f;
      const bool valid = planning::validate_motion_at_ends<Panda, 4, Panda::resolution>(
          start_, target, env, refine_a, refine_b, &at);
      float whole_at = -1.0f;
      const bool whole = Panda::validate_motion<4>(start_, target, env, nullptr, &whole_at);
      // Halting the end cells later may turn a refusal into a pass but never the reverse: what the
      // whole check accepts must be accepted under all four settings.
      EXPECT_TRUE(valid || !whole) << "motion " << i;
      // What the whole motion names is what its check names.
      if (whole_at >= 0.0f) {
        EXPECT_EQ(at, whole_at) << "motion " << i;
      }
      if (valid) {
        EXPECT_EQ(at, -1.0f);
        continue;
      }
      ++refused;
      if (at < 0.0f) continue;
      ++named;
      ASSERT_LE(at, 1.0f);
      const Config q = planning::interpolate(start_, target, at);
      EXPECT_FALSE(Panda::fkcc<4>(env, Panda::broadcast<4>(q)))
          << "motion " << i << " at " << at;
    }
  }
  // Both kinds of refusal have to occur, named and unnamed, or the checks in the loop would prove
  // little.
  EXPECT_GT(named, refused / 2);
  EXPECT_LT(named, refused);
}

TEST_F(PillarScene, EqualInputsGiveEqualResults) {
  for (const std::size_t skip : {0u, 100u}) {
    // Two generators are needed: a shared one would have moved on after the first solve.
    // Simplifying with them afterwards also depends on both searches having drawn equally many
    // samples.
    rng::Halton<Panda> r1(skip), r2(skip);
    const auto a = planning::RRTC<Panda>::solve(start_, goal_, env_, planning::RRTCSettings{}, r1);
    const auto b = planning::RRTC<Panda>::solve(start_, goal_, env_, planning::RRTCSettings{}, r2);
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.iterations, b.iterations);
    const auto sa = planning::simplify<Panda>(a.path, env_, planning::SimplifySettings{}, r1);
    const auto sb = planning::simplify<Panda>(b.path, env_, planning::SimplifySettings{}, r2);
    EXPECT_EQ(sa.path, sb.path);
  }
}

TEST_F(PillarScene, SimplificationKeepsThePathValidAndNoLonger) {
  const std::vector<std::vector<planning::SimplifyRoutine>> routine_sets = {
      {planning::SHORTCUT, planning::BSPLINE},
      {planning::REDUCE},
      {planning::PERTURB},
      {planning::BSPLINE}};
  for (const auto& ops : routine_sets) {
    rng::Halton<Panda> rng;
    const auto raw =
        planning::RRTC<Panda>::solve(start_, goal_, env_, planning::RRTCSettings{}, rng);
    planning::SimplifySettings settings;
    settings.operations = ops;
    const auto simplified = planning::simplify<Panda>(raw.path, env_, settings, rng);
    SCOPED_TRACE(ops.front());
    expectValidPath(simplified.path);
    // A spline pass alone is not held to the length bound. The 1e-4 allows for rounding in the
    // summed lengths.
    if (ops.front() != planning::BSPLINE) {
      EXPECT_LE(planning::path_length(simplified.path), planning::path_length(raw.path) + 1e-4f);
    }
    EXPECT_GE(simplified.iterations, 1u);
  }
}

TEST_F(PillarScene, SimplifyInterpolatesFirstWhenAsked) {
  planning::SimplifySettings settings;
  // With no routines to run, the result shows the interpolation alone: one segment cut into 8
  // pieces has 9 states.
  settings.operations = {};
  settings.interpolate = 8;
  rng::Halton<Panda> rng;
  Config near = start_;
  near[0] += 1.0f;
  const auto dense = planning::simplify<Panda>({start_, near}, env_, settings, rng);
  EXPECT_EQ(dense.path.size(), 9u);
  EXPECT_EQ(dense.path.back(), near);
}

TEST(RrtConnectTest, UnreachableGoalEndsAtTheCaps) {
  // The goal's hand sits inside a box: nothing leaves the goal.
  const Config start{0, -0.785f, 0, -2.356f, 0, 1.571f, 0.785f};
  const Config goal{0.0f, 0.3f, 0, -1.8f, 0, 2.1f, 0.785f};
  const Eigen::Matrix4f hand = test::eigen(Panda::eefk(goal));
  test::Env env;
  env.cuboids = {test::box(hand(0, 3), hand(1, 3), hand(2, 3), 0.3f, 0.3f, 0.3f)};
  const test::EnvV v(env);
  ASSERT_FALSE(Panda::fkcc<4>(v, Panda::broadcast<4>(goal)));
  ASSERT_TRUE(Panda::fkcc<4>(v, Panda::broadcast<4>(start)));
  planning::RRTCSettings settings;
  settings.max_iterations = 300;
  rng::Halton<Panda> rng;
  const auto capped = planning::RRTC<Panda>::solve(start, goal, v, settings, rng);
  EXPECT_TRUE(capped.path.empty());
  // The exact count shows that the iteration cap ended the search, not the sample or time limit.
  EXPECT_EQ(capped.iterations, 300u);

  settings.max_iterations = 100000;
  settings.max_samples = 20;
  const auto sampled = planning::RRTC<Panda>::solve(start, goal, v, settings, rng);
  EXPECT_TRUE(sampled.path.empty());
  // The size may pass the cap of 20 by one.
  EXPECT_LE(sampled.size[0] + sampled.size[1], 21u);

  settings.max_samples = 100000;
  settings.time_limit = 1e-6;
  const auto timed = planning::RRTC<Panda>::solve(start, goal, v, settings, rng);
  EXPECT_TRUE(timed.path.empty());
  // Both other caps stand at 100000, so stopping this early must come from the time limit.
  EXPECT_LT(timed.iterations, 1000u);
}

// A block in front of the robot whose top lies `gap` below the hand at q:
// its height found by bisection on the spheres.
test::Env blockBelow(const Config& q, float gap) {
  auto at = [](float top) {
    test::Env env;
    env.cuboids = {test::box(0.6f, 0, top - 0.5f, 0.6f, 1.0f, 1.0f)};
    return env;
  };
  // The search keeps low at a height where q is free and high at one where it collides, provided
  // the starting values are so. Forty halvings of 1.3 go below float precision, so low ends as the
  // highest free top found.
  float low = -0.3f, high = 1.0f;
  for (int i = 0; i < 40; ++i) {
    const float mid = (low + high) / 2;
    (Panda::fkcc<4>(test::EnvV(at(mid)), Panda::broadcast<4>(q)) ? low : high) = mid;
  }
  return at(low - gap);
}

// A start 0.5 mm above a block, closer than the motion tolerance: the cells
// at a motion's ends are halved on below it, so the way up is found by one
// check as by pieces that halve towards the start. Both still refuse what
// runs into the block.
TEST(RrtConnectTest, LeavesAStartCloserToAnObstacleThanAStep) {
  const Config start{0.0f, 0.6f, 0, -1.9f, 0, 2.5f, 0.785f};
  const Config goal{1.2f, -0.3f, 0, -2.0f, 0, 1.8f, 0.785f};
  const test::EnvV env(blockBelow(start, 0.0005f));
  ASSERT_TRUE(Panda::fkcc<4>(env, Panda::broadcast<4>(start)));
  rng::Halton<Panda> samples;
  int plain = 0, pieces = 0;
  for (int i = 0; i < 200; ++i) {
    const Config target = planning::interpolate(start, samples.next(), 0.1f);
    plain += Panda::validate_motion<4>(start, target, env);
    pieces += planning::validate_motion_at_ends<Panda, 4, Panda::resolution>(start, target, env,
                                                                             true, false);
  }
  EXPECT_GT(plain, 0);
  // Halving towards the start can only accept more of these motions, never fewer.
  EXPECT_GE(pieces, plain);
  Config down = start;
  down[1] += 0.1f;  // leaning forward takes the hand into the block
  EXPECT_FALSE(Panda::validate_motion<4>(start, down, env));
  EXPECT_FALSE((planning::validate_motion_at_ends<Panda, 4, Panda::resolution>(start, down, env,
                                                                               true, true)));

  rng::Halton<Panda> rng;
  planning::RRTCSettings settings;
  settings.max_iterations = 20000;
  const auto result = planning::RRTC<Panda>::solve(start, goal, env, settings, rng);
  ASSERT_GE(result.path.size(), 2u);
  EXPECT_EQ(result.path.front(), start);
  EXPECT_EQ(result.path.back(), goal);
  for (std::size_t i = 1; i < result.path.size(); ++i) {
    // Extra halving is asked for at the path's two outer ends only, where a state may lie this
    // close to the block; a path of one segment gets it at both.
    EXPECT_TRUE((planning::validate_motion_at_ends<Panda, 4, Panda::resolution>(
        result.path[i - 1], result.path[i], env, i == 1, i + 1 == result.path.size())))
        << "segment " << i;
  }
  const auto simplified =
      planning::simplify<Panda>(result.path, env, planning::SimplifySettings{}, rng);
  ASSERT_GE(simplified.path.size(), 2u);
  EXPECT_EQ(simplified.path.front(), start);
  EXPECT_LE(planning::path_length(simplified.path), planning::path_length(result.path) + 1e-4f);
}

TEST(RrtConnectTest, DirectMotionNeedsNoTree) {
  const Config start{0, -0.785f, 0, -2.356f, 0, 1.571f, 0.785f};
  Config goal = start;
  goal[0] = 0.5f;
  rng::Halton<Panda> rng;
  const test::EnvV empty(test::Env{});
  const auto result =
      planning::RRTC<Panda>::solve(start, goal, empty, planning::RRTCSettings{}, rng);
  ASSERT_EQ(result.path.size(), 2u);
  EXPECT_EQ(result.iterations, 0u);
  // One joint moves by 0.5, so the path's length is that difference. A path of a single state has
  // no segment, and its length is infinity, not 0.
  EXPECT_FLOAT_EQ(planning::path_length(result.path), 0.5f);
  EXPECT_EQ(planning::path_length(planning::Path<Panda>{start}),
            std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace vamp
