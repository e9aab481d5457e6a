#pragma once

#include <cstddef>
#include <vector>

namespace qel {
namespace trajectory_processing {

struct PostProcessOptions {
  bool enable = true;
  double timeout = 1.0;        // seconds, the whole pipeline
  int max_iterations = 5;      // smoothing + shortcut rounds
  std::size_t chunk_size = 8;  // shortcut candidates per validator call
  bool smooth = true;
  double densify_resolution = 0.05;
  double output_resolution = 0.05;
  double alpha = 0.5;
  double min_change = 0.02;  // in units of densify_resolution
  // Read when building the timing limits, not by the pipeline.
  double velocity_scale = 0.9;
  double accel_scale = 8.0;
  std::vector<double> accel_limits;
};

}  // namespace trajectory_processing
}  // namespace qel
