#pragma once

// Shared set-up of the collision-model tests: small primitive robots from
// tests/data/collision and helpers to pose them.

#include <memory>
#include <string>
#include <vector>

#include <coal/shape/geometric_shapes.h>

#include "collision/coal_model.h"
#include "kinematics/pin_model.h"

namespace qel_test {

using qel::Pose;
using qel::collision_detection::AllowedCollisionMatrix;
using Model = qel::collision_detection::coal::COALModel;
using Object = qel::collision_detection::coal::COALObject<double>;

inline std::string dataFile(const std::string& name) {
  return std::string(QEL_TEST_DATA_DIR) + "/collision/" + name;
}

inline std::shared_ptr<qel::pin::PinModel> loadPin(const std::string& urdf) {
  return std::make_shared<qel::pin::PinModel>(dataFile(urdf), Eigen::Vector3d(0, 0, -9.81));
}

inline Pose<double> at(double x, double y = 0, double z = 0) {
  return Pose<double>(Eigen::Vector3d(x, y, z), Eigen::Quaterniond::Identity());
}

/// Link poses of the kinematic model at q, in its user link order, each
/// shifted by `offset`.
inline std::vector<Pose<double>> linkPoses(
    qel::pin::PinModel& pin, const std::vector<double>& q,
    const Eigen::Vector3d& offset = Eigen::Vector3d::Zero()) {
  pin.computeForwardKinematics(
      Eigen::Map<const Eigen::VectorXd>(q.data(), static_cast<Eigen::Index>(q.size())));
  std::vector<Pose<double>> poses;
  for (size_t i = 0; i < pin.getLinkNames(true).size(); ++i) {
    Pose<double> pose(pin.getLinkPose(i));
    pose.p += offset;
    poses.push_back(pose);
  }
  return poses;
}

/// A body of axis-aligned 0.2 m boxes at the given world positions.
inline std::shared_ptr<Object> boxes(const std::string& name,
                                     const std::vector<Eigen::Vector3d>& centres) {
  std::vector<std::shared_ptr<coal::CollisionObject>> shapes;
  std::vector<Pose<double>> poses;
  for (const auto& c : centres) {
    shapes.push_back(
        std::make_shared<coal::CollisionObject>(std::make_shared<coal::Box>(0.2, 0.2, 0.2)));
    poses.push_back(at(c.x(), c.y(), c.z()));
  }
  return std::make_shared<Object>(name, Pose<double>(), shapes, poses);
}

/// four_links.urdf: base at the origin, link_a 1 m further along x
/// (joint_a), link_b another 1 m (joint_b, with a sphere 0.5 m above it),
/// link_c without geometry (joint_c, revolute), link_d 1 m along y (joint_d).
struct FourLinks {
  std::shared_ptr<qel::pin::PinModel> pin = loadPin("four_links.urdf");
  std::shared_ptr<Model> model;
  std::shared_ptr<AllowedCollisionMatrix> acm = std::make_shared<AllowedCollisionMatrix>();

  explicit FourLinks(const std::string& srdf = "") {
    model = std::make_shared<Model>(pin, srdf);
    pose({0, 0, 0, 0});
  }
  void pose(const std::vector<double>& q,
            const Eigen::Vector3d& offset = Eigen::Vector3d::Zero()) const {
    model->updateCollisionObjects(linkPoses(*pin, q, offset));
  }
};

}  // namespace qel_test
