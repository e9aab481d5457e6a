#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "collision/coal_model_fwd.h"
#include "kinematics/pin_model_fwd.h"
#include "kinematics/pose.h"

namespace qel {

/// One robot of the scene: its kinematic and collision models, a user order
/// of links and joints, the move group and gripper joints, a base pose and
/// the current joint vector.
///
/// Outside this class names are user names as the URDF gives them; inside
/// both models every name carries the prefix ("<prefix>_<name>"), so several
/// copies of one robot can share a scene.
template <typename S>
class ArticulationTpl {
 public:
  using PinModel = pin::PinModelTpl<S>;
  using PinModelPtr = std::shared_ptr<PinModel>;
  using COALModel = collision_detection::coal::COALModelTpl<S>;
  using COALModelPtr = std::shared_ptr<COALModel>;
  using Vector3 = Eigen::Matrix<S, 3, 1>;
  using VectorX = Eigen::Matrix<S, Eigen::Dynamic, 1>;
  using Isometry3 = Eigen::Transform<S, 3, Eigen::Isometry>;
  /// Two link names as the models know them (prefixed).
  using LinkPair = std::pair<std::string, std::string>;
  using LinkPairs = std::vector<LinkPair>;

  /// Loads the URDF (rewritten with the prefix when one is given) and an
  /// SRDF: the given one, a prefixed temporary copy of it, or one generated
  /// when none is given or the given path does not exist. Empty link or
  /// joint lists mean every link or joint in model order. Throws
  /// std::invalid_argument for a prefix that cannot stand in XML.
  ArticulationTpl(std::string urdf_filename, std::string srdf_filename,
                  std::string_view prefix = {}, Vector3 gravity = Vector3(0, 0, -9.81),
                  const std::vector<std::string>& link_names = {},
                  const std::vector<std::string>& joint_names = {}, bool verbose = false);

  /// Own copies of both models; the temporary SRDF file is shared, so it
  /// lives until the last copy is gone.
  ArticulationTpl(const ArticulationTpl& other);
  ArticulationTpl& operator=(const ArticulationTpl&) = delete;
  ~ArticulationTpl() = default;

  std::shared_ptr<ArticulationTpl> clone() const;

  // --- names ---------------------------------------------------------------
  std::string toPrefixedName(const std::string& name) const;
  std::string toUserName(const std::string& name) const;
  std::vector<std::string> toPrefixedNames(const std::vector<std::string>& names) const;
  std::vector<std::string> toUserNames(const std::vector<std::string>& names) const;
  std::string getPrefixedLinkName(const std::string& name) const { return toPrefixedName(name); }

  const std::string& getName() const { return name_; }
  /// Renames the articulation and its collision model.
  void setName(const std::string& name);
  const std::string& getPrefix() const { return prefix_; }
  const std::vector<std::string>& getUserLinkNames() const { return user_link_names_; }
  const std::vector<std::string>& getUserJointNames() const { return user_joint_names_; }

  const PinModelPtr& getPinocchioModel() const { return pinocchio_model_; }
  const COALModelPtr& getCOALModel() const { return coal_model_; }

  /// Path of the temporary SRDF this articulation (and its copies) keeps
  /// alive, or empty when it keeps none.
  std::string getTempSRDFPath() const { return temp_srdf_file_ ? *temp_srdf_file_ : std::string(); }

  /// Drops the pairs the SRDF at `path` disables from the collision model.
  void updateSRDF(const std::string& path);

  // --- generated SRDF ------------------------------------------------------
  /// (parent link, child link) for every link that has a parent link.
  LinkPairs findAdjacentPairs();
  /// Collision-link pairs in contact in at least 95 % of `samples` seeded
  /// configurations, or in none, in index order. Leaves the articulation at
  /// the last sample.
  LinkPairs findAlwaysCollidingPairs(int samples);
  /// Writes an SRDF that disables every pair; throws when the file cannot be
  /// opened or written.
  void generateSRDF(const LinkPairs& pairs, const std::string& path);

  // --- move group and grippers ---------------------------------------------
  /// The move group is every joint on the chains from the root to the given
  /// user links. Throws std::runtime_error, changing nothing, when a name is
  /// not a user link of this articulation.
  void setMoveGroup(const std::vector<std::string>& end_effectors);
  void setMoveGroup(const std::string& end_effector);
  const std::vector<std::string>& getMoveGroupEndEffectors() const { return end_effectors_; }
  const std::vector<size_t>& getMoveGroupJointIndices() const { return move_group_joint_indices_; }
  std::vector<std::string> getMoveGroupJointNames() const;
  std::vector<std::string> getMoveGroupJointTypes() const;
  /// One value per move-group joint; +infinity for a joint without limits.
  std::vector<S> getMoveGroupVelocityLimits() const;
  /// Per move-group joint: false for prismatic joints, true otherwise.
  std::vector<bool> getMoveGroupAngleMask() const;
  size_t getQposDim() const { return qpos_dim_; }

  /// An empty list makes every joint outside the move group a gripper joint.
  void setGripperJoints(const std::vector<std::string>& names);
  const std::vector<size_t>& getGripperJointIndices() const { return gripper_joint_indices_; }
  std::vector<std::string> getGripperJointNames() const;
  /// One value per gripper joint, written at its first degree of freedom.
  void setGripperQpos(const VectorX& values);

  // --- joint values and poses ----------------------------------------------
  /// full: q is the whole user joint vector; otherwise the move-group vector,
  /// scattered into the current one. Moves the link collision objects.
  void setQpos(const VectorX& q, bool full = false);
  const VectorX& getCurrQpos() const { return current_qpos_; }

  void setBasePose(const Pose<S>& pose);
  Pose<S> getBasePose() const { return Pose<S>(base_pose_); }
  const Isometry3& getBaseIsometry() const { return base_pose_; }
  /// World pose of the first end effector at the last setQpos.
  Isometry3 getCurrEEPose() const;

 private:
  // Applies the user orders to both models, zeroes the joint vector, resets
  // the move group to all user links and the base pose to identity.
  void applyOrders();
  void updateCollisionObjects();

  std::string name_;
  std::string prefix_;
  std::vector<std::string> end_effectors_;
  size_t qpos_dim_{0};
  PinModelPtr pinocchio_model_;
  COALModelPtr coal_model_;
  std::shared_ptr<std::string> temp_srdf_file_;
  std::vector<std::string> user_link_names_;
  std::vector<std::string> user_joint_names_;
  std::vector<size_t> move_group_joint_indices_;
  std::vector<size_t> gripper_joint_indices_;
  bool verbose_{false};
  Isometry3 base_pose_{Isometry3::Identity()};
  VectorX current_qpos_;
  // (offset in the full vector, nv) of each move-group joint with nv > 0.
  std::vector<std::pair<size_t, size_t>> move_group_dofs_;
  // Scratch list of link world poses handed to the collision model.
  std::vector<Isometry3> link_poses_;
};

extern template class ArticulationTpl<double>;

template <typename S>
using ArticulationTplPtr = std::shared_ptr<ArticulationTpl<S>>;

using Articulation = ArticulationTpl<double>;
using ArticulationPtr = std::shared_ptr<Articulation>;

}  // namespace qel
