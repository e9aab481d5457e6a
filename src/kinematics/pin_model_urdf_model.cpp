// pinocchio's URDF reader for the kinematic tree (see pin_model_parsers.h).
#include "kinematics/pin_model_parsers.h"

#include "pinocchio/parsers/urdf.hpp"

namespace qel::pin::parsers {

void buildModel(const std::string& urdf_filename, ::pinocchio::ModelTpl<double>& model) {
  ::pinocchio::urdf::buildModel(urdf_filename, model);
}

}  // namespace qel::pin::parsers
