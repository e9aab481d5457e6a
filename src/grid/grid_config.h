#pragma once

namespace dova {

// Settings from which the planner interface builds its occupancy grid.
struct GridConfig {
  double size_x = 2.0;
  double size_y = 2.0;
  double size_z = 2.0;
  double resolution = 0.02;
  double origin_x = -1.0;
  double origin_y = -1.0;
  double origin_z = 0.0;
  double max_distance = 0.2;
  bool ref_counted = true;
};

}  // namespace dova
