#pragma once

#include <cstdint>
#include <vector>

namespace qel {

// One registered state. Created and deleted by the action space's registry;
// `state` never changes after registration, `state_mapped` is filled on demand.
struct RobotState {
  std::vector<double> state_mapped;
  std::vector<double> state;
  std::int32_t kind = 2;  // record kind of the registry; always 2
};

}  // namespace qel
