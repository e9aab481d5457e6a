/*
 * Assigns knot times to a path so that the rest-to-rest splines through it keep to each joint's
 * limits. Durations start from a distance estimate, then rounds of fitting, measuring and
 * stretching lengthen the segments that exceed a limit. If the time budget ends first, one uniform
 * slowdown removes the rest. Velocities and accelerations are read off the final splines, so times
 * and second derivatives must stay in step.
 */
#include "trajectory_processing/time_parameterization.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "common/console.h"
#include "trajectory_processing/path_geometry.h"
#include "trajectory_processing/rest_to_rest_spline.h"

namespace qel {
namespace trajectory_processing {

namespace {

constexpr double kMinDuration = 1e-6;
constexpr double kRatioTolerance = 1.000000001;
// Dense paths take many stretching rounds; past this budget the remaining
// excess is removed by slowing the whole trajectory down uniformly, which
// scales every speed by 1/s and every acceleration by 1/s^2 exactly.
constexpr std::chrono::milliseconds kStretchBudget{250};
// Below 1, stretching undershoots a little so that the coupled spline does
// not overshoot into needlessly slow segments.
constexpr double kStretchExponent = 0.9;

using Columns = std::vector<std::vector<double>>;

// Turns one vector per waypoint into one per joint, the layout the spline fit takes. Each waypoint
// must hold at least `dof` values.
Columns jointColumns(const std::vector<std::vector<double>>& path, std::size_t dof) {
  Columns columns(dof, std::vector<double>(path.size()));
  for (std::size_t i = 0; i < path.size(); ++i) {
    for (std::size_t j = 0; j < dof; ++j) columns[j][i] = path[i][j];
  }
  return columns;
}

// `times` must already hold one entry more than `durations`: durations 1, 2 give times 0, 1, 3.
void sumTimes(const std::vector<double>& durations, std::vector<double>& times) {
  times[0] = 0.0;
  for (std::size_t i = 0; i < durations.size(); ++i) times[i + 1] = times[i] + durations[i];
}

}  // namespace

Trajectory timeParameterize(const std::vector<std::vector<double>>& path,
                            const TimingLimits& limits) {
  Trajectory traj;
  if (path.empty()) return traj;
  const std::size_t dof = path.front().size();
  if (limits.velocity.size() != dof || limits.acceleration.size() != dof) {
    throw std::invalid_argument("timeParameterize: limit vectors must have one entry per joint");
  }
  auto positive = [](double v) { return v > 0.0; };  // false for NaN too
  if (!std::all_of(limits.velocity.begin(), limits.velocity.end(), positive) ||
      !std::all_of(limits.acceleration.begin(), limits.acceleration.end(), positive)) {
    throw std::invalid_argument(
        "timeParameterize: velocity and acceleration limits must be positive");
  }
  if (path.size() == 1) {
    traj.positions = path;
    traj.velocities.assign(1, std::vector<double>(dof, 0.0));
    traj.accelerations.assign(1, std::vector<double>(dof, 0.0));
    traj.times.assign(1, 0.0);
    return traj;
  }

  // The copy may gain a knot. With two knots the fit returns zeros, which means constant speed and
  // no rest at the ends; the midpoint gives it an inner knot to bend at.
  std::vector<std::vector<double>> points = path;
  if (points.size() == 2) {
    points.insert(points.begin() + 1, interpolateState(points[0], points[1], 0.5));
  }
  const std::size_t n = points.size();
  const Columns columns = jointColumns(points, dof);

  // Without joints every segment gets the floor duration.
  double v_min = std::numeric_limits<double>::infinity();
  for (double v : limits.velocity) v_min = std::min(v_min, v);
  std::vector<double> durations(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // The floor keeps times strictly increasing even between equal states; a zero duration would
    // divide by zero in the fit.
    durations[i] = std::max(stateDistance(points[i], points[i + 1]) / v_min, kMinDuration);
  }
  std::vector<double> times(n);
  sumTimes(durations, times);

  Columns second(dof);
  std::vector<double> ratios(n - 1);
  const auto deadline = std::chrono::steady_clock::now() + kStretchBudget;
  bool within = false;
  double worst = 1.0;
  int rounds = 0;
  for (;; ++rounds) {
    // Stretching one segment changes the second derivatives of its neighbours too, so each round
    // fits all joints again.
    for (std::size_t j = 0; j < dof; ++j) second[j] = fitRestToRestSpline(times, columns[j]);
    within = true;
    worst = 1.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      double r = 1.0;
      for (std::size_t j = 0; j < dof; ++j) {
        const auto peaks = segmentPeaks(times, columns[j], second[j], i);
        // Stretching time by r divides speed by r and acceleration by r squared, hence the square
        // root. A speed of 3 against 2 asks for 1.5, an acceleration of 8 against 2 asks for 2, so
        // r becomes 2.
        r = std::max(r, peaks.first / limits.velocity[j]);
        r = std::max(r, std::sqrt(peaks.second / limits.acceleration[j]));
      }
      ratios[i] = r;
      worst = std::max(worst, r);
      if (r > kRatioTolerance) within = false;
    }
    // Leaving here, before the stretch, keeps `worst` and `second` matched to the current `times`.
    // At least one round is measured even when the budget is short.
    if (within || std::chrono::steady_clock::now() > deadline) break;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const double h = times[i + 1] - times[i];
      // Ratios start at 1, so a segment within its limits keeps its duration and none shrinks. A
      // ratio of 2 stretches by 2^0.9, about 1.87.
      durations[i] = std::max(h * std::pow(ratios[i], kStretchExponent), kMinDuration);
    }
    sumTimes(durations, times);
  }
  if (!within) {
    for (double& t : times) t *= worst;
    // The second derivatives belong to the old times, so they are fitted again before velocities
    // are read from them.
    for (std::size_t j = 0; j < dof; ++j) second[j] = fitRestToRestSpline(times, columns[j]);
    console::warning(std::cerr) << "[KOVA]: time parameterisation did not settle in " << rounds + 1
                                << " rounds (" << kStretchBudget.count() << " ms, " << n
                                << " knots); the trajectory was slowed down by a factor " << worst
                                << " to stay within the velocity and acceleration limits.";
  }

  traj.velocities.assign(n, std::vector<double>(dof));
  traj.accelerations.assign(n, std::vector<double>(dof));
  for (std::size_t j = 0; j < dof; ++j) {
    const auto& y = columns[j];
    const auto& m = second[j];
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const double h = times[i + 1] - times[i];
      // Slope at the start of segment i, which is also the slope at the end of the one before it.
      traj.velocities[i][j] = (y[i + 1] - y[i]) / h - h * (2.0 * m[i] + m[i + 1]) / 6.0;
    }
    const double h = times[n - 1] - times[n - 2];
    // The last knot starts no segment, so its slope comes from the end of the segment before, with
    // the roles of the two second derivatives swapped.
    traj.velocities[n - 1][j] = (y[n - 1] - y[n - 2]) / h + h * (2.0 * m[n - 1] + m[n - 2]) / 6.0;
    for (std::size_t i = 0; i < n; ++i) traj.accelerations[i][j] = m[i];
    // The spline is clamped at rest; rounding must not leave a residue there.
    traj.velocities[0][j] = 0.0;
    traj.velocities[n - 1][j] = 0.0;
  }
  // The output holds the inserted midpoint, so a two-state path returns three waypoints.
  traj.positions = std::move(points);
  traj.times = std::move(times);
  return traj;
}

std::pair<std::vector<double>, std::vector<double>> splineExtremaOf(const Trajectory& trajectory) {
  std::pair<std::vector<double>, std::vector<double>> peaks;
  const auto& positions = trajectory.positions;
  if (positions.empty()) return peaks;
  const std::size_t dof = positions.front().size();
  peaks.first.assign(dof, 0.0);
  peaks.second.assign(dof, 0.0);
  if (positions.size() < 2 || dof == 0) return peaks;
  const Columns columns = jointColumns(positions, dof);
  const auto& times = trajectory.times;
  for (std::size_t j = 0; j < dof; ++j) {
    // Fits again instead of reading the stored velocities, since a peak can lie between knots. An
    // empty trajectory returned empty vectors above, and a single waypoint zeros.
    const std::vector<double> m = fitRestToRestSpline(times, columns[j]);
    for (std::size_t i = 0; i + 1 < positions.size(); ++i) {
      const auto p = segmentPeaks(times, columns[j], m, i);
      peaks.first[j] = std::max(peaks.first[j], p.first);
      peaks.second[j] = std::max(peaks.second[j], p.second);
    }
  }
  return peaks;
}

}  // namespace trajectory_processing
}  // namespace qel
