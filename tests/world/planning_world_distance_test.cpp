// Distance queries: report kinds, names, ties and matrix exemptions.

#include <limits>
#include <set>

#include <coal/shape/geometric_shapes.h>
#include <gtest/gtest.h>

#include "kinematics/pin_model.h"
#include "planning_world_fixtures.h"

namespace qel_world_test {
namespace {

using qel::collision_detection::DistanceReport;

constexpr double kMax = std::numeric_limits<double>::max();

std::set<std::string> objects(const DistanceReport& report) {
  return {report.first_object, report.second_object};
}

std::set<std::string> links(const DistanceReport& report) {
  return {report.first_link, report.second_link};
}

int turret(const ArticulationPtr& rover) {
  return rover->getPinocchioModel()->getLinkIndex(rover->toPrefixedName("turret"), true);
}

// Rovers check no pairs of their own (the only pair is disabled), so every
// distance below is between the items a test places.
TEST(PlanningWorldDistance, EmptyWorldMeasuresNothing) {
  PlanningWorld world;
  EXPECT_EQ(world.distanceToSelfCollision(), kMax);
  EXPECT_EQ(world.distanceToRobotCollision(), kMax);
  EXPECT_EQ(world.distanceToCollision(), kMax);
  const auto report = world.distance();
  EXPECT_EQ(report.distance, kMax);
  EXPECT_TRUE(report.kind.empty());
  EXPECT_TRUE(report.first_object.empty());
  EXPECT_TRUE(report.second_link.empty());

  // Planned robots with nothing around: no world pair either.
  world.addArticulation(makeRover("rover"), true);
  EXPECT_EQ(world.distanceToRobotCollision(), kMax);
  EXPECT_EQ(world.distanceRobot().kind, "");
}

TEST(PlanningWorldDistance, SelfKinds) {
  PlanningWorld world;
  world.addArticulation(makeArm("arm"), true);
  // Fingers 0.015 above the column top.
  const auto self = world.distanceSelf();
  EXPECT_EQ(self.kind, "self");
  EXPECT_NEAR(self.distance, 0.015, 1e-6);
  EXPECT_TRUE(links(self).count("arm_column"));

  PlanningWorld pair;
  pair.addArticulation(makeRover("r1"), true);
  auto r2 = makeRover("r2");
  r2->setBasePose(at(0.5, 0, 0));
  pair.addArticulation(r2, true);
  const auto between = pair.distanceSelf();
  EXPECT_EQ(between.kind, "self_self");
  EXPECT_NEAR(between.distance, 0.3, 1e-6);
  EXPECT_EQ(links(between), (std::set<std::string>{"r1_chassis", "r2_chassis"}));
  EXPECT_EQ(pair.distanceToSelfCollision(), between.distance);
}

TEST(PlanningWorldDistance, RobotKinds) {
  PlanningWorld world;
  auto rover = makeRover("rover");
  world.addArticulation(rover, true);
  auto parked = makeRover("parked");
  parked->setBasePose(at(0.6, 0, 0));  // chassis gap 0.4
  world.addArticulation(parked, false);

  auto report = world.distanceRobot();
  EXPECT_EQ(report.kind, "self_articulation");
  EXPECT_NEAR(report.distance, 0.4, 1e-6);
  EXPECT_EQ(objects(report), (std::set<std::string>{"rover", "parked"}));

  world.addBox("box", Eigen::Vector3d(0.2, 0.2, 0.2), at(0, -0.45, 0.1));  // gap 0.25
  report = world.distanceRobot();
  EXPECT_EQ(report.kind, "self_sceneobject");
  EXPECT_NEAR(report.distance, 0.25, 1e-6);
  EXPECT_TRUE(objects(report).count("box"));

  // A sphere carried 0.1 from the parked rover's chassis.
  world.attachObject("probe", std::make_shared<coal::Sphere>(0.05), "rover", turret(rover),
                     at(0.35, 0, -0.1), std::vector<std::string>{});
  report = world.distanceRobot();
  EXPECT_EQ(report.kind, "attached_articulation");
  EXPECT_NEAR(report.distance, 0.1, 1e-6);
  EXPECT_TRUE(objects(report).count("probe"));

  // The same sphere 0.05 from the box.
  world.addBox("post", Eigen::Vector3d(0.1, 0.1, 0.1), at(0.35, 0.15, 0.1));
  report = world.distanceRobot();
  EXPECT_EQ(report.kind, "attached_sceneobject");
  EXPECT_NEAR(report.distance, 0.05, 1e-6);
  EXPECT_EQ(report.first_object, "probe");
  EXPECT_EQ(report.first_link, "probe");
  EXPECT_EQ(report.second_object, "post");
  EXPECT_EQ(report.second_link, "post");
  EXPECT_EQ(world.distanceToRobotCollision(), report.distance);

  // Exempted object pairs are not measured.
  world.setAllowedCollision("probe", "post", true);
  EXPECT_EQ(world.distanceRobot().kind, "attached_articulation");
}

// Spheres measure exactly, so equal distances really tie: A, B and C are
// spheres of radius 0.1 at 2 m, B 0.5 to one side of A and C 0.5 to the other.
class DistanceTieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rover_ = makeRover("rover");
    world_.addArticulation(rover_, true);
    const int link = turret(rover_);
    const auto sphere = std::make_shared<coal::Sphere>(0.1);
    world_.attachObject("A", sphere, "rover", link, at(0, 0, 1.8), std::vector<std::string>{});
    world_.attachObject("B", sphere, "rover", link, at(0.5, 0, 1.8), std::vector<std::string>{});
    world_.addSphere("C", 0.1, at(-0.5, 0, 2.0));
  }
  PlanningWorld world_;
  ArticulationPtr rover_;
};

TEST_F(DistanceTieTest, CombinedQueryPrefersTheRobotReportOnATie) {
  const auto self = world_.distanceSelf();
  EXPECT_EQ(self.kind, "attached_attached");
  EXPECT_EQ(objects(self), (std::set<std::string>{"A", "B"}));
  EXPECT_EQ(self.first_object, self.first_link);
  const auto robot = world_.distanceRobot();
  EXPECT_EQ(robot.kind, "attached_sceneobject");
  EXPECT_EQ(robot.first_object, "A");
  ASSERT_EQ(self.distance, robot.distance);
  EXPECT_NEAR(self.distance, 0.3, 1e-12);

  EXPECT_EQ(world_.distance().kind, "attached_sceneobject");
  EXPECT_EQ(world_.distanceToCollision(), robot.distance);

  // Move C away: now the self report is strictly smaller and wins.
  world_.updateObjectPose("C", at(-1, 0, 2));
  EXPECT_EQ(world_.distance().kind, "attached_attached");
}

TEST_F(DistanceTieTest, EqualCandidatesKeepTheFirstMet) {
  // D sits 0.5 from A along y, so A has two world spheres at 0.3 and the
  // one met first in object-map order is kept.
  world_.addSphere("D", 0.1, at(0, 0.5, 2.0));
  const auto report = world_.distanceRobot();
  std::string first_met;
  for (const auto& name : world_.getObjectNames()) {
    if (name == "C" || name == "D") {
      first_met = name;
      break;
    }
  }
  EXPECT_EQ(report.second_object, first_met);
  EXPECT_NEAR(report.distance, 0.3, 1e-12);
}

TEST_F(DistanceTieTest, ExemptAttachedPairsAreNotMeasured) {
  world_.setAllowedCollision("A", "B", true);
  const auto self = world_.distanceSelf();
  // Left: the rover against each carried sphere, 1.5 below them at best.
  EXPECT_EQ(self.kind, "self_attached");
  EXPECT_GT(self.distance, 1.0);
}

}  // namespace
}  // namespace qel_world_test
