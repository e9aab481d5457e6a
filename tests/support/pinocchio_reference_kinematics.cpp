// The reference configurations, frame placements and Jacobians.
#include <pinocchio/algorithm/frames.hpp>
#include <pinocchio/algorithm/jacobian.hpp>
#include <pinocchio/algorithm/joint-configuration.hpp>

#include "support/pinocchio_reference.h"

namespace qel::test::reference {

Eigen::VectorXd neutralConfiguration(const pinocchio::Model& model) {
  return pinocchio::neutral(model);
}

void framePlacements(const pinocchio::Model& model, pinocchio::Data& data,
                     const Eigen::VectorXd& q) {
  pinocchio::framesForwardKinematics(model, data, q);
}

// Through the joint Jacobians: pinocchio's one-frame Jacobian would make
// this unit twice as heavy to compile.
Eigen::MatrixXd frameJacobian(const pinocchio::Model& model, pinocchio::Data& data,
                              const Eigen::VectorXd& q, pinocchio::FrameIndex frame,
                              pinocchio::ReferenceFrame reference) {
  pinocchio::computeJointJacobians(model, data, q);
  pinocchio::updateFramePlacements(model, data);
  pinocchio::Data::Matrix6x J = pinocchio::Data::Matrix6x::Zero(6, model.nv);
  pinocchio::getFrameJacobian(model, data, frame, reference, J);
  return J;
}

}  // namespace qel::test::reference
