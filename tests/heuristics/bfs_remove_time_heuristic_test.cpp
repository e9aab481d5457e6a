/*
 * Compares qel::BFSRemoveTimeHeuristic, whose states end in a time value, with a plain
 * BFSHeuristic on the same scene. Both get the same joint goal, the timed one with a time
 * appended, and must then return equal values. The tests cover goals, starts, both forms of
 * evaluation, and repeated questions while the goal or the cell cost changes.
 */
#include "heuristics/bfs_remove_time_heuristic.h"

#include <gtest/gtest.h>

#include <memory>

#include "heuristic_fixtures.h"
#include "search/conditions/state_equality_condition.h"

namespace {

using namespace qel_heuristics_test;

TEST(BFSRemoveTimeHeuristicTest, TimedStatesValueAsTheirJoints) {
  ArmScene scene;
  qel::BFSHeuristic plain(scene.grid, scene.world, "arm");
  qel::BFSRemoveTimeHeuristic timed(scene.grid, scene.world, "arm");
  plain.setGoalStateValue({kPi / 2, 0, 0});
  timed.setGoalStateValue({kPi / 2, 0, 0, 12.0});
  auto goal = std::dynamic_pointer_cast<qel::StateEqualityCondition>(timed.getGoalCondition());
  ASSERT_TRUE(goal);
  EXPECT_EQ(goal->state, (std::vector<double>{kPi / 2, 0, 0}));

  for (const std::vector<double>& q : {std::vector<double>{0, 0, 0}, {0.3, -0.2, 1.0}}) {
    double expected = 0, out = -1;
    plain.getHeuristic(q, expected);
    std::vector<double> qt = q;
    qt.push_back(4.0);
    EXPECT_TRUE(timed.getHeuristic(qt, out));
    EXPECT_DOUBLE_EQ(out, expected);
    // Towards a timed goal-cell state: each state loses exactly its time.
    out = -1;
    EXPECT_TRUE(timed.getHeuristic(qt, std::vector<double>{kPi / 2, 0, 0, 9.0}, out));
    EXPECT_DOUBLE_EQ(out, expected);
  }
  // Ties the comparison to a known number: the first joints in the loop are 12 diagonal steps from
  // the goal, so agreement between two equally wrong heuristics would not pass.
  EXPECT_DOUBLE_EQ(
      [&] {
        double v;
        plain.getHeuristic(std::vector<double>{0, 0, 0}, v);
        return v;
      }(),
      1200.0);

  timed.setStartStateValue({0, 0, 0, 1.0});
  EXPECT_EQ(timed.start_cell_, (qel::BFSHeuristic::GridCell{32, 20, 10}));
  double out = 0;
  // An empty state has no time value to remove and is refused with an exception.
  EXPECT_THROW(timed.getHeuristic(std::vector<double>{}, out), std::runtime_error);
}

// A timed search asks for the same joints at many times: the answers stay
// those of the plain heuristic when the goal or a setting changes between asks.
TEST(BFSRemoveTimeHeuristicTest, RepeatedJointsFollowGoalAndSettingChanges) {
  ArmScene scene;
  qel::BFSHeuristic plain(scene.grid, scene.world, "arm");
  qel::BFSRemoveTimeHeuristic timed(scene.grid, scene.world, "arm");
  const std::vector<double> q{0.3, -0.2, 1.0};
  auto value = [&](qel::BFSHeuristic& h, double time) {
    std::vector<double> s = q;
    if (&h == &timed) s.push_back(time);
    double v = -1;
    EXPECT_TRUE(h.getHeuristic(s, v));
    return v;
  };
  struct Step {
    std::vector<double> goal;
    double cost_per_cell;
  };
  // Each step changes one thing from the step before: the goal, then the cost, then the goal
  // again. The joints q fall in cell (32, 23, 10), so the values are 1200, 300, 120 and 480; an
  // answer kept from the previous step would show.
  for (const Step& step : {Step{{kPi / 2, 0, 0}, 100.0}, Step{{0, 0, 0}, 100.0},
                           Step{{0, 0, 0}, 40.0}, Step{{kPi / 2, 0, 0}, 40.0}}) {
    plain.cost_per_cell_ = timed.cost_per_cell_ = step.cost_per_cell;
    plain.setGoalStateValue(step.goal);
    std::vector<double> timed_goal = step.goal;
    timed_goal.push_back(7.0);
    timed.setGoalStateValue(timed_goal);
    const double expected = value(plain, 0.0);
    EXPECT_DOUBLE_EQ(value(timed, 1.0), expected);
    EXPECT_DOUBLE_EQ(value(timed, 5.0), expected);
  }
  EXPECT_EQ(timed.heuristic_calls_, 8);
  // timed was asked twice per step and plain once, yet their kinematics counts agree: asking for
  // the same joints at another time adds no kinematics call.
  EXPECT_EQ(timed.fk_calls_, plain.fk_calls_);
}

}  // namespace
