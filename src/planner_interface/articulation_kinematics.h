/*
 * Offers access by name to an articulation's poses, joints, limits and Jacobians, plus calls that
 * move it. The object holds nothing but a reference to the world, so its methods are const even
 * where they change the world's state. The joint vectors that computeJacobian takes and getQpos
 * returns cover the move group only, with as many entries per joint as the joint has dimensions.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "kinematics/pose.h"

namespace qel {

// Declarations suffice here, since the header uses both types just through references and
// shared_ptr; code that works with the articulation itself needs the full definition.
template <typename S>
class ArticulationTpl;
template <typename S>
class PlanningWorldTpl;

// Kinematic queries on the articulations of one planning world, by name: a
// view of the world, made for each query.
// Forward kinematics and the world's gripper setter change the named
// articulation's state; the other queries leave it as they found it.
class ArticulationKinematics {
 public:
  explicit ArticulationKinematics(PlanningWorldTpl<double>& world);

  // Throws std::runtime_error naming an articulation the world does not have.
  std::shared_ptr<ArticulationTpl<double>> articulationOrThrow(const std::string& name) const;

  Pose<double> computeFK(const std::string& articulation_name, const Eigen::VectorXd& qpos) const;
  // Both overloads take the target in the articulation's base frame, while getLinkPose answers in
  // the world frame. On success the solution is at most as long as the seed passed in, so an empty
  // seed gives an empty solution.
  bool computeIK(const std::string& articulation_name, const std::vector<double>& target,
                 std::vector<double> seed, std::vector<double>& solution) const;
  bool computeIK(const std::string& articulation_name, const Pose<double>& target,
                 std::vector<double> seed, std::vector<double>& solution) const;
  Pose<double> getLinkPose(const std::string& articulation_name,
                           const std::string& link_name) const;
  std::vector<std::string> getActiveJointNames(const std::string& articulation_name) const;
  std::vector<double> getQpos(const std::string& articulation_name) const;
  std::vector<std::string> getMoveGroupJointNames(const std::string& articulation_name) const;
  std::vector<std::string> getMoveGroupJointTypes(const std::string& articulation_name) const;
  Eigen::MatrixXd getMoveGroupJointLimits(const std::string& articulation_name) const;
  std::vector<std::string> getGripperJointNames(const std::string& articulation_name) const;
  void setGripperQpos(const std::string& articulation_name,
                      const Eigen::VectorXd& gripper_qpos) const;
  std::size_t getLinkIndex(const std::string& articulation_name,
                           const std::string& link_name) const;
  std::vector<std::string> getLinkNames(const std::string& articulation_name) const;
  Eigen::MatrixXd getJacobian(const std::string& articulation_name, const std::string& link_name,
                              bool local, bool move_group_only) const;
  Eigen::MatrixXd computeJacobian(const std::string& articulation_name, const Eigen::VectorXd& qpos,
                                  const std::string& link_name, bool local,
                                  bool move_group_only) const;
  // With damping below 1e-9, directions whose singular value is under 1e-9 contribute nothing.
  Eigen::VectorXd computeJointVelocities(const std::string& articulation_name,
                                         const std::string& link_name,
                                         const Eigen::Matrix<double, 6, 1>& twist, double damping,
                                         bool local) const;
  double getManipulability(const std::string& articulation_name,
                           const std::string& link_name) const;

 private:
  // Not owned: the world must outlive this object.
  PlanningWorldTpl<double>& world_;
};

}  // namespace qel
