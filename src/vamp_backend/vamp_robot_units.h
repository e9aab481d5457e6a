#pragma once

// Factories of the robot-module units, one per module of
// vamp/robots/robot_list.def and instruction set: the module behind the
// backend's face, and its raw kernels for measuring. The AVX2 ones exist on
// x86-64 builds only (QEL_VAMP_AVX2_UNITS).

#include <cstddef>
#include <memory>

#include "vamp_backend/vamp_robot_interface.h"
#include "vamp_backend/vamp_robot_kernels.h"

namespace qel::vamp_backend::units {

using Factory = std::unique_ptr<VampRobotInterface> (*)(float query_radius);

// The point-cloud query radius of a module: the widest sphere its checks
// ask the environment about, a link's bounding sphere, read from its tables.
template <typename Robot>
constexpr float queryRadius() {
  float widest = 0.0f;
  for (std::size_t i = 0; i < Robot::radii.size(); ++i)
    if (Robot::radii[i] > widest) widest = Robot::radii[i];
  return widest;
}

#define VAMP_ROBOT(stem, Struct, registry)                             \
  std::unique_ptr<VampRobotInterface> stem##_sse(float query_radius);  \
  std::unique_ptr<VampRobotInterface> stem##_avx2(float query_radius); \
  std::unique_ptr<VampRobotKernels> stem##_sse_kernels();              \
  std::unique_ptr<VampRobotKernels> stem##_avx2_kernels();             \
  float stem##_query_radius();
#include "vamp/robots/robot_list.def"
#undef VAMP_ROBOT

}  // namespace qel::vamp_backend::units
