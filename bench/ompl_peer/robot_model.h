// Kinematic chain and collision geometry of one arm, read from its URDF and
// SRDF with urdfdom, tinyxml and assimp (no pinocchio, no coal).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcl/geometry/collision_geometry.h>
#include <Eigen/Geometry>

namespace ompl_peer {

// One <collision> element of a link.
struct CollisionShape {
  std::string name;  // "<link>[k]"
  int link = -1;
  Eigen::Isometry3d local = Eigen::Isometry3d::Identity();  // in the link frame
  std::shared_ptr<fcl::CollisionGeometryd> geometry;
};

class RobotModel {
 public:
  // Move group: the actuated joints from the URDF root to `end_effector`, in
  // that order; every other joint stays at 0. Mesh URIs package://<rest>
  // resolve to <package_root>/<rest>. Self pairs: every pair of distinct links
  // with geometry, less the SRDF's disable_collisions and the links joined
  // directly by a joint. An empty `srdf_path` disables self checks.
  RobotModel(const std::string& urdf_path, const std::string& package_root,
             const std::string& end_effector, const std::string& srdf_path);

  int dof() const { return static_cast<int>(joint_names_.size()); }
  const std::vector<std::string>& jointNames() const { return joint_names_; }
  const std::vector<double>& lower() const { return lower_; }
  const std::vector<double>& upper() const { return upper_; }
  const std::vector<std::string>& linkNames() const { return link_names_; }
  const std::vector<CollisionShape>& shapes() const { return shapes_; }
  // Index pairs into shapes().
  const std::vector<std::pair<int, int>>& selfPairs() const { return self_pairs_; }

  // World pose of every link (root at the identity) for `q`, dof() values;
  // `poses` is resized to linkNames().size().
  void linkPoses(const double* q, std::vector<Eigen::Isometry3d>& poses) const;

 private:
  enum class Motion { kFixed, kRevolute, kPrismatic };
  // Links in an order where every parent comes before its children.
  struct LinkEntry {
    int parent = -1;
    Motion motion = Motion::kFixed;
    Eigen::Isometry3d origin = Eigen::Isometry3d::Identity();
    Eigen::Vector3d axis = Eigen::Vector3d::UnitZ();
    int source = -1;  // move-group index driving the joint, -1: none
    double multiplier = 1.0, offset = 0.0;
  };

  std::vector<LinkEntry> links_;
  std::vector<std::string> link_names_;
  std::vector<std::string> joint_names_;
  std::vector<double> lower_, upper_;
  std::vector<CollisionShape> shapes_;
  std::vector<std::pair<int, int>> self_pairs_;
};

}  // namespace ompl_peer
