#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vamp/collision/environment.hh"

namespace qel::vamp_backend {

/// One robot module of the VAMP kit behind a double-precision face: joint
/// vectors are the robot module's joints, optionally followed by one time
/// value that is ignored. All kernel work is single precision on 4 lanes.
///
/// Checks only read the environment and may run in parallel, except while
/// the environment holds an attachment: attachment-aware checks write its
/// posed spheres, so they must not overlap on one instance.
class VampRobotInterface {
 public:
  using State = std::vector<double>;

  struct BatchResult {
    std::vector<bool> valid;
    std::size_t kernel_calls = 0;
  };

  struct RrtConnectOptions {
    float range = 2.0f;
    std::size_t max_iterations = 100000;
    std::size_t max_samples = 100000;
    bool simplify = true;
    std::size_t rng_skip = 0;
    double time_limit = 0.0;  // seconds; none when not above 0
  };

  struct RrtConnectResult {
    bool solved = false;
    std::vector<State> path;
    std::size_t iterations = 0;
    std::size_t raw_waypoints = 0;
    double solve_time = 0.0;
    double simplify_time = 0.0;
    double path_length = 0.0;
  };

  virtual ~VampRobotInterface() = default;

  virtual std::size_t dimension() const = 0;
  virtual std::size_t resolution() const = 0;
  virtual std::size_t laneCount() const = 0;
  virtual float minRadius() const = 0;
  virtual float maxRadius() const = 0;
  virtual float pointcloudQueryRadius() const = 0;
  virtual std::size_t numSpheres() const = 0;
  virtual std::string_view name() const = 0;

  virtual bool isStateValid(const State& q) const = 0;
  virtual BatchResult areStatesValid(const std::vector<State>& states) const = 0;
  /// The straight motion a -> b; a is covered by the certified sample next to it.
  virtual bool isMotionValid(const State& a, const State& b) const = 0;
  virtual BatchResult areMotionsValid(const std::vector<std::pair<State, State>>& motions) const = 0;

  virtual void setEnvironment(const vamp::collision::Environment<float>& env) = 0;

  /// The module's end-effector frame in the robot base frame.
  virtual Eigen::Matrix4f endEffectorFk(const State& q) const = 0;
  virtual RrtConnectResult planRrtConnect(const State& start, const State& goal,
                                          const RrtConnectOptions& options) const = 0;
  /// Collision spheres in the base frame, table radii, in module order.
  virtual std::vector<vamp::collision::Sphere<float>> sphereFk(const State& q) const = 0;
  /// Link of each collision sphere, parallel to sphereFk.
  virtual std::vector<std::string_view> sphereLinks() const = 0;
  /// Extra radius each collision sphere gets in the obstacle checks: the most
  /// that the link's collision mesh reaches outside the link's spheres.
  virtual std::vector<float> spherePadding() const = 0;
};

}  // namespace qel::vamp_backend
