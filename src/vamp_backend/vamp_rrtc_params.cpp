/*
 * Copies the planner-facing parameters into RRT-Connect's settings and back, field by field, and
 * builds a planner from them.
 */
#include "vamp_backend/vamp_rrtc_params.h"

#include "vamp_backend/vamp_rrtc_planner.h"

namespace qel {

VampRrtcParams VampRrtcParams::fromSettings(const vamp::planning::RRTCSettings& settings) {
  VampRrtcParams params;
  params.time_limit = settings.time_limit;
  params.range = settings.range;
  params.max_iterations = settings.max_iterations;
  params.max_samples = settings.max_samples;
  params.simplify = settings.simplify;
  return params;
}

vamp::planning::RRTCSettings VampRrtcParams::settings() const {
  vamp::planning::RRTCSettings out;
  out.time_limit = time_limit;
  out.range = range;
  out.max_iterations = max_iterations;
  out.max_samples = max_samples;
  out.simplify = simplify;
  return out;
}

VampRrtcPlanner::VampRrtcPlanner(const VampRrtcParams& params)
    : VampRrtcPlanner(params.settings()) {
  // The delegated constructor takes only the settings, so the token is stored here; plan() later
  // hands RRT-Connect a pointer to stop_.
  stop_ = params.stop;
}

}  // namespace qel
