// Bad input and edge cases of scene edits: each refusal leaves the world as
// it was, and what is accepted answers every query.

#include <cmath>
#include <functional>
#include <limits>

#include <coal/shape/geometric_shapes.h>
#include <gtest/gtest.h>

#include "kinematics/pin_model.h"
#include "planning_world_fixtures.h"

namespace qel_world_test {
namespace {

using PointMatrix = PlanningWorld::PointMatrix;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Takes the name without its prefix. Arms built from the same URDF share link indices, so an index
// looked up on one arm is also used for another below.
int linkId(const ArticulationPtr& articulation, const std::string& link) {
  return articulation->getPinocchioModel()->getLinkIndex(articulation->toPrefixedName(link), true);
}

// A cloud of zero rows is stored as an object like the rest, so the boolean check, the contact
// list and the distances must all cope with an object that has nothing to test.
TEST(PlanningWorldInput, EmptyPointCloudAnswersEveryQuery) {
  PlanningWorld world;
  world.addArticulation(makeArm("arm"), true);
  world.addBox("far", Eigen::Vector3d::Constant(0.1), at(2, 0, 0));
  world.addPointCloud("pc", PointMatrix(0, 3), 0.01);
  ASSERT_TRUE(world.hasObject("pc"));
  EXPECT_FALSE(world.isStateColliding());
  EXPECT_TRUE(world.checkCollision().empty());
  // The box is the nearest thing; the cloud takes no part.
  EXPECT_GT(world.distanceToRobotCollision(), 1.0);
  // A NaN or an infinity from the cloud would fail here. distanceToCollision also takes in the
  // arm's own pairs.
  EXPECT_TRUE(std::isfinite(world.distanceToRobotCollision()));
  EXPECT_TRUE(std::isfinite(world.distanceToCollision()));
  // Copying has to carry the empty cloud over as well, and the copy must measure exactly what the
  // source does.
  const PlanningWorld copy(world);
  EXPECT_FALSE(copy.isStateColliding());
  EXPECT_DOUBLE_EQ(copy.distanceToRobotCollision(), world.distanceToRobotCollision());
  EXPECT_TRUE(world.removeObject("pc"));
}

// Cell keys count from the middle of the tree, so the range is lopsided: -327.68 falls in the
// lowest cell, while +327.68 is already one past the highest. That is why the negative case uses
// -327.69.
TEST(PlanningWorldInput, PointCloudBeyondTheOctreeIsRefused) {
  PlanningWorld world;
  world.addArticulation(makeArm("arm"), true);
  const uint64_t version = world.sceneVersion();
  // 2^15 cells of 1 cm each way: 327.68 m is the first coordinate outside.
  for (const double far : {1e300, -1e300, 1e10, 327.68, -327.69}) {
    PointMatrix points(2, 3);
    // The first point is valid and the bad value is the second point's y, so a check of the first
    // row or of x alone would let it through.
    points << 0.5, 0.5, 0.5, 0.0, far, 0.0;
    EXPECT_THROW(world.addPointCloud("pc", points, 0.01), std::invalid_argument) << far;
  }
  EXPECT_FALSE(world.hasObject("pc"));
  EXPECT_EQ(world.sceneVersion(), version);
  // Inside the range it is accepted and queried.
  PointMatrix points(1, 3);
  // 327.0 / 0.01 is 32700, below the 32768 cells on the positive side. The arm stands near the
  // origin, hence a distance above 300.
  points << 327.0, 0.0, 0.0;
  world.addPointCloud("pc", points, 0.01);
  EXPECT_GT(world.distanceToRobotCollision(), 300.0);
}

TEST(PlanningWorldInput, MeshWithoutTrianglesIsRefused) {
  PlanningWorld world;
  const std::vector<Eigen::Vector3d> vertices = {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 0, 0),
                                                 Eigen::Vector3d(0, 1, 0)};
  const Eigen::Vector3d scale = Eigen::Vector3d::Ones();
  // Vertices without faces and a wholly empty mesh are both refused. The same vertices with one
  // face are accepted below, so it is the missing triangle that counts.
  EXPECT_THROW(world.addMesh("m", vertices, {}, scale, at(0, 0, 0)), std::invalid_argument);
  EXPECT_THROW(world.addMesh("m", {}, {}, scale, at(0, 0, 0)), std::invalid_argument);
  EXPECT_FALSE(world.hasObject("m"));
  EXPECT_EQ(world.sceneVersion(), 0u);
  world.addMesh("m", vertices, {{0, 1, 2}}, scale, at(0, 0, 0));
  EXPECT_TRUE(world.hasObject("m"));
}

TEST(PlanningWorldInput, RemovingAnArticulationRemovesItsAttachedBodies) {
  PlanningWorld world;
  auto arm = makeArm("arm");
  world.addArticulation(arm, true);
  world.addArticulation(makeArm("other"), true);
  // Two metres along y keeps the arms clear of each other, so the collision asserted below comes
  // from the tool and the wall.
  world.getArticulation("other")->setBasePose(at(0, 2, 0));
  // A wall where the tool hangs, and a tool the other arm carries.
  world.addBox("wall", Eigen::Vector3d(0.1, 0.1, 0.1), at(0, 0, 1.0));
  // The hand is at z = 0.6, so the sphere's centre is at 0.93 and its top at 0.98. The wall starts
  // at 0.95, which gives an overlap of 0.03.
  world.attachObject("tool", std::make_shared<coal::Sphere>(0.05), "arm", linkId(arm, "hand"),
                     at(0, 0, 0.33), std::vector<std::string>{"arm_hand"});
  world.attachBox(Eigen::Vector3d::Constant(0.02), "other", linkId(arm, "hand"), at(0, 0, 0.1));
  ASSERT_TRUE(world.isStateColliding());
  // Copied while both bodies are attached, so the removal below must work on the copy's own bodies
  // and not on those of the source.
  PlanningWorld copy(world);

  for (PlanningWorld* w : {&world, &copy}) {
    ASSERT_TRUE(w->removeArticulation("arm"));
    // The tool must go from the object map as well as from the attachments; left as a world object
    // it would still touch the wall.
    EXPECT_FALSE(w->hasObject("tool"));
    EXPECT_FALSE(w->isObjectAttached("tool"));
    // Attaching with arm_hand as a touch link allowed this pair. A leftover entry would exempt a
    // later object called tool from checks against the new arm's hand.
    EXPECT_FALSE(w->getAllowedCollisionMatrix()->getAllowedCollision("tool", "arm_hand"));
    // The other arm keeps its body.
    EXPECT_TRUE(w->isObjectAttached("other_" + std::to_string(linkId(arm, "hand")) + "_box"));
    EXPECT_FALSE(w->isStateColliding());
    // A new articulation of that name starts clean.
    w->addArticulation(makeArm("arm"), true);
    EXPECT_FALSE(w->isStateColliding());
    EXPECT_TRUE(w->checkCollision().empty());
  }
  EXPECT_EQ(world.getObjectNames().size(), copy.getObjectNames().size());
}

TEST(PlanningWorldInput, CopyBindsAttachedBodiesByKey) {
  auto first = std::make_shared<qel::collision_detection::coal::COALObject<double>>(
      "box", at(0, 0, 3),
      std::vector<std::shared_ptr<coal::CollisionObject>>{
          std::make_shared<coal::CollisionObject>(std::make_shared<coal::Box>(0.1, 0.1, 0.1))},
      std::vector<Pose>{Pose()});
  // The clone has the name of its source, so the constructor has to store one of the two under the
  // key box_1.
  auto second = first->clone();
  second->pose = at(0, 0, 0.64).toIsometry();
  auto arm = makeArm("arm");
  PlanningWorld world({arm}, {first, second});
  ASSERT_TRUE(world.hasObject("box_1"));
  world.attachObject("box_1", "arm", linkId(arm, "hand"));
  const PlanningWorld copy(world);
  ASSERT_TRUE(copy.isObjectAttached("box_1"));
  // Pointer equality shows that the copied body refers to the copy's own box_1, neither the source
  // world's object nor the other box.
  EXPECT_EQ(copy.getAttachedObject("box_1")->getObject(), copy.getObject("box_1"));
  EXPECT_TRUE(copy.getAttachedObject("box_1")->getGlobalPose().isApprox(
      world.getAttachedObject("box_1")->getGlobalPose()));
  EXPECT_EQ(copy.isStateColliding(), world.isStateColliding());
}

// The collision matrix uses plain names for links and objects alike, so an object called arm_hand
// would share the hand's entries.
TEST(PlanningWorldInput, ObjectNamedLikeALinkIsRefused) {
  PlanningWorld world;
  world.addArticulation(makeArm("arm"), true);
  const std::string link = "arm_hand";
  const std::vector<Eigen::Vector3d> vertices = {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 0, 0),
                                                 Eigen::Vector3d(0, 1, 0)};
  PointMatrix points(1, 3);
  points << 1, 1, 1;
  // The label names the failing adder in the output. The lambdas capture by reference and run
  // below while the locals are still alive.
  const std::vector<std::pair<const char*, std::function<void()>>> adds = {
      {"box", [&] { world.addBox(link, Eigen::Vector3d::Constant(0.1), at(0, 0, 0.6)); }},
      {"sphere", [&] { world.addSphere(link, 0.1, at(0, 0, 0.6)); }},
      {"cylinder", [&] { world.addCylinder(link, 0.1, 0.1, at(0, 0, 0.6)); }},
      {"mesh",
       [&] {
         world.addMesh(link, vertices, {{0, 1, 2}}, Eigen::Vector3d::Ones(), at(0, 0, 0));
       }},
      {"point cloud", [&] { world.addPointCloud(link, points, 0.01); }},
      {"collision object",
       [&] {
         world.addObject(
             link, std::make_shared<coal::CollisionObject>(std::make_shared<coal::Sphere>(0.1)));
       }},
  };
  // addPointCloud and addObject rename when an object has the name already, but a clash with a
  // link makes them throw too.
  for (const auto& [what, add] : adds) {
    EXPECT_THROW(add(), std::invalid_argument) << what;
    EXPECT_FALSE(world.hasObject(link)) << what;
  }
  EXPECT_EQ(world.sceneVersion(), 1u);

  // And the other way round: a robot whose link is an object's name.
  world.addBox("rover_turret", Eigen::Vector3d::Constant(0.1), at(3, 0, 0));
  EXPECT_THROW(world.addArticulation(makeRover("rover"), false), std::invalid_argument);
  EXPECT_FALSE(world.hasArticulation("rover"));
}

TEST(PlanningWorldInput, AttachedShapeSizesAreCheckedLikeWorldShapes) {
  PlanningWorld world;
  auto arm = makeArm("arm");
  world.addArticulation(arm, true);
  const int hand = linkId(arm, "hand");
  // NaN fails every ordered comparison, so a plain test for "zero or less" would accept it;
  // infinity passes such a test as well.
  for (const double bad : {-1.0, 0.0, kNaN, kInf}) {
    EXPECT_THROW(world.attachSphere(bad, "arm", hand, at(0, 0, 0.1)), std::invalid_argument) << bad;
    // The bad value sits in y between two good ones, so all components have to be checked.
    EXPECT_THROW(world.attachBox(Eigen::Vector3d(0.1, bad, 0.1), "arm", hand, at(0, 0, 0.1)),
                 std::invalid_argument)
        << bad;
    // This is a query that adds nothing, yet its radius follows the same rule. The three zeros are
    // slide_x, lift and wrist.
    EXPECT_THROW(
        world.isRobotCollidingWithSphere("arm", {0, 0, 0}, Eigen::Vector3d(0, 0, 0.6), bad),
        std::invalid_argument)
        << bad;
  }
  EXPECT_TRUE(world.getObjectNames().empty());
  EXPECT_EQ(world.sceneVersion(), 1u);
  EXPECT_TRUE(world.isRobotCollidingWithSphere("arm", {0, 0, 0}, Eigen::Vector3d(0, 0, 0.6), 0.05));
}

TEST(PlanningWorldInput, DuplicateJointNamesAreRefused) {
  // lift given twice in place of slide_x: the sizes add up, the order does not.
  const std::vector<std::string> joints = {"lift", "lift", "wrist", "left_finger_joint",
                                           "right_finger_joint"};
  EXPECT_THROW(Articulation(dataPath("world_gripper_arm.urdf"), dataPath("world_gripper_arm.srdf"),
                            "", Eigen::Vector3d(0, 0, -9.81), {}, joints),
               std::invalid_argument);
  auto arm = makeArm("");
  const auto& model = arm->getPinocchioModel();
  const auto before = model->getJointNames(true);
  // A refused order must not be half applied, so the names are compared with those read before the
  // call.
  EXPECT_THROW(model->setJointOrder(joints), std::invalid_argument);
  EXPECT_EQ(model->getJointNames(true), before);
  const auto links = model->getLinkNames(true);
  EXPECT_THROW(model->setLinkOrder({links[0], links[0]}), std::invalid_argument);
  EXPECT_EQ(model->getLinkNames(true), links);
}

TEST(PlanningWorldInput, NonFiniteJointValuesAreRefused) {
  PlanningWorld world;
  world.addArticulation(makeArm("arm"), true);
  world.addArticulation(makeRover("rover"), false);
  world.getArticulation("rover")->setBasePose(at(2, 0, 0));
  // Starts away from zero so that a partial write shows: storing the leading 0 of (0, bad, 0)
  // before the throw would change slide_x from 0.1.
  world.setQpos("arm", Eigen::Vector3d(0.1, 0.05, 0.2));
  const Eigen::VectorXd arm_before = world.getArticulation("arm")->getCurrQpos();
  const uint64_t version = world.sceneVersion();
  for (const double bad : {kNaN, kInf, -kInf}) {
    EXPECT_THROW(world.setQpos("arm", Eigen::Vector3d(0, bad, 0)), std::invalid_argument) << bad;
    // setQposAll covers the planned robots; the rover was added as not planned, so three values
    // for the arm are the full vector.
    EXPECT_THROW(world.setQposAll(Eigen::Vector3d(bad, 0, 0)), std::invalid_argument) << bad;
    EXPECT_THROW(world.setQpos("rover", Eigen::VectorXd::Constant(1, bad)), std::invalid_argument);
    EXPECT_THROW(world.setGripperQpos("arm", Eigen::Vector2d(bad, 0)), std::invalid_argument);
  }
  EXPECT_EQ(world.getArticulation("arm")->getCurrQpos(), arm_before);
  EXPECT_EQ(world.sceneVersion(), version);
  EXPECT_FALSE(world.isStateColliding());
  // A NaN that had reached the joint state would make this comparison false, so the check also
  // shows that the queries still work.
  EXPECT_GT(world.distanceToRobotCollision(), 1.0);
}

}  // namespace
}  // namespace qel_world_test
