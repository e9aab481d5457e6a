#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vamp/collision/environment.hh"
#include "vamp_backend/vamp_robot_interface.h"

namespace qel::vamp_backend {

/// Tests several arms against each other on the collision spheres of their
/// robot modules (and of what each carries). Knows nothing of the planning
/// world: the caller gives each arm's base pose and configuration.
///
/// A sphere index counts over an arm's world spheres: the robot's spheres in
/// module order, then the attachment's. Not synchronised; checks pose the
/// attachments in place, so one thread at a time.
class VampInterArmChecker {
 public:
  using Attachment = vamp::collision::Attachment<float>;
  using Sphere = vamp::collision::Sphere<float>;
  using AllowKey = std::tuple<std::string, std::size_t, std::string, std::size_t>;

  struct ArmSpec {
    std::string name;        // unique within one checker
    std::string robot_name;  // robot module; empty: the arm's name
    Eigen::Matrix4f base_transform = Eigen::Matrix4f::Identity();  // base frame in the world
    std::optional<Attachment> attachment;        // spheres relative to the end-effector frame
    std::vector<std::string> sphere_link_names;  // parallel to sphereFk, or empty
  };

  struct Arm {
    std::string name;
    std::shared_ptr<VampRobotInterface> robot;
    Eigen::Matrix4f base_transform = Eigen::Matrix4f::Identity();
    std::optional<Attachment> attachment;
    std::vector<std::string> sphere_link_names;
  };

  struct ArmPairCollision {
    std::string arm_a;  // the lower index
    std::string arm_b;
    std::size_t sphere_pair_count = 0;
    std::vector<std::array<float, 3>> midpoints;  // of the two centres, per pair
    std::vector<std::pair<std::size_t, std::size_t>> sphere_pairs;
  };

  /// Robots from the registry; throws std::runtime_error naming the arm when
  /// one is not registered, and the constructor's errors.
  static std::shared_ptr<VampInterArmChecker> create(std::vector<ArmSpec> specs);

  /// At least two arms, each with a robot, unique names, link names parallel
  /// to the robot's spheres (or none); else std::runtime_error.
  explicit VampInterArmChecker(std::vector<Arm> arms);

  /// Position of the arm; the arm count when there is none.
  std::size_t armIndex(const std::string& name) const;
  std::size_t requireArmIndex(const std::string& name, const std::string& operation) const;
  const std::vector<Arm>& arms() const { return arms_; }

  /// (name a, sphere a, name b, sphere b) with the lexicographically smaller
  /// (name, sphere) first.
  static AllowKey allowlistKey(const std::string& name_a, std::size_t sphere_a,
                               const std::string& name_b, std::size_t sphere_b);
  void allowSpherePair(const std::string& name_a, std::size_t sphere_a, const std::string& name_b,
                       std::size_t sphere_b);
  bool isSpherePairAllowed(const std::string& name_a, std::size_t sphere_a,
                           const std::string& name_b, std::size_t sphere_b) const;

  void setSphereLinkNames(const std::string& arm, std::vector<std::string> link_names);
  /// An empty list for a name that is not an arm.
  const std::vector<std::string>& sphereLinkNames(const std::string& arm) const;
  /// Allows every pair of a sphere of `link_a` on `arm_a` and one of `link_b`
  /// on `arm_b`; the number of pairs newly allowed. 0, changing nothing, for
  /// unknown arms, the same arm twice or an arm without link names.
  std::size_t allowLinkPair(const std::string& arm_a, const std::string& link_a,
                            const std::string& arm_b, const std::string& link_b);

  void setArmAttachment(const std::string& arm, std::optional<Attachment> attachment);
  const std::optional<Attachment>& armAttachment(const std::string& arm) const;

  /// The arm's spheres in the world at q (posing its attachment in place).
  std::vector<Sphere> worldSpheres(const Arm& arm, const std::vector<double>& q) const;
  /// One configuration per arm, in arm order; one record per colliding arm
  /// pair (i < j), in sweep order. Touching spheres do not collide. The
  /// spheres hold every link's collision geometry: no record means the
  /// meshes are apart.
  std::vector<ArmPairCollision> check(const std::vector<std::vector<double>>& configurations) const;
  /// Whether no pair of arms overlaps; stops at the first overlap.
  bool areArmsApart(const std::vector<std::vector<double>>& configurations) const;

 private:
  std::vector<std::vector<Sphere>> sphereSets(
      const std::vector<std::vector<double>>& configurations) const;
  // Every overlapping, not allowed pair of arms i and j; only the first when
  // `first_only`.
  bool sweepPair(std::size_t i, std::size_t j, const std::vector<Sphere>& a,
                 const std::vector<Sphere>& b, bool first_only, ArmPairCollision* hit) const;
  std::vector<ArmPairCollision> sweep(const std::vector<std::vector<Sphere>>& spheres) const;

  std::vector<Arm> arms_;
  std::set<AllowKey> allowlist_;
};

}  // namespace qel::vamp_backend
