/*
 * Checks the constraint records, the collective that holds them, and the text forms of conflicts.
 * Each constraint reports a type code and a time interval, and the collective derives its last
 * constraint time from those intervals. It also works out, for one configuration, the time ranges
 * that its vertex constraints leave free. Adding, replacing or clearing constraints must be
 * reflected in the last time, since timed registries compare state times against it.
 */
#include "search/constraints/constraints_collective.h"

#include <gtest/gtest.h>

#include <climits>

#include "search/conflicts/edge_conflict.h"
#include "search/conflicts/vertex_conflict.h"
#include "search/constraints/edge_constraint.h"
#include "search/constraints/edge_priority_constraint.h"
#include "search/constraints/edge_sphere3d_constraint.h"
#include "search/constraints/edge_state_avoidance_constraint.h"
#include "search/constraints/partial_edge_constraint.h"
#include "search/constraints/partial_vertex_constraint.h"
#include "search/constraints/path_priority_constraint.h"
#include "search/constraints/sphere3d_large_constraint.h"
#include "search/constraints/sphere3d_xlarge_constraint.h"
#include "search/constraints/vertex_constraint.h"
#include "search/constraints/vertex_priority_constraint.h"
#include "search/constraints/vertex_state_avoidance_constraint.h"

namespace {

using qel::ConstraintType;
using V = std::vector<double>;

TEST(ConstraintsTest, TypeCodesAndTimeIntervals) {
  const Eigen::Vector3d c(0, 0, 1);
  // One row of the table: a constraint with the type code and the inclusive time interval it must
  // report.
  struct Case {
    std::shared_ptr<qel::Constraint> constraint;
    int code;
    std::pair<int, int> interval;
  };
  // State-based constraints take their time from the last value of the state, truncated, so 5.9
  // gives 5. The others are given times directly, and -1 stands for every time. The casts after
  // the loop pick rows by index, so a new row belongs at the end.
  const std::vector<Case> cases = {
      {std::make_shared<qel::VertexConstraint>(V{0.1, 5}), 0, {5, 5}},
      {std::make_shared<qel::EdgeConstraint>(V{0.1, 4}, V{0.2, 5.9}), 1, {4, 5}},
      {std::make_shared<qel::VertexSphere3dConstraint>(c, 0.1, 3), 2, {3, 3}},
      {std::make_shared<qel::EdgeSphere3dConstraint>(c, 0.1, 3, 4), 3, {3, 4}},
      {std::make_shared<qel::VertexPriorityConstraint>(std::vector<int>{1},
                                                       std::vector<std::string>{"b"}, -1),
       4,
       {-1, -1}},
      {std::make_shared<qel::EdgePriorityConstraint>(std::vector<int>{1},
                                                     std::vector<std::string>{"b"}, 2, 3),
       5,
       {2, 3}},
      {std::make_shared<qel::VertexStateAvoidanceConstraint>(std::vector<int>{1},
                                                             std::vector<V>{{0.3, 6}}),
       6,
       {6, 6}},
      {std::make_shared<qel::EdgeStateAvoidanceConstraint>(
           std::vector<int>{1}, std::vector<V>{{0.3, 6}}, std::vector<V>{{0.4, 7}}),
       7,
       {6, 7}},
      {std::make_shared<qel::Sphere3dLargeConstraint>(c, 0.5, 8), 9, {8, 8}},
      {std::make_shared<qel::Sphere3dXLargeConstraint>(c, 0.9, 8), 10, {8, 8}},
      {std::make_shared<qel::PathPriorityConstraint>(std::vector<int>{0},
                                                     std::vector<std::string>{"a"}),
       11,
       {-1, -1}},
      {std::make_shared<qel::PartialVertexConstraint>(V{0.1, 2}, std::vector<bool>{true, false}),
       14,
       {2, 2}},
      {std::make_shared<qel::PartialEdgeConstraint>(V{0.1, 2}, V{0.1, 3}, std::vector<bool>{}),
       15,
       {2, 3}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(static_cast<int>(k.constraint->type), k.code);
    // The code is streamed so that a failure names the row it came from.
    EXPECT_EQ(k.constraint->getTimeInterval(), k.interval) << k.code;
    EXPECT_FALSE(k.constraint->toString().empty());
  }
  // Derived records are reachable through their bases' casts.
  EXPECT_NE(dynamic_cast<qel::VertexSphere3dConstraint*>(cases[8].constraint.get()), nullptr);
  EXPECT_NE(dynamic_cast<qel::VertexPriorityConstraint*>(cases[10].constraint.get()), nullptr);
  // The partial kinds derive from the full ones, so a cast to the full kind also succeeds for
  // them. Code that must treat them differently has to look at the type or test for the partial
  // kind first.
  EXPECT_NE(dynamic_cast<qel::VertexConstraint*>(cases[11].constraint.get()), nullptr);
  EXPECT_NE(dynamic_cast<qel::EdgeConstraint*>(cases[12].constraint.get()), nullptr);
  // An unhandled code still has a text form.
  EXPECT_EQ(qel::Constraint(static_cast<ConstraintType>(8)).toString(), "Constraint of type 8");
}

TEST(ConstraintsCollectiveTest, StartsEmptyWithAnEmptyContext) {
  qel::ConstraintsCollective collective;
  EXPECT_TRUE(collective.getConstraints().empty());
  // The context exists from the start, so its fields can be read without any setup.
  ASSERT_NE(collective.getConstraintsContext(), nullptr);
  EXPECT_TRUE(collective.getConstraintsContext()->agent_paths.empty());
  EXPECT_TRUE(collective.getConstraintsContext()->agent_names.empty());
}

// The timed registries collapse a state whose time t (its last value,
// truncated) reaches the last constraint time T. An untimed single-arm state
// has a joint value there, so an empty collective must give a T no value reaches.
TEST(ConstraintsCollectiveTest, EmptyCollectiveNeverCollapsesAState) {
  qel::ConstraintsCollective collective;
  EXPECT_EQ(collective.getLastConstraintTime(), INT_MAX);
  for (double last_joint : {0.0, 0.5, 3.14, 1000.0, -1.0}) {
    // The cast mirrors the truncation used for state times: 3.14 becomes 3 and -1.0 stays -1, all
    // below INT_MAX.
    EXPECT_LT(static_cast<int>(last_joint), collective.getLastConstraintTime());
  }
  // Only "every time" constraints: still nothing to collapse at.
  collective.addConstraint(std::make_shared<qel::PathPriorityConstraint>(
      std::vector<int>{1}, std::vector<std::string>{"b"}));
  // The path constraint reports -1 for both ends. Were that taken as the last time, any state with
  // a time of -1 or more would count as having reached it.
  EXPECT_EQ(collective.getLastConstraintTime(), INT_MAX);
}

TEST(ConstraintsCollectiveTest, LastConstraintTimeFollowsTheConstraints) {
  qel::ConstraintsCollective collective;
  collective.addConstraint(std::make_shared<qel::VertexConstraint>(V{0.1, 5}));
  collective.addConstraints({std::make_shared<qel::EdgeConstraint>(V{0.1, 6}, V{0.2, 7}),
                             std::make_shared<qel::VertexConstraint>(V{0.1, 2})});
  EXPECT_EQ(collective.getConstraints().size(), 3u);
  // The interval ends are 5, 7 and 2, so the result is the largest end, not that of the constraint
  // added last.
  EXPECT_EQ(collective.getLastConstraintTime(), 7);
  EXPECT_THROW(collective.addConstraint(nullptr), std::invalid_argument);
  EXPECT_THROW(collective.addConstraints({nullptr}), std::invalid_argument);
  // Rejected nulls leave the list as it was, so the count is still 3.
  EXPECT_EQ(collective.getConstraints().size(), 3u);
  collective.setConstraints({std::make_shared<qel::VertexConstraint>(V{0.1, 1})});
  // Replacing the list lowers the time from 7 to 1: it follows the current constraints and is not
  // a running maximum.
  EXPECT_EQ(collective.getLastConstraintTime(), 1);
  collective.clearConstraints();
  EXPECT_EQ(collective.getLastConstraintTime(), INT_MAX);
}

TEST(ConstraintsCollectiveTest, SafeIntervals) {
  qel::ConstraintsCollective collective;
  std::vector<std::pair<int, int>> intervals;
  collective.getOrCreateSafeIntervals(V{0.1, 0.2, 0}, intervals);
  // With nothing to avoid, the whole range from 0 is one interval, and INT_MAX marks an open end.
  EXPECT_EQ(intervals, (std::vector<std::pair<int, int>>{{0, INT_MAX}}));

  collective.addConstraint(std::make_shared<qel::VertexConstraint>(V{0.1, 0.2, 3}));
  collective.addConstraint(std::make_shared<qel::VertexConstraint>(V{0.1, 0.2, 4}));
  collective.addConstraint(std::make_shared<qel::VertexConstraint>(V{0.1, 0.3, 6}));
  // The mask compares only the first value, so this blocks every configuration starting with 0.1
  // at time 0, whatever its second value.
  collective.addConstraint(std::make_shared<qel::PartialVertexConstraint>(
      V{0.1, 9.0, 0}, std::vector<bool>{true, false, false}));
  // The time 9 in the query plays no part; only the configuration is matched. Times 3 and 4 are
  // blocked by the exact matches and 0 by the partial one, while the constraint at 6 is for
  // another configuration. That leaves 1 to 2 and 5 onwards. The output list is replaced, not
  // appended to.
  collective.getOrCreateSafeIntervals(V{0.1, 0.2, 9}, intervals);
  EXPECT_EQ(intervals, (std::vector<std::pair<int, int>>{{1, 2}, {5, INT_MAX}}));
  // The first value 0.5 matches neither the mask nor the constraint at time 6, which shares only
  // the second value, so nothing is cut out.
  collective.getOrCreateSafeIntervals(V{0.5, 0.3, 0}, intervals);
  EXPECT_EQ(intervals, (std::vector<std::pair<int, int>>{{0, INT_MAX}}));
}

TEST(ConflictsTest, TextForms) {
  // The text is compared exactly: values print with six decimals, and a space follows the last
  // agent.
  qel::VertexConflict v({{0.1, 2}, {0.3, 2}}, {0, 1});
  EXPECT_EQ(static_cast<int>(v.type), 0);
  EXPECT_EQ(
      v.toString(),
      "Vertex conflict at states: 0.100000 2.000000 and 0.300000 2.000000 and for agents: 0 1 ");
  // All the start states are printed before the end states, so values are grouped by end of the
  // edge and not by agent.
  qel::EdgeConflict e({{0.1, 1}, {0.3, 1}}, {{0.2, 2}, {0.4, 2}}, {0, 1});
  EXPECT_EQ(static_cast<int>(e.type), 1);
  EXPECT_EQ(e.toString(),
            "Edge conflict at states: 0.100000 1.000000 and 0.300000 1.000000 and and "
            "0.200000 2.000000 and 0.400000 2.000000 and for agents: 0 1 ");
  qel::VertexConflict copy = v;
  EXPECT_EQ(copy.states, v.states);
  // Here the edge kind has the lower number, the reverse of the plain vertex and edge kinds at 0
  // and 1.
  EXPECT_EQ(static_cast<int>(qel::ConflictType::EDGE_POINT3D), 4);
  EXPECT_EQ(static_cast<int>(qel::ConflictType::VERTEX_POINT3D), 5);
}

}  // namespace
