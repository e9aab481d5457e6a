#pragma once

#include <vector>

#include "vamp_backend/vamp_robot_interface.h"
#include "vamp_test_util.h"

namespace vamp::test {

// Through one of the library's robot units: every lane of a block (one batch
// check, no early exit) matches its state checked alone (broadcast, early
// exit), in each environment; some states of the first collide, not all.
void expectLanesMatchSingleChecks(qel::vamp_backend::VampRobotInterface& robot,
                                  const std::vector<Env>& envs,
                                  const std::vector<std::vector<double>>& states);

}  // namespace vamp::test
