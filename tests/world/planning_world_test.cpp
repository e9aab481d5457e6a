// Registry, planned set, joint values, scene version, copies and printout.

#include "world/planning_world.h"
#include "collision/coal_model.h"

#include <filesystem>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "planning_world_fixtures.h"

namespace qel_world_test {
namespace {

using qel::collision_detection::CollisionPermission;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// std::getline drops the newline and yields no extra empty entry for a trailing one, so two
// printed lines give exactly two elements, which the printout test counts on.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A free name comes back unchanged. With arm and arm1 both taken, the search moves past the first
// suffix and gives arm2. This differs from the rename on adding, which puts an underscore before
// the digit.
TEST(PlanningWorldRegistry, GenerateRobotNameAppendsDigitsWithoutSeparator) {
  PlanningWorld world;
  EXPECT_EQ(world.generateRobotName("arm"), "arm");
  world.addArticulation(makeArm("arm"));
  world.addArticulation(makeRover("arm1"));
  EXPECT_EQ(world.generateRobotName("arm"), "arm2");
  EXPECT_EQ(world.generateRobotName("rover"), "rover");
}

TEST(PlanningWorldRegistry, NameClashRenamesWithUnderscoreAndAnnounces) {
  PlanningWorld world;
  world.addArticulation(makeArm("arm"), true);
  // Same name, different links: a rover loaded under the prefix arm.
  auto second = makeRover("arm");
  // Capture starts only after the first articulation is in, so the text compared below comes from
  // the clashing add alone.
  CaptureStderr();
  world.addArticulation(second, true);
  const std::string err = GetCapturedStderr();

  EXPECT_EQ(err,
            "Articulation with name arm already exists. Renaming to avoid conflict.\n"
            "      New name: arm_1\n");
  // Two adds give version 2, so the rename does not count as a further scene change.
  EXPECT_EQ(world.sceneVersion(), 2u);
  EXPECT_TRUE(world.hasArticulation("arm"));
  EXPECT_EQ(world.getArticulation("arm_1"), second);
  // The rename reaches the articulation itself and its collision model, not just the registry key.
  // The list constructor behaves differently and changes keys only.
  EXPECT_EQ(second->getName(), "arm_1");
  EXPECT_EQ(second->getCOALModel()->getName(), "arm_1");
  EXPECT_TRUE(world.isArticulationPlanned("arm_1"));
}

TEST(PlanningWorldRegistry, RefusesArticulationWhoseLinkNamesAreTaken) {
  // Two arms loaded under one prefix carry identical link names; renaming
  // only the articulation would leave collision objects and matrix entries
  // that cannot tell the two apart.
  PlanningWorld world;
  world.addArticulation(makeArm("arm"), true);
  auto twin = makeArm("arm");
  // The inner catch checks that the message names a clashing link, then rethrows so that
  // EXPECT_THROW still sees the exception type.
  EXPECT_THROW(
      {
        try {
          world.addArticulation(twin, true);
        } catch (const std::invalid_argument& e) {
          EXPECT_NE(std::string(e.what()).find("arm_base"), std::string::npos) << e.what();
          throw;
        }
      },
      std::invalid_argument);
  // A refused add must leave no trace: the registry, the twin's own name and the version are as
  // they were before the call.
  EXPECT_EQ(world.getArticulationNames(), std::vector<std::string>{"arm"});
  EXPECT_EQ(twin->getName(), "arm");
  EXPECT_EQ(world.sceneVersion(), 1u);

  // The name the world suggests, used as prefix, loads fine.
  world.addArticulation(makeArm(world.generateRobotName("arm")), true);
  EXPECT_TRUE(world.hasArticulation("arm1"));
}

TEST(PlanningWorldRegistry, PlannedSet) {
  PlanningWorld world;
  // Added as b, then a, so that the order checked below can only come from sorting by name, not
  // from insertion.
  world.addArticulation(makeRover("b"), true);
  world.addArticulation(makeRover("a"), true);
  world.addArticulation(makeRover("c"), false);
  // Read after all three adds. The later comparison then shows that switching the planned flag is
  // not a scene change.
  const uint64_t version = world.sceneVersion();

  const auto planned = world.getPlannedArticulations();
  // ASSERT rather than EXPECT, because the next lines index into the vector and must not run on a
  // shorter one.
  ASSERT_EQ(planned.size(), 2u);
  EXPECT_EQ(planned[0]->getName(), "a");
  EXPECT_EQ(planned[1]->getName(), "b");
  EXPECT_FALSE(world.isArticulationPlanned("c"));
  EXPECT_FALSE(world.isArticulationPlanned("nope"));

  world.setArticulationPlanned("c", false);  // not planned: nothing happens
  world.setArticulationPlanned("c", true);
  world.setArticulationPlanned("a", false);
  EXPECT_TRUE(world.isArticulationPlanned("c"));
  EXPECT_FALSE(world.isArticulationPlanned("a"));
  EXPECT_EQ(world.sceneVersion(), version);

  // The message is checked as well as the type, hence try and catch. An unknown name gives
  // std::out_of_range here, while setQpos and the gripper calls throw std::runtime_error. Neither
  // type derives from the other, so a caller has to catch the right one.
  try {
    world.setArticulationPlanned("nope", true);
    FAIL() << "expected std::out_of_range";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Articulation with name nope does not exist.");
  }
}

TEST(PlanningWorldJointValues, SetQposRaisesVersionOnlyForUnplanned) {
  PlanningWorld world;
  auto arm = makeArm("arm");
  auto rover = makeRover("rover");
  world.addArticulation(arm, true);
  world.addArticulation(rover, false);
  const uint64_t version = world.sceneVersion();

  // Three values suffice although the arm also has finger joints at indices 3 and 4; those are set
  // through setGripperQpos in the next test.
  world.setQpos("arm", Eigen::Vector3d(0.1, 0.2, 0.3));
  EXPECT_EQ(world.sceneVersion(), version);
  EXPECT_DOUBLE_EQ(arm->getCurrQpos()[1], 0.2);

  world.setQpos("rover", Eigen::VectorXd::Constant(1, 0.5));
  // The rover is not planned, so moving it changes the scene the planned articulations see, and
  // the version goes up by one.
  EXPECT_EQ(world.sceneVersion(), version + 1);

  // A wrong size is the articulation's error and no scene change.
  EXPECT_THROW(world.setQpos("rover", Eigen::VectorXd::Zero(2)), std::runtime_error);
  EXPECT_EQ(world.sceneVersion(), version + 1);

  try {
    world.setQpos("nope", Eigen::VectorXd::Zero(1));
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Articulation with name nope does not exist.");
  }
  EXPECT_THROW(world.getGripperJointNames("nope"), std::runtime_error);
  EXPECT_THROW(world.setGripperQpos("nope", Eigen::VectorXd::Zero(2)), std::runtime_error);
}

TEST(PlanningWorldJointValues, GripperJointsAreSetWhenAdded) {
  PlanningWorld world;
  auto arm = makeArm("arm");
  // The gripper joints are listed right before left, the reverse of their order in the arm's joint
  // vector, so a mix-up of the two orders would show.
  world.addArticulation(arm, true, {"right_finger_joint", "left_finger_joint"});
  EXPECT_EQ(world.getGripperJointNames("arm"),
            (std::vector<std::string>{"right_finger_joint", "left_finger_joint"}));
  const uint64_t version = world.sceneVersion();
  // Values follow the order of the names given on adding: 0.01 goes to the right finger at index 4
  // and 0.02 to the left finger at index 3.
  world.setGripperQpos("arm", Eigen::Vector2d(0.01, 0.02));
  EXPECT_EQ(world.sceneVersion(), version);
  EXPECT_DOUBLE_EQ(arm->getCurrQpos()[3], 0.02);  // left finger
  EXPECT_DOUBLE_EQ(arm->getCurrQpos()[4], 0.01);  // right finger
}

TEST(PlanningWorldJointValues, SetQposAllSplitsInNameOrder) {
  PlanningWorld world;
  auto b = makeArm("b");
  auto a = makeArm("a");
  auto idle = makeRover("idle");
  world.addArticulation(b, true);
  world.addArticulation(a, true);
  world.addArticulation(idle, false);
  const uint64_t version = world.sceneVersion();

  // Six values for two planned arms of three each. Although b was added first, a takes 1, 2, 3 and
  // b takes 4, 5, 6; the unplanned rover takes none.
  Eigen::VectorXd state(6);
  state << 1, 2, 3, 4, 5, 6;
  world.setQposAll(state);
  EXPECT_DOUBLE_EQ(a->getCurrQpos()[0], 1);
  EXPECT_DOUBLE_EQ(a->getCurrQpos()[2], 3);
  EXPECT_DOUBLE_EQ(b->getCurrQpos()[0], 4);
  EXPECT_DOUBLE_EQ(b->getCurrQpos()[2], 6);
  EXPECT_EQ(world.sceneVersion(), version);

  // One value too few and one too many around the expected six.
  for (const Eigen::Index size : {5, 7}) {
    try {
      world.setQposAll(Eigen::VectorXd::Zero(size));
      FAIL() << "expected std::runtime_error for size " << size;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "State dimension is not correct");
    }
  }
  // The old values survive both rejected calls, so the size has to be checked before any
  // articulation is written.
  EXPECT_DOUBLE_EQ(a->getCurrQpos()[0], 1);
  EXPECT_DOUBLE_EQ(b->getCurrQpos()[2], 6);

  // With nothing planned the expected size is zero: an empty vector is accepted and a single value
  // is refused.
  PlanningWorld none;
  none.addArticulation(makeRover("r"), false);
  EXPECT_NO_THROW(none.setQposAll(Eigen::VectorXd()));
  EXPECT_THROW(none.setQposAll(Eigen::VectorXd::Zero(1)), std::runtime_error);
}

TEST(PlanningWorldRegistry, RemoveArticulationClearsItsPrefixedMatrixEntries) {
  PlanningWorld world;
  world.addArticulation(makeArm("arm"), true);
  world.addArticulation(makeRover("rover"), true);
  // This pointer is kept across the removal and must still show the world's matrix afterwards, so
  // entries are cleared in place.
  auto acm = world.getAllowedCollisionMatrix();
  // The entries cover an arm link against a loose body, an arm link against another articulation's
  // link, and a default entry. The rover_turret entry is the control that must survive.
  world.setAllowedCollision("arm_hand", "box", true);
  world.setAllowedCollision("arm_base", "rover_chassis", true);
  acm->setDefaultEntry("arm_column", true);
  world.setAllowedCollision("rover_turret", "box", true);
  // Read after the matrix edits, so the increase by one below belongs to the removal alone.
  const uint64_t version = world.sceneVersion();

  EXPECT_FALSE(world.removeArticulation("nope"));
  EXPECT_EQ(world.sceneVersion(), version);

  EXPECT_TRUE(world.removeArticulation("arm"));
  EXPECT_EQ(world.sceneVersion(), version + 1);
  EXPECT_FALSE(world.hasArticulation("arm"));
  EXPECT_FALSE(world.isArticulationPlanned("arm"));
  EXPECT_FALSE(acm->getEntry("arm_hand", "box").has_value());
  // Asked with the two names swapped compared to the call that set it, so the entry must be gone
  // in both directions.
  EXPECT_FALSE(acm->getEntry("rover_chassis", "arm_base").has_value());
  EXPECT_FALSE(acm->hasDefaultEntry("arm_column"));
  // Entries of other bodies stay.
  EXPECT_EQ(acm->getEntry("rover_turret", "box"), CollisionPermission::ALLOWED);
}

TEST(PlanningWorldConstruction, DefaultIsEmpty) {
  PlanningWorld world;
  EXPECT_TRUE(world.getArticulationNames().empty());
  EXPECT_TRUE(world.getObjectNames().empty());
  EXPECT_EQ(world.sceneVersion(), 0u);
  ASSERT_NE(world.getAllowedCollisionMatrix(), nullptr);
  // Looking up an unknown name returns null instead of throwing, so callers have to test the
  // result.
  EXPECT_EQ(world.getArticulation("x"), nullptr);
  qel::SceneInterface* base = &world;
  EXPECT_NE(dynamic_cast<PlanningWorld*>(base), nullptr);
}

// Clashing entries get the keys arm_1 and box_1 while the articulation and the object keep their
// own names. Articulations passed in the list start out planned, and the version stays 0, unlike
// after addArticulation.
TEST(PlanningWorldConstruction, FromListsRenamesKeysOnly) {
  auto first = makeArm("arm");
  auto second = makeRover("arm");
  auto box = std::make_shared<qel::collision_detection::coal::COALObject<double>>("box");
  auto box2 = std::make_shared<qel::collision_detection::coal::COALObject<double>>("box");
  CaptureStderr();
  PlanningWorld world({first, second}, {box, box2});
  const std::string err = GetCapturedStderr();

  EXPECT_EQ(err,
            "Articulation with name arm already exists. Renaming to avoid conflict.\n"
            "Object with name box already exists. Renaming to avoid conflict.\n");
  EXPECT_EQ(world.getArticulation("arm"), first);
  EXPECT_EQ(world.getArticulation("arm_1"), second);
  EXPECT_EQ(second->getName(), "arm");
  EXPECT_TRUE(world.isArticulationPlanned("arm"));
  EXPECT_TRUE(world.isArticulationPlanned("arm_1"));
  EXPECT_EQ(world.getObject("box_1"), box2);
  EXPECT_EQ(box2->name, "box");
  EXPECT_EQ(world.sceneVersion(), 0u);
}

TEST(PlanningWorldConstruction, CopyIsDeepAndKeepsTheVersion) {
  PlanningWorld source;
  auto arm = makeArm("arm");
  source.addArticulation(arm, true);
  source.addArticulation(makeRover("rover"), false);
  addBoxBetweenFingers(source, "part");
  const int hand = arm->getPinocchioModel()->getLinkIndex("arm_hand", true);
  source.attachObject("part", "arm", hand);
  source.setAllowedCollision("rover_chassis", "part", true);

  PlanningWorld copy(source);
  EXPECT_EQ(copy.sceneVersion(), source.sceneVersion());
  EXPECT_TRUE(copy.isArticulationPlanned("arm"));
  EXPECT_FALSE(copy.isArticulationPlanned("rover"));
  EXPECT_NE(copy.getArticulation("arm"), arm);
  EXPECT_NE(copy.getObject("part"), source.getObject("part"));
  ASSERT_TRUE(copy.isObjectAttached("part"));
  // The copied attachment must point at the copy's own object and articulation. Pointing at the
  // source's would let a move in one world shift the part in the other.
  EXPECT_EQ(copy.getAttachedObject("part")->getObject(), copy.getObject("part"));
  EXPECT_EQ(copy.getAttachedObject("part")->getAttachedArticulation(), copy.getArticulation("arm"));
  EXPECT_EQ(copy.getAttachedObject("part")->getTouchLinks(),
            source.getAttachedObject("part")->getTouchLinks());
  EXPECT_EQ(copy.getAllowedCollisionMatrix()->getEntry("rover_chassis", "part"),
            CollisionPermission::ALLOWED);
  EXPECT_NE(copy.getAllowedCollisionMatrix(), source.getAllowedCollisionMatrix());

  // Stored by value before anything moves, as the reference for the source's part.
  const Eigen::Vector3d source_part = source.getObject("part")->pose.translation();
  // Only the copy's arm moves. Both worlds then refresh their attached bodies, so any state still
  // shared would show up as a shifted part in the source. The copy's part ends at x = 0.5, the
  // first joint value.
  copy.setQpos("arm", Eigen::Vector3d(0.5, 0, 0));
  copy.updateAttachedBodiesPose();
  source.updateAttachedBodiesPose();
  EXPECT_DOUBLE_EQ(arm->getCurrQpos()[0], 0.0);
  EXPECT_TRUE(source.getObject("part")->pose.translation().isApprox(source_part));
  EXPECT_NEAR(copy.getObject("part")->pose.translation().x(), 0.5, 1e-12);
}

TEST(PlanningWorldPrintout, SaveToYamlPrintsOneLinePerArticulation) {
  PlanningWorld world;
  auto arm = makeArm("arm");
  auto rover = makeRover("rover");
  world.addArticulation(arm, true);
  world.addArticulation(rover, false);
  // A quarter turn about z gives w = cos(45°) and z = sin(45°), both 0.707107 when printed. The
  // expected line lists w first.
  rover->setBasePose(Pose(Eigen::Vector3d(1, 2, 3.5), Eigen::Quaterniond(Eigen::AngleAxisd(
                                                          M_PI / 2, Eigen::Vector3d::UnitZ()))));

  const std::string path =
      (std::filesystem::temp_directory_path() / "qel_world_save_to_yaml_test.yaml").string();
  // Clears a leftover from an earlier run, since the test later requires that no file exists at
  // this path. Removing a missing file is not an error.
  std::filesystem::remove(path);
  CaptureStdout();
  world.saveToYaml(path, {{0, {{1.0, 2.0}}}});
  const auto out = lines(GetCapturedStdout());

  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(out.size(), 2u);
  const std::string arm_line =
      "Articulation arm has pose (0.000000 0.000000 0.000000), "
      "(1.000000 0.000000 0.000000 0.000000) and urdf " +
      arm->getPinocchioModel()->urdf();
  const std::string rover_line =
      "Articulation rover has pose (1.000000 2.000000 3.500000), "
      "(0.707107 0.000000 0.000000 0.707107) and urdf " +
      rover->getPinocchioModel()->urdf();
  // Either order of the two lines is accepted, so the test does not tie the printout to a
  // particular iteration order.
  EXPECT_TRUE((out[0] == arm_line && out[1] == rover_line) ||
              (out[0] == rover_line && out[1] == arm_line))
      << out[0] << "\n"
      << out[1];
}

}  // namespace
}  // namespace qel_world_test
