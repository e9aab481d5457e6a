// Joint Jacobians and the link Jacobians read from them, columns in user
// order. The one-link Jacobian of a configuration reads them too: pinocchio's
// own frame Jacobian would be a second instantiation of its joint visitors,
// the heaviest compile of this layer.
#include "kinematics/pin_model.h"

#include <stdexcept>

#include "pinocchio/algorithm/jacobian.hpp"
#include "pinocchio/multibody.hpp"

namespace qel {
namespace pin {

template <typename S>
void PinModelTpl<S>::computeJacobian(const VectorX& q_user) {
  if (q_user.size() != model_->nv) throw std::runtime_error("qpos size mismatch");
  ::pinocchio::computeJointJacobians(*model_, *data_, qposUser2Pinocchio(q_user));
}

template <typename S>
typename PinModelTpl<S>::MatrixX PinModelTpl<S>::getLinkJacobian(const size_t& index,
                                                                 bool local) const {
  if (index >= user_link_names_.size()) throw std::runtime_error("link index out of bound");
  const auto& frame = model_->frames[static_cast<size_t>(
      link_index_user2pinocchio_[static_cast<Eigen::Index>(index)])];
  typename Data::Matrix6x J = Data::Matrix6x::Zero(6, model_->nv);
  ::pinocchio::getJointJacobian(*model_, *data_, frame.parentJoint, ::pinocchio::WORLD, J);
  if (local) {
    const auto oMf = data_->oMi[frame.parentJoint] * frame.placement;
    J = oMf.toActionMatrixInverse() * J;
  }
  return J * v_permutation_user_;
}

template <typename S>
typename PinModelTpl<S>::MatrixX PinModelTpl<S>::computeLinkJacobian(const VectorX& q_user,
                                                                     const size_t& index,
                                                                     bool local) {
  if (index >= user_link_names_.size()) throw std::runtime_error("link index out of bound");
  computeJacobian(q_user);
  return getLinkJacobian(index, local);
}

template void PinModelTpl<double>::computeJacobian(const VectorX&);
template PinModelTpl<double>::MatrixX PinModelTpl<double>::getLinkJacobian(const size_t&,
                                                                           bool) const;
template PinModelTpl<double>::MatrixX PinModelTpl<double>::computeLinkJacobian(const VectorX&,
                                                                               const size_t&, bool);
}  // namespace pin
}  // namespace qel
