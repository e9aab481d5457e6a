#pragma once

// Timing and the Panda scene shared by the benchmarks.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "world/articulation.h"

namespace qel::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

/// Middle value (mean of the two middle ones for an even count); 0 when empty.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

inline std::string pandaUrdf() { return QEL_ROBOTS_DIR "/panda_description/urdf/panda.urdf"; }
inline std::string pandaSrdf() { return QEL_ROBOTS_DIR "/panda_description/srdf/panda.srdf"; }

/// The Panda's meshes are "package://example-robot-data/..." URIs, found
/// through ROS_PACKAGE_PATH below the wheel's share/ folder.
inline void usePandaPackagePath() { ::setenv("ROS_PACKAGE_PATH", QEL_ROBOTS_DIR "/../..", 1); }

/// The Panda as an articulation, move group up to "panda_hand".
inline ArticulationPtr makePanda(const std::string& prefix = "panda") {
  usePandaPackagePath();
  auto panda = std::make_shared<Articulation>(pandaUrdf(), pandaSrdf(), prefix);
  panda->setMoveGroup("panda_hand");
  return panda;
}

}  // namespace qel::bench
