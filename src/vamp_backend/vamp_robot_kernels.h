#pragma once

#include <cstddef>
#include <vector>

#include "vamp/collision/environment.hh"
#include "vamp/planning/rrtc_settings.hh"

namespace qel::vamp_backend {

/// The raw kernels of one robot module at one lane width, on the module's
/// own single-precision configurations, for measuring them: each call is the
/// kit's kernel itself, without the conversions and checks of
/// VampRobotInterface. The library's robot units make one per module and
/// instruction set (vamp_robot_units.h), so a benchmark reaches the module
/// without compiling it again.
class VampRobotKernels {
 public:
  /// dimension() joint values.
  using Config = std::vector<float>;

  struct Plan {
    std::vector<Config> path;  // the simplified path, or the raw one when simplifying fails
    bool solved = false;
    double solve_us = 0.0, simplify_us = 0.0;
  };

  virtual ~VampRobotKernels() = default;

  virtual std::size_t dimension() const = 0;
  virtual std::size_t laneCount() const = 0;
  virtual std::size_t numSpheres() const = 0;
  virtual void setEnvironment(const vamp::collision::Environment<float>& env) = 0;

  virtual bool withinBounds(const Config& q) const = 0;
  /// Points first .. first + count - 1 of the module's Halton sequence.
  virtual std::vector<Config> halton(std::size_t first, std::size_t count) const = 0;
  /// One kernel call on q in every lane: true when free.
  virtual bool stateFree(const Config& q) const = 0;
  /// One kernel call on laneCount() states stored one after another: true
  /// when all are free.
  virtual bool blockFree(const float* states) const = 0;
  /// The lane mask of one kernel call on laneCount() states stored one
  /// after another (bit l set: state l collides), each grown by its joint
  /// steps to the next sample when `steps` (stored likewise) is given. With
  /// stop_on_any the check ends at the first colliding lane, and the mask
  /// then names at least that lane. An attachment is not looked at.
  virtual unsigned mask(const float* states, const float* steps, bool stop_on_any) const = 0;
  /// As mask at the table radii, on the coarse spheres alone: the same as
  /// mask for a module without a finer level.
  virtual unsigned coarseMask(const float* states) const = 0;
  /// The certified motion check; `samples`, when given, grows by the
  /// samples it checked.
  virtual bool motionValid(const Config& a, const Config& b,
                           std::size_t* samples = nullptr) const = 0;
  /// a -> b sampled as VAMP samples a motion: `resolution` samples per unit
  /// in blocks of the lane count, each at the spheres' own radii, the first
  /// colliding block ending the check. Nothing between samples is covered.
  virtual bool sampledMotionValid(const Config& a, const Config& b) const = 0;
  /// The planner's motion check of a path segment, refined towards a start
  /// or goal end.
  virtual bool motionValidAtEnds(const Config& a, const Config& b, bool refine_a,
                                 bool refine_b) const = 0;
  /// RRT-Connect, then the kit's default simplification, with one Halton
  /// sequence from its start; the times are the kit calls' own.
  virtual Plan rrtConnect(const Config& start, const Config& goal,
                          const vamp::planning::RRTCSettings& settings) const = 0;
};

}  // namespace qel::vamp_backend
