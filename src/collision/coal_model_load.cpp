// Building the collision model from a kinematic model's URDF, its copies and
// the SRDF filter of its pairs; the queries are in coal_model.cpp. pinocchio's
// readers are called through kinematics/pin_model_parsers.h.
#include "collision/coal_model.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <coal/broadphase/broadphase_dynamic_AABB_tree.h>
#include <coal/mesh_loader/loader.h>
#include <pinocchio/geometry.hpp>
#include <pinocchio/multibody.hpp>

#include "collision/coal_utils.h"
#include "kinematics/pin_model_parsers.h"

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
  pin::parsers::buildCollisionGeometry(model.model(), model.urdf(), model.packageDir(),
                                       std::make_shared<LinkMeshLoader>(), geometry);
  // pinocchio leaves out pairs whose two geometries hang on the same joint, so shapes of links
  // fixed rigidly to each other are not paired here.
  geometry.addAllCollisionPairs();
  return geometry;
}

// The parent frame is an index into this model's frames, so `geometry` must come from a geometry
// model built for `model`. The returned reference points into `model` and lives no longer than it.
const std::string& linkOfGeometry(const ::pinocchio::Model& model,
                                  const ::pinocchio::GeometryObject& geometry) {
  return model.frames[geometry.parentFrame].name;
}

}  // namespace

// The geometry data is made from *geometry_model_, so the class must declare geometry_model_
// first: members are initialised in declaration order, not in the order written here.
template <typename S>
COALModelTpl<S>::COALModelTpl(const PinModelPtr& model, const std::string& srdf_filename,
                              bool verbose)
    : name_(model->model().name),
      pin_model_(model),
      geometry_model_(readCollisionGeometry(*model)),
      geometry_data_(::pinocchio::GeometryData(*geometry_model_)),
      package_dir_(model->packageDir()),
      verbose_(verbose) {
  const auto& pin = model->model();

  // Group the geometry objects by link, links in order of their first geometry.
  std::vector<std::string> links;
  std::vector<std::vector<size_t>> groups;
  // Geometries of links A, B, A give links {A, B} and groups {{0, 2}, {1}}: a link met again adds
  // to its existing group, so each link becomes one body however many shapes it has.
  for (size_t g = 0; g < geometry_model_->geometryObjects.size(); ++g) {
    const std::string& link = linkOfGeometry(pin, geometry_model_->geometryObjects[g]);
    const auto it = std::find(links.begin(), links.end(), link);
    if (it == links.end()) {
      links.push_back(link);
      groups.push_back({g});
    } else {
      groups[static_cast<size_t>(it - links.begin())].push_back(g);
    }
  }

  for (size_t l = 0; l < links.size(); ++l) {
    // The same link is looked up under two numberings: the index asked for with true goes to
    // getLinkPose, the one asked for with false selects the entry of pin.frames. They are not
    // interchangeable.
    const Pose<S> link_pose(
        model->getLinkPose(static_cast<size_t>(model->getLinkIndex(links[l], true))));
    const auto& frame = pin.frames[static_cast<size_t>(model->getLinkIndex(links[l], false))];
    std::vector<std::shared_ptr<::coal::CollisionObject>> shapes;
    std::vector<Pose<S>> shape_poses;
    for (const size_t g : groups[l]) {
      const auto& geometry = geometry_model_->geometryObjects[g];
      shapes.push_back(std::make_shared<::coal::CollisionObject>(geometry.geometry));
      // Both placements are relative to the parent joint, so this product gives the shape's pose
      // in the link frame. Without rotation, a frame at z = 0.10 and a geometry at z = 0.15 give a
      // shape pose of z = 0.05.
      const ::pinocchio::SE3 relative = frame.placement.inverse() * geometry.placement;
      Eigen::Isometry3d iso = Eigen::Isometry3d::Identity();
      iso.linear() = relative.rotation();
      iso.translation() = relative.translation();
      shape_poses.emplace_back(iso);
    }
    // Object and name are pushed together, so one index l serves both lists; the link pairs are
    // stored as such indices.
    collision_objects_.push_back(
        std::make_shared<COALObject<S>>(links[l], link_pose, shapes, shape_poses));
    collision_link_names_.push_back(links[l]);
  }

  // The SRDF filter looks links up in collision_link_names_ and replaces the pairs built from all
  // links, so it has to run after both are in place.
  setLinkOrder(model->getLinkNames(false));
  buildPairsFromAllLinks();
  if (!srdf_filename.empty()) removeCollisionPairsFromSRDF(srdf_filename);
  rebuildBroadPhase();
}

template <typename S>
COALModelTpl<S>::~COALModelTpl() = default;

// Copies the pairs and link names but takes the kinematic model given instead of the one `other`
// holds. The bodies are cloned in the same order, which keeps the copied pair indices valid, and
// moving one model's shapes leaves the other's where they are. The broad phase is rebuilt because
// it has to refer to the new shapes.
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

// Replaces the checked pairs with those the SRDF leaves over. An empty name only prints a message,
// and a wrong extension throws before anything is changed.
template <typename S>
void COALModelTpl<S>::removeCollisionPairsFromSRDF(const std::string& srdf_filename) {
  if (srdf_filename.empty()) {
    std::printf("No SRDF file provided!");
    return;
  }
  // Only the text after the last dot counts, and case matters: "arm.srdf" passes, while
  // "arm.srdf.xml" and "arm.SRDF" throw. A name without a dot is compared whole.
  const size_t dot = srdf_filename.rfind('.');
  const std::string extension =
      dot == std::string::npos ? srdf_filename : srdf_filename.substr(dot + 1);
  if (extension != "srdf") {
    throw std::runtime_error(srdf_filename + " does not have the right extension.");
  }

  // Work on a copy so that a file pinocchio cannot read leaves the model as it was.
  ::pinocchio::GeometryModel geometry = *geometry_model_;
  // Starting again from all pairs makes each call independent of earlier ones: a pair that a
  // previous SRDF removed comes back unless this file removes it too.
  geometry.addAllCollisionPairs();
  pin::parsers::removeCollisionPairs(pin_model_->model(), geometry, srdf_filename);

  const auto& pin = pin_model_->model();
  Pairs pairs;
  // Turns pairs of geometries into pairs of links, smaller index first. If link 3 has two shapes
  // and link 1 has one, both geometry pairs become (1, 3). Pairs within one link, or with a link
  // that has no body here, are dropped.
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
  // std::unique removes only neighbouring duplicates, so the sort must come first.
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

  *geometry_model_ = std::move(geometry);
  *geometry_data_ = ::pinocchio::GeometryData(*geometry_model_);
  collision_pairs_ = std::move(pairs);
  self_table_stale_ = true;
}

// Drops the SRDF filter again. The geometry data is remade once the pairs are final because
// pinocchio keeps per-pair entries in it, sized from the model's pair list; the link pairs are
// then rebuilt to follow.
template <typename S>
void COALModelTpl<S>::resetCollisionPairs() {
  geometry_model_->removeAllCollisionPairs();
  geometry_model_->addAllCollisionPairs();
  *geometry_data_ = ::pinocchio::GeometryData(*geometry_model_);
  buildPairsFromAllLinks();
}

// These templates are defined in a source file, so other units can link only against the
// instantiations listed here; a new member defined in this file needs its own line.
template COALModelTpl<double>::COALModelTpl(const PinModelPtr&, const std::string&, bool);
template COALModelTpl<double>::COALModelTpl(const COALModelTpl&, const PinModelPtr&);
template COALModelTpl<double>::~COALModelTpl();
template void COALModelTpl<double>::removeCollisionPairsFromSRDF(const std::string&);
template void COALModelTpl<double>::resetCollisionPairs();

}  // namespace qel::collision_detection::coal
