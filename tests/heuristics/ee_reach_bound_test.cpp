#include "heuristics/ee_reach_bound.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "heuristic_fixtures.h"
#include "kinematics/pin_model.h"
#include "pinocchio/multibody.hpp"
#include "support/robots.h"

namespace {

using namespace qel_heuristics_test;
using qel::computeEEReachBound;

// Random joint values within the move group's limits put the end effector
// inside the bound; returns the largest distance from the bound's axis seen.
double sampleInside(qel::Articulation& arm, const qel::EEReachBound& bound, int samples) {
  const auto& model = arm.getPinocchioModel()->model();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double widest = 0.0;
  for (int s = 0; s < samples; ++s) {
    Eigen::VectorXd q(static_cast<Eigen::Index>(arm.getQposDim()));
    for (Eigen::Index j = 0; j < q.size(); ++j) {
      const double lo = std::max(model.lowerPositionLimit[j], -3.2);
      const double hi = std::min(model.upperPositionLimit[j], 3.2);
      q[j] = lo + u(rng) * (hi - lo);
    }
    arm.setQpos(q);
    const Eigen::Vector3d ee = arm.getCurrEEPose().translation();
    EXPECT_TRUE(bound.contains(ee)) << "sample " << s << " at " << ee.transpose();
    widest = std::max(widest, bound.distanceToAxis(ee));
  }
  return widest;
}

TEST(EEReachBoundTest, RevoluteChainIsASphereOfItsLinkLengths) {
  auto arm = makeArm();
  auto bound = computeEEReachBound(*arm);
  ASSERT_TRUE(bound.bounded());
  EXPECT_TRUE(bound.a.isApprox(Eigen::Vector3d(0, 0, 0.5)));
  EXPECT_TRUE(bound.b.isApprox(bound.a));
  EXPECT_NEAR(bound.radius, 0.6, 1e-12);
  // The stretched arm touches the bound.
  EXPECT_NEAR(sampleInside(*arm, bound, 500), 0.6, 0.01);

  // The bound follows the base.
  arm->setBasePose(qel::Pose<double>(Eigen::Vector3d(1, 2, 0), Eigen::Quaterniond::Identity()));
  bound = computeEEReachBound(*arm);
  EXPECT_TRUE(bound.a.isApprox(Eigen::Vector3d(1, 2, 0.5)));
  sampleInside(*arm, bound, 100);
}

TEST(EEReachBoundTest, TorsoLiftSweepsTheArmAlongASegment) {
  auto arm = std::make_shared<qel::Articulation>(dataPath("heur_torso_arm.urdf"),
                                                 dataPath("heur_torso_arm.srdf"), "torso_arm");
  arm->setMoveGroup("ee");
  const auto bound = computeEEReachBound(*arm);
  ASSERT_TRUE(bound.bounded());
  EXPECT_TRUE(bound.a.isApprox(Eigen::Vector3d(0.1, 0, 0.5)));
  EXPECT_TRUE(bound.b.isApprox(Eigen::Vector3d(0.1, 0, 0.9)));
  EXPECT_NEAR(bound.radius, 0.5, 1e-12);
  EXPECT_NEAR(sampleInside(*arm, bound, 2000), 0.5, 0.02);
  // Above the highest shoulder by more than the arm: out of reach.
  EXPECT_FALSE(bound.contains(Eigen::Vector3d(0.1, 0, 1.45)));
  EXPECT_TRUE(bound.contains(Eigen::Vector3d(0.1, 0, 1.35)));
}

TEST(EEReachBoundTest, PandaStaysWithinItsBound) {
  auto panda = qel::test::makePanda();
  const auto bound = computeEEReachBound(*panda);
  ASSERT_TRUE(bound.bounded());
  // About a metre of links from the shoulder to the hand.
  EXPECT_GT(bound.radius, 0.9);
  EXPECT_LT(bound.radius, 1.2);
  sampleInside(*panda, bound, 2000);
}

}  // namespace
