#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vamp/planning/plan.hh"
#include "vamp/robots/fetch.hh"
#include "vamp/robots/panda.hh"
#include "vamp/robots/ridgeback_ur10e.hh"
#include "vamp/robots/ur5.hh"
#include "vamp_test_util.h"

namespace vamp {
namespace {

using robots::Fetch;
using robots::Panda;
using robots::RidgebackUR10e;
using robots::UR5;

const Panda::Configuration kPandaReady{0, -0.785f, 0, -2.356f, 0, 1.571f, 0.785f};

template <typename Robot>
struct RobotCase {
  std::string name;
  std::size_t dimension;
  typename Robot::Configuration free_state;  // self-collision free
};

template <typename Robot>
void expectModule(const RobotCase<Robot>& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(std::string(Robot::name), c.name);
  EXPECT_EQ(Robot::dimension, c.dimension);
  EXPECT_EQ(Robot::resolution, 32u);
  EXPECT_EQ(Robot::n_centres, Robot::n_spheres + Robot::n_groups + Robot::n_links);
  const auto radii = Robot::radii;
  EXPECT_EQ(Robot::min_radius, *std::min_element(radii.begin(), radii.begin() + Robot::n_spheres));
  EXPECT_EQ(Robot::max_radius, *std::max_element(radii.begin(), radii.begin() + Robot::n_spheres));
  // Groups tile the spheres link by link, in order.
  std::size_t next_sphere = 0, next_group = 0;
  for (std::size_t l = 0; l < Robot::n_links; ++l) {
    const auto& span = Robot::link_groups[l];
    EXPECT_EQ(span.first, next_group) << Robot::link_names[l];
    EXPECT_GT(span.count, 0u) << Robot::link_names[l];
    for (std::size_t g = span.first; g < std::size_t(span.first) + span.count; ++g) {
      EXPECT_EQ(Robot::groups[g].first, next_sphere);
      for (std::size_t i = 0; i < Robot::groups[g].count; ++i)
        EXPECT_EQ(Robot::sphere_link_index[next_sphere + i], l);
      next_sphere += Robot::groups[g].count;
    }
    next_group += span.count;
  }
  EXPECT_EQ(next_sphere, Robot::n_spheres);
  EXPECT_EQ(next_group, Robot::n_groups);
  const auto spheres = Robot::sphere_fk(c.free_state);
  ASSERT_EQ(spheres.size(), Robot::n_spheres);
  for (const auto& s : spheres) {
    EXPECT_TRUE(s.name.empty());
    EXPECT_NEAR(s.min_distance, std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) - s.r, 1e-5f);
  }
  const test::EnvV empty(test::Env{});
  EXPECT_TRUE(Robot::template fkcc<4>(empty, Robot::template broadcast<4>(c.free_state)));
}

TEST(RobotModelTest, ModulesCarryTheirConstants) {
  expectModule<Panda>({"panda", 7, kPandaReady});
  expectModule<UR5>({"ur5", 6, {0, -1.57f, 0, -1.57f, 0, 0}});
  expectModule<Fetch>({"fetch", 8, {0.2f, 1.32f, 1.4f, -0.2f, 1.72f, 0, 1.66f, 0}});
  expectModule<RidgebackUR10e>(
      {"ridgebackur10e", 9, {0, 0, 0, 0, -1.57f, 1.57f, -1.57f, -1.57f, 0}});
}

// A few boxes around the robot so that random states split between free and
// colliding, then every lane of a block must match its state checked alone,
// on 4 and on 8 lanes.
template <typename Robot>
void expectLanesMatchSingleChecks(unsigned seed) {
  SCOPED_TRACE(Robot::name);
  test::Env env;
  env.cuboids = {test::box(0.6f, 0, 0.3f, 0.3f, 1.0f, 0.05f),
                 test::box(0, 0.6f, 0.6f, 0.6f, 0.1f, 0.6f),
                 test::box(-0.5f, -0.5f, 0.2f, 0.2f, 0.2f, 0.4f)};
  env.spheres.emplace_back(0.3f, -0.4f, 0.8f, 0.1f);
  env.capsules.emplace_back(-0.6f, 0.3f, 0.0f, -0.6f, 0.3f, 1.2f, 0.05f);
  const test::EnvV env4(env);
  const collision::Environment<FloatVector<8>> env8(env);
  std::mt19937 gen(seed);
  int colliding = 0;
  for (int k = 0; k < 50; ++k) {
    typename Robot::Configuration qs[8];
    bool single[8];
    for (int i = 0; i < 8; ++i) {
      qs[i] = test::randomConfiguration<Robot>(gen);
      single[i] = Robot::template collision_mask<1>(collision::Environment<FloatVector<1>>(env),
                                                    Robot::template broadcast<1>(qs[i])) != 0;
      colliding += single[i];
    }
    const unsigned m8 = Robot::template collision_mask<8>(env8, Robot::template pack<8>(qs));
    const unsigned lo = Robot::template collision_mask<4>(env4, Robot::template pack<4>(qs));
    const unsigned hi = Robot::template collision_mask<4>(env4, Robot::template pack<4>(qs + 4));
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(((m8 >> i) & 1u) != 0, single[i]) << "8 lanes, lane " << i;
      EXPECT_EQ((((i < 4 ? lo : hi) >> (i % 4)) & 1u) != 0, single[i]) << "4 lanes, lane " << i;
    }
    const bool any = lo != 0;
    EXPECT_EQ(Robot::template fkcc<4>(env4, Robot::template pack<4>(qs)), !any);
    if (any) {
      const unsigned first =
          Robot::template collision_mask<4, true>(env4, Robot::template pack<4>(qs));
      EXPECT_NE(first & lo, 0u);
    }
  }
  EXPECT_GT(colliding, 20);
  EXPECT_LT(colliding, 380);
}

TEST(RobotModelTest, LaneMasksMatchSingleChecks) {
  expectLanesMatchSingleChecks<Panda>(1);
  expectLanesMatchSingleChecks<UR5>(2);
  expectLanesMatchSingleChecks<Fetch>(3);
  expectLanesMatchSingleChecks<RidgebackUR10e>(4);
}

// The walk written out per module gives the masks of the table path (every
// centre placed from the tables, loops over them): among obstacles and in
// free space, at the table radii and grown, with the module's own self pairs
// and with pairs the environment gives (in runs and without), a link left out.
template <typename Robot, std::size_t rake>
void expectWalkMatchesTables(unsigned seed) {
  SCOPED_TRACE(std::string(Robot::name) + " x" + std::to_string(rake));
  using EnvR = collision::Environment<FloatVector<rake>>;
  using Inflation = typename Robot::template Inflation<rake>;
  test::Env cluttered;
  cluttered.cuboids = {test::box(0.5f, 0, 0.3f, 0.3f, 1.0f, 0.05f),
                       test::box(0, 0.5f, 0.6f, 0.6f, 0.1f, 0.6f)};
  cluttered.spheres.emplace_back(0.3f, -0.4f, 0.8f, 0.1f);
  cluttered.capsules.emplace_back(-0.5f, 0.3f, 0.0f, -0.5f, 0.3f, 1.2f, 0.05f);
  // The module's own pairs given by the environment, grouped by link pair.
  using Pairs = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  auto link = [](std::size_t g) { return Robot::sphere_link_index[Robot::groups[g].first]; };
  Pairs pairs;
  for (const auto& p : Robot::self_group_pairs) pairs.emplace_back(p.a, p.b);
  std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& x, const auto& y) {
    return std::make_pair(link(x.first), link(x.second)) <
           std::make_pair(link(y.first), link(y.second));
  });
  auto runs = std::make_shared<std::vector<test::Env::SelfLinkRun>>();
  for (std::uint32_t k = 0; k < pairs.size(); ++k) {
    const auto la = link(pairs[k].first), lb = link(pairs[k].second);
    if (runs->empty() || runs->back().link_a != la || runs->back().link_b != lb)
      runs->push_back({la, lb, k, k});
    runs->back().end = k + 1;
  }
  test::Env given = cluttered;
  given.self_group_pairs = std::make_shared<const Pairs>(pairs);
  given.self_link_runs = runs;
  given.links_left_out = 1;
  test::Env without_runs = cluttered;
  without_runs.self_group_pairs = given.self_group_pairs;
  test::Env in_runs = without_runs;
  in_runs.self_link_runs = runs;
  test::Env no_self = cluttered;
  no_self.self_group_pairs = std::make_shared<const Pairs>();
  // More obstacles near one bound than a list of near ones holds.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-0.8f, 0.8f);
  test::Env crowded;
  for (int k = 0; k < 300; ++k) {
    crowded.cuboids.push_back(test::box(u(gen), u(gen), 0.5f + u(gen), 0.03f, 0.03f, 0.03f));
    crowded.spheres.emplace_back(u(gen), u(gen), 0.5f + u(gen), 0.015f);
  }
  const EnvR envs[] = {EnvR(cluttered), EnvR(test::Env{}), EnvR(given), EnvR(without_runs),
                       EnvR(crowded)};
  const EnvR plain_pairs(without_runs), paired_runs(in_runs), obstacles_only(no_self);
  unsigned self_hits = 0;

  std::uniform_real_distribution<float> step(0.0f, 0.05f);
  unsigned lanes = 0, colliding = 0;
  for (int k = 0; k < 60; ++k) {
    typename Robot::Configuration qs[rake], steps[rake];
    for (std::size_t i = 0; i < rake; ++i) {
      qs[i] = test::randomConfiguration<Robot>(gen);
      for (auto& s : steps[i]) s = step(gen);
    }
    const auto q = Robot::template pack<rake>(qs);
    Inflation grown;
    Robot::template inflation<rake>(Robot::template pack<rake>(steps), 0.0f, grown);
    const Inflation* const inflations[] = {nullptr, &grown};
    for (const auto& env : envs)
      for (const Inflation* inf : inflations) {
        const unsigned walk = Robot::template collision_mask<rake>(env, q, inf);
        ASSERT_EQ(walk, (Robot::template collision_mask_reference<rake>(env, q, inf)));
        const unsigned first = Robot::template collision_mask<rake, true>(env, q, inf);
        EXPECT_EQ(first != 0, walk != 0);
        EXPECT_EQ(first & ~walk, 0u);
        lanes += rake;
        colliding += __builtin_popcount(walk);
      }
    // A self run skips the group pairs whose groups do not both come near the other link; that
    // loses no touching pair: the module's own pairs written out and the same pairs in runs
    // give the masks of the plain loop over every pair.
    for (const Inflation* inf : inflations) {
      const unsigned plain = Robot::template collision_mask<rake>(plain_pairs, q, inf);
      EXPECT_EQ((Robot::template collision_mask<rake>(envs[0], q, inf)), plain);
      EXPECT_EQ((Robot::template collision_mask<rake>(paired_runs, q, inf)), plain);
      EXPECT_EQ((Robot::template collision_mask_reference<rake>(paired_runs, q, inf)), plain);
      self_hits += __builtin_popcount(
          plain & ~Robot::template collision_mask<rake>(obstacles_only, q, inf));
    }
  }
  EXPECT_GT(colliding, lanes / 10);
  EXPECT_LT(colliding, lanes - lanes / 10);
  EXPECT_GT(self_hits, 0u) << "no lane collided with the robot itself alone";
}

TEST(RobotModelTest, WrittenOutWalkMatchesTheTablePath) {
  expectWalkMatchesTables<Panda, 4>(31);
  expectWalkMatchesTables<Panda, 8>(32);
  expectWalkMatchesTables<UR5, 4>(33);
  expectWalkMatchesTables<Fetch, 4>(34);
  expectWalkMatchesTables<RidgebackUR10e, 4>(35);
}

// The certification rests on the reach table: along a straight joint-space
// motion no sphere centre may travel farther than sum_j reach_j |dq_j|.
template <typename Robot>
void expectReachBoundsHold(unsigned seed) {
  SCOPED_TRACE(Robot::name);
  std::mt19937 gen(seed);
  float tightest = 0.0f;
  for (int k = 0; k < 40; ++k) {
    const auto a = test::randomConfiguration<Robot>(gen);
    auto b = test::randomConfiguration<Robot>(gen);
    for (std::size_t j = 0; j < Robot::dimension; ++j) b[j] = a[j] + 0.2f * (b[j] - a[j]);
    auto prev = Robot::sphere_fk(a);
    std::vector<float> travelled(Robot::n_spheres, 0.0f);
    const int steps = 200;
    for (int s = 1; s <= steps; ++s) {
      typename Robot::Configuration q;
      for (std::size_t j = 0; j < Robot::dimension; ++j)
        q[j] = a[j] + (b[j] - a[j]) * float(s) / steps;
      const auto cur = Robot::sphere_fk(q);
      for (std::size_t i = 0; i < Robot::n_spheres; ++i)
        travelled[i] += std::sqrt((cur[i].x - prev[i].x) * (cur[i].x - prev[i].x) +
                                  (cur[i].y - prev[i].y) * (cur[i].y - prev[i].y) +
                                  (cur[i].z - prev[i].z) * (cur[i].z - prev[i].z));
      prev = cur;
    }
    for (std::size_t i = 0; i < Robot::n_spheres; ++i) {
      float bound = 0.0f;
      for (std::size_t j = 0; j < Robot::dimension; ++j)
        bound += Robot::reach[i][j] * std::fabs(b[j] - a[j]);
      EXPECT_LE(travelled[i], bound * 1.0001f + 1e-5f) << "sphere " << i;
      if (bound > 0) tightest = std::max(tightest, travelled[i] / bound);
    }
  }
  // A bound that is never approached would make certification needlessly slow.
  EXPECT_GT(tightest, 0.3f);
}

TEST(RobotModelTest, ReachBoundsCoverEverySphereMotion) {
  expectReachBoundsHold<Panda>(11);
  expectReachBoundsHold<UR5>(12);
  expectReachBoundsHold<Fetch>(13);
  expectReachBoundsHold<RidgebackUR10e>(14);
}

// A 5 mm plate across the path of a finger sphere, halfway between two of
// the coarse samples: those samples all pass, the certified check does not.
TEST(RobotModelTest, CertifiedMotionCatchesAThinWallBetweenSamples) {
  const Panda::Configuration a = kPandaReady;
  Panda::Configuration b = a;
  // Leaning the arm forward moves the finger across the hand's own spheres'
  // line, so none of them trails it through the plate. With 2 samples per
  // unit: samples at 1/3, 2/3, 1.
  b[1] += 1.4f;
  auto at = [&](float t) { return planning::interpolate(a, b, t); };
  // A plate across the path of one finger sphere, halfway between two
  // samples; the other spheres of the hand must miss it at the samples.
  auto plate = [&](std::size_t finger) {
    const auto p0 = Panda::sphere_fk(at(1.0f / 3))[finger];
    const auto p1 = Panda::sphere_fk(at(2.0f / 3))[finger];
    const auto mid = Panda::sphere_fk(at(0.5f))[finger];
    Eigen::Vector3f n(p1.x - p0.x, p1.y - p0.y, p1.z - p0.z);
    test::Env env;
    if (n.norm() < 2 * (p0.r + 0.0025f) + 0.01f)
      return env;  // samples too close for the plate to fit between
    n.normalize();
    Eigen::Vector3f u = n.cross(Eigen::Vector3f::UnitZ()).normalized();
    Eigen::Vector3f w = n.cross(u);
    env.cuboids.emplace_back(mid.x, mid.y, mid.z, n.x(), n.y(), n.z(), u.x(), u.y(), u.z(), w.x(),
                             w.y(), w.z(), 0.0025f, 0.005f, 0.005f);
    return env;
  };
  auto samplesMiss = [&](const test::EnvV& v) {
    for (const float t : {1.0f / 3, 2.0f / 3, 1.0f})
      if (!Panda::fkcc<4>(v, Panda::broadcast<4>(at(t)))) return false;
    return true;
  };
  test::Env env;
  for (std::size_t i = 0; i < Panda::n_spheres && env.cuboids.empty(); ++i) {
    if (std::string(Panda::sphere_links[i]) != "panda_leftfinger") continue;
    env = plate(i);
    if (!env.cuboids.empty() && !samplesMiss(test::EnvV(env))) env.cuboids.clear();
  }
  ASSERT_FALSE(env.cuboids.empty())
      << "no finger sphere whose path a plate can cross between samples";
  const test::EnvV v(env);
  const test::EnvV empty(test::Env{});

  bool hit_between = false;
  for (int s = 0; s <= 100; ++s)
    hit_between |= !Panda::fkcc<4>(v, Panda::broadcast<4>(at((1.0f + s / 100.0f) / 3)));
  ASSERT_TRUE(hit_between) << "the plate must really be in the way";

  EXPECT_FALSE((Panda::validate_motion<4, 2>(a, b, v)));
  EXPECT_TRUE((Panda::validate_motion<4, 2>(a, b, empty)));

  // The inflation alone, at the plain samples, already sees the plate.
  Panda::ConfigurationBlock<4> step;
  for (std::size_t j = 0; j < Panda::dimension; ++j)
    step[j] = FloatVector<4>::fill(std::fabs(b[j] - a[j]) / 3);
  Panda::Inflation<4> inflate;
  Panda::inflation<4>(step, 0.0f, inflate);
  const Panda::Configuration samples[4] = {at(1.0f / 3), at(2.0f / 3), at(1.0f), at(1.0f)};
  EXPECT_NE(Panda::collision_mask<4>(v, Panda::pack<4>(samples), &inflate) & 0b0011u, 0u);
}

TEST(RobotModelTest, CertifiedSampleCountGrowsWithTheSweep) {
  Panda::Configuration small{}, large{};
  small[6] = 0.01f;  // the last joint barely moves the hand
  large[0] = 1.0f;   // the first swings the whole arm
  EXPECT_EQ(Panda::certified_samples(small, 4), 4u);
  const std::size_t n = Panda::certified_samples(large, 32);
  EXPECT_GT(n, 32u);
  EXPECT_LE(Panda::joint_reach[0] / float(n) / 2, Panda::motion_tolerance);
  EXPECT_EQ(Panda::certified_samples(Panda::Configuration{}, 0), 1u);
}

TEST(RobotModelTest, MotionChecksTheWholeSegment) {
  Panda::Configuration b = kPandaReady;
  b[0] += 0.8f;
  const auto hand = test::eigen(Panda::eefk(b));
  test::Env env;
  // A box under the hand at b only.
  env.cuboids.push_back(test::box(hand(0, 3), hand(1, 3), hand(2, 3) - 0.05f, 0.1f, 0.1f, 0.05f));
  const test::EnvV v(env);
  ASSERT_FALSE(Panda::fkcc<4>(v, Panda::broadcast<4>(b)));
  ASSERT_TRUE(Panda::fkcc<4>(v, Panda::broadcast<4>(kPandaReady)));
  EXPECT_FALSE(Panda::validate_motion<4>(kPandaReady, b, v));
  // From inside the box outwards: the samples leaving it collide.
  EXPECT_FALSE(Panda::validate_motion<4>(b, kPandaReady, v));
  Panda::Configuration away = b;
  away[0] += 1.5f;
  EXPECT_TRUE(Panda::validate_motion<4>(kPandaReady, kPandaReady, test::EnvV(test::Env{})));
  EXPECT_FALSE(Panda::validate_motion<4>(away, b, v));
}

// The whole-motion form hands over stretches only where the grown spheres
// touch: none exactly when validate_motion accepts, and wherever a dense
// sample outside them is looked at, its spheres are free.
TEST(RobotModelTest, UndecidedStretchesCoverEveryTouch) {
  Panda::Configuration b = kPandaReady;
  b[0] += 0.8f;
  const auto hand = test::eigen(Panda::eefk(b));
  test::Env env;
  env.cuboids.push_back(test::box(hand(0, 3), hand(1, 3), hand(2, 3) - 0.05f, 0.1f, 0.1f, 0.05f));
  const test::EnvV v(env);

  const auto into = Panda::undecided_motion<4>(kPandaReady, b, v);
  ASSERT_FALSE(into.undecided.empty());
  EXPECT_FLOAT_EQ(into.undecided.back().t1, 1.0f);
  EXPECT_LT(into.undecided.front().t0, 1.0f);
  EXPECT_GT(into.undecided.front().t0, 0.1f) << "the box is under the hand at b only";
  ASSERT_FALSE(into.colliding_samples.empty());
  EXPECT_FLOAT_EQ(*std::max_element(into.colliding_samples.begin(), into.colliding_samples.end()),
                  1.0f);
  EXPECT_TRUE(Panda::undecided_motion<4>(kPandaReady, kPandaReady, test::EnvV(test::Env{}))
                  .undecided.empty());

  std::mt19937 gen(21);
  std::uniform_real_distribution<float> change(-0.4f, 0.4f);
  int refused = 0, accepted = 0;
  for (int k = 0; k < 60; ++k) {
    Panda::Configuration a = b, c = b;
    for (std::size_t j = 0; j < Panda::dimension; ++j) {
      a[j] += change(gen);
      c[j] += change(gen);
    }
    SCOPED_TRACE("motion " + std::to_string(k));
    const auto verdict = Panda::undecided_motion<4>(a, c, v);
    const bool valid = Panda::validate_motion<4>(a, c, v);
    EXPECT_EQ(valid, verdict.undecided.empty());
    (valid ? accepted : refused) += 1;
    float last = -1.0f;
    for (const auto& s : verdict.undecided) {
      EXPECT_GT(s.t0, last);
      EXPECT_LT(s.t0, s.t1);
      EXPECT_GE(s.t0, 0.0f);
      EXPECT_LE(s.t1, 1.0f);
      last = s.t1;
    }
    for (int i = 1; i <= 400; ++i) {
      const float t = float(i) / 400;
      const bool inside = std::any_of(verdict.undecided.begin(), verdict.undecided.end(),
                                      [t](const auto& s) { return s.t0 <= t && t <= s.t1; });
      if (inside) continue;
      Panda::Configuration q;
      for (std::size_t j = 0; j < Panda::dimension; ++j) q[j] = a[j] + t * (c[j] - a[j]);
      EXPECT_TRUE(Panda::fkcc<4>(v, Panda::broadcast<4>(q))) << "t = " << t;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
}

TEST(RobotModelTest, AttachmentIsPosedAtTheEndEffectorAndChecked) {
  const Eigen::Matrix4f ee = test::eigen(Panda::eefk(kPandaReady));
  // The hand points down at the ready state; a ball 0.15 m out along its z.
  Eigen::Matrix4f tf = Eigen::Matrix4f::Identity();
  tf(2, 3) = 0.15f;
  const Eigen::Vector3f ball = (ee * tf).topRightCorner<3, 1>();
  ASSERT_LT(ball.z(), ee(2, 3) - 0.1f);

  test::Env env;
  env.cuboids.push_back(test::box(ball.x(), ball.y(), ball.z() - 0.08f, 0.1f, 0.1f, 0.1f));
  collision::Attachment<float> att(test::frame(tf));
  att.spheres.emplace_back(0, 0, 0, 0.05f);
  env.attachment = att;
  const test::EnvV v(env);
  const auto block = Panda::broadcast<4>(kPandaReady);
  EXPECT_TRUE(Panda::fkcc<4>(v, block));
  EXPECT_FALSE(Panda::fkcc_attach<4>(v, block));
  EXPECT_EQ(Panda::collision_mask_attached<4>(v, block), 0xFu);
  ASSERT_EQ(v.attachment->posed_spheres.size(), 1u);
  EXPECT_NEAR(v.attachment->posed_spheres[0].z[0], ball.z(), 1e-5f);

  // Without obstacles: a body placed where the forearm is collides with the
  // robot; one inside the hand, which moves with it, does not.
  const auto spheres = Panda::sphere_fk(kPandaReady);
  std::size_t forearm = 0;
  while (std::string(Panda::sphere_links[forearm]) != "panda_link4") ++forearm;
  const Eigen::Vector4f in_ee =
      ee.inverse() * Eigen::Vector4f(spheres[forearm].x, spheres[forearm].y, spheres[forearm].z, 1);
  collision::Attachment<float> on_arm;
  on_arm.spheres.emplace_back(in_ee.x(), in_ee.y(), in_ee.z(), 0.03f);
  collision::Attachment<float> in_hand;
  in_hand.spheres.emplace_back(0, 0, 0.05f, 0.06f);
  test::Env bare;
  bare.attachment = on_arm;
  EXPECT_FALSE(Panda::fkcc_attach<4>(test::EnvV(bare), block));
  bare.attachment = in_hand;
  EXPECT_TRUE(Panda::fkcc_attach<4>(test::EnvV(bare), block));
  // The motion check uses the attachment when there is one.
  Panda::Configuration b = kPandaReady;
  b[0] += 0.3f;
  EXPECT_FALSE(Panda::validate_motion<4>(b, kPandaReady, v));
}

// The environment's own group pairs replace the module's: none, and a
// self-colliding state passes; every pair of different links, and it does not.
TEST(RobotModelTest, EnvironmentSelfPairsReplaceTheModulesOwn) {
  std::mt19937 gen(9);
  Panda::Configuration q{};
  int tries = 0;
  do {
    q = test::randomConfiguration<Panda>(gen);
  } while (Panda::fkcc<4>(test::EnvV(test::Env{}), Panda::broadcast<4>(q)) && ++tries < 10000);
  ASSERT_LT(tries, 10000) << "no self-colliding state found";
  using Pairs = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  test::Env env;
  env.self_group_pairs = std::make_shared<const Pairs>();
  EXPECT_TRUE(Panda::fkcc<4>(test::EnvV(env), Panda::broadcast<4>(q)));
  Pairs all;
  for (const auto& p : Panda::candidate_group_pairs) all.emplace_back(p.a, p.b);
  env.self_group_pairs = std::make_shared<const Pairs>(std::move(all));
  EXPECT_FALSE(Panda::fkcc<4>(test::EnvV(env), Panda::broadcast<4>(q)));
  // Neighbouring links touch at every state: among all pairs the free ready
  // state collides too.
  EXPECT_FALSE(Panda::fkcc<4>(test::EnvV(env), Panda::broadcast<4>(kPandaReady)));
  EXPECT_TRUE(Panda::fkcc<4>(test::EnvV(test::Env{}), Panda::broadcast<4>(kPandaReady)));
}

// Self pairs grow by their links' travel relative to each other, not from
// the base: a motion the check passes is free of self-contact at every
// point, which a dense check at the table radii confirms. The motions start
// near a self-contact and graze it, so a growth too small shows.
template <typename Robot>
void expectGrazingMotionsCertified(unsigned seed) {
  SCOPED_TRACE(Robot::name);
  using C = typename Robot::Configuration;
  const test::EnvV empty(test::Env{});
  auto free = [&](const C& q) {
    return Robot::template fkcc<4>(empty, Robot::template broadcast<4>(q));
  };
  auto lerp = [](const C& a, const C& b, float t) {
    C m;
    for (std::size_t j = 0; j < Robot::dimension; ++j) m[j] = a[j] + (b[j] - a[j]) * t;
    return m;
  };
  std::mt19937 gen(seed);
  std::normal_distribution<float> n(0.0f, 1.0f);
  int passed = 0, refused = 0;
  for (int tries = 0; tries < 20000 && passed + refused < 150; ++tries) {
    const C a = test::randomConfiguration<Robot>(gen), c = test::randomConfiguration<Robot>(gen);
    if (!free(a) || free(c)) continue;
    float lo = 0.0f, hi = 1.0f;
    for (int k = 0; k < 20; ++k) {
      const float mid = (lo + hi) / 2;
      (free(lerp(a, c, mid)) ? lo : hi) = mid;
    }
    // A few millimetres to centimetres back from the contact.
    const C edge = lerp(a, c, lo - std::uniform_real_distribution<float>(0.001f, 0.05f)(gen));
    if (!free(edge)) continue;
    for (int k = 0; k < 4; ++k) {
      C b = edge;
      float norm = 0.0f;
      C dir;
      for (auto& v : dir) {
        v = n(gen);
        norm += v * v;
      }
      for (std::size_t j = 0; j < Robot::dimension; ++j) b[j] += 0.15f * dir[j] / std::sqrt(norm);
      if (!free(b)) continue;
      if (!Robot::template validate_motion<4>(edge, b, empty)) {
        ++refused;
        continue;
      }
      ++passed;
      for (int s = 0; s < 400; s += 4) {
        const C lanes[4] = {lerp(edge, b, (s + 1) / 400.0f), lerp(edge, b, (s + 2) / 400.0f),
                            lerp(edge, b, (s + 3) / 400.0f), lerp(edge, b, (s + 4) / 400.0f)};
        if (Robot::template collision_mask<4>(empty, Robot::template pack<4>(lanes))) {
          ADD_FAILURE() << "a motion passed through self-contact near " << s / 400.0f;
          break;
        }
      }
    }
  }
  std::printf("  %s: %d grazing motions passed, %d refused\n", Robot::name, passed, refused);
  EXPECT_GT(passed, 20);
  EXPECT_GT(refused, 0);
}

TEST(RobotModelTest, GrazingSelfMotionsAreCertified) {
  expectGrazingMotionsCertified<Panda>(21);
  expectGrazingMotionsCertified<UR5>(22);
  expectGrazingMotionsCertified<Fetch>(23);
}

TEST(RobotModelTest, EndEffectorLanesMatchTheSingleTransform) {
  std::mt19937 gen(5);
  Panda::Configuration qs[4];
  for (auto& q : qs) q = test::randomConfiguration<Panda>(gen);
  std::array<FloatVector<4>, 12> lanes;
  Panda::eefk<4>(Panda::pack<4>(qs), lanes);
  for (int i = 0; i < 4; ++i) {
    const Eigen::Matrix4f m = test::eigen(Panda::eefk(qs[i]));
    EXPECT_NEAR((m.topLeftCorner<3, 3>().transpose() * m.topLeftCorner<3, 3>() -
                 Eigen::Matrix3f::Identity())
                    .norm(),
                0.0f, 1e-5f);
    for (int col = 0; col < 3; ++col)
      for (int row = 0; row < 3; ++row) EXPECT_NEAR(lanes[3 * col + row][i], m(row, col), 1e-6f);
    for (int row = 0; row < 3; ++row) EXPECT_NEAR(lanes[9 + row][i], m(row, 3), 1e-6f);
    EXPECT_EQ(m.row(3), Eigen::RowVector4f(0, 0, 0, 1));
  }
}

}  // namespace
}  // namespace vamp
