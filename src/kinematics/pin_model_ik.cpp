// Inverse kinematics by damped least squares.
#include "kinematics/pin_model.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <Eigen/Cholesky>

#include "pinocchio/algorithm/jacobian.hpp"
#include "pinocchio/algorithm/joint-configuration.hpp"
#include "pinocchio/algorithm/kinematics.hpp"
#include "pinocchio/multibody.hpp"

namespace qel {
namespace pin {

namespace {

// Bounds within this distance of +-kWrapAngle make a joint wrap around
// instead of being clamped.
constexpr double kWrapAngle = 3.1415926;
constexpr double kWrapTolerance = 1e-3;

// The bound step of the bounded solver on one joint value. A range of about
// (-pi, pi) re-enters at the other end, but never at a value outside the
// joint's own bounds; everything else is clamped.
inline double applyBounds(double v, double lo, double hi) {
  // With bounds -3.1416 and 3.1416, a value of -3.2 re-enters at 3.1415926. With -3.14159 and
  // 3.14159 that angle would lie above hi, so the value is clamped to -3.14159.
  if (v < lo)
    v = (std::abs(lo + kWrapAngle) < kWrapTolerance && kWrapAngle <= hi) ? kWrapAngle : lo;
  if (v > hi)
    v = (std::abs(hi - kWrapAngle) < kWrapTolerance && -kWrapAngle >= lo) ? -kWrapAngle : hi;
  return v;
}

}  // namespace

// Each pass measures the pose error, takes one damped step along the joint Jacobian and then
// applies the bounds. On failure the tuple still holds the last configuration, together with the
// error measured at it.
template <typename S>
typename PinModelTpl<S>::IKResult PinModelTpl<S>::computeIKCLIKJL(
    size_t index, const Pose<S>& target, const VectorX& q_init, const VectorX& q_min,
    const VectorX& q_max, double eps, int max_iter, double dt, double damp, int* iterations) {
  using SE3 = typename Model::SE3;
  if (index >= user_link_names_.size())
    throw std::runtime_error("link index out of bound: " + std::to_string(index));
  const auto& frame = model_->frames[static_cast<size_t>(
      link_index_user2pinocchio_[static_cast<Eigen::Index>(index)])];
  const auto joint = frame.parentJoint;
  const SE3 oMtarget(target.q.toRotationMatrix(), target.p);
  // The link sits at a fixed placement on its parent joint, so removing that placement turns the
  // link's target into the pose the joint has to reach.
  const SE3 T = oMtarget * frame.placement.inverse();

  VectorX q = qposUser2Pinocchio(q_init);
  // Converting the bounds checks their sizes; the bound step itself works on
  // joint values in user form, so continuous joints are bounded by angle.
  qposUser2Pinocchio(q_min);
  qposUser2Pinocchio(q_max);
  // The loop stops on i == max_iter, which a negative count would never meet. With 0 the start is
  // measured and no step is taken.
  if (max_iter < 0) max_iter = 0;

  const Eigen::Index n_joints = joint_nq_user_.size();
  typename Data::Matrix6x J = Data::Matrix6x::Zero(6, model_->nv);
  Eigen::Matrix<S, 6, 6> JJt;
  Eigen::LDLT<Eigen::Matrix<S, 6, 6>> ldlt(6);
  VectorX v(model_->nv);
  Vector6 err = Vector6::Zero();
  // Infinity lets the first stall check, at i = 0, pass for any finite error.
  double last_checked = std::numeric_limits<double>::infinity();
  bool success = false;
  int i = 0;
  for (;; ++i) {
    ::pinocchio::forwardKinematics(*model_, *data_, q);
    // This is the joint's pose seen from the target, as a six-vector that is zero when the two
    // coincide.
    err = ::pinocchio::log6(T.actInv(data_->oMi[joint])).toVector();
    const double norm = err.norm();
    if (norm < eps) {
      success = true;
      break;
    }
    // Stands after the error test so that the last permitted step is still judged: max_iter 1
    // means two measurements and one step.
    if (i == max_iter) break;
    if (i % 10 == 0) {
      // Between samples ten passes apart the error has to fall by at least 1 percent: after 0.5, a
      // value above 0.495 ends the search without success.
      if (norm > 0.99 * last_checked) break;
      last_checked = norm;
    }
    ::pinocchio::computeJointJacobian(*model_, *data_, q, joint, J);
    JJt.noalias() = J * J.transpose();
    // Without damping this matrix is singular whenever the Jacobian loses rank, for instance with
    // fewer than six moving joints on the chain.
    JJt.diagonal().array() += damp;
    ldlt.compute(JJt);
    // The error runs from the target to the joint, so the step needs the minus sign to shrink it.
    v.noalias() = -J.transpose() * ldlt.solve(err);
    // integrate keeps each cosine and sine pair on the unit circle, which plain addition to q
    // would not.
    q = ::pinocchio::integrate(*model_, q, v * dt);

    for (Eigen::Index j = 0; j < n_joints; ++j) {
      const int nq = joint_nq_user_[j];
      if (nq == 0) continue;
      const int idx = model_->idx_qs[static_cast<size_t>(joint_index_user2pinocchio_[j])];
      const Eigen::Index c = joint_v_offset_user_[j];
      if (nq == 1) {
        q[idx] = applyBounds(q[idx], q_min[c], q_max[c]);
      } else {
        const double angle = std::atan2(q[idx + 1], q[idx]);
        const double bounded = applyBounds(angle, q_min[c], q_max[c]);
        // Rewritten only when the bound changed the angle, so a pair within range is not altered
        // by a round trip through atan2.
        if (bounded != angle) {
          q[idx] = std::cos(bounded);
          q[idx + 1] = std::sin(bounded);
        }
      }
    }
  }
  // Each exit comes before the step of its pass, so i equals the number of steps taken.
  if (iterations) *iterations = i;
  return IKResult(qposPinocchio2User(q), success, err);
}

// Follows the same scheme as computeIKCLIKJL but without bounds or stall check, so a target that
// cannot be reached costs the full max_iter steps.
template <typename S>
typename PinModelTpl<S>::IKResult PinModelTpl<S>::computeIKCLIK(size_t index, const Pose<S>& target,
                                                                const VectorX& q_init,
                                                                const std::vector<bool>& mask,
                                                                double eps, int max_iter, double dt,
                                                                double damp) {
  using SE3 = typename Model::SE3;
  if (index >= user_link_names_.size()) throw std::runtime_error("link index out of bound");
  // A shorter mask is accepted, and joints past its end stay free to move.
  if (mask.size() > user_joint_names_.size())
    throw std::invalid_argument("computeIKCLIK: joint mask has " + std::to_string(mask.size()) +
                                " entries but the model has " +
                                std::to_string(user_joint_names_.size()) + " joints");
  const auto& frame = model_->frames[static_cast<size_t>(
      link_index_user2pinocchio_[static_cast<Eigen::Index>(index)])];
  const auto joint = frame.parentJoint;
  const SE3 oMtarget(target.q.toRotationMatrix(), target.p);
  const SE3 T = oMtarget * frame.placement.inverse();

  VectorX q = qposUser2Pinocchio(q_init);
  typename Data::Matrix6x J = Data::Matrix6x::Zero(6, model_->nv);
  Eigen::Matrix<S, 6, 6> JJt;
  Eigen::LDLT<Eigen::Matrix<S, 6, 6>> ldlt(6);
  VectorX v(model_->nv);
  Vector6 err = Vector6::Zero();
  bool success = false;
  for (int i = 0;; ++i) {
    ::pinocchio::forwardKinematics(*model_, *data_, q);
    err = ::pinocchio::log6(T.actInv(data_->oMi[joint])).toVector();
    if (err.norm() < eps) {
      success = true;
      break;
    }
    if (i >= max_iter) break;
    ::pinocchio::computeJointJacobian(*model_, *data_, q, joint, J);
    // The Jacobian is refilled in each pass, so masked columns have to be cleared again. A zero
    // column gives a zero velocity, which holds the joint, and the solve spreads the motion over
    // the others.
    for (size_t k = 0; k < mask.size(); ++k) {
      if (!mask[k]) continue;
      const size_t id =
          static_cast<size_t>(joint_index_user2pinocchio_[static_cast<Eigen::Index>(k)]);
      J.middleCols(model_->idx_vs[id], model_->nvs[id]).setZero();
    }
    JJt.noalias() = J * J.transpose();
    JJt.diagonal().array() += damp;
    ldlt.compute(JJt);
    v.noalias() = -J.transpose() * ldlt.solve(err);
    q = ::pinocchio::integrate(*model_, q, v * dt);
  }
  return IKResult(qposPinocchio2User(q), success, err);
}

// The class instantiation in pin_model.cpp cannot see these bodies, so both solvers are
// instantiated here by name.
template PinModelTpl<double>::IKResult PinModelTpl<double>::computeIKCLIKJL(
    size_t, const Pose<double>&, const VectorX&, const VectorX&, const VectorX&, double, int,
    double, double, int*);
template PinModelTpl<double>::IKResult PinModelTpl<double>::computeIKCLIK(
    size_t, const Pose<double>&, const VectorX&, const std::vector<bool>&, double, int, double,
    double);

}  // namespace pin
}  // namespace qel
