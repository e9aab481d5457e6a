// The Jacobian of one link at a configuration, columns in user order.
#include "kinematics/pin_model.h"

#include <stdexcept>

#include "pinocchio/algorithm/frames.hpp"
#include "pinocchio/multibody.hpp"

namespace qel {
namespace pin {

// Works from q_user alone: unlike getLinkJacobian it needs no computeJacobian call first, but it
// does overwrite parts of the model's work data.
template <typename S>
typename PinModelTpl<S>::MatrixX PinModelTpl<S>::computeLinkJacobian(const VectorX& q_user,
                                                                     const size_t& index,
                                                                     bool local) {
  if (index >= user_link_names_.size()) throw std::runtime_error("link index out of bound");
  if (q_user.size() != model_->nv) throw std::runtime_error("qpos size mismatch");
  const VectorX q_pin = qposUser2Pinocchio(q_user);
  // Pinocchio fills only the columns of joints that move the link, so the rest have to start at
  // zero.
  typename Data::Matrix6x J = Data::Matrix6x::Zero(6, model_->nv);
  ::pinocchio::computeFrameJacobian(
      *model_, *data_, q_pin,
      static_cast<::pinocchio::FrameIndex>(
          link_index_user2pinocchio_[static_cast<Eigen::Index>(index)]),
      local ? ::pinocchio::LOCAL : ::pinocchio::WORLD, J);
  // Column i of the result is J's column v_map_user2pinocchio_[i]; with the map [1, 0] the two
  // columns swap.
  return J * v_permutation_user_;
}

template PinModelTpl<double>::MatrixX PinModelTpl<double>::computeLinkJacobian(const VectorX&,
                                                                               const size_t&, bool);

}  // namespace pin
}  // namespace qel
