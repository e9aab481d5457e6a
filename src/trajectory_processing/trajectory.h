#pragma once

#include <vector>

namespace qel {

// A timed path: one position, velocity and acceleration vector per
// waypoint, times in seconds from the first waypoint. All empty: no
// trajectory.
struct Trajectory {
  std::vector<std::vector<double>> positions;
  std::vector<std::vector<double>> velocities;
  std::vector<std::vector<double>> accelerations;
  std::vector<double> times;
};

}  // namespace qel
