#pragma once

#include <utility>
#include <vector>

#include "trajectory_processing/timing_limits.h"
#include "trajectory_processing/trajectory.h"

namespace qel {
namespace trajectory_processing {

// Rest-to-rest cubic splines over common knot times, stretched segment by
// segment until every joint's peak speed and acceleration fit `limits`.
// A two-state path gets its midpoint as a third knot. Throws
// std::invalid_argument for limit vectors of the wrong size or limits that
// are not positive numbers.
Trajectory timeParameterize(const std::vector<std::vector<double>>& path,
                            const TimingLimits& limits);

// Per joint, the peak speed and peak acceleration magnitude of the
// rest-to-rest splines through the trajectory's positions and times.
std::pair<std::vector<double>, std::vector<double>> splineExtremaOf(const Trajectory& trajectory);

}  // namespace trajectory_processing
}  // namespace qel
