/*
 * Keeps a body's coal shapes in step with its pose and hands them to broad-phase managers.
 * Construction composes the body pose with each shape pose, moves the shape there and tags it with
 * the body's name, which collision callbacks read back later. Cloning repeats the tagging on new
 * coal objects, so a copy never points at the source's tags. Managers get raw pointers, so a body
 * must outlive its registration.
 */
#include "collision/coal_object.h"

#include <stdexcept>

#include <coal/broadphase/broadphase_collision_manager.h>

namespace qel::collision_detection::coal {

namespace {

template <typename S>
void placeShape(::coal::CollisionObject& shape,
                const Eigen::Transform<S, 3, Eigen::Isometry>& world_pose) {
  shape.setTransform(world_pose.linear().template cast<::coal::CoalScalar>(),
                     world_pose.translation().template cast<::coal::CoalScalar>());
  // coal caches the world box and does not refresh it in setTransform; without this call the broad
  // phase would work with the old position.
  shape.computeAABB();
}

}  // namespace

template <typename S>
COALObject<S>::COALObject(std::string name_in) : name(std::move(name_in)) {}

template <typename S>
COALObject<S>::COALObject(std::string name_in, const Pose<S>& pose_in,
                          const std::vector<CollisionObjectPtr>& shapes_in,
                          const std::vector<Pose<S>>& shape_poses_in)
    : name(std::move(name_in)), pose(pose_in.toIsometry()), shapes(shapes_in) {
  // Checked before the loop, so a mismatch throws without having moved or retagged a shape.
  if (shapes_in.size() != shape_poses_in.size()) {
    throw std::runtime_error("shapes and shape_poses should have the same size");
  }
  shape_poses.reserve(shapes.size());
  shape_user_data.reserve(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    shape_poses.push_back(shape_poses_in[i].toIsometry());
    placeShape<S>(*shapes[i], pose * shape_poses[i]);
    // coal stores just the raw pointer; shape_user_data is what keeps the tag alive.
    shape_user_data.push_back(std::make_shared<ObjectUserData>(ObjectUserData{name}));
    shapes[i]->setUserData(shape_user_data.back().get());
  }
}

template <typename S>
std::shared_ptr<COALObject<S>> COALObject<S>::clone() const {
  auto copy = std::make_shared<COALObject<S>>(name);
  copy->pose = pose;
  copy->shape_poses = shape_poses;
  copy->shapes.reserve(shapes.size());
  copy->shape_user_data.reserve(shapes.size());
  for (const auto& shape : shapes) {
    // The geometry is shared with the source, and `false` stops coal from recomputing, and so
    // writing to, its local box. The world box is then copied as it stands.
    auto twin = std::make_shared<::coal::CollisionObject>(shape->collisionGeometry(),
                                                          shape->getTransform(), false);
    twin->getAABB() = shape->getAABB();
    copy->shape_user_data.push_back(std::make_shared<ObjectUserData>(ObjectUserData{name}));
    twin->setUserData(copy->shape_user_data.back().get());
    copy->shapes.push_back(std::move(twin));
  }
  return copy;
}

template <typename S>
void COALObject<S>::registerTo(
    const std::shared_ptr<::coal::BroadPhaseCollisionManager>& manager) const {
  if (shapes.empty()) return;  // coal's batch registration assumes at least one object
  std::vector<::coal::CollisionObject*> raw;
  raw.reserve(shapes.size());
  for (const auto& shape : shapes) raw.push_back(shape.get());
  manager->registerObjects(raw);
}

template <typename S>
void COALObject<S>::unregisterFrom(
    const std::shared_ptr<::coal::BroadPhaseCollisionManager>& manager) const {
  for (const auto& shape : shapes) manager->unregisterObject(shape.get());
}

template struct COALObject<double>;

}  // namespace qel::collision_detection::coal
