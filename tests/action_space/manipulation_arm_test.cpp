// The arm on its own, without a search space over it: joint part, forward
// and inverse kinematics on the three-joint test arm, and the end-effector
// function that stands in for the world's kinematics.

#include "action_space/manipulation_arm.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aspace_fixtures.h"

namespace qel_aspace_test {
namespace {

using qel::ManipulationArm;

// Tip of the test arm (see aspace_fixtures.h).
std::vector<double> tipOf(const State& q) {
  const double reach = 0.3 + q[2];
  return {0.4 * std::cos(q[0]) + reach * std::cos(q[0] + q[1]),
          0.4 * std::sin(q[0]) + reach * std::sin(q[0] + q[1]), 0.5};
}

TEST(ManipulationArm, ForwardAndInverseKinematicsAgreeOnTheTestArm) {
  ArmScene scene;
  ManipulationArm arm(scene.world, "arm", scene.type, nullptr);
  ASSERT_EQ(arm.moveGroupDof(), 3);
  // A timed state: the time value is not a joint.
  const State timed{0.3, -0.4, 0.05, 7.0};
  EXPECT_EQ(arm.jointPart(timed), (State{0.3, -0.4, 0.05}));

  std::vector<double> pose;
  arm.forwardKinematics(arm.jointPart(timed), pose, true);
  ASSERT_EQ(pose.size(), 6u);
  const std::vector<double> tip = tipOf(timed);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(pose[k], tip[k], 1e-9) << k;
  EXPECT_EQ(arm.workCounters().fk_calls_, 1u);

  // Solved from a nearby seed, the pose leads back to the same tip.
  State q;
  ASSERT_TRUE(arm.inverseKinematics(pose, {0.2, -0.3, 0.02}, q));
  ASSERT_EQ(q.size(), 3u);
  std::vector<double> again;
  arm.forwardKinematics(q, again, true);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(again[k], pose[k], 1e-4) << k;

  EXPECT_THROW(arm.inverseKinematics({0.1, 0.2}, {0, 0, 0}, q), std::invalid_argument);
}

TEST(ManipulationArm, TheEndEffectorFunctionAnswersUnlessTheWorldIsAskedFor) {
  ArmScene scene;
  ManipulationArm arm(scene.world, "arm", scene.type, nullptr);
  std::vector<State> asked;
  arm.setEndEffectorPoseFn([&asked](const State& q, std::vector<double>& pose_out) {
    asked.push_back(q);
    pose_out.assign(6, 9.0);
  });
  std::vector<double> pose;
  // Handed the joint part only.
  arm.forwardKinematics({0.1, 0.2, 0.0, 3.0}, pose, false);
  EXPECT_EQ(pose, std::vector<double>(6, 9.0));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (State{0.1, 0.2, 0.0}));
  // The world's kinematics: the real tip, and the function is not asked.
  arm.forwardKinematics({0.1, 0.2, 0.0}, pose, true);
  EXPECT_NEAR(pose[0], tipOf({0.1, 0.2, 0.0})[0], 1e-9);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(arm.workCounters().fk_calls_, 2u);
}

}  // namespace
}  // namespace qel_aspace_test
