/*
 * Manages the named collision objects of the scene: builds them from shapes, meshes and point
 * clouds, looks them up, moves them and removes them. Shapes and meshes first have their name
 * refused if it is attached or taken by a link, then their dimensions checked, and are stored
 * last, replacing an object of the same name. Bare collision objects and point clouds get a free
 * name instead of replacing anything. Because checks precede storing, a refused call leaves the
 * scene as it was. Storing, moving and removing each raise scene_version_.
 */
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <coal/BV/OBBRSS.h>
#include <coal/BVH/BVH_model.h>
#include <coal/octree.h>
#include <coal/shape/geometric_shapes.h>
#include <octomap/OcTree.h>

#include "collision/cell_bounded_octree.h"
#include "collision/coal_model.h"
#include "collision/coal_utils.h"
#include "common/console.h"
#include "kinematics/utils.h"
#include "world/mesh_faces.h"
#include "world/planning_world.h"
#include "world/shape_checks.h"

namespace qel {

namespace {

using CollisionObjectPtr = std::shared_ptr<::coal::CollisionObject>;

// Wraps one geometry as an object whose only shape sits at the identity offset, so the object's
// pose is also the shape's pose. The geometry is shared, not copied.
template <typename S>
std::shared_ptr<collision_detection::coal::COALObject<S>> makeSingleShapeObject(
    const std::string& name, const std::shared_ptr<::coal::CollisionGeometry>& geometry,
    const Pose<S>& pose) {
  auto shape = std::make_shared<::coal::CollisionObject>(geometry);
  return std::make_shared<collision_detection::coal::COALObject<S>>(
      name, pose, std::vector<CollisionObjectPtr>{shape}, std::vector<Pose<S>>{Pose<S>()});
}

// Negative factors pass, since they only mirror the mesh: (-1, 1, 1) is accepted. A zero would
// flatten it, so (1, 0, 1) throws. NaN differs from zero but fails the finiteness test.
template <typename Vector3>
void requireUsableScale(const char* operation, const std::string& name, const Vector3& scale) {
  for (int i = 0; i < 3; ++i) {
    if (scale[i] != 0 && std::isfinite(static_cast<double>(scale[i]))) continue;
    std::ostringstream message;
    message << operation << ": scale of mesh " << name << " must be finite and non-zero, got ["
            << scale[0] << ", " << scale[1] << ", " << scale[2] << "]";
    throw std::invalid_argument(message.str());
  }
}

// A mesh without triangles passes coal's model building and then fails or
// is skipped in every query.
template <typename S>
void requireTriangles(const char* operation, const std::string& name, const std::string& path,
                      const std::shared_ptr<::coal::BVHModel<::coal::OBBRSS>>& mesh) {
  // The null test comes first, so a loader that returns nothing ends in the same error as an empty
  // mesh.
  if (mesh && mesh->num_tris > 0 && mesh->num_vertices > 0) return;
  throw std::invalid_argument(std::string(operation) + ": mesh " + name + " from " + path +
                              " has no triangles");
}

// The convex counterpart of requireTriangles. The type is a template parameter, so whatever convex
// type the loader returns fits, provided it has num_points.
template <typename Convex>
void requirePoints(const char* operation, const std::string& name, const std::string& path,
                   const std::shared_ptr<Convex>& mesh) {
  if (mesh && mesh->num_points > 0) return;
  throw std::invalid_argument(std::string(operation) + ": convex mesh " + name + " from " + path +
                              " has no points");
}

}  // namespace

// Attached objects are not filtered out here, unlike in the distance queries against the scene.
template <typename S>
std::vector<std::string> PlanningWorldTpl<S>::getObjectNames() const {
  std::vector<std::string> names;
  names.reserve(object_map_.size());
  for (const auto& entry : object_map_) names.push_back(entry.first);
  return names;
}

// An unknown name gives null. The pointer is shared with the world, so a pose changed through it
// moves the stored object without raising scene_version_; updateObjectPose does both.
template <typename S>
typename PlanningWorldTpl<S>::COALObjectPtr PlanningWorldTpl<S>::getObject(
    const std::string& name) const {
  const auto it = object_map_.find(name);
  return it == object_map_.end() ? nullptr : it->second;
}

template <typename S>
bool PlanningWorldTpl<S>::hasObject(const std::string& name) const {
  return object_map_.count(name) != 0;
}

template <typename S>
void PlanningWorldTpl<S>::refuseAttachedName(const char* operation, const std::string& name) const {
  // Replacing an attached object would leave the new one out of every query:
  // the world side skips attached names and the body still holds the old one.
  if (attached_body_map_.count(name) != 0) {
    throw std::runtime_error(std::string(operation) + ": object " + name +
                             " is attached; detach it before adding an object of that name.");
  }
}

// Returns the name itself when it is unused, otherwise the first free numbered variant. Nothing is
// reserved, so the caller must store the object before asking for another name.
template <typename S>
std::string PlanningWorldTpl<S>::freeObjectName(const std::string& name) const {
  if (object_map_.count(name) == 0) return name;
  console::info(std::cerr) << "Object with name " << name
                           << " already exists. Renaming to avoid conflict.";
  for (size_t i = 1;; ++i) {
    // With "box" and "box_1" taken, the loop tries "box_1", then returns "box_2". It ends because
    // the map holds finitely many names.
    std::string candidate = name + "_" + std::to_string(i);
    if (object_map_.count(candidate) == 0) return candidate;
  }
}

template <typename S>
void PlanningWorldTpl<S>::storeObject(const COALObjectPtr& object) {
  // The key comes from the object itself, so its name must be final by now. Assignment replaces an
  // earlier object of that name, which lives on only for those still holding a pointer to it.
  object_map_[object->name] = object;
  // Raised for a replacement as much as for a new name, so a reader holding an older number can
  // tell that the scene changed.
  ++scene_version_;
}

template <typename S>
void PlanningWorldTpl<S>::addObject(const COALObjectPtr& object) {
  // The object's name is read at once, so the pointer must not be null.
  refuseAttachedName("addObject", object->name);
  refuseLinkName("addObject", object->name);
  storeObject(object);
}

template <typename S>
void PlanningWorldTpl<S>::addObject(const std::string& name,
                                    const std::shared_ptr<::coal::CollisionObject>& object) {
  refuseLinkName("addObject", name);
  if (!object) throw std::invalid_argument("addObject: collision object " + name + " is null");
  // A taken name gets a suffix here, so this overload replaces nothing and does not call
  // refuseAttachedName.
  const std::string final_name = freeObjectName(name);
  // The collision object's own transform becomes the object's pose and the shape offset stays
  // identity. Were the transform kept as an offset too, it would count twice: an object at x = 2
  // moved to x = 5 would land at 7.
  const ::coal::Transform3s& tf = object->getTransform();
  const Eigen::Matrix<S, 3, 3> rotation = tf.getRotation().template cast<S>();
  const Pose<S> pose(tf.getTranslation().template cast<S>(),
                     utils::rotationMatrixToQuaternion<S>(rotation));
  storeObject(std::make_shared<COALObject>(
      final_name, pose, std::vector<CollisionObjectPtr>{object}, std::vector<Pose<S>>{Pose<S>()}));
}

template <typename S>
void PlanningWorldTpl<S>::addBox(const std::string& name, const Vector3& size,
                                 const Pose<S>& pose) {
  refuseAttachedName("addBox", name);
  refuseLinkName("addBox", name);
  // One bad side is enough: size (1, 0, 1) throws and the message shows the 0.
  for (int i = 0; i < 3; ++i) requirePositiveFinite("addBox", "size", name, size[i]);
  // coal's Box takes full side lengths and keeps half of them.
  const auto box = std::make_shared<::coal::Box>(size.template cast<::coal::CoalScalar>());
  storeObject(makeSingleShapeObject<S>(name, box, pose));
}

template <typename S>
void PlanningWorldTpl<S>::addSphere(const std::string& name, S radius, const Pose<S>& pose) {
  refuseAttachedName("addSphere", name);
  refuseLinkName("addSphere", name);
  requirePositiveFinite("addSphere", "radius", name, radius);
  // The name is used as given, without freeObjectName, so a second sphere of the same name takes
  // the place of the first.
  storeObject(makeSingleShapeObject<S>(name, std::make_shared<::coal::Sphere>(radius), pose));
}

template <typename S>
void PlanningWorldTpl<S>::addCylinder(const std::string& name, S radius, S length,
                                      const Pose<S>& pose) {
  refuseAttachedName("addCylinder", name);
  refuseLinkName("addCylinder", name);
  requirePositiveFinite("addCylinder", "radius", name, radius);
  requirePositiveFinite("addCylinder", "length", name, length);
  // coal's Cylinder is centred on its origin along z and takes the full length: length 2 reaches
  // from z = -1 to z = 1 in the object's frame.
  storeObject(
      makeSingleShapeObject<S>(name, std::make_shared<::coal::Cylinder>(radius, length), pose));
}

template <typename S>
void PlanningWorldTpl<S>::addMesh(const std::string& name, const std::string& mesh_path,
                                  const Vector3& scale, const Pose<S>& pose, bool convex) {
  refuseAttachedName("addMesh", name);
  refuseLinkName("addMesh", name);
  requireUsableScale("addMesh", name, scale);
  // The two loaders return different coal types. Each is checked by its own count before it is
  // held through the common base, which offers neither num_points nor num_tris.
  std::shared_ptr<::coal::CollisionGeometry> geometry;
  if (convex) {
    auto mesh = collision_detection::coal::loadMeshAsConvex<S>(mesh_path, scale);
    requirePoints("addMesh", name, mesh_path, mesh);
    geometry = mesh;
  } else {
    auto mesh = collision_detection::coal::loadMeshAsBVH<S>(mesh_path, scale);
    requireTriangles<S>("addMesh", name, mesh_path, mesh);
    geometry = mesh;
  }
  storeObject(makeSingleShapeObject<S>(name, geometry, pose));
}

template <typename S>
void PlanningWorldTpl<S>::addMesh(const std::string& name, const std::vector<Vector3>& vertices,
                                  const std::vector<std::vector<int>>& faces, const Vector3& scale,
                                  const Pose<S>& pose) {
  refuseAttachedName("addMesh", name);
  refuseLinkName("addMesh", name);
  requireUsableScale("addMesh", name, scale);
  // The loop below reads three entries of each face without a bounds check and casts them to
  // size_t, where -1 would become a huge index. The faces must therefore be checked before it.
  checkMeshFaces(name, vertices.size(), faces);
  std::vector<::coal::Triangle> triangles;
  triangles.reserve(faces.size());
  for (const auto& face : faces) {
    triangles.emplace_back(static_cast<size_t>(face[0]), static_cast<size_t>(face[1]),
                           static_cast<size_t>(face[2]));
  }
  std::vector<::coal::Vec3s> points;
  points.reserve(vertices.size());
  for (const auto& v : vertices) {
    // A pose cannot carry a scale, so it is worked into the vertices: (1, 2, 3) scaled by (2, 1,
    // 0.5) becomes (2, 2, 1.5).
    points.push_back(v.cwiseProduct(scale).template cast<::coal::CoalScalar>());
  }
  auto mesh = std::make_shared<::coal::BVHModel<::coal::OBBRSS>>();
  // These three calls must keep this order: addSubModel needs an open model, and endModel builds
  // the bounding volume tree that queries descend.
  mesh->beginModel();
  mesh->addSubModel(points, triangles);
  mesh->endModel();
  storeObject(makeSingleShapeObject<S>(name, mesh, pose));
}

// Turns the rows of points, read as x, y, z in world coordinates, into an octree with cells of the
// given resolution. The tree stays local until every point has been accepted, so one bad point
// rejects the whole cloud and stores nothing.
template <typename S>
void PlanningWorldTpl<S>::addPointCloud(const std::string& name, const PointMatrix& points,
                                        S resolution) {
  // octomap divides by the resolution; catches NaN too.
  if (!(resolution > S(0))) {
    std::ostringstream message;
    message << "addPointCloud: resolution of point cloud " << name << " must be positive, got "
            << resolution;
    throw std::invalid_argument(message.str());
  }
  if (!points.allFinite())
    throw std::invalid_argument("addPointCloud: point cloud " + name +
                                " holds a coordinate that is not finite");
  refuseLinkName("addPointCloud", name);
  auto tree = std::make_shared<octomap::OcTree>(static_cast<double>(resolution));
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    // The octree's keys span 2^16 cells centred on the origin; a point
    // beyond them would wrap into a wrong cell or overflow the key.
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
      // Computed in double, before the point is narrowed to float. At resolution 0.5, x = -16384
      // is cell -32768 and accepted, while x = 16384 is cell 32768 and refused.
      const double cell = static_cast<double>(points(i, a)) / static_cast<double>(resolution);
      inside = inside && cell >= -32768.0 && cell < 32768.0;
    }
    const octomap::point3d point(static_cast<float>(points(i, 0)), static_cast<float>(points(i, 1)),
                                 static_cast<float>(points(i, 2)));
    octomap::OcTreeKey key;
    // Rounding to float can lift a coordinate just below the limit onto it, so octomap's own range
    // check is still needed after the one above.
    if (!inside || !tree->coordToKeyChecked(point, key)) {
      std::ostringstream message;
      message << "addPointCloud: point " << i << " of point cloud " << name << " (" << points(i, 0)
              << ", " << points(i, 1) << ", " << points(i, 2)
              << ") lies outside the octree's range of +-" << tree->getResolution() * 32768.0
              << " at resolution " << resolution;
      throw std::invalid_argument(message.str());
    }
    // The last argument turns lazy evaluation off, so the inner nodes are updated at once and need
    // no separate pass. Several points in one cell update the same node.
    tree->updateNode(key, true, false);
  }
  // This branch bypasses addObject, which frees the name for filled clouds, so it has to call
  // freeObjectName itself.
  if (points.rows() == 0) {
    // coal cannot query an octree without a root; an empty cloud is an
    // object with no shapes, which every query passes over.
    storeObject(std::make_shared<COALObject>(freeObjectName(name), Pose<S>(),
                                             std::vector<CollisionObjectPtr>{},
                                             std::vector<Pose<S>>{}));
    return;
  }
  auto octree = std::make_shared<collision_detection::coal::CellBoundedOcTree>(
      std::shared_ptr<const octomap::OcTree>(tree));
  // The points are already in world coordinates, hence the identity transform.
  auto object = std::make_shared<::coal::CollisionObject>(octree, ::coal::Transform3s::Identity());
  addObject(name, object);
}

template <typename S>
bool PlanningWorldTpl<S>::removeObject(const std::string& name) {
  const auto it = object_map_.find(name);
  if (it == object_map_.end()) return false;
  object_map_.erase(it);
  // The attachment and the matrix entries go with the object. Otherwise a later object of the same
  // name would inherit its attachment and its collision permissions.
  attached_body_map_.erase(name);
  collision_matrix_->removeEntry(name);
  collision_matrix_->removeDefaultEntry(name);
  // Reached only when something was removed; an unknown name returns false above and leaves the
  // version alone.
  ++scene_version_;
  return true;
}

template <typename S>
bool PlanningWorldTpl<S>::updateObjectPose(const std::string& name, const Pose<S>& pose) {
  const auto it = object_map_.find(name);
  if (it == object_map_.end()) return false;
  // A pose set here would be overwritten once the attached bodies are next brought into line with
  // their links, so the call is refused.
  if (attached_body_map_.count(name) != 0) {
    throw std::runtime_error("Object " + name +
                             " is attached; its pose is driven by the link it is attached to.");
  }
  COALObject& object = *it->second;
  object.pose = pose.toIsometry();
  // shapes and shape_poses run in parallel, so each shape needs an offset at its index. An object
  // without shapes, such as an empty point cloud, only has its pose changed.
  for (size_t i = 0; i < object.shapes.size(); ++i) {
    // The offset is applied in the object's frame: an unrotated object at x = 1 with a shape
    // offset of 0.5 along x puts that shape at 1.5.
    const auto shape_pose = object.pose * object.shape_poses[i];
    object.shapes[i]->setTransform(shape_pose.linear().template cast<::coal::CoalScalar>(),
                                   shape_pose.translation().template cast<::coal::CoalScalar>());
    // setTransform leaves the world bounding box untouched. Without this call, broad-phase tests
    // would go on using the box of the old pose.
    object.shapes[i]->computeAABB();
  }
  ++scene_version_;
  return true;
}

// Flattens a robot model's links into one object named after the model. Shapes are shared with the
// links and appended to whatever the object already holds, so pass an empty one to get the robot
// alone.
template <typename S>
void PlanningWorldTpl<S>::constructCOALObjectFromRobot(const COALModelPtr& model,
                                                       const COALObjectPtr& object) {
  object->name = model->getName();
  for (const auto& link : model->getCollisionObjects()) {
    for (size_t i = 0; i < link->shapes.size(); ++i) {
      object->shapes.push_back(link->shapes[i]);
      // shape_user_data may be shorter than shapes; the test keeps the index inside it.
      if (i < link->shape_user_data.size()) {
        object->shape_user_data.push_back(link->shape_user_data[i]);
      }
    }
  }
}

// The class itself is instantiated in planning_world.cpp; these are the
// members defined here.
using World = PlanningWorldTpl<double>;
// As the definitions are in this source file, each new member or overload needs its own line here
// to be linkable from elsewhere.
template std::vector<std::string> World::getObjectNames() const;
template World::COALObjectPtr World::getObject(const std::string&) const;
template bool World::hasObject(const std::string&) const;
template void World::refuseAttachedName(const char*, const std::string&) const;
template std::string World::freeObjectName(const std::string&) const;
template void World::storeObject(const COALObjectPtr&);
template void World::addObject(const COALObjectPtr&);
template void World::addObject(const std::string&, const std::shared_ptr<::coal::CollisionObject>&);
template void World::addBox(const std::string&, const Vector3&, const Pose<double>&);
template void World::addSphere(const std::string&, double, const Pose<double>&);
template void World::addCylinder(const std::string&, double, double, const Pose<double>&);
template void World::addMesh(const std::string&, const std::string&, const Vector3&,
                             const Pose<double>&, bool);
template void World::addMesh(const std::string&, const std::vector<Vector3>&,
                             const std::vector<std::vector<int>>&, const Vector3&,
                             const Pose<double>&);
template void World::addPointCloud(const std::string&, const PointMatrix&, double);
template bool World::removeObject(const std::string&);
template bool World::updateObjectPose(const std::string&, const Pose<double>&);
template void World::constructCOALObjectFromRobot(const COALModelPtr&, const COALObjectPtr&);

}  // namespace qel
