#pragma once

#include <cstddef>

#include "search/planners/planner_params.h"
#include "vamp/planning/rrtc_settings.hh"

namespace qel {

/// The parameters of a VampRrtcPlanner: the time limit and verbose flag of
/// every planner, and the four RRT-Connect settings a planner context sets.
/// The defaults are RRTCSettings' own.
struct VampRrtcParams : PlannerParams {
  float range = vamp::planning::RRTCSettings{}.range;
  std::size_t max_iterations = vamp::planning::RRTCSettings{}.max_iterations;
  std::size_t max_samples = vamp::planning::RRTCSettings{}.max_samples;
  bool simplify = vamp::planning::RRTCSettings{}.simplify;

  ~VampRrtcParams() override = default;

  /// The same parameters read off RRT-Connect's settings.
  static VampRrtcParams fromSettings(const vamp::planning::RRTCSettings& settings);
  /// RRT-Connect's settings for these parameters; the settings no planner
  /// context reaches keep their defaults.
  vamp::planning::RRTCSettings settings() const;
};

}  // namespace qel
