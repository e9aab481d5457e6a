#pragma once

// Factories of the robot-module units, one per robot and instruction set.
// The AVX2 ones exist on x86-64 builds only (QEL_VAMP_AVX2_UNITS).

#include <memory>

#include "vamp_backend/vamp_robot_interface.h"

namespace qel::vamp_backend::units {

using Factory = std::unique_ptr<VampRobotInterface> (*)(float query_radius);

std::unique_ptr<VampRobotInterface> panda_sse(float query_radius);
std::unique_ptr<VampRobotInterface> panda_mbm_sse(float query_radius);
std::unique_ptr<VampRobotInterface> ur5_sse(float query_radius);
std::unique_ptr<VampRobotInterface> fetch_sse(float query_radius);
std::unique_ptr<VampRobotInterface> ridgeback_ur10e_sse(float query_radius);
#if QEL_VAMP_AVX2_UNITS
std::unique_ptr<VampRobotInterface> panda_avx2(float query_radius);
std::unique_ptr<VampRobotInterface> panda_mbm_avx2(float query_radius);
std::unique_ptr<VampRobotInterface> ur5_avx2(float query_radius);
std::unique_ptr<VampRobotInterface> fetch_avx2(float query_radius);
std::unique_ptr<VampRobotInterface> ridgeback_ur10e_avx2(float query_radius);
#endif

}  // namespace qel::vamp_backend::units
