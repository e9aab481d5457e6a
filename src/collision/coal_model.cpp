/*
 * Answers collision and distance questions about one articulation's links, against each other,
 * another model or a single object. updateCollisionObjects places the shapes through the indices
 * stored by setLinkOrder and marks the broad phase stale; the next getBroadPhase call brings it up
 * to date. isStateColliding and the check methods search that tree with a callback, while
 * collidingLinkPairs and the distance queries walk link pairs directly. Index i in
 * collision_objects_, collision_link_names_ and the collision pairs means the same link, so these
 * must stay in step.
 */
#include "collision/coal_model.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include <coal/broadphase/broadphase_dynamic_AABB_tree.h>

#include "collision/coal_utils.h"
#include "collision/collision_callback_d.h"
#include "collision/collision_callback_robot.h"
#include "common/console.h"

// Building and copying the model, and its SRDF filter, are in
// coal_model_load.cpp with pinocchio's parsers.

namespace qel::collision_detection::coal {

namespace {

// Flattens the objects into one list of shapes, so a link with several shapes gets several leaves
// in the tree. The manager keeps raw pointers, so the objects must outlive their registration.
void registerAll(::coal::BroadPhaseCollisionManager& manager,
                 const std::vector<std::shared_ptr<COALObject<double>>>& objects) {
  std::vector<::coal::CollisionObject*> shapes;
  for (const auto& object : objects) {
    for (const auto& shape : object->shapes) shapes.push_back(shape.get());
  }
  if (!shapes.empty()) manager.registerObjects(shapes);
  manager.setup();
}

}  // namespace

// Starts from a new manager instead of editing the old one, so no pointer to a replaced shape can
// remain in the tree. Anyone still holding the old shared pointer keeps the old tree.
template <typename S>
void COALModelTpl<S>::rebuildBroadPhase() {
  broad_phase_ = std::make_shared<::coal::DynamicAABBTreeCollisionManager>();
  registerAll(*broad_phase_, collision_objects_);
}

// Stores, for each collision link, its position in the caller's list. With collision links b and c
// and names a, b, c the indices become 1 and 2. Names without collision geometry are fine, but
// each collision link must be present or this throws; of duplicate names the first counts.
template <typename S>
void COALModelTpl<S>::setLinkOrder(const std::vector<std::string>& names) {
  user_link_names_ = names;
  collision_link_user_indices_.clear();
  for (size_t i = 0; i < collision_link_names_.size(); ++i) {
    const std::string& link = collision_link_names_[i];
    if (verbose_) {
      console::info() << link << " " << (i < names.size() ? names[i] : std::string());
    }
    const auto it = std::find(names.begin(), names.end(), link);
    if (it == names.end()) {
      throw std::invalid_argument("The names does not contain link " + link);
    }
    collision_link_user_indices_.push_back(static_cast<size_t>(it - names.begin()));
  }
}

// Stores the lower index first: three distinct links give (0, 1), (0, 2), (1, 2). The self table
// copies these pairs as its limit, hence the stale flag.
template <typename S>
void COALModelTpl<S>::buildPairsFromAllLinks() {
  self_table_stale_ = true;
  collision_pairs_.clear();
  for (size_t i = 1; i < collision_link_names_.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (collision_link_names_[j] != collision_link_names_[i]) collision_pairs_.emplace_back(j, i);
    }
  }
}

template <typename S>
void COALModelTpl<S>::printCollisionPairs() const {
  for (const auto& [i, j] : collision_pairs_) {
    console::info() << collision_link_names_[i] << " " << collision_link_names_[j];
  }
}

// The size is checked here as well as in the isometry overload, so a wrong count is refused before
// any pose is converted.
template <typename S>
void COALModelTpl<S>::updateCollisionObjects(const std::vector<Pose<S>>& link_poses) const {
  if (link_poses.size() != user_link_names_.size()) {
    throw std::runtime_error("The number of link poses does not match the number of links.");
  }
  std::vector<Eigen::Transform<S, 3, Eigen::Isometry>> isometries;
  isometries.reserve(link_poses.size());
  for (const auto& pose : link_poses) isometries.push_back(pose.toIsometry());
  updateCollisionObjects(isometries);
}

template <typename S>
void COALModelTpl<S>::updateCollisionObjects(
    const std::vector<Eigen::Transform<S, 3, Eigen::Isometry>>& link_poses) const {
  if (link_poses.size() != user_link_names_.size()) {
    throw std::runtime_error("The number of link poses does not match the number of links.");
  }
  // Objects follow collision link order while poses follow user order, so the stored index
  // translates between them. The method is const because the objects are reached through shared
  // pointers.
  for (size_t i = 0; i < collision_objects_.size(); ++i) {
    COALObject<S>& object = *collision_objects_[i];
    object.pose = link_poses[collision_link_user_indices_[i]];
    for (size_t k = 0; k < object.shapes.size(); ++k) {
      // Shape poses are relative to the link, so the link pose multiplies from the left.
      const typename COALObject<S>::Isometry3 shape_pose = object.pose * object.shape_poses[k];
      object.shapes[k]->setTransform(shape_pose.linear(), shape_pose.translation());
      // setTransform leaves the shape's world box as it was; without this call the broad phase
      // would be updated from the old position.
      object.shapes[k]->computeAABB();
    }
  }
  // The manager caches the volumes it was given; it is refreshed before the
  // next query that uses it, so that moves without a query cost nothing.
  broad_phase_stale_ = true;
}

// Several moves in a row cost one tree update, paid by the first query after them. It writes to
// mutable state although const, so threads sharing a model need outside locking.
template <typename S>
const typename COALModelTpl<S>::BroadPhasePtr& COALModelTpl<S>::getBroadPhase() const {
  if (broad_phase_stale_) {
    broad_phase_->update();
    broad_phase_stale_ = false;
  }
  return broad_phase_;
}

// ---------------------------------------------------------------- queries

template <typename S>
const BodyPairTable& COALModelTpl<S>::selfTable(const AllowedCollisionMatrix& acm) const {
  if (self_table_stale_) {
    // Links have distinct names, so link i's shapes get body id i.
    self_table_.clear();
    // Shapes are added in object order, which makes body ids agree with the indices in
    // collision_pairs_.
    for (const auto& object : collision_objects_) {
      for (const auto& shape : object->shapes) self_table_.addShape(shape.get());
    }
    // The rows must be closed before the limit is set, as the limit grid is sized by the row
    // count. Here rows and columns are the same links.
    self_table_.closeRows();
    self_table_.limitRowPairs(collision_pairs_);
    self_table_stale_ = false;
  }
  // Runs on each call, so edits to the matrix are noticed; it returns at once for the same matrix
  // at the same revision.
  self_table_.refresh(acm);
  return self_table_;
}

// Uses a default request and returns only whether the callback found a contact, without building a
// report.
template <typename S>
bool COALModelTpl<S>::isStateColliding(const ACMPtr& acm) const {
  CollisionCallbackRobot callback(::coal::CollisionRequest(), selfTable(*acm), acm);
  getBroadPhase()->collide(&callback);
  return callback.result.isCollision();
}

template <typename S>
std::vector<CollisionReport> COALModelTpl<S>::checkSelfCollision(
    const ::coal::CollisionRequest& request, const ACMPtr& acm) const {
  CollisionCallbackRobot callback(request, selfTable(*acm), acm);
  // The model's own manager is current (updateCollisionObjects refreshes it),
  // so there is no need to build a tree per query, which would cost more than
  // the query itself on a seven-link arm.
  getBroadPhase()->collide(&callback);

  // Holds at most one report, built from the callback's single result. For a self check the object
  // fields carry link names too, not the model's name.
  std::vector<CollisionReport> reports;
  if (callback.result.isCollision()) {
    CollisionReport report;
    report.result = callback.result;
    report.kind = "self";
    report.first_object = report.first_link = CollisionCallbackD::nameOf(callback.first);
    report.second_object = report.second_link = CollisionCallbackD::nameOf(callback.second);
    reports.push_back(std::move(report));
  }
  return reports;
}

// Searches the two trees against each other, refreshing both first if stale. It decides pairs by
// name through the matrix, because the self table knows only this model's links. As in the self
// check, one report at most comes back.
template <typename S>
std::vector<CollisionReport> COALModelTpl<S>::checkCollisionWith(
    const std::shared_ptr<COALModelTpl>& other, const ::coal::CollisionRequest& request,
    const ACMPtr& acm) const {
  CollisionCallbackD callback(request, acm);
  getBroadPhase()->collide(other->getBroadPhase().get(), &callback);

  std::vector<CollisionReport> reports;
  if (callback.result.isCollision()) {
    CollisionReport report;
    report.result = callback.result;
    report.kind = "self_articulation";
    report.first_object = name_;
    report.second_object = other->name_;
    report.first_link = CollisionCallbackD::nameOf(callback.first);
    report.second_link = CollisionCallbackD::nameOf(callback.second);
    reports.push_back(std::move(report));
  }
  return reports;
}

template <typename S>
std::vector<CollisionReport> COALModelTpl<S>::checkCollisionWith(
    const ObjectPtr& object, const ::coal::CollisionRequest& request, const ACMPtr& acm) const {
  CollisionCallbackD callback(request, acm);
  std::vector<CollisionReport> reports;
  for (const auto& shape : object->shapes) {
    // One callback serves all the shapes, so it is initialised again to judge each shape by its
    // own query. An object with three shapes of which two touch the model yields two reports.
    callback.init();
    getBroadPhase()->collide(shape.get(), &callback);
    if (!callback.result.isCollision()) continue;
    CollisionReport report;
    report.result = callback.result;
    report.kind = "self_object";
    report.first_object = name_;
    report.second_object = object->name;
    report.first_link = CollisionCallbackD::nameOf(callback.first);
    report.second_link = object->name;
    reports.push_back(std::move(report));
  }
  return reports;
}

// Runs the narrow phase on each stored pair with a new result, so it needs no broad phase refresh
// and does not stop at the first contact.
template <typename S>
std::vector<std::pair<std::string, std::string>> COALModelTpl<S>::collidingLinkPairs(
    const ::coal::CollisionRequest& request) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [i, j] : collision_pairs_) {
    ::coal::CollisionResult result;
    if (collide<S>(collision_objects_[i], collision_objects_[j], request, result) > 0) {
      pairs.emplace_back(collision_link_names_[i], collision_link_names_[j]);
    }
  }
  return pairs;
}

namespace {

// Anything but DISALLOWED excludes a pair here, whereas the self-collision table leaves out only
// ALLOWED. A pair with no entry is measured.
bool skippedForDistance(const AllowedCollisionMatrix& acm, const std::string& a,
                        const std::string& b) {
  const auto permission = acm.getAllowedCollision(a, b);
  return permission && *permission != CollisionPermission::DISALLOWED;
}

// Keeps the strictly closer pair; a NaN distance never wins.
template <typename S>
void measureInto(DistanceReport& report, const std::shared_ptr<COALObject<S>>& a,
                 const std::shared_ptr<COALObject<S>>& b, const ::coal::DistanceRequest& request,
                 const char* kind, const std::string& first_object,
                 const std::string& second_object) {
  ::coal::DistanceResult result;
  distance<S>(a, b, request, result);
  // The fields are replaced together so they describe one pair. After distances 0.3 and 0.1,
  // another 0.1 changes nothing: the earlier pair stays.
  if (result.min_distance < report.distance) {
    report.result = result;
    report.distance = result.min_distance;
    report.kind = kind;
    report.first_object = first_object;
    report.second_object = second_object;
    report.first_link = a->name;
    report.second_link = b->name;
  }
}

}  // namespace

// Only pairs in collision_pairs_ are measured, so those removed from it do not count. If every
// pair is skipped, the report keeps its initial values.
template <typename S>
DistanceReport COALModelTpl<S>::distanceSelf(const ::coal::DistanceRequest& request,
                                             const ACMPtr& acm) const {
  DistanceReport report;
  for (const auto& [i, j] : collision_pairs_) {
    if (skippedForDistance(*acm, collision_link_names_[i], collision_link_names_[j])) continue;
    measureInto<S>(report, collision_objects_[i], collision_objects_[j], request, "self", name_,
                   name_);
  }
  return report;
}

// Measures each link of this model against each link of the other, so 7 and 5 links mean up to 35
// measurements. This model is always the first side of the report.
template <typename S>
DistanceReport COALModelTpl<S>::distanceWith(const std::shared_ptr<COALModelTpl>& other,
                                             const ::coal::DistanceRequest& request,
                                             const ACMPtr& acm) const {
  DistanceReport report;
  for (const auto& a : collision_objects_) {
    for (const auto& b : other->collision_objects_) {
      if (skippedForDistance(*acm, a->name, b->name)) continue;
      measureInto<S>(report, a, b, request, "self_articulation", name_, other->name_);
    }
  }
  return report;
}

// The object is measured as a whole against each link, giving one closest report, unlike the
// collision check with its report per shape. Its name is the key looked up in the matrix.
template <typename S>
DistanceReport COALModelTpl<S>::distanceWith(const ObjectPtr& object,
                                             const ::coal::DistanceRequest& request,
                                             const ACMPtr& acm) const {
  DistanceReport report;
  for (const auto& a : collision_objects_) {
    if (skippedForDistance(*acm, a->name, object->name)) continue;
    measureInto<S>(report, a, object, request, "self_object", name_, object->name);
  }
  return report;
}

// With no pair left to measure, this returns the initial distance of an empty report; the other
// two shortcuts below do the same.
template <typename S>
S COALModelTpl<S>::distanceToSelfCollision(const ACMPtr& acm) const {
  return distanceSelf(::coal::DistanceRequest(), acm).distance;
}

template <typename S>
S COALModelTpl<S>::distanceToCollisionWith(const std::shared_ptr<COALModelTpl>& other,
                                           const ACMPtr& acm) const {
  return distanceWith(other, ::coal::DistanceRequest(), acm).distance;
}

template <typename S>
S COALModelTpl<S>::distanceToCollisionWith(const ObjectPtr& object, const ACMPtr& acm) const {
  return distanceWith(object, ::coal::DistanceRequest(), acm).distance;
}

// Matches the extern declaration in the header, so users link to this instance. registerAll takes
// objects of double, so another scalar type would need that helper changed too.
template class COALModelTpl<double>;

}  // namespace qel::collision_detection::coal
