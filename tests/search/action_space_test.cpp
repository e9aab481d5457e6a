/*
 * Exercises the registry that turns joint-value vectors into integer ids, and the defaults that
 * the action space and heuristic base classes fall back on. A vector gets an id when first
 * registered; later lookups go by id or by value and reach the same record. Unknown ids yield null
 * while unknown values throw, and a reset makes numbering start over. The remaining tests cover
 * concurrent registration, operations that throw until a subclass supplies them, and the start and
 * goal storage of a heuristic.
 */
#include "search/action_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "search/base_heuristic.h"
#include "search/conditions/state_equality_condition.h"
#include "support/stub_action_space.h"

namespace {

// The registry alone: the search operations are not used here.
using RegistryOnly = qel::test::StubActionSpace;

TEST(ActionSpaceTest, RegistryKeysByValue) {
  RegistryOnly space;
  const int a = space.getOrCreateRobotState({1.0, 2.0});
  EXPECT_EQ(a, 0);
  EXPECT_EQ(space.getOrCreateRobotState({1.0, 2.0}), a);
  EXPECT_EQ(space.getOrCreateRobotState({0.0}), 1);
  // Negative zero equals zero but has different bits, so the lookup must treat both as one key.
  // Hashing the raw bytes could hand out id 2 here.
  EXPECT_EQ(space.getOrCreateRobotState({-0.0}), 1);
  EXPECT_EQ(space.getOrCreateRobotState({}), 2);  // the empty vector is a key too
  EXPECT_EQ(space.getOrCreateRobotState({}), 2);
  // Length is part of the key: a trailing zero makes a new state.
  EXPECT_EQ(space.getOrCreateRobotState({1.0, 2.0, 0.0}), 3);

  qel::RobotState* r = space.getRobotState(a);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->state, (std::vector<double>{1.0, 2.0}));
  EXPECT_TRUE(r->state_mapped.empty());
  EXPECT_EQ(r->kind, 2);
  // Equal pointers show that each overload returns the one stored record, not a copy.
  EXPECT_EQ(space.getRobotState(static_cast<std::size_t>(a)), r);
  EXPECT_EQ(space.getRobotState(std::vector<double>{1.0, 2.0}), r);
  EXPECT_EQ(space.getRobotStateId({1.0, 2.0}), a);
  EXPECT_EQ(space.getRobotState(-1), nullptr);
  // Four states are registered, so ids 0 to 3 exist and 4 is the first past the end.
  EXPECT_EQ(space.getRobotState(4), nullptr);
}

// NaN is unequal to itself, so a lookup by value cannot match it and each registration adds a
// state.
TEST(ActionSpaceTest, NaNStatesAreNeverFoundAgain) {
  RegistryOnly space;
  const int a = space.getOrCreateRobotState({NAN});
  const int b = space.getOrCreateRobotState({NAN});
  EXPECT_NE(a, b);
  EXPECT_THROW(space.getRobotStateId({NAN}), std::runtime_error);
}

TEST(ActionSpaceTest, UnknownValuesThrowAndLeaveTheRegistryUsable) {
  RegistryOnly space;
  // A failed lookup prints its message as well as throwing it, hence the capture.
  testing::internal::CaptureStdout();
  EXPECT_THROW(space.getRobotStateId({3.0}), std::runtime_error);
  EXPECT_THROW(space.getRobotState(std::vector<double>{3.0}), std::runtime_error);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "getRobotStateId via state_val failed. State not found.\n"
            "getRobotState via state_val failed. State not found.\n");
  try {
    space.getRobotStateId({3.0});
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "getRobotStateId via state_val failed. State not found.");
  }
  EXPECT_EQ(space.getOrCreateRobotState({3.0}), 0);  // the mutex was released
}

TEST(ActionSpaceTest, ResetStartsAgainFromZero) {
  RegistryOnly space;
  space.getOrCreateRobotState({1.0});
  space.getOrCreateRobotState({2.0});
  space.resetPlanningData();
  EXPECT_EQ(space.numStates(), 0u);
  EXPECT_EQ(space.getRobotState(0), nullptr);
  // This state had id 1 before the reset, so an id kept across a reset may name another state.
  EXPECT_EQ(space.getOrCreateRobotState({2.0}), 0);
}

TEST(ActionSpaceTest, ConcurrentRegistrationKeepsIdsDenseAndShared) {
  RegistryOnly space;
  // Sized up front so that each thread appends only to its own list; the registry is all they
  // contend for.
  std::vector<std::vector<int>> ids(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread passes over the 500 values four times, mixing first insertions with repeat
      // lookups.
      for (int i = 0; i < 2000; ++i)
        ids[t].push_back(space.getOrCreateRobotState({double(i % 500)}));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(space.numStates(), 500u);
  for (int t = 1; t < 4; ++t) EXPECT_EQ(ids[t], ids[0]);
  std::set<int> distinct(ids[0].begin(), ids[0].end());
  EXPECT_EQ(distinct.size(), 500u);
  // 500 distinct ids with a maximum of 499 leave no gap from 0 upwards.
  EXPECT_EQ(*distinct.rbegin(), 499);
}

TEST(ActionSpaceTest, DefaultOperationsRefuse) {
  RegistryOnly space;
  std::vector<std::vector<int>> ids;
  std::vector<std::vector<double>> costs;
  try {
    // Through the base reference, name lookup starts in ActionSpace, so no overload in a derived
    // class can hide this one.
    static_cast<qel::ActionSpace&>(space).getSuccessors(0, ids, costs,
                                                        std::make_shared<qel::Task>());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "getSuccessors with task context not implemented.");
  }
  try {
    space.populateStateMapped(0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "populateStateMapped not implemented.");
  }
}

// Smallest concrete heuristic: the overrides report failure and leave the output untouched, and
// start() exposes the stored start state for checking.
class Stub : public qel::BaseHeuristic {
 public:
  bool getHeuristic(const std::vector<double>&, const std::vector<double>&, double&) override {
    return false;
  }
  bool getHeuristic(const std::vector<double>&, double&) override { return false; }
  bool getHeuristic(const std::shared_ptr<qel::Condition>&, double&) override { return false; }
  const std::vector<double>& start() const { return start_state_; }
};

TEST(BaseHeuristicTest, BaseBehaviour) {
  Stub h;
  try {
    h.setGoalStateValue({1.0});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "BaseHeuristic::setGoalStateValue not implemented.");
  }
  EXPECT_EQ(h.getGoalCondition(), nullptr);
  auto c = std::make_shared<qel::StateEqualityCondition>(std::vector<double>{1.0});
  h.setGoalCondition(c);
  EXPECT_EQ(h.getGoalCondition(), c);
  h.setStartStateValue({4.0, 5.0});
  EXPECT_EQ(h.start(), (std::vector<double>{4.0, 5.0}));
}

}  // namespace
