/*
 * Looks up fixed test data for a robot module by its header's stem, which can differ from the
 * module's own name.
 */
#include "robot_model_cases.h"

#include <map>

namespace vamp::test {

const RobotModelCase* robotModelCase(const std::string& stem) {
  const std::vector<float> panda_ready{0, -0.785f, 0, -2.356f, 0, 1.571f, 0.785f};
  // Built once, on the first call, and kept until the program ends, so returned pointers stay
  // valid.
  static const std::map<std::string, RobotModelCase> cases{
      {"panda", {"panda", 7, panda_ready, 1, 31, 11, 21}},
      {"panda_mbm", {"panda", 7, panda_ready, 6, 36, 16, 26}},
      {"ur5", {"ur5", 6, {0, -1.57f, 0, -1.57f, 0, 0}, 2, 33, 12, 22}},
      {"fetch", {"fetch", 8, {0.2f, 1.32f, 1.4f, -0.2f, 1.72f, 0, 1.66f, 0}, 3, 34, 13, 23}},
      {"ridgeback_ur10e",
       {"ridgebackur10e", 9, {0, 0, 0, 0, -1.57f, 1.57f, -1.57f, -1.57f, 0}, 4, 35, 14, 0}},
  };
  const auto it = cases.find(stem);
  return it == cases.end() ? nullptr : &it->second;
}

}  // namespace vamp::test
