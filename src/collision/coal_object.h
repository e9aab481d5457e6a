#pragma once

#include <memory>
#include <string>
#include <vector>

#include <coal/collision_object.h>
#include <Eigen/Geometry>

#include "collision/object_user_data.h"
#include "kinematics/pose.h"

namespace coal {
class BroadPhaseCollisionManager;
}

namespace qel::collision_detection::coal {

/// A named rigid body made of coal shapes placed relative to its pose. Every
/// shape's user data names the body.
template <typename S>
struct COALObject {
  using Isometry3 = Eigen::Transform<S, 3, Eigen::Isometry>;
  using CollisionObjectPtr = std::shared_ptr<::coal::CollisionObject>;

  explicit COALObject(std::string name);
  /// Places every given coal object at pose * shape pose and points its user
  /// data at this body's name (the coal objects themselves are taken over).
  COALObject(std::string name, const Pose<S>& pose, const std::vector<CollisionObjectPtr>& shapes,
             const std::vector<Pose<S>>& shape_poses);
  COALObject(const COALObject&) = default;
  COALObject& operator=(const COALObject&) = default;
  ~COALObject() = default;

  /// Independent copy: new coal objects over the same geometry.
  std::shared_ptr<COALObject> clone() const;

  void registerTo(const std::shared_ptr<::coal::BroadPhaseCollisionManager>& manager) const;
  void unregisterFrom(const std::shared_ptr<::coal::BroadPhaseCollisionManager>& manager) const;

  std::string name;
  Isometry3 pose{Isometry3::Identity()};
  std::vector<CollisionObjectPtr> shapes;
  std::vector<Isometry3> shape_poses;
  std::vector<std::shared_ptr<ObjectUserData>> shape_user_data;
};

extern template struct COALObject<double>;

template <typename S>
using COALObjectPtr = std::shared_ptr<COALObject<S>>;

}  // namespace qel::collision_detection::coal
