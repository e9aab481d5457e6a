/*
 * Gives the kinematics tests their models and joint configurations. A robot or data file is picked
 * by path or name and made into a PinModel with gravity along -z; randomQpos then draws a
 * repeatable configuration from that model's limits. A robot URDF that cannot be opened ends in an
 * exception with its path.
 */
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <Eigen/Core>

#include "kinematics/pin_model.h"
#include "support/robots.h"

namespace qel {
namespace test {

inline std::string dataPath(const std::string& name) { return dataFile("kinematics/" + name); }

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline const Eigen::Vector3d kGravity(0, 0, -9.81);

inline std::string ur5Urdf() { return robotsDir() + "/ur_description/urdf/ur5_robot.urdf"; }

// example-robot-data meshes are "package://example-robot-data/..." URIs.
inline pin::PinModel loadRobot(const std::string& urdf_path) {
  return pin::PinModel(readFile(urdf_path), robotsPackageDir(), kGravity,
                       pin::PinModel::FromXMLTag{});
}

inline pin::PinModel loadData(const std::string& name) {
  return pin::PinModel(dataPath(name), kGravity);
}

// Uniform sample within the URDF limits (continuous joints in (-pi, pi)).
inline Eigen::VectorXd randomQpos(const pin::PinModel& model, unsigned seed) {
  // Eigen's Random draws from std::rand, so the seed fixes the whole vector.
  std::srand(seed);
  const auto limits = model.getJointsPositionLimits(true);
  Eigen::VectorXd q(static_cast<Eigen::Index>(limits.size()));
  for (size_t i = 0; i < limits.size(); ++i) {
    const double u = 0.5 * (Eigen::VectorXd::Random(1)[0] + 1.0);
    const double lo = limits[i](0, 0), hi = limits[i](0, 1);
    // u lies in [0, 1], so 5% of the range stays free at either end: limits of -2 and 2 give
    // values from -1.8 to 1.8.
    q[static_cast<Eigen::Index>(i)] = lo + 0.9 * u * (hi - lo) + 0.05 * (hi - lo);
  }
  return q;
}

}  // namespace test
}  // namespace qel
