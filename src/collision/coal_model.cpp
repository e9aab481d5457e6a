#include "collision/coal_model.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <coal/broadphase/broadphase_dynamic_AABB_tree.h>
#include <coal/mesh_loader/loader.h>
#include <pinocchio/parsers/srdf.hpp>
#include <pinocchio/parsers/urdf.hpp>

#include "collision/coal_utils.h"
#include "collision/collision_callback_d.h"
#include "collision/collision_callback_robot.h"
#include "common/console.h"

namespace qel::collision_detection::coal {

namespace {

// Hands pinocchio's URDF reader our mesh reader, so link meshes are read once
// and the same way as every other mesh (coal's loader misplaces the triangles
// of files with several material groups).
class LinkMeshLoader : public ::coal::MeshLoader {
 public:
  ::coal::BVHModelPtr_t load(const std::string& filename, const ::coal::Vec3s& scale) override {
    return loadMeshAsBVH<double>(filename, scale.cast<double>());
  }
};

::pinocchio::GeometryModel readCollisionGeometry(const pin::PinModelTpl<double>& model) {
  ::pinocchio::GeometryModel geometry;
  ::pinocchio::urdf::buildGeom(model.model(), model.urdf(), ::pinocchio::COLLISION, geometry,
                               std::vector<std::string>{model.packageDir()},
                               std::make_shared<LinkMeshLoader>());
  geometry.addAllCollisionPairs();
  return geometry;
}

const std::string& linkOfGeometry(const ::pinocchio::Model& model,
                                  const ::pinocchio::GeometryObject& geometry) {
  return model.frames[geometry.parentFrame].name;
}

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

template <typename S>
COALModelTpl<S>::COALModelTpl(const PinModelPtr& model, const std::string& srdf_filename,
                              bool verbose)
    : name_(model->model().name),
      pin_model_(model),
      geometry_model_(readCollisionGeometry(*model)),
      geometry_data_(geometry_model_),
      package_dir_(model->packageDir()),
      verbose_(verbose) {
  const auto& pin = model->model();

  // Group the geometry objects by link, links in order of their first geometry.
  std::vector<std::string> links;
  std::vector<std::vector<size_t>> groups;
  for (size_t g = 0; g < geometry_model_.geometryObjects.size(); ++g) {
    const std::string& link = linkOfGeometry(pin, geometry_model_.geometryObjects[g]);
    const auto it = std::find(links.begin(), links.end(), link);
    if (it == links.end()) {
      links.push_back(link);
      groups.push_back({g});
    } else {
      groups[static_cast<size_t>(it - links.begin())].push_back(g);
    }
  }

  for (size_t l = 0; l < links.size(); ++l) {
    const Pose<S> link_pose(
        model->getLinkPose(static_cast<size_t>(model->getLinkIndex(links[l], true))));
    const auto& frame = pin.frames[static_cast<size_t>(model->getLinkIndex(links[l], false))];
    std::vector<std::shared_ptr<::coal::CollisionObject>> shapes;
    std::vector<Pose<S>> shape_poses;
    for (const size_t g : groups[l]) {
      const auto& geometry = geometry_model_.geometryObjects[g];
      shapes.push_back(std::make_shared<::coal::CollisionObject>(geometry.geometry));
      const ::pinocchio::SE3 relative = frame.placement.inverse() * geometry.placement;
      Eigen::Isometry3d iso = Eigen::Isometry3d::Identity();
      iso.linear() = relative.rotation();
      iso.translation() = relative.translation();
      shape_poses.emplace_back(iso);
    }
    collision_objects_.push_back(
        std::make_shared<COALObject<S>>(links[l], link_pose, shapes, shape_poses));
    collision_link_names_.push_back(links[l]);
  }

  setLinkOrder(model->getLinkNames(false));
  buildPairsFromAllLinks();
  if (!srdf_filename.empty()) removeCollisionPairsFromSRDF(srdf_filename);
  rebuildBroadPhase();
}

template <typename S>
COALModelTpl<S>::COALModelTpl(const COALModelTpl& other, const PinModelPtr& model)
    : name_(other.name_),
      pin_model_(model),
      geometry_model_(other.geometry_model_),
      geometry_data_(other.geometry_data_),
      package_dir_(other.package_dir_),
      collision_link_names_(other.collision_link_names_),
      collision_pairs_(other.collision_pairs_),
      user_link_names_(other.user_link_names_),
      collision_link_user_indices_(other.collision_link_user_indices_),
      verbose_(other.verbose_) {
  collision_objects_.reserve(other.collision_objects_.size());
  for (const auto& object : other.collision_objects_) collision_objects_.push_back(object->clone());
  rebuildBroadPhase();
}

template <typename S>
void COALModelTpl<S>::rebuildBroadPhase() {
  broad_phase_ = std::make_shared<::coal::DynamicAABBTreeCollisionManager>();
  registerAll(*broad_phase_, collision_objects_);
}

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
void COALModelTpl<S>::removeCollisionPairsFromSRDF(const std::string& srdf_filename) {
  if (srdf_filename.empty()) {
    std::printf("No SRDF file provided!");
    return;
  }
  const size_t dot = srdf_filename.rfind('.');
  const std::string extension =
      dot == std::string::npos ? srdf_filename : srdf_filename.substr(dot + 1);
  if (extension != "srdf") {
    throw std::runtime_error(srdf_filename + " does not have the right extension.");
  }

  // Work on a copy so that a file pinocchio cannot read leaves the model as it was.
  ::pinocchio::GeometryModel geometry = geometry_model_;
  geometry.addAllCollisionPairs();
  ::pinocchio::srdf::removeCollisionPairs(pin_model_->model(), geometry, srdf_filename, false);

  const auto& pin = pin_model_->model();
  Pairs pairs;
  for (const auto& pair : geometry.collisionPairs) {
    const auto& first = linkOfGeometry(pin, geometry.geometryObjects[pair.first]);
    const auto& second = linkOfGeometry(pin, geometry.geometryObjects[pair.second]);
    const auto a = std::find(collision_link_names_.begin(), collision_link_names_.end(), first);
    const auto b = std::find(collision_link_names_.begin(), collision_link_names_.end(), second);
    if (a == collision_link_names_.end() || b == collision_link_names_.end() || a == b) continue;
    const size_t i = static_cast<size_t>(a - collision_link_names_.begin());
    const size_t j = static_cast<size_t>(b - collision_link_names_.begin());
    pairs.emplace_back(std::min(i, j), std::max(i, j));
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

  geometry_model_ = std::move(geometry);
  geometry_data_ = ::pinocchio::GeometryData(geometry_model_);
  collision_pairs_ = std::move(pairs);
  self_table_stale_ = true;
}

template <typename S>
void COALModelTpl<S>::resetCollisionPairs() {
  geometry_model_.removeAllCollisionPairs();
  geometry_model_.addAllCollisionPairs();
  geometry_data_ = ::pinocchio::GeometryData(geometry_model_);
  buildPairsFromAllLinks();
}

template <typename S>
void COALModelTpl<S>::printCollisionPairs() const {
  for (const auto& [i, j] : collision_pairs_) {
    console::info() << collision_link_names_[i] << " " << collision_link_names_[j];
  }
}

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
  for (size_t i = 0; i < collision_objects_.size(); ++i) {
    COALObject<S>& object = *collision_objects_[i];
    object.pose = link_poses[collision_link_user_indices_[i]];
    for (size_t k = 0; k < object.shapes.size(); ++k) {
      const typename COALObject<S>::Isometry3 shape_pose = object.pose * object.shape_poses[k];
      object.shapes[k]->setTransform(shape_pose.linear(), shape_pose.translation());
      object.shapes[k]->computeAABB();
    }
  }
  // The manager caches the volumes it was given; it is refreshed before the
  // next query that uses it, so that moves without a query cost nothing.
  broad_phase_stale_ = true;
}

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
    for (const auto& object : collision_objects_) {
      for (const auto& shape : object->shapes) self_table_.addShape(shape.get());
    }
    self_table_.closeRows();
    self_table_.limitRowPairs(collision_pairs_);
    self_table_stale_ = false;
  }
  self_table_.refresh(acm);
  return self_table_;
}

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

template class COALModelTpl<double>;

}  // namespace qel::collision_detection::coal
