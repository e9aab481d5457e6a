#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vamp::test {

// What the per-robot checks of a module need besides the module itself.
struct RobotModelCase {
  std::string name;  // the module's own name
  std::size_t dimension = 0;
  std::vector<float> free_state;  // self-collision free
  unsigned lanes_seed = 0, walk_seed = 0, reach_seed = 0;
  unsigned grazing_seed = 0;  // 0: the grazing check is left out
};

// The case of the module of vamp/robots/<stem>.hh; null when none is written
// for it (a module added to robot_list.def needs one here).
const RobotModelCase* robotModelCase(const std::string& stem);

}  // namespace vamp::test
