/*
 * Checks qel::BFSHeuristic on small voxel scenes where cell distances can be counted by hand, so
 * that expected values are exact numbers. A typical test builds a scene, constructs the heuristic
 * on its grid and world, sets a goal and then asks for values. Setting the goal runs the
 * breadth-first search; an evaluation turns the state into an end-effector cell and reads that
 * cell's distance. By default a cell costs 100 and orientation costs nothing. Several tests
 * replace the arm's kinematics with pointPose, so that a state names its point directly, and
 * counters are read to see when work is repeated or reused.
 */
#include "heuristics/bfs_heuristic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "heuristic_fixtures.h"
#include "heuristics/ee_region_condition.h"
#include "search/conditions/state_equality_condition.h"

namespace {

using namespace qel_heuristics_test;
using qel::BFSHeuristic;

// Gives the text of a std::exception thrown by f, or an empty string when f returns normally.
// Callers therefore compare with a full message, or use empty() to mean that the call was
// accepted.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The six values go in the order x, y, z, roll, pitch, yaw. A point from cellCentre lies half a
// cell from the borders of its cell, so rounding cannot push the goal into a neighbour.
std::shared_ptr<qel::Condition> poseGoal(const Eigen::Vector3d& p, double roll = 0,
                                         double pitch = 0, double yaw = 0) {
  return std::make_shared<qel::EERegionCondition>(
      std::vector<double>{p.x(), p.y(), p.z(), roll, pitch, yaw}, 0.05, 0.05);
}

// The end effector of state (x, y, z) is the point (x, y, z).
Eigen::Matrix4d pointPose(const std::vector<double>& s) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  // States passed through here need at least three values. The rotation stays identity, so it
  // matches a goal built with the default angles.
  m.block<3, 1>(0, 3) = Eigen::Vector3d(s[0], s[1], s[2]);
  return m;
}

std::vector<double> at(const Eigen::Vector3d& p) { return {p.x(), p.y(), p.z()}; }

const std::string kNotSet =
    "Goal is not set in BFS heuristic! It must be set prior to calling getHeuristic";

TEST(BFSHeuristicTest, ArmValuesThroughForwardKinematics) {
  ArmScene scene;
  BFSHeuristic h(scene.grid, scene.world, "arm");
  // ee of (0, 0, 0) is (0.6, 0, 0.5), cell (32, 20, 10); the goal cell is 3 cells away.
  h.setGoalCondition(poseGoal(cellCentre(29, 20, 10)));
  double out = 0;
  EXPECT_TRUE(h.getHeuristic(std::vector<double>{0, 0, 0}, out));
  EXPECT_DOUBLE_EQ(out, 300.0);
  // ee of (pi/2, 0, 0) is (0, 0.6, 0.5): cell (20, 32, 10), 12 steps of the 26-neighbourhood.
  EXPECT_TRUE(h.getHeuristic(std::vector<double>{kPi / 2, 0, 0}, out));
  // The goal (29, 20, 10) is 9 cells away in x and 12 in y. Diagonal steps cover both at once, so
  // the larger difference counts: 12 * 100 = 1200.
  EXPECT_DOUBLE_EQ(out, 1200.0);
  // The wrist turns the tool by 90 degrees without moving it.
  h.orientation_weight_ = 10.0;
  EXPECT_TRUE(h.getHeuristic(std::vector<double>{0, 0, kPi / 2}, out));
  EXPECT_NEAR(out, 300.0 + 10.0 * kPi / 2, 1e-9);
  EXPECT_TRUE(h.getHeuristic(std::vector<double>{0, 0, 0}, out));
  EXPECT_NEAR(out, 300.0, 1e-9);
  // Four evaluations so far, each with its own kinematics call; setting the pose goal added to
  // neither counter.
  EXPECT_EQ(h.heuristic_calls_, 4);
  EXPECT_EQ(h.fk_calls_, 4);

  // A joint goal takes its cell from the arm's kinematics: the state itself is 0 away.
  h.orientation_weight_ = 0.0;
  h.setGoalStateValue({0, 0, 0});
  EXPECT_NEAR(h.getGoalPoseVector()[0], 0.6, 1e-12);
  EXPECT_TRUE(h.getHeuristic(std::vector<double>{0, 0, 0}, out));
  EXPECT_DOUBLE_EQ(out, 0.0);
  auto goal = std::dynamic_pointer_cast<qel::StateEqualityCondition>(h.getGoalCondition());
  ASSERT_TRUE(goal);
  EXPECT_EQ(goal->state, (std::vector<double>{0, 0, 0}));
  // A joint-state condition gives the same goal.
  h.setGoalCondition(
      std::make_shared<qel::StateEqualityCondition>(std::vector<double>{kPi / 2, 0, 0}));
  // Cell (32, 20, 10) to the new goal cell (20, 32, 10) is 12 cells in x and 12 in y, which 12
  // diagonal steps cover.
  EXPECT_TRUE(h.getHeuristic(std::vector<double>{0, 0, 0}, out));
  EXPECT_DOUBLE_EQ(out, 1200.0);
}

TEST(BFSHeuristicTest, UnreachableAndOutsideNeverLookCloser) {
  ArmScene scene;
  // Walls around cell (5, 5, 10): the cell inside is cut off.
  addBox(*scene.world, *scene.grid, "cage", Eigen::Vector3d(0.14, 0.14, 0.14),
         cellCentre(5, 5, 10));
  // The box fills its centre as well, so that voxel is taken out to leave a free cell enclosed by
  // walls. It happens before construction because the heuristic's walls do not follow grid changes
  // until a goal is set.
  std::vector<Eigen::Vector3d> hole{cellCentre(5, 5, 10)};
  scene.grid->removePointsFromField(hole);
  BFSHeuristic h(scene.grid, scene.world, "arm");
  h.setEEPoseFunction(pointPose);
  h.setGoalCondition(poseGoal(cellCentre(2, 20, 10)));
  h.cost_per_cell_ = 1000.0;  // 33 cells already cost more than the unreachable value

  double near = 0, far = 0, farther = 0, caged = 0, wall = 0, outside = 0;
  h.getHeuristic(at(cellCentre(34, 20, 10)), near);     // 32 cells
  h.getHeuristic(at(cellCentre(35, 20, 10)), far);      // 33 cells
  h.getHeuristic(at(cellCentre(36, 20, 10)), farther);  // 34 cells
  h.getHeuristic(at(cellCentre(5, 5, 10)), caged);
  h.getHeuristic(at(cellCentre(5, 4, 10)), wall);
  h.getHeuristic(at(Eigen::Vector3d(3.0, 0, 0.5)), outside);
  // 32 * 1000 = 32000 is below 32767 and stays exact. 33 cells would give 33000, so from there on
  // values are squeezed under the unreachable value while keeping their order; otherwise a
  // reachable state could rank behind a caged one.
  EXPECT_DOUBLE_EQ(near, 32000.0);
  EXPECT_LT(near, far);
  EXPECT_LT(far, farther);
  EXPECT_LT(farther, BFSHeuristic::kUnreachable);
  // An enclosed free cell, a wall cell and a point off the grid share one exact value, and each of
  // them still counts as an evaluation.
  EXPECT_EQ(caged, 32767.0);
  EXPECT_EQ(wall, 32767.0);
  EXPECT_EQ(outside, 32767.0);
  EXPECT_EQ(h.heuristic_calls_, 6);

  // The same through the mapped form, which leaves the counters alone.
  double mapped_far = 0, mapped_caged = 0;
  EXPECT_TRUE(h.getHeuristicMapped(at(cellCentre(35, 20, 10)), mapped_far));
  EXPECT_TRUE(h.getHeuristicMapped(at(cellCentre(5, 5, 10)), mapped_caged));
  EXPECT_EQ(mapped_far, far);
  EXPECT_EQ(mapped_caged, 32767.0);
  EXPECT_EQ(h.heuristic_calls_, 6);
  EXPECT_THROW(h.getHeuristicMapped({0.0, 0.0}, mapped_far), std::out_of_range);

  // Values that fit pass unchanged and larger ones keep rising: even at 1e7, another 100 (one cell
  // at the default cost) must still make a difference in a double.
  EXPECT_EQ(BFSHeuristic::boundBelowUnreachable(32000.0), 32000.0);
  EXPECT_LT(BFSHeuristic::boundBelowUnreachable(1e12), 32767.0);
  EXPECT_LT(BFSHeuristic::boundBelowUnreachable(1e7),
            BFSHeuristic::boundBelowUnreachable(1e7 + 100));
}

// A grasp point inside the object grasped: its cell and its neighbours are
// walls. The walls round it open for that goal's search alone, so the goal
// values 0 and the states around it by their way there; another goal sees
// the object's cells as walls again.
TEST(BFSHeuristicTest, GoalInsideAnObjectIsReachedThroughItsWalls) {
  ArmScene scene(0.02);
  addBox(*scene.world, *scene.grid, "can", Eigen::Vector3d(0.06, 0.06, 0.1),
         cellCentre(40, 50, 20, 0.02));
  BFSHeuristic h(scene.grid, scene.world, "arm");
  h.setEEPoseFunction(pointPose);
  ASSERT_TRUE(h.bfs_->isWall(40, 50, 20));
  ASSERT_TRUE(h.bfs_->isWall(41, 51, 21));
  h.setGoalCondition(poseGoal(cellCentre(40, 50, 20, 0.02)));
  double at_goal = -1, beside = -1, away = -1;
  EXPECT_TRUE(h.getHeuristic(at(cellCentre(40, 50, 20, 0.02)), at_goal));
  // The two points are 6 and 16 cells from the goal on the same side, both outside the box. The
  // comparison below shows that values grow outwards from the opened object, and the bound on the
  // farther one shows that the search got out of it.
  EXPECT_TRUE(h.getHeuristic(at(cellCentre(46, 50, 20, 0.02)), beside));
  EXPECT_TRUE(h.getHeuristic(at(cellCentre(56, 50, 20, 0.02)), away));
  EXPECT_EQ(at_goal, 0.0);
  EXPECT_LT(beside, away);
  EXPECT_LT(away, 32767.0);
  // The object's walls are walls again for a goal outside it.
  h.setGoalCondition(poseGoal(cellCentre(56, 50, 20, 0.02)));
  double inside = -1;
  EXPECT_TRUE(h.getHeuristic(at(cellCentre(40, 50, 20, 0.02)), inside));
  EXPECT_EQ(inside, 32767.0);
}

TEST(BFSHeuristicTest, MappedOrientationTerm) {
  ArmScene scene;
  BFSHeuristic h(scene.grid, scene.world, "arm");
  h.setGoalCondition(poseGoal(cellCentre(20, 20, 10)));
  h.orientation_weight_ = 2.0;
  double out = 0;
  EXPECT_TRUE(h.getHeuristicMapped({0, 0, 0.5, 0, 0, kPi / 2}, out));  // cell (20, 20, 10)
  // The cell is the goal's own, so only the turn counts: 2.0 * pi / 2 = pi.
  EXPECT_NEAR(out, kPi, 1e-9);
  EXPECT_TRUE(h.getHeuristicMapped({0.1, 0, 0.5}, out));  // no angles: no orientation term
  // x = 0.1 falls in cell 22, two cells from the goal's 20. The weight of 2.0 is still set but has
  // no angles to act on.
  EXPECT_DOUBLE_EQ(out, 200.0);
}

TEST(BFSHeuristicTest, GoalSearchIsReusedUntilTheCellOrSceneMoves) {
  ArmScene scene;
  BFSHeuristic h(scene.grid, scene.world, "arm");
  h.setEEPoseFunction(pointPose);
  const auto goal = poseGoal(cellCentre(10, 20, 10));
  h.setGoalCondition(goal);
  // Three goals but one search: the result is kept for the goal cell, not for the condition
  // object. The third goal moves by 0.01, less than half a cell (0.025), so it stays in cell 10.
  h.setGoalCondition(goal);
  h.setGoalCondition(poseGoal(cellCentre(10, 20, 10) + Eigen::Vector3d(0.01, 0, 0)));  // same cell
  EXPECT_EQ(h.bfs_runs_, 1);
  double out = 0;
  h.getHeuristic(at(cellCentre(20, 20, 10)), out);
  EXPECT_DOUBLE_EQ(out, 1000.0);

  // A wall across the straight route, added to the scene and its grid.
  addBox(*scene.world, *scene.grid, "wall", Eigen::Vector3d(0.04, 0.6, 1.0),
         cellCentre(15, 20, 10));
  EXPECT_FALSE(h.bfs_->isWall(15, 20, 10));  // noticed only at the next goal
  // The goal is the one already set, but the scene has changed since its search, so the walls are
  // read again and the search is repeated.
  h.setGoalCondition(goal);
  EXPECT_EQ(h.bfs_runs_, 2);
  EXPECT_TRUE(h.bfs_->isWall(15, 20, 10));
  h.getHeuristic(at(cellCentre(20, 20, 10)), out);
  // The wall fills the height and reaches 0.3, or 6 cells, to either side of row 20. The route has
  // to go round an end, which is longer than ten straight cells but still finite.
  EXPECT_GT(out, 1000.0);
  EXPECT_LT(out, 32767.0);
  h.setGoalCondition(goal);
  EXPECT_EQ(h.bfs_runs_, 2);
  h.setGoalCondition(poseGoal(cellCentre(11, 20, 10)));
  EXPECT_EQ(h.bfs_runs_, 3);

  // Added into the record, so that the heuristics of a planner sum.
  std::unordered_map<std::string, double> counters{{"heuristic_evaluations", 1.0}};
  h.addWorkCounters(counters);
  EXPECT_EQ(counters.at("heuristic_bfs_runs"), 3.0);
  // The 1 already in the record plus two getHeuristic calls. The kinematics count below is 2
  // because calls to the injected pose function are counted too.
  EXPECT_EQ(counters.at("heuristic_evaluations"), 3.0);
  EXPECT_EQ(counters.at("heuristic_fk_calls"), 2.0);
  EXPECT_EQ(counters.at("heuristic_bfs_instances"), 1.0);
  EXPECT_GE(counters.at("heuristic_time"), 0.0);
  EXPECT_GE(counters.at("heuristic_fk_time"), 0.0);
  // A plan's reset keeps the total of breadth-first searches.
  h.resetWorkCounters();
  // An empty map is needed here, since counters still holds the earlier sums and the new values
  // would be added to them.
  std::unordered_map<std::string, double> after;
  h.addWorkCounters(after);
  EXPECT_EQ(after.at("heuristic_bfs_runs"), 3.0);
  EXPECT_EQ(after.at("heuristic_evaluations"), 0.0);
  EXPECT_EQ(after.at("heuristic_fk_calls"), 0.0);
}

TEST(BFSHeuristicTest, WallThresholdAgainstTheDistanceField) {
  // Two resolutions tell a threshold in metres from one in cells. A face neighbour is a wall at
  // 0.02 but not at 0.05, and the fine grid's edge neighbour, about 0.028 away, is free as well.
  for (const double res : {0.02, 0.05}) {
    SCOPED_TRACE(res);
    auto world = std::make_shared<PlanningWorld>();
    world->addArticulation(makeArm(), true);
    auto grid = makeGrid(res);
    grid->addPointsToField({cellCentre(20, 20, 10, res)});
    BFSHeuristic h(grid, world, "arm");
    const bool fine = res < 0.03;
    EXPECT_TRUE(h.bfs_->isWall(20, 20, 10));
    EXPECT_EQ(h.bfs_->isWall(21, 20, 10), fine);  // face neighbour: one cell away
    EXPECT_EQ(h.bfs_->isWall(20, 20, 9), fine);
    EXPECT_FALSE(h.bfs_->isWall(21, 21, 10));    // edge neighbour: sqrt(2) cells
    EXPECT_EQ(h.bfs_->isWall(0, 30, 10), fine);  // outermost layer touches the border
    EXPECT_FALSE(h.bfs_->isWall(1, 30, 10));
  }
}

TEST(BFSHeuristicTest, RefusedGoalsLeaveNoGoal) {
  ArmScene scene;
  BFSHeuristic h(scene.grid, scene.world, "arm");
  double out = 0;
  EXPECT_EQ(messageOf([&] { h.getHeuristic(std::vector<double>{0, 0, 0}, out); }), kNotSet);

  h.setGoalCondition(poseGoal(cellCentre(29, 20, 10)));
  EXPECT_TRUE(h.getHeuristic(std::vector<double>{0, 0, 0}, out));
  EXPECT_EQ(messageOf([&] { h.setGoalCondition(poseGoal(Eigen::Vector3d(5, 0, 0.5))); }),
            "BFS heuristic: the goal end-effector position (5, 0, 0.5) is outside the cells of "
            "the occupancy grid, x [-1.025, 0.975), y [-1.025, 0.975), z [-0.025, 0.975). "
            "Construct the PlannerInterface with a GridConfig that covers the workspace.");
  // The stated range is the one the goal test applies, at both borders.
  for (const auto& [p, inside] :
       std::vector<std::pair<Eigen::Vector3d, bool>>{{{-1.024, 0.0, 0.5}, true},
                                                     {{0.974, 0.0, 0.5}, true},
                                                     {{0.976, 0.0, 0.5}, false},
                                                     {{-1.026, 0.0, 0.5}, false},
                                                     {{0.0, 0.0, -0.024}, true},
                                                     {{0.0, 0.0, -0.026}, false}}) {
    // An empty message means the goal was accepted. Cell centres are multiples of 0.05 apart and
    // cells reach half a cell beyond them: -1 - 0.025 = -1.025 and, for cell 39, 0.95 + 0.025 =
    // 0.975. The last pair has to be a refused one, because the checks after the loop expect that
    // no goal is left.
    EXPECT_EQ(messageOf([&] { h.setGoalCondition(poseGoal(p)); }).empty(), inside) << p.transpose();
  }
  EXPECT_EQ(h.goalOutsideGridMessage(5, 0, 0.5).substr(0, 40),
            "BFS heuristic: the goal end-effector pos");
  EXPECT_FALSE(h.isGoalSet());
  EXPECT_EQ(messageOf([&] { h.getHeuristic(std::vector<double>{0, 0, 0}, out); }), kNotSet);
  EXPECT_EQ(messageOf([&] { h.getHeuristicMapped({0, 0, 0.5}, out); }), kNotSet);

  h.setGoalCondition(poseGoal(cellCentre(29, 20, 10)));
  EXPECT_TRUE(h.getHeuristic(std::vector<double>{0, 0, 0}, out));
  EXPECT_DOUBLE_EQ(out, 300.0);
  // Too short a mapped goal: position written, then out_of_range, and no goal.
  auto short_goal =
      std::make_shared<qel::EERegionCondition>(std::vector<double>{0.1, 0.2, 0.3}, 0.05, 0.05);
  EXPECT_THROW(h.setGoalCondition(short_goal), std::out_of_range);
  // The condition and the position were stored before the missing angles were read, so both show
  // the refused goal. A non-null getGoalCondition() is therefore no sign of a usable goal.
  EXPECT_EQ(h.getGoalCondition(), short_goal);
  EXPECT_DOUBLE_EQ(h.goal_pose_.translation().z(), 0.3);
  EXPECT_EQ(messageOf([&] { h.getHeuristic(std::vector<double>{0, 0, 0}, out); }), kNotSet);

  // A joint goal whose end effector lies outside the grid.
  h.setGoalCondition(poseGoal(cellCentre(29, 20, 10)));
  // Raising the base by 2 puts the end effector at z = 2.5, above the limit of 0.975. The goal set
  // just before was valid, so the message afterwards shows that a refusal also drops the previous
  // goal.
  scene.world->getArticulation("arm")->setBasePose(
      qel::Pose<double>(Eigen::Vector3d(0, 0, 2), Eigen::Quaterniond::Identity()));
  EXPECT_THROW(h.setGoalStateValue({0, 0, 0}), std::runtime_error);
  EXPECT_EQ(messageOf([&] { h.getHeuristic(std::vector<double>{0, 0, 0}, out); }), kNotSet);

  EXPECT_EQ(messageOf([&] { h.setGoalCondition(nullptr); }),
            "Goal condition does not have a representative state or mapped state mixin.");
}

TEST(BFSHeuristicTest, TwoStateFormOnlyTowardsTheGoalCell) {
  ArmScene scene;
  BFSHeuristic h(scene.grid, scene.world, "arm");
  h.setEEPoseFunction(pointPose);
  h.setGoalCondition(poseGoal(cellCentre(10, 20, 10)));
  double out = -1;
  EXPECT_TRUE(h.getHeuristic(at(cellCentre(14, 20, 10)), at(cellCentre(10, 20, 10)), out));
  EXPECT_DOUBLE_EQ(out, 400.0);
  out = -1;
  // Distances are known only towards the goal cell. For another target the call prints its text,
  // returns false and leaves out at -1, so a caller has to look at the return value before using
  // the result.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(h.getHeuristic(at(cellCentre(14, 20, 10)), at(cellCentre(12, 20, 10)), out));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "getHeuristic between two random states with BFS is not supported!\n");
  EXPECT_EQ(out, -1);
  EXPECT_EQ(messageOf([&] {
              h.getHeuristic(std::vector<double>{1, 2}, std::vector<double>{1, 2, 3}, out);
            }),
            "getHeuristic (bfs) needs both states to have the same size.");
}

TEST(BFSHeuristicTest, InjectedPoseFunctionServesEvaluationsNotJointGoals) {
  ArmScene scene;
  BFSHeuristic h(scene.grid, scene.world, "arm");
  int calls = 0;
  h.setEEPoseFunction([&](const std::vector<double>& s) {
    ++calls;
    return pointPose(s);
  });
  h.setGoalStateValue({0, 0, 0});  // through the arm: (0.6, 0, 0.5)
  EXPECT_EQ(calls, 0);
  // Kinematics run for a joint goal is not counted as evaluation work, although the goal did start
  // a search.
  EXPECT_EQ(h.fk_calls_, 0);
  EXPECT_EQ(h.bfs_runs_, 1);
  double out = 0;
  h.getHeuristic(std::vector<double>{0.6, 0.1, 0.5}, out);
  EXPECT_EQ(calls, 1);
  EXPECT_DOUBLE_EQ(out, 200.0);
  h.clearEEPoseFunction();
  // The injected function would read this state as the point (0, 0, 0). Through the arm it is the
  // goal itself, hence the value 0 below.
  h.getHeuristic(std::vector<double>{0, 0, 0}, out);
  EXPECT_EQ(calls, 1);
  EXPECT_DOUBLE_EQ(out, 0.0);
  EXPECT_EQ(h.fk_calls_, 2);
}

TEST(BFSHeuristicTest, GoalPoseVector) {
  ArmScene scene;
  BFSHeuristic h(scene.grid, scene.world, "arm");
  h.setGoalCondition(poseGoal(Eigen::Vector3d(0.1, 0.2, 0.3), 0.1, 0.2, 0.3));
  const auto v = h.getGoalPoseVector();
  ASSERT_EQ(v.size(), 6u);
  const std::vector<double> expected{0.1, 0.2, 0.3, 0.1, 0.2, 0.3};
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(v[i], expected[i], 1e-12) << i;

  // A negative yaw is folded into [0, pi]; the angles still name the same rotation.
  h.setGoalCondition(poseGoal(Eigen::Vector3d(0, 0, 0.5), 0.3, -0.4, -1.0));
  const auto w = h.getGoalPoseVector();
  // Yaw has moved by pi, which roll and pitch make up for, so the angles cannot be compared with
  // the input one by one. The check rebuilds the rotation instead, passing yaw first, from index
  // 5.
  EXPECT_NEAR(w[5], kPi - 1.0, 1e-12);
  const Eigen::Matrix3d r =
      qel::utils::yawPitchRollToQuaternion(w[5], w[4], w[3]).toRotationMatrix();
  EXPECT_TRUE(r.isApprox(h.goal_pose_.linear(), 1e-12));
}

TEST(BFSHeuristicTest, Attractors) {
  ArmScene scene;
  // A plate between start and goal: routes bend around its edges.
  addBox(*scene.world, *scene.grid, "plate", Eigen::Vector3d(0.04, 0.8, 0.6),
         cellCentre(20, 20, 10));
  BFSHeuristic h(scene.grid, scene.world, "arm");
  h.setEEPoseFunction(pointPose);
  h.setGoalCondition(poseGoal(cellCentre(10, 20, 10)));
  // The goal was searched with tracking off, so having a goal is not enough here. The next
  // instance has the opposite gap, tracking without a goal, and gets the other message.
  EXPECT_EQ(messageOf([&] { h.getAttractors(); }),
            "BFS heuristic does not track attractors: call setTrackAttractors(true) before "
            "setting the goal");

  BFSHeuristic fresh(scene.grid, scene.world, "arm");
  fresh.setTrackAttractors(true);
  EXPECT_EQ(messageOf([&] { fresh.getAttractors(); }),
            "Goal is not set in BFS heuristic! It must be set prior to calling getAttractors");

  // Switching tracking on makes the same goal search again.
  h.setTrackAttractors(true);
  EXPECT_TRUE(h.bfs_->track_attractors);
  h.setGoalCondition(poseGoal(cellCentre(10, 20, 10)));
  EXPECT_EQ(h.bfs_runs_, 2);
  h.setStartStateValue(at(cellCentre(30, 20, 10)));
  EXPECT_EQ(h.start_cell_, (BFSHeuristic::GridCell{30, 20, 10}));
  const auto points = h.getAttractors();
  ASSERT_FALSE(points.empty());
  const Eigen::Vector3d goal = cellCentre(10, 20, 10);
  for (size_t i = 0; i < points.size(); ++i) {
    // No attractor sits on the goal, and two of them are at least 5 cells apart, 5 * 0.05 = 0.25,
    // with 1e-9 left for rounding.
    EXPECT_GT((points[i] - goal).norm(), 1e-9);
    for (size_t j = 0; j < i; ++j) EXPECT_GE((points[i] - points[j]).norm(), 5 * 0.05 - 1e-9);
  }

  // A start outside the grid keeps only the search's own attractors.
  h.setStartStateValue({5.0, 0.0, 0.5});
  // The start cell is stored even when it lies off the grid, so code that uses it as an index has
  // to test it first.
  EXPECT_FALSE(h.isCellInSearchGrid(h.start_cell_.x, h.start_cell_.y, h.start_cell_.z));
  EXPECT_NO_THROW(h.getAttractors());
}

TEST(BFSHeuristicTest, ConstructorRefusals) {
  ArmScene scene;
  EXPECT_EQ(messageOf([&] { BFSHeuristic h(scene.grid, scene.world, "ghost"); }),
            "BFSHeuristic: articulation 'ghost' is not in the planning world.");
  EXPECT_THROW(BFSHeuristic(scene.grid, nullptr, "arm"), std::runtime_error);
  EXPECT_THROW(BFSHeuristic(nullptr, scene.world, "arm"), std::runtime_error);
  BFSHeuristic h(scene.grid, scene.world, "arm");
  EXPECT_EQ(h.scene_version_, scene.world->sceneVersion());
  EXPECT_FALSE(h.isGoalSet());
  // The search grid adds a border layer on both sides of the occupancy grid: 40 + 2 in x and 20 +
  // 2 in z.
  EXPECT_EQ(h.bfs_->getDimX(), 42);
  EXPECT_EQ(h.bfs_->getDimZ(), 22);
}

}  // namespace
