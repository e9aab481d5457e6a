// The arm among fixed boxes, answered by FCL: is a joint state free?
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <fcl/narrowphase/collision_object.h>
#include <Eigen/Geometry>

#include "robot_model.h"

namespace ompl_peer {

class CollisionWorld {
 public:
  explicit CollisionWorld(const RobotModel& robot);

  // A box with full edge lengths `size`, centred at `position`, turned by the
  // unit quaternion `wxyz`; in the robot's root frame.
  void addBox(const std::string& name, const std::array<double, 3>& size,
              const std::array<double, 3>& position, const std::array<double, 4>& wxyz);
  // A cylinder along its local z axis and a sphere, placed as addBox places a box.
  void addCylinder(const std::string& name, double radius, double length,
                   const std::array<double, 3>& position, const std::array<double, 4>& wxyz);
  void addSphere(const std::string& name, double radius, const std::array<double, 3>& position);

  // True when no robot shape touches a box and no self pair touches.
  bool isFree(const double* q);

 private:
  const RobotModel& robot_;
  std::vector<std::unique_ptr<fcl::CollisionObjectd>> robot_objects_;
  void addObstacle(const std::string& name, std::shared_ptr<fcl::CollisionGeometryd> geometry,
                   const std::array<double, 3>& position, const std::array<double, 4>& wxyz);

  std::vector<std::unique_ptr<fcl::CollisionObjectd>> obstacles_;
  std::vector<Eigen::Isometry3d> link_poses_;
};

}  // namespace ompl_peer
