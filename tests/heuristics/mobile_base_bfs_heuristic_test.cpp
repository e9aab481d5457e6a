/*
 * Tests a heuristic that joins two grid distances for a rover: one from its end effector to the
 * goal, one from its sliding base to the cells within arm reach of the goal. The larger of the two
 * costs is returned. Construction leaves the base walls unbuilt; they are made when a goal is set
 * or a root search is requested, so the tests change radii after construction and before that
 * point. Besides the returned values, the tests read internal state such as base_bfs_,
 * rebuild_base_walls_ and the wall generation.
 */
#include "heuristics/mobile_base_bfs_heuristic.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "heuristic_fixtures.h"
#include "heuristics/ee_region_condition.h"

namespace {

using namespace qel_heuristics_test;
using qel::MobileBaseBFSHeuristic;

// Builds a goal from a position with zeros for the three orientation entries. It carries no joint
// vector, so setting it leaves the heuristic's goal_state_ empty and the joint term out of the
// result.
std::shared_ptr<qel::Condition> poseGoal(const Eigen::Vector3d& p) {
  return std::make_shared<qel::EERegionCondition>(std::vector<double>{p.x(), p.y(), p.z(), 0, 0, 0},
                                                  0.05, 0.05);
}

// The heuristic receives these same shared pointers, so a test can alter the grid or world after
// construction and the next rebuild sees the change.
struct RoverScene {
  std::shared_ptr<PlanningWorld> world = std::make_shared<PlanningWorld>();
  std::shared_ptr<dova::OccupancyGrid> grid = makeGrid();
  RoverScene() { world->addArticulation(makeRover(), true); }
};

// Base state standing on cell (i, j).
std::vector<double> baseAt(int i, int j, double turn = 0) {
  const Eigen::Vector3d c = cellCentre(i, j, 0);
  return {c.x(), c.y(), turn};
}

// The refusal has to name the offending articulation, so the whole message is compared. An unknown
// name such as "ghost" raises the same exception type, and the plain rover must still be accepted.
TEST(MobileBaseBFSHeuristicTest, RefusesArmsWithoutTwoPrismaticBaseJoints) {
  RoverScene scene;
  scene.world->addArticulation(makeArm(), true);
  scene.world->addArticulation(makeRover("slide_y", "short"), true);
  for (const std::string name : {"arm", "short"}) {
    try {
      MobileBaseBFSHeuristic h(scene.grid, scene.world, name);
      ADD_FAILURE() << name << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "MobileBaseBFSHeuristic: articulation '" + name +
                    "' does not start with two prismatic (x, y) base joints.");
    }
  }
  EXPECT_THROW(MobileBaseBFSHeuristic(scene.grid, scene.world, "ghost"), std::runtime_error);
  EXPECT_NO_THROW(MobileBaseBFSHeuristic(scene.grid, scene.world, "rover"));
}

TEST(MobileBaseBFSHeuristicTest, FloorPlanInflationReachDiscAndRings) {
  RoverScene scene;
  scene.grid->addPointsToField({cellCentre(20, 20, 2)});  // below the base height
  scene.grid->addPointsToField({cellCentre(5, 35, 16)});  // above it
  MobileBaseBFSHeuristic h(scene.grid, scene.world, "rover");
  EXPECT_FALSE(h.base_bfs_);
  EXPECT_TRUE(h.rebuild_base_walls_);
  h.setGoalCondition(poseGoal(cellCentre(5, 5, 10)));
  ASSERT_TRUE(h.base_bfs_);
  EXPECT_FALSE(h.rebuild_base_walls_);
  // Half-width ceil(0.5 / 0.05) = 10, a square.
  EXPECT_TRUE(h.base_bfs_->isWall(10, 20, 0));
  EXPECT_FALSE(h.base_bfs_->isWall(9, 20, 0));
  // (30, 30) is the corner of the block, 10 cells from the obstacle on both axes. That is about
  // 14.1 cells in a straight line, so a round footprint would leave it free.
  EXPECT_TRUE(h.base_bfs_->isWall(30, 30, 0));
  EXPECT_FALSE(h.base_bfs_->isWall(31, 30, 0));
  EXPECT_FALSE(h.base_bfs_->isWall(5, 35, 0));
  // Reach disc of floor(1.0 / 0.05) = 20 cells around the goal's cell (5, 5).
  EXPECT_EQ(h.baseCellDistance(baseAt(25, 5)), 0);
  // Cell (26, 5) lies 21 cells from the goal column, one step outside the disc of 20.
  EXPECT_EQ(h.baseCellDistance(baseAt(26, 5)), 1);
  // Inside the inflated block: the nearest reachable ring is the 11th.
  EXPECT_EQ(h.baseCellDistance(baseAt(20, 20)), 11);
  // A state too short to hold x and y, or a base at column 60, has no distance and yields -1.
  EXPECT_EQ(h.baseCellDistance({0.0}), -1);
  EXPECT_EQ(h.baseCellDistance(baseAt(60, 5)), -1);
}

TEST(MobileBaseBFSHeuristicTest, BaseTravelRaisesTheEndEffectorValue) {
  RoverScene scene;
  MobileBaseBFSHeuristic h(scene.grid, scene.world, "rover");
  // The reach is turned into goal cells inside setGoalCondition, so it must be changed before that
  // call.
  h.arm_reach_ = 0.1;  // disc of radius 2 cells around (30, 20)
  h.setGoalCondition(poseGoal(cellCentre(30, 20, 10)));
  double out = 0;
  // Base on (28, 13), 5 cells from the disc; end effector on (28, 19), 2 cells from the goal.
  EXPECT_TRUE(h.getHeuristic(baseAt(28, 13, kPi / 2), out));
  // Both terms cost 100 per cell here: max(5 * 100, 2 * 100) = 500. The terms are not added, which
  // would give 700.
  EXPECT_DOUBLE_EQ(out, 500.0);
  // Base inside the disc: the end-effector value alone.
  EXPECT_TRUE(h.getHeuristic(baseAt(30, 20, 0), out));  // ee on (36, 20)
  EXPECT_DOUBLE_EQ(out, 600.0);
  h.base_cost_per_cell_ = 300.0;
  EXPECT_TRUE(h.getHeuristic(baseAt(28, 13, kPi / 2), out));
  EXPECT_DOUBLE_EQ(out, 1500.0);
  // A base cost beyond the unreachable value still orders below it.
  h.base_cost_per_cell_ = 10000.0;
  // 5 cells at 10000 would be 50000, so the value is squeezed into the gap just under 32767
  // instead.
  EXPECT_TRUE(h.getHeuristic(baseAt(28, 13, kPi / 2), out));
  EXPECT_LT(out, 32767.0);
  EXPECT_GT(out, 32766.0);
}

TEST(MobileBaseBFSHeuristicTest, ReachDiscOfWallsSwitchesTheBaseTermOff) {
  RoverScene scene;
  scene.grid->addPointsToField({cellCentre(30, 20, 2)});
  MobileBaseBFSHeuristic h(scene.grid, scene.world, "rover");
  h.arm_reach_ = 0.1;
  h.setGoalCondition(poseGoal(cellCentre(30, 20, 10)));
  // The obstacle inflated by 10 cells covers the whole disc of radius 2, so no free goal cell is
  // left to search from. The rebuild flag stays set, and the value falls back to the end
  // effector's 2 cells at 100 each.
  EXPECT_FALSE(h.base_bfs_);
  EXPECT_TRUE(h.rebuild_base_walls_);
  double out = 0;
  EXPECT_TRUE(h.getHeuristic(baseAt(28, 13, kPi / 2), out));
  EXPECT_DOUBLE_EQ(out, 200.0);
}

TEST(MobileBaseBFSHeuristicTest, JointTermForJointGoalsOnly) {
  RoverScene scene;
  MobileBaseBFSHeuristic h(scene.grid, scene.world, "rover");
  h.cost_per_cell_ = 0.01;
  h.joint_limits_ = {0.5, 0.4, 1.0};
  h.setGoalStateValue({0.5, 0.0, 0.0});  // ee on (36, 20)
  EXPECT_EQ(h.goal_state_, (std::vector<double>{0.5, 0.0, 0.0}));
  double out = 0;
  EXPECT_TRUE(h.getHeuristic(std::vector<double>{0.5, 0.0, kPi}, out));  // ee 12 cells away
  // Joint time is pi / 1.0 for the turning joint, far above the 12 cells at 0.01 = 0.12, so it
  // decides the maximum.
  EXPECT_NEAR(out, kPi, 1e-12);
  h.setGoalCondition(poseGoal(cellCentre(36, 20, 10)));
  // A pose goal must clear the earlier joint goal; otherwise the stale joint time of pi would
  // still win over 0.12.
  EXPECT_TRUE(h.goal_state_.empty());
  EXPECT_TRUE(h.getHeuristic(std::vector<double>{0.5, 0.0, kPi}, out));
  EXPECT_NEAR(out, 0.12, 1e-12);
}

TEST(MobileBaseBFSHeuristicTest, SceneChangeRebuildsBaseWallsAtTheNextGoal) {
  RoverScene scene;
  MobileBaseBFSHeuristic h(scene.grid, scene.world, "rover");
  h.setGoalCondition(poseGoal(cellCentre(5, 5, 10)));
  const auto generation = h.baseWallsGeneration();
  h.setGoalCondition(poseGoal(cellCentre(6, 5, 10)));
  // Moving the goal alone reuses the walls; only the search over them is renewed.
  EXPECT_EQ(h.baseWallsGeneration(), generation);
  addBox(*scene.world, *scene.grid, "crate", Eigen::Vector3d(0.1, 0.1, 0.2), cellCentre(30, 30, 2));
  // The crate is in the world already, but the walls are stale until a goal is set again.
  EXPECT_FALSE(h.base_bfs_->isWall(30, 30, 0));
  h.setGoalCondition(poseGoal(cellCentre(6, 5, 10)));
  EXPECT_EQ(h.baseWallsGeneration(), generation + 1);
  EXPECT_EQ(h.base_scene_version_, scene.world->sceneVersion());
  EXPECT_TRUE(h.base_bfs_->isWall(30, 30, 0));
  EXPECT_TRUE(h.base_bfs_->isWall(20, 20, 0));
  EXPECT_FALSE(h.base_bfs_->isWall(19, 20, 0));
}

TEST(MobileBaseBFSHeuristicTest, RootSearchFromTheNearestFreeCell) {
  RoverScene scene;
  scene.grid->addPointsToField({cellCentre(20, 20, 2)});
  MobileBaseBFSHeuristic h(scene.grid, scene.world, "rover");
  h.base_footprint_radius_ = 0.1;  // walls over (18..22, 18..22)
  // No goal has been set, so the walls seen below were made for this call, with the radius
  // assigned above.
  auto search = h.makeRootSearch(baseAt(20, 21));
  ASSERT_TRUE(search);
  EXPECT_TRUE(search->isWall(22, 22, 0));
  // The search starts from the nearest free cell to (20, 21): (20, 23).
  EXPECT_EQ(search->getDistance(20, 23, 0), 0);
  EXPECT_EQ(search->getDistance(20, 30, 0), 7);
  EXPECT_FALSE(h.makeRootSearch(baseAt(45, 0)));
  EXPECT_FALSE(h.makeRootSearch({0.1}));
}

}  // namespace
