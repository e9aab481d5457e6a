// Goal plumbing of the joint-state heuristics and the joint-space distances.

#include "heuristics/single_goal_heuristic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "heuristics/ee_region_condition.h"
#include "heuristics/euclidean_remove_time_heuristic.h"
#include "heuristics/joint_angles_heuristic.h"
#include "heuristics/joint_steps_heuristic.h"
#include "heuristics/joint_time_heuristic.h"
#include "heuristics/zero_heuristic.h"
#include "search/conditions/state_equality_condition.h"

namespace {

using qel::StateEqualityCondition;

// Runs f and hands back the exception's text. If nothing is thrown the fallback at the end is
// returned, so a missing throw shows up as a text mismatch at the caller.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(JointSpaceHeuristicTest, Distances) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One row per distance: h is asked for the distance from a to b, and what labels a failure.
  struct Case {
    const char* what;
    std::shared_ptr<qel::BaseHeuristic> h;
    std::vector<double> a, b;
    double expected;
  };
  // The mask drops joint 1, so its difference of 100 does not count and sqrt(3 * 3 + 4 * 4) = 5
  // remains.
  auto masked = std::make_shared<qel::JointAnglesHeuristic>();
  masked->setValidMask({true, false, true});
  // Steps are counted per joint before the norm is taken: 0.3 / 0.1 = 3 and 0.4 / 0.2 = 2 give
  // sqrt(13). Time is the slowest joint, max |difference| / limit, and joints whose limit is zero,
  // negative or NaN are left out, so {nan, -1, 4} leaves 2 / 4 = 0.5. The remove-time form ignores
  // the last entry: only |2 - 4| counts, not the 4 between 5.0 and 9.0.
  const std::vector<Case> cases = {
      {"angles", std::make_shared<qel::JointAnglesHeuristic>(), {0, 0}, {3, 4}, 5.0},
      {"angles empty", std::make_shared<qel::JointAnglesHeuristic>(), {}, {}, 0.0},
      {"angles masked", masked, {0, 100, 0}, {3, 0, 4}, 5.0},
      {"steps",
       std::make_shared<qel::JointStepsHeuristic>(std::vector<double>{0.1, 0.2}),
       {0, 0},
       {0.3, 0.4},
       std::sqrt(13.0)},
      {"time",
       std::make_shared<qel::JointTimeHeuristic>(std::vector<double>{1, inf, 0}),
       {0, 0, 0},
       {2, 5, 7},
       2.0},
      {"time nan and negative limits skipped",
       std::make_shared<qel::JointTimeHeuristic>(std::vector<double>{nan, -1, 4}),
       {0, 0, 0},
       {9, 9, 2},
       0.5},
      {"time no limit counts",
       std::make_shared<qel::JointTimeHeuristic>(std::vector<double>{0}),
       {0},
       {3},
       0.0},
      {"remove time",
       std::make_shared<qel::EuclideanRemoveTimeHeuristic>(),
       {1, 2, 5.0},
       {1, 4, 9.0},
       2.0},
      {"zero", std::make_shared<qel::ZeroHeuristic>(), {1, 2}, {7, 9}, 0.0},
  };
  for (const auto& c : cases) {
    // A distance cannot be negative, so -1 exposes a call that returns true without writing its
    // output.
    double out = -1;
    EXPECT_TRUE(c.h->getHeuristic(c.a, c.b, out)) << c.what;
    EXPECT_NEAR(out, c.expected, 1e-12) << c.what;
  }
}

// Bad sizes are reported through the return value, with no exception. Steps and time also compare
// the states with their own table, so two states of equal size 2 still fail against a single step
// or limit.
TEST(JointSpaceHeuristicTest, SizeMismatchesPrintAndReturnFalse) {
  struct Case {
    const char* what;
    std::shared_ptr<qel::BaseHeuristic> h;
    std::vector<double> a, b;
    // The exact text expected on standard output, colour escapes and line breaks included.
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"zero",
       std::make_shared<qel::ZeroHeuristic>(),
       {1, 2},
       {1, 2, 3},
       "Error: The states are not the same size!\n"},
      {"angles",
       std::make_shared<qel::JointAnglesHeuristic>(),
       {1},
       {2, 3},
       "\33[31mError: The states are not the same size!\ns1[0]=1\ns2[0]=2\ns2[1]=3\33[0m\n"},
      {"steps",
       std::make_shared<qel::JointStepsHeuristic>(std::vector<double>{0.1}),
       {1, 2},
       {1, 2},
       "\33[31mJointStepsHeuristic: state sizes (2, 2) do not match the discretization "
       "(1).\33[0m\n"},
      {"time",
       std::make_shared<qel::JointTimeHeuristic>(std::vector<double>{1.0}),
       {1, 2},
       {1, 2},
       "\33[31mJointTimeHeuristic: state sizes (2, 2) do not match the velocity limits "
       "(1).\33[0m\n"},
      {"euclidean",
       std::make_shared<qel::EuclideanHeuristic>(),
       {1},
       {2, 3},
       "\33[31mError: The states are not the same size!\33[0m\n\33[31ms1 [1] s2 [2, 3]\33[0m\n"},
      {"steps empty state",
       std::make_shared<qel::JointStepsHeuristic>(std::vector<double>{}),
       {},
       {1},
       ""},
      {"time empty state",
       std::make_shared<qel::JointTimeHeuristic>(std::vector<double>{1}),
       {1},
       {},
       ""},
      {"remove time empty state",
       std::make_shared<qel::EuclideanRemoveTimeHeuristic>(),
       {},
       {1},
       ""},
  };
  for (const auto& c : cases) {
    double out = -1;
    // Only the call itself runs under capture. Assertion failures are printed to standard output
    // too, so checking inside the capture would mix their text into the compared string.
    testing::internal::CaptureStdout();
    const bool ok = c.h->getHeuristic(c.a, c.b, out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.what;
    EXPECT_FALSE(ok) << c.what;
    // A failed call overwrites the -1 with zero, so callers must look at the return value to tell
    // failure from a true distance of 0.
    EXPECT_EQ(out, 0.0) << c.what;
  }
}

TEST(JointSpaceHeuristicTest, StepsMustBePositive) {
  EXPECT_EQ(messageOf([] {
              qel::JointStepsHeuristic h({0.1, 0.0});
            }),
            "JointStepsHeuristic: discretization steps must be positive.");
  EXPECT_THROW(qel::JointStepsHeuristic({-1.0}), std::runtime_error);
  EXPECT_NO_THROW(qel::JointStepsHeuristic({}));
  // Ordered comparisons with NaN are false, so a NaN step is not caught by the positivity check.
  // An empty table passes because it has no step to test.
  EXPECT_NO_THROW(qel::JointStepsHeuristic({std::numeric_limits<double>::quiet_NaN()}));
}

TEST(SingleGoalHeuristicTest, GoalStateBecomesAnEqualityCondition) {
  qel::JointAnglesHeuristic h;
  h.setGoalStateValue({3, 4});
  // The joint vector is wrapped in a condition of kind 1, so code that only knows conditions can
  // read the same goal back.
  auto goal = std::dynamic_pointer_cast<StateEqualityCondition>(h.getGoalCondition());
  ASSERT_TRUE(goal);
  EXPECT_EQ(goal->getType(), 1);
  EXPECT_EQ(goal->state, (std::vector<double>{3, 4}));
  double out = -1;
  EXPECT_TRUE(h.getHeuristic(std::vector<double>{0, 0}, out));
  EXPECT_DOUBLE_EQ(out, 5.0);

  auto other = std::make_shared<StateEqualityCondition>(std::vector<double>{0, 1});
  h.setGoalCondition(other);
  EXPECT_EQ(h.getGoalCondition(), other);
  // The replacement goal must also update the stored vector: from {0, 0} the distance is now 1 to
  // {0, 1}, not 5 to {3, 4}.
  EXPECT_TRUE(h.getHeuristic(std::vector<double>{0, 0}, out));
  EXPECT_DOUBLE_EQ(out, 1.0);
}

// A region has no single joint vector to measure against. The Euclidean heuristic throws for it,
// while the time and steps heuristics accept it and keep the vector they had.
TEST(SingleGoalHeuristicTest, ConditionsWithoutRepresentativeState) {
  auto region = std::make_shared<qel::EERegionCondition>(std::vector<double>{0, 0, 0}, 0.05, 0.05);
  qel::EuclideanHeuristic strict;
  strict.setGoalStateValue({1, 1});
  EXPECT_EQ(messageOf([&] { strict.setGoalCondition(region); }),
            "[SingleGoalHeuristic::setGoalCondition] Goal condition does not have a "
            "representative state.");
  EXPECT_EQ(strict.getGoalCondition(), region);  // stored before the test
  double out = 0;
  EXPECT_EQ(messageOf([&] { strict.getHeuristic(std::shared_ptr<qel::Condition>(region), out); }),
            "[SingleGoalHeuristic::getHeuristic] Condition does not have a representative state.");
  // A condition with a representative state goes through the one-state form.
  EXPECT_TRUE(
      strict.getHeuristic(std::shared_ptr<qel::Condition>(
                              std::make_shared<StateEqualityCondition>(std::vector<double>{1, 1})),
                          out));
  // The condition's state {1, 1} is measured against the stored goal. The zero shows that the goal
  // {1, 1} set at the start survived the refused region.
  EXPECT_DOUBLE_EQ(out, 0.0);

  // The lenient copies keep the previous goal and never throw.
  qel::JointTimeHeuristic time({1, 1});
  time.setGoalStateValue({2, 0});
  EXPECT_NO_THROW(time.setGoalCondition(region));
  EXPECT_EQ(time.getGoalCondition(), region);
  // Condition and vector now disagree: getGoalCondition gives the region, while getGoalState still
  // gives the earlier {2, 0}. Do not assume that one describes the other.
  EXPECT_EQ(time.getGoalState(), (std::vector<double>{2, 0}));
  qel::JointStepsHeuristic steps({1, 1});
  EXPECT_NO_THROW(steps.setGoalCondition(nullptr));
  // A null goal is tolerated, and the next condition that has a state still replaces the vector.
  steps.setGoalCondition(std::make_shared<StateEqualityCondition>(std::vector<double>{1, 2}));
  EXPECT_EQ(steps.getGoalState(), (std::vector<double>{1, 2}));

  // Leniency covers the setter only; asking for the distance of a condition throws here.
  EXPECT_EQ(messageOf([&] { time.getHeuristic(std::shared_ptr<qel::Condition>(region), out); }),
            "Does not support condition-based heuristic computation yet.");
  qel::ZeroHeuristic zero;
  EXPECT_EQ(messageOf([&] { zero.setGoalStateValue({1}); }),
            "BaseHeuristic::setGoalStateValue not implemented.");
  // The zero heuristic keeps no goal at all: the condition is dropped, the getter stays null, and
  // a query by condition still succeeds.
  zero.setGoalCondition(region);
  EXPECT_EQ(zero.getGoalCondition(), nullptr);
  EXPECT_TRUE(zero.getHeuristic(std::shared_ptr<qel::Condition>(region), out));
}

TEST(SingleGoalHeuristicTest, RemoveTimeComparesWithTheTimedGoal) {
  qel::EuclideanRemoveTimeHeuristic h;
  // Times 7.0 and 2.0 are left out on both sides, so only |4 - 1| = 3 is measured.
  h.setGoalStateValue({1, 1, 7.0});
  double out = -1;
  EXPECT_TRUE(h.getHeuristic(std::vector<double>{1, 4, 2.0}, out));
  EXPECT_DOUBLE_EQ(out, 3.0);
}

}  // namespace
