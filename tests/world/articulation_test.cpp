/*
 * Loads robots from URDF and SRDF files and checks names, orders, disabled collision pairs,
 * refusals and the independence of clones. A prefix given to the constructor ends up in the
 * pinocchio and collision models, while the articulation goes on answering with user names, so
 * many tests compare the two sides through toPrefixedNames. Whether an SRDF took effect is read
 * from the pairs that remain to be checked: a disabled pair is missing there.
 */
#include "world/articulation.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_support.h"
#include "collision/coal_model.h"
#include "pinocchio/multibody.hpp"

namespace qel {
namespace {

using test::kArmSrdf;
using test::kArmUrdf;
using test::kGravity;

// The names in a pair are put in order, then the whole list, because the model's order depends on
// its link order.
std::vector<std::string> userPairNames(const Articulation& art) {
  // Checked pairs as sorted "a|b" strings of user names, for comparing loads.
  const auto& coal = *art.getCOALModel();
  std::vector<std::string> out;
  for (const auto& [i, j] : coal.getCollisionPairs()) {
    std::string a = art.toUserName(coal.getCollisionLinkNames()[i]);
    std::string b = art.toUserName(coal.getCollisionLinkNames()[j]);
    if (b < a) std::swap(a, b);
    out.push_back(a + "|" + b);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Builds the key with the smaller name first, as userPairNames does, so the arguments may come in
// either order: "link1" and "base" look up "base|link1". A name that is no link also gives false,
// so a misspelling would make an EXPECT_FALSE pass.
bool hasPair(const Articulation& art, const std::string& a, const std::string& b) {
  const auto pairs = userPairNames(art);
  const std::string key = a < b ? a + "|" + b : b + "|" + a;
  return std::find(pairs.begin(), pairs.end(), key) != pairs.end();
}

TEST(ArticulationNames, PrefixedAndUserNameConversion) {
  Articulation art(kArmUrdf, kArmSrdf, "arm", kGravity);
  struct Case {
    std::string in, prefixed, user;
  };
  // Adding the prefix is unconditional, while removing it happens at most once and only with the
  // underscore: "arm_arm_x" becomes "arm_x", and "armx" stays. Going to the prefixed name and back
  // therefore returns the input, but the other direction does not for a name without prefix: "x"
  // would come back as "arm_x".
  for (const Case& c : std::vector<Case>{{"x", "arm_x", "x"},
                                         {"arm_x", "arm_arm_x", "x"},
                                         {"arm_arm_x", "arm_arm_arm_x", "arm_x"},
                                         {"armx", "arm_armx", "armx"},
                                         {"arm_", "arm_arm_", ""},
                                         {"", "arm_", ""}}) {
    EXPECT_EQ(art.toPrefixedName(c.in), c.prefixed) << c.in;
    EXPECT_EQ(art.getPrefixedLinkName(c.in), c.prefixed) << c.in;
    EXPECT_EQ(art.toUserName(c.in), c.user) << c.in;
  }
  EXPECT_EQ(art.toPrefixedNames({"a", "b"}), (std::vector<std::string>{"arm_a", "arm_b"}));
  EXPECT_EQ(art.toUserNames({"arm_a", "b"}), (std::vector<std::string>{"a", "b"}));

  Articulation plain(kArmUrdf, kArmSrdf, "", kGravity);
  // With an empty prefix no underscore is added either, and "arm_x" is an ordinary name that must
  // not be cut.
  for (const std::string n : {"x", "arm_x", ""}) {
    EXPECT_EQ(plain.toPrefixedName(n), n);
    EXPECT_EQ(plain.toUserName(n), n);
  }
}

TEST(ArticulationLoading, PrefixRewritesModelNamesButNotUserNames) {
  Articulation art(kArmUrdf, kArmSrdf, "arm", kGravity);
  EXPECT_EQ(art.getName(), "arm");
  EXPECT_EQ(art.getPrefix(), "arm");
  EXPECT_EQ(art.getCOALModel()->getName(), "arm");
  const auto& pin = art.getPinocchioModel();
  EXPECT_EQ(pin->model().name, "arm");
  const auto model_links = pin->getLinkNames(false);
  // No order is asserted for this list, so names are searched for. The lists asked for with true
  // follow the user order and can be compared element by element.
  EXPECT_NE(std::find(model_links.begin(), model_links.end(), "arm_base"), model_links.end());
  EXPECT_NE(std::find(model_links.begin(), model_links.end(), "arm_left_finger"),
            model_links.end());
  EXPECT_EQ(pin->getLinkNames(true), art.toPrefixedNames(art.getUserLinkNames()));
  EXPECT_EQ(pin->getJointNames(true), art.toPrefixedNames(art.getUserJointNames()));

  const auto& links = art.getUserLinkNames();
  EXPECT_EQ(links.front(), "base");
  EXPECT_NE(std::find(links.begin(), links.end(), "hand"), links.end());
  EXPECT_EQ(art.getUserJointNames(),
            (std::vector<std::string>{"joint1", "joint2", "joint3", "joint4", "joint5", "joint6",
                                      "joint7", "finger_joint1", "finger_joint2"}));
  EXPECT_EQ(art.getCurrQpos().size(), 9);
  EXPECT_TRUE(art.getCurrQpos().isZero());
  // The prefixed SRDF disabled the finger pair of the user file.
  EXPECT_FALSE(hasPair(art, "left_finger", "right_finger"));
  EXPECT_FALSE(hasPair(art, "base", "link1"));
  // The counterpart to the two checks above: a pair the SRDF does not disable has to remain,
  // otherwise an empty pair list would pass them.
  EXPECT_TRUE(hasPair(art, "base", "link2"));
}

TEST(ArticulationLoading, EmptyPrefixKeepsUrdfNames) {
  Articulation with_srdf(kArmUrdf, kArmSrdf, "", kGravity);
  // An empty prefix does not mean an empty name. The articulation falls back to "art_arm" here and
  // to "robot" when no SRDF is given either.
  EXPECT_EQ(with_srdf.getName(), "art_arm");
  EXPECT_EQ(with_srdf.getPinocchioModel()->getLinkNames(true), with_srdf.getUserLinkNames());
  EXPECT_FALSE(hasPair(with_srdf, "left_finger", "right_finger"));
  // Nothing has to be rewritten, so no temporary copy is made.
  EXPECT_TRUE(with_srdf.getTempSRDFPath().empty());

  Articulation generated(kArmUrdf, "", "", kGravity);
  EXPECT_EQ(generated.getName(), "robot");
  EXPECT_EQ(generated.getCOALModel()->getName(), "robot");
}

TEST(ArticulationLoading, PandaWithPrefix) {
  test::usePandaPackagePath();
  Articulation art(test::kPandaUrdf, test::kPandaSrdf, "arm", kGravity);
  EXPECT_EQ(art.getName(), "arm");
  EXPECT_EQ(art.getPinocchioModel()->model().name, "arm");
  EXPECT_EQ(art.getUserLinkNames().front(), "panda_link0");
  EXPECT_EQ(art.getPinocchioModel()->getLinkNames(true).front(), "arm_panda_link0");
  EXPECT_EQ(art.getUserJointNames().front(), "panda_joint1");
  EXPECT_EQ(art.getPinocchioModel()->getJointNames(true).front(), "arm_panda_joint1");
  EXPECT_EQ(art.getCurrQpos().size(), 9);
  ASSERT_FALSE(art.getCOALModel()->getCollisionLinkNames().empty());
  // Found at position 0, the prefix stands at the very start of the name.
  EXPECT_EQ(art.getCOALModel()->getCollisionLinkNames().front().rfind("arm_panda_", 0), 0u);
  // Adjacent links are disabled by the Panda's SRDF, through the prefix.
  EXPECT_FALSE(hasPair(art, "panda_link0", "panda_link1"));
  EXPECT_TRUE(hasPair(art, "panda_link0", "panda_hand"));
}

TEST(ArticulationLoading, GivenOrdersAreUsed) {
  // Both orders are given in user names and differ from the default, with finger_joint2 first
  // among the joints and the hand first among the links. Joint indices follow the given order, so
  // finger_joint2 is index 0 here instead of 8.
  const std::vector<std::string> joints = {"finger_joint2", "finger_joint1", "joint1",
                                           "joint2",        "joint3",        "joint4",
                                           "joint5",        "joint6",        "joint7"};
  const std::vector<std::string> links = {"hand",  "base",        "link1",       "link2",
                                          "link3", "link4",       "link5",       "link6",
                                          "link7", "left_finger", "right_finger"};
  Articulation art(kArmUrdf, kArmSrdf, "arm", kGravity, links, joints);
  EXPECT_EQ(art.getUserJointNames(), joints);
  EXPECT_EQ(art.getUserLinkNames(), links);
  EXPECT_EQ(art.getPinocchioModel()->getJointNames(true), art.toPrefixedNames(joints));
  // Despite its name, the collision model's getUserLinkNames returns prefixed names, in the user's
  // order.
  EXPECT_EQ(art.getCOALModel()->getUserLinkNames(), art.toPrefixedNames(links));
}

TEST(ArticulationLoading, Failures) {
  EXPECT_THROW(Articulation("/nonexistent/robot.urdf", kArmSrdf, "arm", kGravity),
               std::runtime_error);
  // The check above already demands the throw; this second construction is there to compare the
  // exact text.
  try {
    Articulation("/nonexistent/robot.urdf", kArmSrdf, "arm", kGravity);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to open file: /nonexistent/robot.urdf");
  }
  // Only the prefixed load promises the type and message checked above, so any exception will do
  // here.
  EXPECT_ANY_THROW(Articulation("/nonexistent/robot.urdf", kArmSrdf, "", kGravity));
  // A joint the model does not have is rejected by the order setters.
  EXPECT_ANY_THROW(Articulation(kArmUrdf, kArmSrdf, "arm", kGravity, {}, {"joint1", "nope"}));
  // An SRDF that is not an .srdf file is rejected by the collision model.
  test::ScratchDir dir("ext");
  const std::string txt = dir.file("pairs.txt");
  // The content is a valid SRDF copied unchanged, which leaves the extension as the only reason
  // for the refusal.
  test::writeText(txt, test::readText(kArmSrdf));
  EXPECT_THROW(Articulation(kArmUrdf, txt, "", kGravity), std::runtime_error);
}

TEST(ArticulationLoading, NamesThatCannotStandInXmlAreRefused) {
  // The name is written into attribute values. Quotes, angle brackets and ampersands would break
  // the markup, and an XML parser turns a line break or tab in an attribute into a blank, so the
  // name read back would differ.
  for (const std::string& bad :
       std::vector<std::string>{"a\"b", "a<b", "a>b", "a&b", "a'b", "a\nb", "a\tb"}) {
    try {
      Articulation(kArmUrdf, "", bad, kGravity);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("cannot stand in XML"), std::string::npos) << e.what();
    }
  }
}

TEST(ArticulationLoading, RegexFormatCharactersInNameStayLiteral) {
  // '$' sequences would be captures or match text in a regex format string.
  for (const std::string name : {"a$1", "b$`", "c$$", "d\\1", "e$0"}) {
    Articulation art(kArmUrdf, kArmSrdf, name, kGravity);
    EXPECT_EQ(art.getName(), name);
    EXPECT_EQ(art.getPinocchioModel()->model().name, name);
    EXPECT_EQ(art.getPinocchioModel()->getLinkNames(true).front(), name + "_base");
    EXPECT_EQ(art.getUserLinkNames().front(), "base");
    // The finger pair is disabled only if the SRDF's links were rewritten with the same literal
    // prefix as the URDF's.
    EXPECT_FALSE(hasPair(art, "left_finger", "right_finger")) << name;
  }
}

TEST(ArticulationCopy, CloneHasItsOwnModels) {
  auto art = std::make_shared<Articulation>(kArmUrdf, kArmSrdf, "arm", kGravity);
  art->setMoveGroup("hand");
  art->setGripperJoints({});
  auto copy = art->clone();
  // These compare pointers: the clone must hold other model objects, not merely equal ones. The
  // joint choices, in contrast, are carried over by value.
  EXPECT_NE(copy->getPinocchioModel(), art->getPinocchioModel());
  EXPECT_NE(copy->getCOALModel(), art->getCOALModel());
  EXPECT_EQ(copy->getGripperJointIndices(), art->getGripperJointIndices());
  EXPECT_EQ(copy->getMoveGroupJointIndices(), art->getMoveGroupJointIndices());
  EXPECT_EQ(copy->getName(), "arm");

  // A copy of the pose, taken before the clone moves, to show that the source stays put.
  const auto source_pose = art->getCOALModel()->getCollisionObjects().back()->pose;
  Eigen::VectorXd q = Eigen::VectorXd::Constant(7, 0.3);
  copy->setQpos(q);
  // Both the joints and the base of the clone change. The source has to keep zero joint values,
  // its link pose and an identity base, which would fail if any of that state were shared.
  copy->setBasePose(Pose<double>(Eigen::Vector3d(1, 0, 0), Eigen::Quaterniond::Identity()));
  EXPECT_TRUE(art->getCurrQpos().isZero());
  EXPECT_TRUE(art->getCOALModel()->getCollisionObjects().back()->pose.isApprox(source_pose));
  EXPECT_FALSE(copy->getCOALModel()->getCollisionObjects().back()->pose.isApprox(source_pose));
  EXPECT_TRUE(art->getBaseIsometry().isApprox(Eigen::Isometry3d::Identity()));

  // Renaming also reaches the clone's collision model, and only the clone's.
  copy->setName("other");
  EXPECT_EQ(copy->getCOALModel()->getName(), "other");
  EXPECT_EQ(art->getName(), "arm");
  EXPECT_EQ(art->getCOALModel()->getName(), "arm");
}

TEST(ArticulationLoading, UpdateSRDFDropsMorePairs) {
  Articulation art(kArmUrdf, kArmSrdf, "", kGravity);
  // The pair has to be checked at first, or its absence after the update would prove nothing.
  ASSERT_TRUE(hasPair(art, "base", "link2"));
  test::ScratchDir dir("update");
  const std::string path = dir.file("more.srdf");
  // The empty prefix lets the plain link names in this file match the model. The robot name "x"
  // differs from the loaded one and does not keep the pair from being disabled.
  test::writeText(path,
                  "<robot name=\"x\"><disable_collisions link1=\"base\" link2=\"link2\"/></robot>");
  art.updateSRDF(path);
  EXPECT_FALSE(hasPair(art, "base", "link2"));
}

}  // namespace
}  // namespace qel
