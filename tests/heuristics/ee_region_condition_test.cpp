/*
 * Tests when qel::EERegionCondition accepts a state. The condition reads the state's mapped pose,
 * asking the action space to fill it in if it is empty, and compares position plus quaternion
 * distance with a single tolerance. PoseSpace supplies a chosen pose and counts the requests, so
 * the tests can check both the answer and whether the space was asked.
 */
#include "heuristics/ee_region_condition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "search/action_space.h"
#include "support/stub_action_space.h"

namespace {

// Maps every state to a fixed pose, counting the requests.
class PoseSpace : public qel::test::StubActionSpace {
 public:
  void populateStateMapped(int id) override {
    ++populated;
    getRobotState(id)->state_mapped = pose;
  }
  std::vector<double> pose;
  int populated = 0;
};

const double kPi = std::acos(-1.0);

TEST(EERegionConditionTest, PositionPlusQuaternionDistanceWithinTolerance) {
  auto space = std::make_shared<PoseSpace>();
  const int id = space->getOrCreateRobotState({0.0});
  struct Case {
    const char* what;
    std::vector<double> target, pose;
    bool satisfied;
  };
  // Yaw pi and -pi give quaternions of opposite sign for the same rotation, so the distance must
  // ignore the sign. A NaN position must fail the test, which holds as long as acceptance requires
  // a comparison to be true.
  const std::vector<Case> cases = {
      {"identical", {0.5, 0, 0.3, 0.1, 0.2, 0.3}, {0.5, 0, 0.3, 0.1, 0.2, 0.3}, true},
      {"yaw pi and -pi", {0, 0, 0, 0, 0, kPi}, {0, 0, 0, 0, 0, -kPi}, true},
      {"4 cm off", {0, 0, 0, 0, 0, 0}, {0.04, 0, 0, 0, 0, 0}, true},
      {"6 cm off", {0, 0, 0, 0, 0, 0}, {0.06, 0, 0, 0, 0, 0}, false},
      // 3 cm plus a quaternion distance of about 0.025 exceeds 0.05.
      {"position and turn add up", {0, 0, 0, 0, 0, 0}, {0.03, 0, 0, 0, 0, 0.05}, false},
      {"nan", {0, 0, 0, 0, 0, 0}, {NAN, 0, 0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    qel::EERegionCondition cond(c.target, 0.05, 0.05);
    // The cases share one state, so its pose is cleared each time; otherwise the first case's pose
    // would be kept and judged against later targets.
    space->getRobotState(id)->state_mapped.clear();
    space->pose = c.pose;
    EXPECT_EQ(cond.isSatisfiedBy(id, space), c.satisfied) << c.what;
  }
  EXPECT_EQ(space->populated, static_cast<int>(cases.size()));
}

TEST(EERegionConditionTest, KeepsMappedStatesAndRefusesTime) {
  auto space = std::make_shared<PoseSpace>();
  const int id = space->getOrCreateRobotState({0.0});
  space->getRobotState(id)->state_mapped = {1, 0, 0, 0, 0, 0};
  qel::EERegionCondition cond({1, 0, 0, 0, 0, 0}, 100.0, 0.01);  // the first tolerance is unused
  EXPECT_TRUE(cond.isSatisfiedBy(id, space));
  // The space was never asked. Its own pose is empty here, so a request would also have
  // overwritten the mapped pose set above.
  EXPECT_EQ(space->populated, 0);
  EXPECT_EQ(cond.getType(), 6);
  EXPECT_FALSE(cond.isSatisfiedBy(id + 5, space));  // no such state
  try {
    cond.isSatisfiedBy(id, 3, space);
    ADD_FAILURE() << "timed query accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "isSatisfiedBy with time is not implemented for this condition.");
  }
}

}  // namespace
