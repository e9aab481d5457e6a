/*
 * Puts a name prefix into URDF and SRDF text and checks that the models carry it while users keep
 * plain names. The first two tests run the rewriters on short literal strings and compare the full
 * result, which also fixes what must stay unchanged. The other two load whole robots, set the move
 * group, then the gripper joints, and read names and joint values back.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_support.h"
#include "collision/coal_model.h"
#include "pinocchio/multibody.hpp"
#include "world/articulation.h"
#include "world/name_prefixing.h"

namespace qel {
namespace {

using name_prefixing::prefixSRDF;
using name_prefixing::prefixURDF;

TEST(NamePrefixing, UrdfAttributesAndRobotName) {
  const std::string urdf =
      "<robot \n  name=\"panda\">\n"
      "<link name=\"base\"/><link name=\"arm_tip\"/>\n"
      "<joint name=\"j\" type=\"fixed\"><parent link=\"base\"/><child link=\"arm_tip\"/></joint>\n"
      "<joint name=\"m\"><mimic joint=\"j\" multiplier=\"1\"/></joint>\n"
      "<link  name=\"two_blanks\"/><link name = \"spaced\"/>\n"
      "</robot>";
  // The robot name is replaced, blanks and line break included, while other names gain the prefix
  // even if they already start with it: "arm_tip" becomes "arm_arm_tip". Parent, child and mimic
  // references change along with the declarations, or they would point at names that no longer
  // exist. Attributes with two blanks, or with blanks around the equals sign, are not matched and
  // stay.
  EXPECT_EQ(prefixURDF(urdf, "arm"),
            "<robot name=\"arm\">\n"
            "<link name=\"arm_base\"/><link name=\"arm_arm_tip\"/>\n"
            "<joint name=\"arm_j\" type=\"fixed\"><parent link=\"arm_base\"/><child "
            "link=\"arm_arm_tip\"/></joint>\n"
            "<joint name=\"arm_m\"><mimic joint=\"arm_j\" multiplier=\"1\"/></joint>\n"
            "<link  name=\"two_blanks\"/><link name = \"spaced\"/>\n"
            "</robot>");
}

TEST(NamePrefixing, SrdfPairsAndRobotName) {
  const std::string srdf =
      "<robot name=\"panda\">\n"
      "<group name=\"arm\"><joint name=\"j1\"/></group>\n"
      "<disable_collisions link1=\"a\" link2=\"b\" reason=\"Adjacent\"/>\n"
      "</robot>";
  // Only the robot name and the link1 and link2 values change; group and joint entries stay. The
  // prefix "r$1" would be taken for a capture reference in a regex format string, so it must come
  // out literally.
  EXPECT_EQ(prefixSRDF(srdf, "r$1"),
            "<robot name=\"r$1\">\n"
            "<group name=\"arm\"><joint name=\"j1\"/></group>\n"
            "<disable_collisions link1=\"r$1_a\" link2=\"r$1_b\" reason=\"Adjacent\"/>\n"
            "</robot>");
  // Only one blank between robot and name is the robot element of an SRDF.
  EXPECT_EQ(prefixSRDF("<robot  name=\"x\">", "p"), "<robot  name=\"x\">");
}

TEST(NamePrefixing, MimicRobotLoadsWithPrefix) {
  Articulation art(test::kMimicUrdf, "", "hand", test::kGravity);
  EXPECT_EQ(art.getPinocchioModel()->model().name, "hand");
  EXPECT_EQ(art.getUserJointNames(), (std::vector<std::string>{"finger_joint1", "finger_joint2"}));
  const auto joints = art.getPinocchioModel()->getJointNames(true);
  EXPECT_EQ(joints, (std::vector<std::string>{"hand_finger_joint1", "hand_finger_joint2"}));
  // The model's urdf() is a path here, and the file behind it holds the rewritten text, so it has
  // to be readable while the articulation lives.
  const std::string rewritten = test::readText(art.getPinocchioModel()->urdf());
  EXPECT_NE(rewritten.find("<robot name=\"hand\">"), std::string::npos);
  EXPECT_NE(rewritten.find("<mimic joint=\"hand_finger_joint1\""), std::string::npos);
  // No actuated joint lies on the chain to the palm, so the group has dimension 0 and the empty
  // gripper list takes both fingers.
  art.setMoveGroup("palm");
  EXPECT_EQ(art.getQposDim(), 0u);
  art.setGripperJoints({});
  EXPECT_EQ(art.getGripperJointNames(), art.getUserJointNames());
}

TEST(PandaMoveGroup, HandChainAndFingers) {
  test::usePandaPackagePath();
  Articulation art(test::kPandaUrdf, test::kPandaSrdf, "panda", test::kGravity);
  art.setMoveGroup("panda_hand");
  EXPECT_EQ(art.getQposDim(), 7u);
  EXPECT_EQ(art.getMoveGroupJointNames().back(), "panda_joint7");
  const auto limits = art.getMoveGroupVelocityLimits();
  ASSERT_EQ(limits.size(), 7u);
  EXPECT_DOUBLE_EQ(limits.front(), 2.175);
  EXPECT_DOUBLE_EQ(limits.back(), 2.61);
  EXPECT_EQ(art.getMoveGroupAngleMask(), std::vector<bool>(7, true));

  testing::internal::CaptureStdout();
  // Naming one finger leaves the other in neither group, so it is reported as frozen.
  art.setGripperJoints({"panda_finger_joint1"});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("has 1 non-move-group joint(s) not covered by move_group or "
                     "gripper_joint_names: [panda_finger_joint2]"),
            std::string::npos)
      << out;

  Eigen::VectorXd q(7);
  q << 0, -0.785, 0, -2.356, 0, 1.571, 0.785;
  art.setQpos(q);
  // The vector has one entry for the one gripper joint. It lands at index 7, behind the seven arm
  // values, and index 8 keeps its 0.
  art.setGripperQpos(Eigen::VectorXd::Constant(1, 0.02));
  EXPECT_DOUBLE_EQ(art.getCurrQpos()[7], 0.02);
  EXPECT_DOUBLE_EQ(art.getCurrQpos()[8], 0.0);
  EXPECT_TRUE(art.getCurrQpos().head(7).isApprox(q));
  const Eigen::Isometry3d ee = art.getCurrEEPose();
  EXPECT_GT(ee.translation().z(), 0.3);
  // The matrix is empty, so it excuses no contact. The posture has to be free of collision in the
  // pairs that the SRDF leaves to be checked.
  EXPECT_FALSE(art.getCOALModel()->isStateColliding(
      std::make_shared<collision_detection::AllowedCollisionMatrix>()));
}

}  // namespace
}  // namespace qel
