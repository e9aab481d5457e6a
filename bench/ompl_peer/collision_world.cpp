/*
 * Answers whether a joint state is collision-free by moving the robot's FCL objects to their poses
 * and testing them against the obstacles and each other. Obstacles are posed once, when they are
 * added, while the robot's objects are moved again on each isFree call. Object i belongs to shape
 * i of the robot model, which lets the self pairs index the objects directly. isFree writes to
 * poses and objects kept in the class, so one world cannot serve two threads at once.
 */
#include "collision_world.h"

#include <cmath>
#include <stdexcept>

#include <fcl/geometry/shape/box.h>
#include <fcl/geometry/shape/cylinder.h>
#include <fcl/geometry/shape/sphere.h>
#include <fcl/narrowphase/collision.h>

namespace ompl_peer {
namespace {

bool collide(const fcl::CollisionObjectd& a, const fcl::CollisionObjectd& b) {
  // Broad phase by hand: the world AABBs are fresh, and the narrow phase is
  // the expensive part.
  if (!a.getAABB().overlap(b.getAABB())) return false;
  // One contact is enough for a yes or no answer, so FCL may stop at the first and computes no
  // contact details.
  static const fcl::CollisionRequestd request(1, false);
  fcl::CollisionResultd result;
  return fcl::collide(&a, &b, request, result) > 0;
}

}  // namespace

// Keeps a reference to the robot, which must outlive this world.
CollisionWorld::CollisionWorld(const RobotModel& robot) : robot_(robot) {
  for (const CollisionShape& s : robot.shapes()) {
    robot_objects_.push_back(std::make_unique<fcl::CollisionObjectd>(s.geometry));
  }
}

void CollisionWorld::addObstacle(const std::string& name,
                                 std::shared_ptr<fcl::CollisionGeometryd> geometry,
                                 const std::array<double, 3>& position,
                                 const std::array<double, 4>& wxyz) {
  Eigen::Quaterniond rotation(wxyz[0], wxyz[1], wxyz[2], wxyz[3]);
  // Written as a negated comparison so that NaN is refused too; any other finite length is scaled
  // out, so (2, 0, 0, 0) gives the identity.
  if (!(rotation.norm() > 0) || !std::isfinite(rotation.norm())) {
    throw std::runtime_error("obstacle " + name + ": the quaternion must be finite and non-zero");
  }
  fcl::Transform3d pose = fcl::Transform3d::Identity();
  pose.linear() = rotation.normalized().toRotationMatrix();
  pose.translation() = Eigen::Vector3d(position[0], position[1], position[2]);
  auto object = std::make_unique<fcl::CollisionObjectd>(std::move(geometry), pose);
  // The obstacle does not move after this, so its world box is computed just once.
  object->computeAABB();
  obstacles_.push_back(std::move(object));
}

void CollisionWorld::addBox(const std::string& name, const std::array<double, 3>& size,
                            const std::array<double, 3>& position,
                            const std::array<double, 4>& wxyz) {
  if (!(size[0] > 0 && size[1] > 0 && size[2] > 0)) {
    throw std::runtime_error("box " + name + ": sizes must be positive");
  }
  addObstacle(name, std::make_shared<fcl::Boxd>(size[0], size[1], size[2]), position, wxyz);
}

void CollisionWorld::addCylinder(const std::string& name, double radius, double length,
                                 const std::array<double, 3>& position,
                                 const std::array<double, 4>& wxyz) {
  if (!(radius > 0 && length > 0))
    throw std::runtime_error("cylinder " + name + ": sizes must be positive");
  addObstacle(name, std::make_shared<fcl::Cylinderd>(radius, length), position, wxyz);
}

void CollisionWorld::addSphere(const std::string& name, double radius,
                               const std::array<double, 3>& position) {
  if (!(radius > 0)) throw std::runtime_error("sphere " + name + ": the radius must be positive");
  addObstacle(name, std::make_shared<fcl::Sphered>(radius), position, {1.0, 0.0, 0.0, 0.0});
}

bool CollisionWorld::isFree(const double* q) {
  robot_.linkPoses(q, link_poses_);
  const std::vector<CollisionShape>& shapes = robot_.shapes();
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    robot_objects_[i]->setTransform(link_poses_[shapes[i].link] * shapes[i].local);
    // setTransform leaves the world AABB as it was, and collide would then reject pairs by the
    // previous state's box.
    robot_objects_[i]->computeAABB();
  }
  for (const auto& r : robot_objects_) {
    for (const auto& b : obstacles_) {
      if (collide(*r, *b)) return false;
    }
  }
  for (const auto& [a, b] : robot_.selfPairs()) {
    if (collide(*robot_objects_[a], *robot_objects_[b])) return false;
  }
  return true;
}

}  // namespace ompl_peer
