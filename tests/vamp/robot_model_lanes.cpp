/*
 * Checks the same states in a batch and then one at a time under each environment, comparing the
 * verdicts state by state.
 */
#include "robot_model_lanes.h"

#include <gtest/gtest.h>

#include <string>

namespace vamp::test {

void expectLanesMatchSingleChecks(qel::vamp_backend::VampRobotInterface& robot,
                                  const std::vector<Env>& envs,
                                  const std::vector<std::vector<double>>& states) {
  SCOPED_TRACE(std::string(robot.name()) + " on " + std::to_string(robot.laneCount()) + " lanes");
  // Full blocks only, so the expected call count below is exact: 64 states on 8 lanes must take 8
  // kernel calls.
  ASSERT_EQ(states.size() % robot.laneCount(), 0u);
  for (std::size_t e = 0; e < envs.size(); ++e) {
    SCOPED_TRACE("environment " + std::to_string(e));
    robot.setEnvironment(envs[e]);
    const auto batch = robot.areStatesValid(states);
    ASSERT_EQ(batch.valid.size(), states.size());
    EXPECT_EQ(batch.kernel_calls, states.size() / robot.laneCount());
    std::size_t colliding = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
      const bool single = robot.isStateValid(states[i]);
      EXPECT_EQ(batch.valid[i], single) << "state " << i << ", lane " << i % robot.laneCount();
      colliding += !single;
    }
    if (e == 0) {
      // Of 1000 states, 51 to 949 must collide. An empty list fails here, since 0 is not above 0.
      EXPECT_GT(colliding, states.size() / 20);
      EXPECT_LT(colliding, states.size() - states.size() / 20);
    }
  }
}

}  // namespace vamp::test
