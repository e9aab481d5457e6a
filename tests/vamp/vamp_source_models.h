#pragma once

// The URDFs the robot modules were generated from, loaded by pinocchio with
// their collision geometry.
#include <cmath>
#include <filesystem>
#include <pinocchio/algorithm/joint-configuration.hpp>
#include <pinocchio/multibody/data.hpp>
#include <pinocchio/multibody/geometry.hpp>
#include <pinocchio/multibody/model.hpp>
#include <pinocchio/parsers/urdf.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "vamp/robots/fetch.hh"
#include "vamp/robots/panda.hh"
#include "vamp/robots/ridgeback_ur10e.hh"
#include "vamp/robots/ur5.hh"

namespace vamp::test {

struct SourceModel {
  std::string urdf;
  std::vector<std::string> package_dirs;
};

template <typename Robot>
SourceModel sourceModel();
template <>
inline SourceModel sourceModel<robots::Panda>() {
  return {std::string(VAMP_CMEEL_SHARE_DIR) +
              "/example-robot-data/robots/panda_description/urdf/panda.urdf",
          {VAMP_CMEEL_SHARE_DIR}};
}
template <>
inline SourceModel sourceModel<robots::UR5>() {
  return {std::string(VAMP_SHARED_ROBOTS_DIR) + "/ur5/ur5.urdf",
          {std::string(VAMP_SHARED_ROBOTS_DIR) + "/ur5"}};
}
template <>
inline SourceModel sourceModel<robots::Fetch>() {
  return {std::string(VAMP_SHARED_ROBOTS_DIR) + "/fetch/fetch.urdf",
          {std::string(VAMP_SHARED_ROBOTS_DIR) + "/fetch"}};
}
template <>
inline SourceModel sourceModel<robots::RidgebackUR10e>() {
  return {std::string(VAMP_TEST_DATA_DIR) + "/ridgeback_ur10e_spherized.urdf", {}};
}

// Loads the robot's source URDF; false when the file is absent.
template <typename Robot>
bool loadSource(pinocchio::Model& model, pinocchio::GeometryModel& geoms) {
  const SourceModel src = sourceModel<Robot>();
  if (!std::filesystem::exists(src.urdf)) return false;
  pinocchio::urdf::buildModel(src.urdf, model);
  pinocchio::urdf::buildGeom(model, src.urdf, pinocchio::COLLISION, geoms, src.package_dirs);
  return true;
}

inline void setJoint(const pinocchio::Model& model, Eigen::VectorXd& qp, pinocchio::JointIndex j,
                     double value) {
  const auto& joint = model.joints[j];
  if (joint.nq() == 1) {
    qp[joint.idx_q()] = value;
  } else if (joint.nq() == 2) {  // continuous: cos, sin
    qp[joint.idx_q()] = std::cos(value);
    qp[joint.idx_q() + 1] = std::sin(value);
  }
}

// pinocchio configuration with the module's joints at q and every other
// one-dof joint at `others(model, joint)`.
template <typename Robot, typename Others>
Eigen::VectorXd pinocchioConfiguration(const pinocchio::Model& model,
                                       const typename Robot::Configuration& q, Others others) {
  Eigen::VectorXd qp = pinocchio::neutral(model);
  for (pinocchio::JointIndex j = 1; j < model.joints.size(); ++j)
    if (model.joints[j].nv() == 1) setJoint(model, qp, j, others(model, j));
  for (std::size_t j = 0; j < Robot::dimension; ++j) {
    const auto id = model.getJointId(Robot::joint_names[j]);
    if (id >= model.joints.size())
      throw std::runtime_error(std::string("no joint ") + Robot::joint_names[j]);
    setJoint(model, qp, id, q[j]);
  }
  return qp;
}

// Joint values uniform within each joint's limits (continuous: a full turn).
template <typename Gen>
auto randomWithinLimits(Gen& gen) {
  return [&gen](const pinocchio::Model& m, pinocchio::JointIndex j) {
    const auto& joint = m.joints[j];
    if (joint.nq() != 1) return std::uniform_real_distribution<double>(-M_PI, M_PI)(gen);
    return std::uniform_real_distribution<double>(m.lowerPositionLimit[joint.idx_q()],
                                                  m.upperPositionLimit[joint.idx_q()])(gen);
  };
}

}  // namespace vamp::test
