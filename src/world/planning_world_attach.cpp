/*
 * Ties world objects to links of planned articulations and releases them again. Each attach
 * overload validates its arguments first, then funnels into one of the two overloads that take an
 * existing object and a relative pose; those store the body and keep its touch links allowed in
 * the collision matrix. The body map, the matrix entries and the scene version have to change
 * together: the collision queries rebuild their cached tree and table when the version moves, and
 * an attached object then counts as part of the robot instead of the world.
 */
#include <algorithm>
#include <iostream>
#include <stdexcept>

#include <coal/shape/geometric_shapes.h>

#include "collision/coal_model.h"
#include "collision/coal_utils.h"
#include "common/console.h"
#include "world/planning_world.h"
#include "world/shape_checks.h"

namespace qel {

template <typename S>
bool PlanningWorldTpl<S>::isObjectAttached(const std::string& name) const {
  return attached_body_map_.count(name) != 0;
}

// Gives null rather than an exception for a name that is not attached, so the caller has to test
// the result.
template <typename S>
typename PlanningWorldTpl<S>::AttachedBodyPtr PlanningWorldTpl<S>::getAttachedObject(
    const std::string& name) const {
  const auto it = attached_body_map_.find(name);
  return it == attached_body_map_.end() ? nullptr : it->second;
}

// Validates without changing anything and returns the link's pose in the world: the articulation's
// base pose times the link pose from its kinematic model. Callers that already have a relative
// pose ignore the result and call this for its exceptions alone. The overloads that bring their
// own geometry pass false for object_must_exist, since their object is added only later.
template <typename S>
typename Pose<S>::Isometry3 PlanningWorldTpl<S>::checkAttachArguments(
    const std::string& name, const std::string& art_name, int link_id,
    bool object_must_exist) const {
  if (object_must_exist && object_map_.count(name) == 0) {
    throw std::runtime_error("Object with name " + name + " does not exist.");
  }
  const auto planned = planned_articulation_map_.find(art_name);
  if (planned == planned_articulation_map_.end()) {
    throw std::runtime_error("Planned articulation with name " + art_name + " does not exist.");
  }
  const auto& articulation = *planned->second;
  // The kinematic model rejects a link id outside the user links (a negative
  // id wraps to a huge index); asking it here keeps the world untouched.
  return articulation.getBaseIsometry() *
         articulation.getPinocchioModel()->getLinkPose(static_cast<size_t>(link_id));
}

// Tests the attached body's shapes directly against each link and each other attached body, and
// returns the names in contact. The body must already be in attached_body_map_, otherwise at()
// throws; attachObject therefore stores it before calling this.
template <typename S>
std::vector<std::string> PlanningWorldTpl<S>::detectTouchLinks(const std::string& name) const {
  // Every touching link of every planned articulation and every touching
  // attached body: a broad-phase query stops at its first contact per shape,
  // which would keep only one finger of a closed gripper.
  const auto body = attached_body_map_.at(name);
  const COALObjectPtr& object = body->getObject();
  std::vector<std::string> touching;
  // Keeps names unique and in the order found, so a link name shared by two articulations is
  // listed once.
  const auto add = [&touching](const std::string& other) {
    if (std::find(touching.begin(), touching.end(), other) == touching.end()) {
      touching.push_back(other);
    }
  };
  const ::coal::CollisionRequest request;
  for (const auto& entry : planned_articulation_map_) {
    for (const auto& link : entry.second->getCOALModel()->getCollisionObjects()) {
      if (link->name == name) continue;
      // Only a pair that is explicitly allowed is left out here, because it needs no further
      // permission. A pair without a permission, or with one that is neither allowed nor
      // disallowed, is still tested and can become a touch link.
      const auto permission = collision_matrix_->getAllowedCollision(link->name, name);
      if (permission && *permission == collision_detection::CollisionPermission::ALLOWED) continue;
      ::coal::CollisionResult result;
      if (collision_detection::coal::collide<S>(link, object, request, result) > 0) add(link->name);
    }
  }
  for (const auto& [other_name, other] : attached_body_map_) {
    if (other_name == name) continue;
    // Between two attached bodies the rule is wider than for links: everything the matrix does not
    // disallow is skipped, which matches how selfQuery treats such a pair. A pair with no
    // permission is tested.
    const auto permission = collision_matrix_->getAllowedCollision(name, other_name);
    if (permission && *permission != collision_detection::CollisionPermission::DISALLOWED) continue;
    ::coal::CollisionResult result;
    if (collision_detection::coal::collide<S>(object, other->getObject(), request, result) > 0) {
      add(other_name);
    }
  }
  return touching;
}

// Attaches an existing object with touch links chosen by the caller; nothing is detected, and an
// empty list means no contact is allowed on behalf of this attachment. The pose is relative to the
// link. Attaching a name that is already attached replaces its body, which is also how an object
// moves from one link to another.
template <typename S>
void PlanningWorldTpl<S>::attachObject(const std::string& name, const std::string& art_name,
                                       int link_id, const Pose<S>& pose,
                                       const std::vector<std::string>& touch_links) {
  checkAttachArguments(name, art_name, link_id, true);
  warnUnknownCollisionNames("attachObject", touch_links);
  auto body = std::make_shared<AttachedBody>(name, object_map_.at(name),
                                             planned_articulation_map_.at(art_name), link_id, pose,
                                             touch_links);
  // The old body's permissions go before the new ones are set. With old links {a, b} and new links
  // {b, c}, this clears a and b and the later setEntry allows b and c. Without it a would stay
  // allowed; in the reverse order b would lose its permission.
  const auto old = attached_body_map_.find(name);
  if (old != attached_body_map_.end()) {
    collision_matrix_->removeEntry(name, old->second->getTouchLinks());
  }
  attached_body_map_[name] = body;
  collision_matrix_->setEntry(name, touch_links, true);
  ++scene_version_;
}

// Attaches an existing object and works out the touch links itself, but only the first time. A
// name that is already attached hands its old touch links to the new body, so its matrix entries
// still fit and are left alone, even when the link or the pose differs. To get fresh detection,
// detach the object first.
template <typename S>
void PlanningWorldTpl<S>::attachObject(const std::string& name, const std::string& art_name,
                                       int link_id, const Pose<S>& pose) {
  checkAttachArguments(name, art_name, link_id, true);
  auto body = std::make_shared<AttachedBody>(name, object_map_.at(name),
                                             planned_articulation_map_.at(art_name), link_id, pose,
                                             std::vector<std::string>{});
  const auto old = attached_body_map_.find(name);
  if (old != attached_body_map_.end()) {
    body->setTouchLinks(old->second->getTouchLinks());
    old->second = body;
  } else {
    // Stored with an empty touch list first, since detectTouchLinks looks the body up in the map.
    // The list found is then written to both the body and the matrix; detachObject later reads it
    // from the body to know which entries to clear.
    attached_body_map_[name] = body;
    const auto touch_links = detectTouchLinks(name);
    body->setTouchLinks(touch_links);
    collision_matrix_->setEntry(name, touch_links, true);
  }
  ++scene_version_;
}

template <typename S>
void PlanningWorldTpl<S>::attachObject(const std::string& name, const std::string& art_name,
                                       int link_id, const std::vector<std::string>& touch_links) {
  const auto link_pose = checkAttachArguments(name, art_name, link_id, true);
  const Pose<S> relative(link_pose.inverse(Eigen::Isometry) * object_map_.at(name)->pose);
  attachObject(name, art_name, link_id, relative, touch_links);
}

// Same pose calculation as the overload above, but the touch links are detected, or kept if the
// object is already attached.
template <typename S>
void PlanningWorldTpl<S>::attachObject(const std::string& name, const std::string& art_name,
                                       int link_id) {
  const auto link_pose = checkAttachArguments(name, art_name, link_id, true);
  const Pose<S> relative(link_pose.inverse(Eigen::Isometry) * object_map_.at(name)->pose);
  attachObject(name, art_name, link_id, relative);
}

// Creates the object from a geometry and attaches it in one call, replacing an object of the same
// name. The new object is added at the identity pose, which only serves until the attachment
// places it relative to the link.
template <typename S>
void PlanningWorldTpl<S>::attachObject(const std::string& name,
                                       const std::shared_ptr<::coal::CollisionGeometry>& geometry,
                                       const std::string& art_name, int link_id,
                                       const Pose<S>& pose,
                                       const std::vector<std::string>& touch_links) {
  // Checked before the old object goes, so a failed attach changes nothing.
  checkAttachArguments(name, art_name, link_id, false);
  refuseLinkName("attachObject", name);
  if (!geometry)
    throw std::invalid_argument("attachObject: geometry of object " + name + " is null");
  // From here on the world changes, so every check on the name, the link and the geometry has to
  // stand above this line.
  removeObject(name);
  auto shape = std::make_shared<::coal::CollisionObject>(geometry, ::coal::Transform3s::Identity());
  addObject(name, shape);
  attachObject(name, art_name, link_id, pose, touch_links);
}

// Differs from the overload above only in its last step, which leaves the touch links to be
// detected.
template <typename S>
void PlanningWorldTpl<S>::attachObject(const std::string& name,
                                       const std::shared_ptr<::coal::CollisionGeometry>& geometry,
                                       const std::string& art_name, int link_id,
                                       const Pose<S>& pose) {
  checkAttachArguments(name, art_name, link_id, false);
  refuseLinkName("attachObject", name);
  if (!geometry)
    throw std::invalid_argument("attachObject: geometry of object " + name + " is null");
  removeObject(name);
  auto shape = std::make_shared<::coal::CollisionObject>(geometry, ::coal::Transform3s::Identity());
  addObject(name, shape);
  attachObject(name, art_name, link_id, pose);
}

// Builds the object's name from the articulation and the link: "arm" and link 3 give
// "arm_3_sphere". A second sphere on the same link therefore replaces the first, while a box or a
// mesh there has its own suffix and can coexist with it.
template <typename S>
void PlanningWorldTpl<S>::attachSphere(S radius, const std::string& art_name, int link_id,
                                       const Pose<S>& pose) {
  const std::string name = art_name + "_" + std::to_string(link_id) + "_sphere";
  requirePositiveFinite("attachSphere", "radius", name, radius);
  attachObject(name, std::make_shared<::coal::Sphere>(radius), art_name, link_id, pose);
}

template <typename S>
void PlanningWorldTpl<S>::attachBox(const Vector3& size, const std::string& art_name, int link_id,
                                    const Pose<S>& pose) {
  const std::string name = art_name + "_" + std::to_string(link_id) + "_box";
  // Each side is checked on its own, so one zero or infinite side is enough to refuse the box.
  for (int i = 0; i < 3; ++i) requirePositiveFinite("attachBox", "size", name, size[i]);
  // Full side lengths; coal keeps half of them.
  attachObject(name, std::make_shared<::coal::Box>(size.template cast<::coal::CoalScalar>()),
               art_name, link_id, pose);
}

template <typename S>
void PlanningWorldTpl<S>::attachMesh(const std::string& mesh_path, const std::string& art_name,
                                     int link_id, const Pose<S>& pose, bool convex) {
  const std::string name = art_name + "_" + std::to_string(link_id) + "_mesh";
  const Vector3 scale = Vector3::Ones();
  std::shared_ptr<::coal::CollisionGeometry> geometry;
  // A mesh without triangles fails or is skipped in every later query.
  bool empty = false;
  // The two loaders return different mesh types, so emptiness is judged inside each branch, by
  // points for a convex mesh and by triangles for a BVH, before the pointer is reduced to the
  // common geometry type. A null result counts as empty too.
  if (convex) {
    const auto mesh = collision_detection::coal::loadMeshAsConvex<S>(mesh_path, scale);
    empty = !mesh || mesh->num_points == 0;
    geometry = mesh;
  } else {
    const auto mesh = collision_detection::coal::loadMeshAsBVH<S>(mesh_path, scale);
    empty = !mesh || mesh->num_tris == 0;
    geometry = mesh;
  }
  // Thrown before attachObject is reached, so an object already attached under this name survives
  // a bad mesh file.
  if (empty) {
    throw std::invalid_argument("attachMesh: mesh " + name + " from " + mesh_path +
                                " has no triangles");
  }
  attachObject(name, geometry, art_name, link_id, pose);
}

// Returns whether the object was attached, not whether anything was removed: with also_remove, an
// object that exists but is not attached is deleted and the result is still false. Without
// also_remove the object stays in object_map_ and counts as part of the world again.
template <typename S>
bool PlanningWorldTpl<S>::detachObject(const std::string& name, bool also_remove) {
  bool erased = false;
  if (also_remove) {
    erased = object_map_.erase(name) != 0;
    collision_matrix_->removeEntry(name);
    collision_matrix_->removeDefaultEntry(name);
  }
  const auto it = attached_body_map_.find(name);
  if (it != attached_body_map_.end()) {
    // Holds its own reference, because erasing the map entry may drop the last other one and the
    // touch links are still needed on the next lines.
    const AttachedBodyPtr body = it->second;
    attached_body_map_.erase(it);
    collision_matrix_->removeEntry(name, body->getTouchLinks());
    ++scene_version_;
    return true;
  }
  // Reached only when nothing was attached; the branch above has already counted its change, so
  // one call raises the version once at most.
  if (erased) ++scene_version_;
  return false;
}

template <typename S>
bool PlanningWorldTpl<S>::detachAllObjects(bool also_remove) {
  if (attached_body_map_.empty()) return false;
  // The names are copied first because detachObject erases from the map being walked, which would
  // invalidate both the iterator and a reference to its key.
  std::vector<std::string> names;
  names.reserve(attached_body_map_.size());
  for (const auto& entry : attached_body_map_) names.push_back(entry.first);
  for (const auto& name : names) detachObject(name, also_remove);
  return true;
}

// Callable from const queries because it changes the bodies through their pointers and not the
// map. selfQuery and robotQuery run it before testing, so that attached shapes follow their links.
template <typename S>
void PlanningWorldTpl<S>::updateAttachedBodiesPose() const {
  for (const auto& entry : attached_body_map_) entry.second->updatePose();
}

template <typename S>
void PlanningWorldTpl<S>::printAttachedBodyPose() const {
  for (const auto& [name, body] : attached_body_map_) {
    console::info() << name << " global pose:";
    console::info() << Pose<S>(body->getGlobalPose());
  }
}

// The class itself is instantiated in planning_world.cpp; these are the
// members defined here.
using World = PlanningWorldTpl<double>;
// The templates are defined in this source file, so other sources can link only to the members
// instantiated here. A new member or a changed signature needs its line below, or its callers fail
// at link time.
template bool World::isObjectAttached(const std::string&) const;
template World::AttachedBodyPtr World::getAttachedObject(const std::string&) const;
template Pose<double>::Isometry3 World::checkAttachArguments(const std::string&, const std::string&,
                                                             int, bool) const;
template std::vector<std::string> World::detectTouchLinks(const std::string&) const;
template void World::attachObject(const std::string&, const std::string&, int,
                                  const std::vector<std::string>&);
template void World::attachObject(const std::string&, const std::string&, int);
template void World::attachObject(const std::string&, const std::string&, int, const Pose<double>&,
                                  const std::vector<std::string>&);
template void World::attachObject(const std::string&, const std::string&, int, const Pose<double>&);
template void World::attachObject(const std::string&,
                                  const std::shared_ptr<::coal::CollisionGeometry>&,
                                  const std::string&, int, const Pose<double>&,
                                  const std::vector<std::string>&);
template void World::attachObject(const std::string&,
                                  const std::shared_ptr<::coal::CollisionGeometry>&,
                                  const std::string&, int, const Pose<double>&);
template void World::attachSphere(double, const std::string&, int, const Pose<double>&);
template void World::attachBox(const Vector3&, const std::string&, int, const Pose<double>&);
template void World::attachMesh(const std::string&, const std::string&, int, const Pose<double>&,
                                bool);
template bool World::detachObject(const std::string&, bool);
template bool World::detachAllObjects(bool);
template void World::updateAttachedBodiesPose() const;
template void World::printAttachedBodyPose() const;

}  // namespace qel
