/*
 * Checks how conditions decide whether a registered state satisfies them and how they expose a
 * representative state or mapped pose. States are registered in a stub space first, and conditions
 * then judge them by id through that space. A state equality condition offers a representative
 * state and a mapped region offers a mapped one; each is reachable by a cast to a mixin or by a
 * query on the base. A task simply carries a start and a goal condition.
 */
#include <gtest/gtest.h>

#include <memory>

#include "search/action_space.h"
#include "search/common/task.h"
#include "search/conditions/state_equality_condition.h"
#include "search/conditions/state_mapped_region_condition.h"
#include "support/stub_action_space.h"

namespace {

using RegistryOnly = qel::test::StubActionSpace;

// Supplies the untimed check so the region can be instantiated. It accepts everything, because the
// tests look at the stored pose, equality and type, not at membership.
class Region : public qel::StateMappedRegionCondition {
 public:
  using StateMappedRegionCondition::StateMappedRegionCondition;
  bool isSatisfiedBy(int, const std::shared_ptr<qel::ActionSpace>&) override { return true; }
};

TEST(ConditionsTest, StateEqualityMatchesOneState) {
  auto space = std::make_shared<RegistryOnly>();
  const int a = space->getOrCreateRobotState({1.0, 2.0});
  const int b = space->getOrCreateRobotState({1.0, 2.5});
  std::shared_ptr<qel::Condition> c =
      std::make_shared<qel::StateEqualityCondition>(std::vector<double>{1.0, 2.0});
  EXPECT_EQ(c->getType(), 1);
  EXPECT_EQ(c->getType(), qel::CONDITION_STATE_EQUALITY);
  EXPECT_TRUE(c->isSatisfiedBy(a, space));
  EXPECT_FALSE(c->isSatisfiedBy(b, space));
  // An id the space does not know counts as not satisfied instead of raising an error.
  EXPECT_FALSE(c->isSatisfiedBy(99, space));  // unknown id

  // A cast from the condition base to the mixin finds out at run time which kind of representative
  // the object has.
  auto* rep = dynamic_cast<qel::ConditionRepresentativeStateMixin*>(c.get());
  ASSERT_NE(rep, nullptr);
  EXPECT_EQ(rep->getRepresentativeState(), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(dynamic_cast<qel::ConditionRepresentativeStateMappedMixin*>(c.get()), nullptr);
  // The queries say the same without a cast.
  EXPECT_EQ(c->representativeState(), (std::vector<double>{1.0, 2.0}));
  EXPECT_FALSE(c->representativeStateMapped());
  // A null condition is accepted and gives an empty result, so callers need no check of their own.
  EXPECT_FALSE(qel::representativeStateOf(nullptr));
  EXPECT_TRUE(*std::static_pointer_cast<qel::StateEqualityCondition>(c) ==
              qel::StateEqualityCondition({1.0, 2.0}));
}

TEST(ConditionsTest, TimedStateEquality) {
  auto space = std::make_shared<RegistryOnly>();
  const int early = space->getOrCreateRobotState({0.5, 2.0});
  const int late = space->getOrCreateRobotState({0.5, 7.0});
  const int collapsed = space->getOrCreateRobotState({0.5, -1.0});
  const int other = space->getOrCreateRobotState({0.6, 9.0});
  qel::StateEqualityCondition goal({0.5, -1.0});
  // The last value is the state's time and 5 is the time passed in. Time 2 is too early, 7 is late
  // enough, and -1 passes as a collapsed state. The fourth state has time 9 but fails on its joint
  // value, 0.6 against 0.5.
  EXPECT_FALSE(goal.isSatisfiedBy(early, 5, space));
  EXPECT_TRUE(goal.isSatisfiedBy(late, 5, space));
  EXPECT_TRUE(goal.isSatisfiedBy(collapsed, 5, space));
  EXPECT_FALSE(goal.isSatisfiedBy(other, 5, space));
}

TEST(ConditionsTest, StateMappedRegion) {
  Region r({1, 2, 3, 0, 0, 0});
  EXPECT_EQ(r.getType(), qel::CONDITION_STATE_MAPPED_REGION);
  EXPECT_EQ(r.getType(), 6);
  qel::Condition& base = r;
  auto* mapped = dynamic_cast<qel::ConditionRepresentativeStateMappedMixin*>(&base);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(mapped->getRepresentativeStateMapped(), (std::vector<double>{1, 2, 3, 0, 0, 0}));
  // Writing through the mixin changes the region itself, as the reads through the region and the
  // base confirm.
  mapped->setRepresentativeStateMapped({4, 5, 6, 0, 0, 1});
  EXPECT_EQ(r.getRepresentativeStateMapped(), (std::vector<double>{4, 5, 6, 0, 0, 1}));
  EXPECT_EQ(base.representativeStateMapped(), (std::vector<double>{4, 5, 6, 0, 0, 1}));
  EXPECT_FALSE(base.representativeState());
  EXPECT_TRUE(r == Region({4, 5, 6, 0, 0, 1}));
  EXPECT_FALSE(r == Region({4, 5, 6, 0, 0, 2}));
  try {
    // The cast is needed because Region's own isSatisfiedBy hides the timed overload. The default
    // throws, so the null space is no obstacle.
    static_cast<qel::Condition&>(r).isSatisfiedBy(0, 0, nullptr);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "isSatisfiedBy with time is not implemented for this condition.");
  }
}

TEST(ConditionsTest, TaskHoldsStartAndGoal) {
  auto start = std::make_shared<qel::StateEqualityCondition>(std::vector<double>{0.0});
  auto goal = std::make_shared<Region>(std::vector<double>{1, 1, 1, 0, 0, 0});
  qel::Task task(start, goal);
  EXPECT_EQ(task.start_condition, start);
  EXPECT_EQ(task.goal_condition, goal);
  // A default task has no goal, so code that reads one must allow for null.
  EXPECT_EQ(qel::Task().goal_condition, nullptr);
}

}  // namespace
