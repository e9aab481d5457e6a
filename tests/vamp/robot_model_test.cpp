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
#include "vamp/robots/panda.hh"
#include "vamp_test_util.h"

namespace vamp {
namespace {

// What every module must hold is checked per module by the units made from
// robot_model_unit.cpp.in; here the Panda's motion checks, attachments and
// self pairs, at the baseline lane count.
using robots::Panda;

const Panda::Configuration kPandaReady{0, -0.785f, 0, -2.356f, 0, 1.571f, 0.785f};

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
