// Forward kinematics and the link and joint poses it gives; Jacobians are in
// pin_model_jacobian.cpp.
#include "kinematics/pin_model.h"

#include <stdexcept>

#include "pinocchio/algorithm/kinematics.hpp"
#include "pinocchio/multibody.hpp"

namespace qel {
namespace pin {

namespace {
// Bridges pinocchio's SE3, which keeps rotation and translation apart, to Eigen's 4x4 transform;
// makeAffine() sets the last row to 0 0 0 1.
template <typename SE3, typename Iso>
inline Iso toIsometry(const SE3& M) {
  Iso T;
  T.linear() = M.rotation();
  T.translation() = M.translation();
  T.makeAffine();
  return T;
}
}  // namespace

template <typename S>
void PinModelTpl<S>::computeForwardKinematics(const VectorX& q_user) {
  // nq can exceed the length of the user's vector: pinocchio stores a continuous joint as cosine
  // and sine, two entries for one angle.
  q_pin_work_.resize(model_->nq);
  user2Pinocchio(q_user, q_pin_work_);
  ::pinocchio::forwardKinematics(*model_, *data_, q_pin_work_);
}

// Reads the joint placements left in data_ by the last computeForwardKinematics() or
// computeJacobian(), so one of them must run first. A link fixed 0.1 along x from an unrotated
// joint at (1, 0, 0) comes out at (1.1, 0, 0).
template <typename S>
typename PinModelTpl<S>::Isometry3 PinModelTpl<S>::getLinkPose(const size_t& index) const {
  if (index >= user_link_names_.size()) throw std::runtime_error("The link index is out of bound!");
  const auto& frame = model_->frames[static_cast<size_t>(
      link_index_user2pinocchio_[static_cast<Eigen::Index>(index)])];
  return toIsometry<typename Model::SE3, Isometry3>(data_->oMi[frame.parentJoint] *
                                                    frame.placement);
}

template <typename S>
typename PinModelTpl<S>::Isometry3 PinModelTpl<S>::getJointPose(const size_t& index) const {
  if (index >= user_joint_names_.size())
    throw std::runtime_error("The joint index is out of bound!");
  return toIsometry<typename Model::SE3, Isometry3>(data_->oMi[static_cast<size_t>(
      joint_index_user2pinocchio_[static_cast<Eigen::Index>(index)])]);
}

// The template bodies live in this unit, so other units can link only the scalar instantiated
// here.
template void PinModelTpl<double>::computeForwardKinematics(const VectorX&);
template PinModelTpl<double>::Isometry3 PinModelTpl<double>::getLinkPose(const size_t&) const;
template PinModelTpl<double>::Isometry3 PinModelTpl<double>::getJointPose(const size_t&) const;

}  // namespace pin
}  // namespace qel
