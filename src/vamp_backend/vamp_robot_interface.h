#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vamp/collision/environment.hh"
#include "vamp/collision/frame.hh"
#include "vamp/planning/rrtc_settings.hh"

namespace qel::vamp_backend {

/// One robot module of the VAMP kit behind a double-precision face: joint
/// vectors are the robot module's joints, optionally followed by one time
/// value that is ignored. All kernel work is single precision: 8 lanes in
/// the units built for AVX2 and FMA, 4 in the SSE (or NEON) ones. This face
/// holds no Eigen type, so that it may cross between units built for
/// different instruction sets.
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
    /// Per refused motion of a motion batch, the fraction of the motion at
    /// the cell that refused it (its spheres touch there at the smallest
    /// cell the check halves to); empty for state batches and for motions
    /// checked one by one.
    std::vector<float> refused_at;
  };

  using RrtConnectOptions = vamp::planning::RRTCSettings;

  struct RrtConnectResult {
    bool solved = false;
    std::vector<State> path;
    std::size_t iterations = 0;
    std::size_t raw_waypoints = 0;
    double solve_time = 0.0;
    double simplify_time = 0.0;
    double path_length = 0.0;
    /// When not solved: why, in one line (an end that cannot be left, a cap reached).
    std::string failure;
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

  /// Inside the module's joint limits.
  virtual bool withinBounds(const State& q) const = 0;
  virtual bool isStateValid(const State& q) const = 0;
  virtual BatchResult areStatesValid(const std::vector<State>& states) const = 0;
  /// The straight motion a -> b; a is covered by the certified sample next to it.
  virtual bool isMotionValid(const State& a, const State& b) const = 0;
  virtual BatchResult areMotionsValid(
      const std::vector<std::pair<State, State>>& motions) const = 0;

  /// The whole motion a -> b on the spheres, not stopped at a collision.
  struct MotionVerdict {
    /// Stretches [t0, t1] of the motion's fraction (ascending, disjoint)
    /// that the spheres could not decide; the rest is certified free.
    std::vector<std::pair<double, double>> undecided;
    /// Fractions of the coarse samples that collide at the table radii.
    std::vector<double> colliding_samples;
    std::size_t kernel_calls = 0;
  };
  virtual MotionVerdict undecidedMotion(const State& a, const State& b) const = 0;

  virtual void setEnvironment(const vamp::collision::Environment<float>& env) = 0;

  /// The module's end-effector frame in the robot base frame, column by column.
  virtual vamp::collision::Frame endEffectorFk(const State& q) const = 0;
  virtual RrtConnectResult planRrtConnect(const State& start, const State& goal,
                                          const RrtConnectOptions& options) const = 0;
  /// Collision spheres in the base frame, table radii, in module order.
  virtual std::vector<vamp::collision::Sphere<float>> sphereFk(const State& q) const = 0;
  /// Link of each collision sphere, parallel to sphereFk.
  virtual std::vector<std::string_view> sphereLinks() const = 0;

  /// What the module's spheres were made from, to tell whether an
  /// articulation is the robot the module covers.
  struct CoverRecord {
    float tolerance = 0.0f;
    /// Links whose collision geometry the spheres cover.
    std::vector<std::string_view> link_names;
    /// Per covered link: min xyz, max xyz of its collision geometry in its own frame.
    std::vector<std::array<float, 6>> link_bounds;
    std::vector<float> link_protrusion;
    std::vector<float> link_margin;
    /// Per sphere: the link whose frame holds it, and its centre there.
    std::vector<std::string_view> sphere_frame_links;
    std::vector<std::array<float, 3>> sphere_local;
    /// The finer level (empty without one): per sphere its link and x, y,
    /// z, r in the frame that holds the link's coarse spheres.
    float fine_tolerance = 0.0f;
    std::vector<std::string_view> fine_sphere_links;
    std::vector<std::array<float, 4>> fine_sphere_local;
  };
  virtual const CoverRecord& cover() const = 0;
  virtual std::vector<std::string_view> jointNames() const = 0;

  /// The module's inner spheres: each lies inside its link's collision solid
  /// as the module was made, in the frame its link's spheres are fixed in.
  struct InnerSphere {
    std::string_view link;
    std::array<float, 4> local;  // x, y, z, r
  };
  virtual std::vector<InnerSphere> innerSpheres() const { return {}; }
  /// Links (bits, by index into cover().link_names) whose inner spheres may
  /// prove contact: `proven`, proven inside the loaded articulation's
  /// geometry; `against_obstacles`, of those, the ones no obstacle may touch
  /// by the collision rules. Both empty until set.
  virtual void setInnerLinks(std::uint64_t /*proven*/, std::uint64_t /*against_obstacles*/) {}
  /// What proves that q collides without asking the meshes: an inner sphere
  /// of `link` meeting an obstacle (other_link empty) or an inner sphere of
  /// `other_link`. Nothing found: link empty.
  struct InnerContact {
    std::string_view link, other_link;
  };
  virtual InnerContact innerContact(const State& /*q*/) const { return {}; }

  /// The links whose frames hold the module's spheres, in the module's
  /// frame order, and their poses in the base frame at q: per frame the
  /// rotation's three columns, then the translation.
  virtual std::vector<std::string_view> frameLinks() const { return {}; }
  using FramePose = std::array<float, 12>;
  virtual std::vector<FramePose> framePoses(const State& /*q*/) const { return {}; }

  /// The first covered link whose spheres (table radii) meet an obstacle at
  /// q; empty when none does (the spheres may still meet each other).
  virtual std::string_view linkTouchingObstacles(const State& /*q*/) const { return {}; }

  /// A pair of sphere groups on two different links that a self check may
  /// test; the backend keeps those the articulation's collision rules check.
  struct SelfPairCandidate {
    std::uint16_t group_a = 0, group_b = 0;
    std::uint16_t link_index_a = 0, link_index_b = 0;  // into cover().link_names
    std::string_view link_a, link_b;
  };
  virtual std::vector<SelfPairCandidate> selfPairCandidates() const = 0;
};

}  // namespace qel::vamp_backend
