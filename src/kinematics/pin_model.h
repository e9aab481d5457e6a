#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

// pinocchio's type names only: the model's parts are held by pointer, so
// that a unit that includes this header compiles none of pinocchio. Include
// pinocchio/multibody.hpp (model, data) or pinocchio/geometry.hpp (geometry)
// to read them, and the algorithm headers where they are called.
#include "pinocchio/geometry/fwd.hpp"
#include "pinocchio/multibody/fwd.hpp"

#include "kinematics/pin_model_fwd.h"
#include "kinematics/pose.h"
#include "kinematics/urdf_check.h"
#include "kinematics/value_ptr.h"

namespace qel {
namespace pin {

/// Kinematic and collision-geometry model of one robot with a user-chosen
/// joint and link order on top of pinocchio's numbering. User joint vectors
/// hold one value per degree of freedom; continuous joints appear as angles.
template <typename S>
class PinModelTpl {
 public:
  using Model = ::pinocchio::ModelTpl<S>;
  using Data = ::pinocchio::DataTpl<S>;
  using GeometryModel = ::pinocchio::GeometryModel;
  using GeometryData = ::pinocchio::GeometryData;
  using Vector3 = Eigen::Matrix<S, 3, 1>;
  using Vector6 = Eigen::Matrix<S, 6, 1>;
  using VectorX = Eigen::Matrix<S, Eigen::Dynamic, 1>;
  using MatrixX = Eigen::Matrix<S, Eigen::Dynamic, Eigen::Dynamic>;
  using Isometry3 = Eigen::Transform<S, 3, Eigen::Isometry>;
  /// (joint vector in user order, success, last SE(3) log error).
  using IKResult = std::tuple<VectorX, bool, Vector6>;

  /// Selects the constructor that takes URDF text.
  struct FromXMLTag {};

  /// Loads a URDF file; meshes resolve against the file's directory.
  PinModelTpl(const std::string& urdf_filename, const Vector3& gravity);

  /// Writes urdf_xml to a fresh temporary file (removed when the last copy
  /// of the model goes) and loads it with the given package directory.
  PinModelTpl(const std::string& urdf_xml, const std::string& package_dir, const Vector3& gravity,
              FromXMLTag);

  /// Copies share the temporary URDF file; the work data are independent.
  PinModelTpl(const PinModelTpl& other);
  PinModelTpl& operator=(const PinModelTpl& other);
  ~PinModelTpl();

  // --- orders -------------------------------------------------------------
  void setLinkOrder(const std::vector<std::string>& names);
  void setJointOrder(const std::vector<std::string>& names);
  std::vector<std::string> getLinkNames(bool user = true) const;
  std::vector<std::string> getJointNames(bool user = true) const;

  // --- lookups (user indices when user is true, pinocchio ids otherwise) ---
  int getJointIndex(const std::string& name, bool user = true) const;
  int getLinkIndex(const std::string& name, bool user = true) const;
  size_t getJointId(size_t index, bool user = true) const;
  std::string getJointName(size_t index, bool user = true) const;
  std::string getLinkName(const size_t& index, bool user = true) const;
  std::string getJointType(size_t index, bool user = true) const;
  std::vector<std::string> getJointTypes(bool user = true) const;
  size_t getJointDim(size_t index, bool user = true) const;
  Eigen::VectorXi getJointDims(bool user = true) const;
  MatrixX getJointPositionLimits(size_t index, bool user = true) const;
  std::vector<MatrixX> getJointsPositionLimits(bool user = true) const;
  VectorX getJointVelocityLimits(size_t index, bool user = true) const;
  std::vector<VectorX> getJointVelocityLimits(bool user) const;
  std::vector<std::string> getChainJointName(const std::string& link) const;
  std::vector<size_t> getChainJointIndex(const std::string& link) const;

  // --- joint-vector conversions --------------------------------------------
  VectorX qposUser2Pinocchio(const VectorX& q_user) const;
  VectorX qposPinocchio2User(const VectorX& q_pin) const;

  // --- kinematic queries ---------------------------------------------------
  /// Placements only; read them with getLinkPose / getJointPose.
  void computeForwardKinematics(const VectorX& q_user);
  Isometry3 getLinkPose(const size_t& index) const;
  Isometry3 getJointPose(const size_t& index) const;
  /// All joint Jacobians; read them with getLinkJacobian.
  void computeJacobian(const VectorX& q_user);
  /// 6 x nv, linear rows first, columns in user order.
  MatrixX getLinkJacobian(const size_t& index, bool local = false) const;
  MatrixX computeLinkJacobian(const VectorX& q_user, const size_t& index, bool local = false);

  // --- inverse kinematics --------------------------------------------------
  /// Damped least squares within [q_min, q_max] (user vectors), with early
  /// stop when the error stalls; iterations receives the update count.
  IKResult computeIKCLIKJL(size_t index, const Pose<S>& target, const VectorX& q_init,
                           const VectorX& q_min, const VectorX& q_max, double eps = 1e-5,
                           int max_iter = 1000, double dt = 1e-1, double damp = 1e-12,
                           int* iterations = nullptr);
  /// Damped least squares without bounds; joints whose mask entry is true
  /// do not move.
  IKResult computeIKCLIK(size_t index, const Pose<S>& target, const VectorX& q_init,
                         const std::vector<bool>& mask, double eps = 1e-5, int max_iter = 1000,
                         double dt = 1e-1, double damp = 1e-12);

  /// Drops the collision pairs listed as "disable_collisions" in an SRDF.
  void updateCollisionModel(const std::string& srdf_filename);

  // --- raw access ----------------------------------------------------------
  Model& model() { return *model_; }
  Data& data() { return *data_; }
  GeometryModel& geomModel() { return *geom_model_; }
  GeometryData& geomData() { return *geom_data_; }
  const Model& model() const { return *model_; }
  const Data& data() const { return *data_; }
  const GeometryModel& geomModel() const { return *geom_model_; }
  const GeometryData& geomData() const { return *geom_data_; }
  std::string urdf() const { return urdf_filename_; }
  std::string packageDir() const { return package_dir_; }

 private:
  void load(const Vector3& gravity, std::vector<urdf_check::CollisionMesh> meshes);
  // Writes the configuration of q_user into q_pin (sized nq by the caller).
  void user2Pinocchio(const VectorX& q_user, VectorX& q_pin) const;
  size_t pinJointIndex(size_t index, bool user) const;

  std::string urdf_filename_;
  std::string package_dir_;
  std::shared_ptr<std::string> temp_urdf_file_;
  ValuePtr<Model> model_;
  ValuePtr<Data> data_;
  ValuePtr<GeometryModel> geom_model_;
  ValuePtr<GeometryData> geom_data_;
  std::vector<std::string> user_joint_names_;
  std::vector<std::string> user_link_names_;
  Eigen::VectorXi v_map_user2pinocchio_;
  Eigen::VectorXi joint_v_offset_user_;
  Eigen::VectorXi joint_nv_user_;
  Eigen::VectorXi joint_nq_user_;
  Eigen::VectorXi joint_index_user2pinocchio_;
  Eigen::VectorXi link_index_user2pinocchio_;
  Eigen::VectorXi joint_index_pinocchio2user_;
  Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> v_permutation_user_;
  Eigen::VectorXi link_index_pinocchio2user_;
  // Scratch configuration of forward kinematics, so the hot path allocates nothing.
  VectorX q_pin_work_;
};

extern template class PinModelTpl<double>;

template <typename S>
using PinModelTplPtr = std::shared_ptr<PinModelTpl<S>>;

}  // namespace pin
}  // namespace qel
