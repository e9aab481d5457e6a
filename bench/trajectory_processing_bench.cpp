// Post-processing and time parameterisation of a jagged 200-state 7-joint
// path in free space, stage by stage. Times are medians of repeated runs;
// the ratio is against copying the input path once in the same process.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "trajectory_processing/deadline.h"
#include "trajectory_processing/motion_validator.h"
#include "trajectory_processing/path_geometry.h"
#include "trajectory_processing/post_process_options.h"
#include "trajectory_processing/post_process_path.h"
#include "trajectory_processing/resample_path.h"
#include "trajectory_processing/shortcut_path.h"
#include "trajectory_processing/smooth_path.h"
#include "trajectory_processing/time_parameterization.h"

namespace tp = qel::trajectory_processing;
using Path = tp::Path;

namespace {

// Free space (the box is far wider than the path), but a motion costs what
// a sampled checker would: every 0.05 rad along it one state is tested.
constexpr double kBox = 100.0;

// Walks the straight line from a to b in equal steps and tests each stop against the box. The
// state a is left out, as k starts at 1; along a path it is the end of the motion before.
class SampledFreeSpace : public tp::MotionValidator {
 public:
  bool isMotionValid(const State& a, const State& b) const override {
    // A distance of 0.12 gives 2.4, rounded up to 3 steps of 0.04. The floor of 1 keeps the
    // divisor below from being zero and still tests b when both states coincide.
    const int n = std::max(1, static_cast<int>(std::ceil(tp::stateDistance(a, b) / 0.05)));
    bool ok = true;
    for (int k = 1; k <= n; ++k) {
      const double t = static_cast<double>(k) / n;
      for (std::size_t j = 0; j < a.size(); ++j) {
        const double q = a[j] + t * (b[j] - a[j]);
        ok = ok && q > -kBox && q < kBox;
      }
    }
    return ok;
  }
};

// Random walk from the zero state with a fixed seed, so repeated runs of one build time the same
// path. Each step adds up to 0.08 rad of noise either way plus a drift of 0, 0.01 or 0.02 by
// joint; over 199 steps joint 2 drifts about 3.98 rad. No joint can pass 199 * 0.10 = 19.9 rad,
// well inside kBox.
Path jaggedPath() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> step(-0.08, 0.08);
  Path path(200, std::vector<double>(7, 0.0));
  for (std::size_t i = 1; i < path.size(); ++i) {
    for (int j = 0; j < 7; ++j) path[i][j] = path[i - 1][j] + step(rng) + 0.01 * (j % 3);
  }
  return path;
}

// Volatile, so the returned sizes must really be stored and the timed calls keep a used result.
volatile std::size_t g_sink = 0;

// Needs at least one run, since an empty vector has no middle. With 21 runs it returns sorted
// entry 10. Whatever work writes through its captures stays as the last run left it.
double medianSeconds(const std::function<std::size_t()>& work, int runs) {
  std::vector<double> t;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    g_sink = g_sink + work();
    // The end time is read before push_back runs, so growth of t is not counted.
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void report(const char* name, double seconds, double reference, std::size_t states) {
  std::printf("%-34s %10.1f us  %8.1f x copy  -> %zu states\n", name, seconds * 1e6,
              seconds / reference, states);
}

}  // namespace

int main() {
  const Path path = jaggedPath();
  const SampledFreeSpace validator;
  const tp::PostProcessOptions options;
  const int runs = 21;

  // This median divides every ratio that report() prints, so noise in it would shift them all; it
  // gets 101 runs against 21 for the stages.
  const double copy = medianSeconds([&] { return Path(path).size(); }, 101);
  std::printf("input: %zu states x %zu joints, length %.3f rad\n", path.size(), path[0].size(),
              tp::pathLength(path));
  std::printf("%-34s %10.2f us\n", "reference: copy of the input path", copy * 1e6);

  // Each stage reads what the last run of the stage before left in these variables, so the timed
  // blocks must keep their order.
  Path shortcut, dense, smooth, resampled, full;
  const double t_shortcut = medianSeconds(
      [&] {
        shortcut = tp::shortcutPath(path, validator, tp::Deadline::never(), options.chunk_size);
        return shortcut.size();
      },
      runs);
  const double t_densify = medianSeconds(
      [&] {
        dense = tp::densifyPath(shortcut, options.densify_resolution);
        return dense.size();
      },
      runs);
  const double t_smooth = medianSeconds(
      [&] {
        smooth =
            tp::smoothPath(dense, validator, options.alpha,
                           options.min_change * options.densify_resolution, tp::Deadline::never());
        return smooth.size();
      },
      runs);
  const double t_resample = medianSeconds(
      [&] {
        resampled = tp::resamplePath(smooth, validator, options.output_resolution);
        return resampled.size();
      },
      runs);
  const double t_full = medianSeconds(
      [&] {
        // Starts again from the input path and uses none of the stage results above.
        full = tp::postProcessPath(path, validator, options);
        return full.size();
      },
      runs);

  // Unshortcut paths exercise the smoother and the spline fit harder.
  const Path raw_dense = tp::densifyPath(path, options.densify_resolution);
  Path raw_smooth;
  const double t_raw_smooth = medianSeconds(
      [&] {
        raw_smooth =
            tp::smoothPath(raw_dense, validator, options.alpha,
                           options.min_change * options.densify_resolution, tp::Deadline::never());
        return raw_smooth.size();
      },
      runs);

  tp::TimingLimits limits{{2.0, 2.0, 2.0, 2.0, 2.5, 2.5, 2.5},
                          {16.0, 16.0, 16.0, 16.0, 20.0, 20.0, 20.0}};
  // timeParameterize() is given the limits but not the options, so the velocity scale is applied
  // here, once, before both timings.
  for (auto& v : limits.velocity) v *= options.velocity_scale;
  qel::Trajectory traj_full, traj_raw;
  const double t_time_full = medianSeconds(
      [&] {
        traj_full = tp::timeParameterize(full, limits);
        return traj_full.times.size();
      },
      runs);
  const double t_time_raw = medianSeconds(
      [&] {
        // Takes the undensified input, so the two durations compare the processed path with the
        // original 200 states.
        traj_raw = tp::timeParameterize(path, limits);
        return traj_raw.times.size();
      },
      runs);

  report("shortcutPath", t_shortcut, copy, shortcut.size());
  report("densifyPath", t_densify, copy, dense.size());
  report("smoothPath", t_smooth, copy, smooth.size());
  report("resamplePath", t_resample, copy, resampled.size());
  report("postProcessPath (whole pipeline)", t_full, copy, full.size());
  report("smoothPath of the raw densified path", t_raw_smooth, copy, raw_smooth.size());
  report("timeParameterize (processed)", t_time_full, copy, traj_full.times.size());
  report("timeParameterize (raw 200 states)", t_time_raw, copy, traj_raw.times.size());
  std::printf("trajectory durations: processed %.3f s, raw %.3f s\n", traj_full.times.back(),
              traj_raw.times.back());
  return 0;
}
