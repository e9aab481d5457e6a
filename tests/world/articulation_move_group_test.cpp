/*
 * Splits a robot's joints into a move group, which is the union of the joint chains leading to the
 * chosen end effectors, and gripper joints, and checks how values set for either part land in the
 * full joint vector. Two fixtures supply the robots: one with a branching torso, one with an arm
 * and two fingers. The move group is chosen before the gripper joints, because those must lie
 * outside it, and before setQpos, whose expected length follows it. Results are read back through
 * getCurrQpos, the collision object poses and getCurrEEPose. After most refused calls the earlier
 * state is compared, so a half-applied change would show.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_support.h"
#include "collision/coal_model.h"
#include "world/articulation.h"

namespace qel {
namespace {

using test::kArmSrdf;
using test::kArmUrdf;
using test::kBranchUrdf;
using test::kGravity;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Returns the exception's text so that a test can compare the whole message. A call that does not
// throw yields "no exception", which then fails the comparison instead of passing unnoticed.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

// Googletest builds a new fixture for each TEST_F, so a move group set in one test never reaches
// the next. The robot carries the prefix "br", while the tests pass and expect names without it.
class BranchTest : public testing::Test {
 protected:
  BranchTest() : art(kBranchUrdf, "", "br", kGravity) {}
  Articulation art;
};

TEST_F(BranchTest, MoveGroupIsTheUnionOfChains) {
  // The indices below refer to this order: torso 0, chest 1, left arm 2 and 3, right arm 4. It is
  // an ASSERT because the rest means nothing if the order differs.
  ASSERT_EQ(art.getUserJointNames(),
            (std::vector<std::string>{"torso_joint", "chest_joint", "left_joint1", "left_joint2",
                                      "right_joint1"}));
  art.setMoveGroup(std::vector<std::string>{"left_tip", "right_tip"});
  // The left chain is 0, 1, 2, 3 and the right chain 0, 1, 4. The shared joints 0 and 1 count
  // once, so 4 + 3 entries become 5 indices, in ascending order.
  EXPECT_EQ(art.getMoveGroupJointIndices(), (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(art.getMoveGroupEndEffectors(), (std::vector<std::string>{"left_tip", "right_tip"}));
  EXPECT_EQ(art.getQposDim(), 5u);

  art.setMoveGroup("right_tip");
  EXPECT_EQ(art.getMoveGroupJointIndices(), (std::vector<size_t>{0, 1, 4}));
  EXPECT_EQ(art.getMoveGroupJointNames(),
            (std::vector<std::string>{"torso_joint", "chest_joint", "right_joint1"}));
  EXPECT_EQ(art.getMoveGroupJointTypes(),
            (std::vector<std::string>{"JointModelRZ", "JointModelPZ", "JointModelRY"}));
  // The mask is true for a joint that turns and false for one that slides: RZ, PZ, RY gives true,
  // false, true. Limits, types and names follow the same order as the indices.
  EXPECT_EQ(art.getMoveGroupAngleMask(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(art.getMoveGroupVelocityLimits(), (std::vector<double>{1.5, 0.5, 1}));

  // An empty list is a valid choice and gives a group of dimension 0. A vector of length 0 is then
  // accepted, length 1 is refused, and with no end effector there is no pose to ask for.
  art.setMoveGroup(std::vector<std::string>{});
  EXPECT_TRUE(art.getMoveGroupJointIndices().empty());
  EXPECT_EQ(art.getQposDim(), 0u);
  art.setQpos(Eigen::VectorXd(0));
  EXPECT_THROW(art.setQpos(Eigen::VectorXd::Zero(1)), std::runtime_error);
  EXPECT_THROW(art.getCurrEEPose(), std::runtime_error);
}

TEST_F(BranchTest, ContinuousJointCountsOneDegreeOfFreedom) {
  art.setMoveGroup("left_tip");
  EXPECT_EQ(art.getMoveGroupJointNames().back(), "left_joint2");
  // Pinocchio stores an unbounded revolute joint as a cosine and a sine, two numbers for one
  // angle. The articulation's vectors hold one value for it, so the chain has dimension 4 and the
  // full vector 5, not 5 and 6.
  EXPECT_EQ(art.getMoveGroupJointTypes().back(), "JointModelRUBX");
  EXPECT_EQ(art.getQposDim(), 4u);
  EXPECT_EQ(art.getCurrQpos().size(), 5);
}

TEST_F(BranchTest, MoveGroupQposIsScatteredIntoTheFullVector) {
  art.setMoveGroup("right_tip");  // joints 0, 1 and 4
  Eigen::VectorXd full(5);
  full << 0.1, 0.05, 0.3, 0.4, 0.5;
  // With true as the second argument the vector must cover all 5 joints. Without it the length
  // must be that of the move group, here 3.
  art.setQpos(full, true);
  Eigen::VectorXd q(3);
  q << -0.2, 0.15, 1.0;
  // The three values go to joints 0, 1 and 4. Joints 2 and 3 lie outside the group and keep 0.3
  // and 0.4 from the full vector set before.
  art.setQpos(q);
  Eigen::VectorXd expected(5);
  expected << -0.2, 0.15, 0.3, 0.4, 1.0;
  EXPECT_TRUE(art.getCurrQpos().isApprox(expected));

  // Wrong sizes change nothing and name both dimensions.
  EXPECT_EQ(messageOf([&] { art.setQpos(Eigen::VectorXd::Zero(4)); }),
            "Length of provided qpos 4 =/= dimension of move_group qpos: 3");
  // The flag also decides which dimension the message reports: the full 5 here, the move group's 3
  // above.
  EXPECT_EQ(messageOf([&] { art.setQpos(Eigen::VectorXd::Zero(6), true); }),
            "Length of provided qpos 6 =/= dimension of full qpos: 5");
  EXPECT_TRUE(art.getCurrQpos().isApprox(expected));

  // Changing the move group keeps the values of the joints that leave it.
  art.setMoveGroup("left_tip");
  EXPECT_TRUE(art.getCurrQpos().isApprox(expected));
}

TEST_F(BranchTest, UnknownEndEffectorIsRefused) {
  art.setMoveGroup("right_tip");
  const auto before = art.getMoveGroupJointIndices();
  // The valid name stands first on purpose. If names were applied one by one, the left chain would
  // already be in the group when 'no_link' is refused, and the comparison with the earlier indices
  // would fail.
  EXPECT_EQ(messageOf([&] {
              art.setMoveGroup(std::vector<std::string>{"left_tip", "no_link"});
            }),
            "setMoveGroup: end effector 'no_link' is not a link of articulation 'br'.");
  // A prefixed name is not a user name.
  EXPECT_THROW(art.setMoveGroup("br_left_tip"), std::runtime_error);
  EXPECT_EQ(art.getMoveGroupJointIndices(), before);
  EXPECT_EQ(art.getMoveGroupEndEffectors(), (std::vector<std::string>{"right_tip"}));
  EXPECT_EQ(art.getQposDim(), 3u);
}

// Seven arm joints and two finger joints under the prefix "arm". Users pass plain names such as
// "hand", while the models hold "arm_hand".
class ArmTest : public testing::Test {
 protected:
  ArmTest() : art(kArmUrdf, kArmSrdf, "arm", kGravity) {}
  Articulation art;
};

TEST_F(ArmTest, DefaultMoveGroupCoversEveryJoint) {
  // Until setMoveGroup is called, each link counts as an end effector. The union of their chains
  // then takes in all nine joints and leaves none for a gripper.
  EXPECT_EQ(art.getMoveGroupEndEffectors(), art.getUserLinkNames());
  EXPECT_EQ(art.getQposDim(), 9u);
  EXPECT_TRUE(art.getGripperJointIndices().empty());
}

TEST_F(ArmTest, EmptyGripperListTakesTheRemainingJointsQuietly) {
  art.setMoveGroup("hand");
  EXPECT_EQ(art.getQposDim(), 7u);
  CaptureStdout();
  // An empty list means "whatever the move group leaves over", not "no gripper". Of nine joints
  // the hand chain takes 0 to 6, so 7 and 8 remain. Nothing is left uncovered and two joints are
  // too few for the double-check warning, hence the silence.
  art.setGripperJoints({});
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(art.getGripperJointNames(),
            (std::vector<std::string>{"finger_joint1", "finger_joint2"}));
  EXPECT_EQ(art.getGripperJointIndices(), (std::vector<size_t>{7, 8}));
}

TEST_F(ArmTest, GripperWarnings) {
  art.setMoveGroup("hand");
  CaptureStdout();
  art.setGripperJoints({"finger_joint2"});
  // The whole output is compared, escape codes for yellow and reset included, so this also shows
  // that a single gripper joint does not draw the second warning.
  EXPECT_EQ(GetCapturedStdout(),
            "\33[33mWarning: articulation 'arm' has 1 non-move-group joint(s) not covered by "
            "move_group or gripper_joint_names: [finger_joint1]. These will stay frozen at their "
            "current value.\33[0m\n");
  EXPECT_EQ(art.getGripperJointIndices(), (std::vector<size_t>{8}));

  // Five of nine joints in the move group: four gripper joints draw the
  // double-check warning, also from an empty list.
  art.setMoveGroup("link5");
  CaptureStdout();
  art.setGripperJoints({});
  EXPECT_EQ(GetCapturedStdout(),
            "\33[33mWarning: articulation 'arm' has 4 gripper joint(s): [joint6, joint7, "
            "finger_joint1, finger_joint2]. Double-check these are all intended to be gripper "
            "joints (most grippers are 2-finger parallel-jaw).\33[0m\n");

  // Given order is kept, duplicates included; both warnings can appear.
  CaptureStdout();
  // The double-check warning counts list entries, not distinct joints. Two fingers named three
  // times give 3, which is enough to draw it, whereas two entries are not.
  art.setGripperJoints({"finger_joint2", "finger_joint1", "finger_joint2"});
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("has 2 non-move-group joint(s) not covered by move_group or "
                     "gripper_joint_names: [joint6, joint7]."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("has 3 gripper joint(s): [finger_joint2, finger_joint1, finger_joint2]."),
            std::string::npos)
      << out;
  // One index per entry, in the given order, so a gripper vector for this list would need three
  // values.
  EXPECT_EQ(art.getGripperJointIndices(), (std::vector<size_t>{8, 7, 8}));
}

TEST_F(ArmTest, BadGripperNamesAreRefusedWithoutChange) {
  art.setMoveGroup("hand");
  art.setGripperJoints({"finger_joint1"});
  // As with end effectors, a valid name precedes the bad one, so the final check of the names
  // proves that the list is accepted whole or not at all.
  EXPECT_EQ(messageOf([&] {
              art.setGripperJoints({"finger_joint2", "nope"});
            }),
            "Gripper joint 'nope' is not an actuated joint of articulation 'arm'.");
  // 'joint3' does exist, but the chain to the hand already owns it. A joint may not be driven from
  // both sides, and the message differs from that for an unknown name.
  EXPECT_EQ(messageOf([&] {
              art.setGripperJoints({"finger_joint2", "joint3"});
            }),
            "Gripper joint 'joint3' is already a move-group joint of 'arm'.");
  // Prefixed names are not user names.
  EXPECT_THROW(art.setGripperJoints({"arm_finger_joint2"}), std::runtime_error);
  EXPECT_EQ(art.getGripperJointNames(), (std::vector<std::string>{"finger_joint1"}));
}

TEST_F(ArmTest, GripperQposMovesOnlyGripperJoints) {
  art.setMoveGroup("hand");
  art.setGripperJoints({});
  Eigen::VectorXd q = Eigen::VectorXd::Constant(7, 0.2);
  art.setQpos(q);
  const auto& objects = art.getCOALModel()->getCollisionObjects();
  const auto& names = art.getCOALModel()->getCollisionLinkNames();
  // Link names and collision objects run in parallel, so the position of the name picks the
  // object. If the name is not found, the result equals names.size(), which the ASSERT catches
  // before it is used as an index.
  const size_t left =
      static_cast<size_t>(std::find(names.begin(), names.end(), "arm_left_finger") - names.begin());
  ASSERT_LT(left, names.size());
  // Copied by value, because setGripperQpos changes the pose of this same object.
  const Eigen::Isometry3d before = objects[left]->pose;

  art.setGripperQpos(Eigen::Vector2d(0.03, 0.01));
  Eigen::VectorXd expected(9);
  expected << q, 0.03, 0.01;
  EXPECT_TRUE(art.getCurrQpos().isApprox(expected));
  // Moving finger_joint1 from 0 to 0.03 shifts the finger by about 0.03. The bound 0.029 leaves
  // room for rounding, yet would reject a finger that had received the other value, 0.01.
  EXPECT_GT((objects[left]->pose.translation() - before.translation()).norm(), 0.029);

  EXPECT_EQ(messageOf([&] { art.setGripperQpos(Eigen::VectorXd::Zero(3)); }),
            "Length of provided gripper_qpos 3 =/= number of gripper joints: 2 for articulation "
            "'arm'.");
  EXPECT_TRUE(art.getCurrQpos().isApprox(expected));
}

TEST_F(ArmTest, BasePoseMovesLinksAndEndEffector) {
  art.setMoveGroup("hand");
  Eigen::VectorXd q = Eigen::VectorXd::Constant(7, 0.4);
  art.setQpos(q);
  const Eigen::Isometry3d ee = art.getCurrEEPose();
  std::vector<Eigen::Vector3d> before;
  for (const auto& o : art.getCOALModel()->getCollisionObjects())
    before.push_back(o->pose.translation());
  const Eigen::VectorXd qpos = art.getCurrQpos();

  // A shift without rotation makes the expected result simple: each translation grows by (1, 0,
  // 0), orientations stay, and joint values are untouched because they do not depend on the base.
  art.setBasePose(Pose<double>(Eigen::Vector3d(1, 0, 0), Eigen::Quaterniond::Identity()));
  EXPECT_TRUE(art.getCurrQpos().isApprox(qpos));
  EXPECT_TRUE(art.getBasePose().p.isApprox(Eigen::Vector3d(1, 0, 0)));
  const Eigen::Isometry3d moved = art.getCurrEEPose();
  EXPECT_TRUE(moved.translation().isApprox(ee.translation() + Eigen::Vector3d(1, 0, 0)));
  EXPECT_TRUE(moved.linear().isApprox(ee.linear()));
  const auto& objects = art.getCOALModel()->getCollisionObjects();
  for (size_t i = 0; i < objects.size(); ++i) {
    EXPECT_TRUE(objects[i]->pose.translation().isApprox(before[i] + Eigen::Vector3d(1, 0, 0))) << i;
    const auto& shape = objects[i]->shapes.front();
    const Eigen::Vector3d expected =
        (objects[i]->pose * objects[i]->shape_poses.front()).translation();
    // The shape holds a world transform of its own, equal to the object's pose times the shape's
    // local pose. Updating only the object's pose would leave the geometry at the old place.
    EXPECT_TRUE(Eigen::Vector3d(shape->getTranslation()).isApprox(expected)) << i;
  }

  // The end effector is the hand's world pose: base times link pose.
  const int hand = art.getPinocchioModel()->getLinkIndex("arm_hand", true);
  EXPECT_TRUE(moved.isApprox(art.getBaseIsometry() *
                             art.getPinocchioModel()->getLinkPose(static_cast<size_t>(hand))));
}

TEST(ArticulationVerbose, LinesAppearOnlyWhenVerbose) {
  CaptureStdout();
  Articulation quiet(test::kTwoLinksUrdf, "", "two", kGravity);
  quiet.setQpos(Eigen::VectorXd::Zero(1));
  EXPECT_EQ(GetCapturedStdout(), "");

  CaptureStdout();
  // The last argument turns on the messages. The output is collected before any further call, so
  // the lines checked below all come from construction, including the one that reports
  // current_qpos.
  Articulation loud(test::kTwoLinksUrdf, "", "two", kGravity, {}, {}, true);
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("No SRDF provided. Will generate at: " + loud.getTempSRDFPath() + "\n"),
            std::string::npos);
  EXPECT_NE(out.find("SRDF not found. Generating automatically...\n"), std::string::npos);
  EXPECT_NE(out.find("Generated SRDF with 2 disabled collision pairs\n"), std::string::npos) << out;
  EXPECT_NE(out.find("two_base never collides with two_child\n"), std::string::npos);
  EXPECT_NE(out.find("hinge \n"), std::string::npos);
  EXPECT_NE(out.find("current_qpos "), std::string::npos);
}

}  // namespace
}  // namespace qel
