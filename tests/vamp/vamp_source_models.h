#pragma once

// The URDFs the robot modules were generated from, loaded by pinocchio with
// their collision geometry (through the reference units of tests/support,
// compiled once).
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/reference_robot.h"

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

using SourceRobot = qel::test::reference::RobotModel;

// Loads the robot's source URDF; null when the file is absent.
template <typename Robot>
std::unique_ptr<SourceRobot> loadSource() {
  const SourceModel src = sourceModel<Robot>();
  if (!std::filesystem::exists(src.urdf)) return nullptr;
  return std::make_unique<SourceRobot>(src.urdf, src.package_dirs);
}

inline void setJoint(const SourceRobot::Joint& joint, Eigen::VectorXd& qp, double value) {
  if (joint.nq == 1) {
    qp[joint.idx_q] = value;
  } else if (joint.nq == 2) {  // continuous: cos, sin
    qp[joint.idx_q] = std::cos(value);
    qp[joint.idx_q + 1] = std::sin(value);
  }
}

// pinocchio configuration with the module's joints at q and every other
// one-dof joint at `others(model, joint)`.
template <typename Robot, typename Others>
Eigen::VectorXd pinocchioConfiguration(const SourceRobot& model,
                                       const typename Robot::Configuration& q, Others others) {
  Eigen::VectorXd qp = model.neutral();
  for (const auto& joint : model.joints())
    if (joint.nv == 1) setJoint(joint, qp, others(model, joint));
  for (std::size_t j = 0; j < Robot::dimension; ++j) {
    const std::size_t id = model.jointIndex(Robot::joint_names[j]);
    if (id >= model.joints().size())
      throw std::runtime_error(std::string("no joint ") + Robot::joint_names[j]);
    setJoint(model.joints()[id], qp, q[j]);
  }
  return qp;
}

// Joint values uniform within each joint's limits (continuous: a full turn).
template <typename Gen>
auto randomWithinLimits(Gen& gen) {
  return [&gen](const SourceRobot& m, const SourceRobot::Joint& joint) {
    if (joint.nq != 1) return std::uniform_real_distribution<double>(-M_PI, M_PI)(gen);
    return std::uniform_real_distribution<double>(m.lowerLimits()[joint.idx_q],
                                                  m.upperLimits()[joint.idx_q])(gen);
  };
}

}  // namespace vamp::test
