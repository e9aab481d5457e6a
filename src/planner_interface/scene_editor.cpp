/*
 * Keeps the planning world and the voxel record of its objects in step while a scene is edited.
 * For an added object, a closure that turns a pose and a resolution into points goes to the grid,
 * which returns a record; the world is changed next and the record installed last. The closure
 * stays with the record, so a later move can voxelise the object again without knowing its shape.
 * Removals go through the world first and then drop the matching records. Articulations get no
 * record here, but removing one may take objects with it, so the grid is then compared with the
 * world.
 */
#include "planner_interface/scene_editor.h"

#include <iostream>
#include <stdexcept>

#include <coal/BVH/BVH_model.h>
#include <coal/shape/convex.h>

#include "collision/coal_utils.h"
#include "common/console.h"
#include "grid/geometry/shape_voxelizers.h"
#include "grid/geometry/voxelize_mesh.h"
#include "planner_interface/articulation_kinematics.h"
#include "world/mesh_faces.h"
#include "world/planning_world.h"
#include "world/shape_checks.h"

namespace qel {

namespace {

using Points = ObjectGrid::Points;
using Voxelizer = ObjectGrid::Voxelizer;

// Shared by the box, sphere and cylinder voxelisers, so their points are laid out from the same
// origin.
const Eigen::Vector3d kVoxelOrigin = Eigen::Vector3d::Zero();

// The closure owns its copy of the mesh, because it outlives the add call: updateObjectPose runs
// it again with the new pose. The vertices must already be scaled, as only the pose and the
// resolution are supplied later.
Voxelizer meshVoxelizer(std::vector<Eigen::Vector3d> vertices, std::vector<unsigned int> indices) {
  return [vertices = std::move(vertices), indices = std::move(indices)](
             const Eigen::Isometry3d& pose, double resolution) {
    Points out;
    dova::geometry::VoxelizeMesh(vertices, indices, pose, resolution, out, true);
    return out;
  };
}

}  // namespace

SceneEditor::SceneEditor(PlanningWorldTpl<double>& world, ObjectGrid& grid)
    : world_(world), grid_(grid) {}

// ---- objects -----------------------------------------------------------------
// Each add voxelises first and touches the world next, so a failure of
// either leaves world and grid as they were.

void SceneEditor::addBox(const std::string& name, const Eigen::Vector3d& size,
                         const Pose<double>& pose) {
  requirePlaceablePose("addBox", "object '" + name + "'", pose);
  auto record = grid_.makeObjectVoxelization(
      pose.toIsometry(), [size](const Eigen::Isometry3d& p, double resolution) {
        // The size is captured by value, since the closure is kept in the record after the
        // caller's reference is gone. The sphere and cylinder closures do the same with their
        // dimensions.
        Points out;
        dova::geometry::VoxelizeBox(size.x(), size.y(), size.z(), p, resolution, kVoxelOrigin, out,
                                    false);
        return out;
      });
  // Installing comes after the world call: if the world throws, the record is simply discarded and
  // the grid never lists the object.
  world_.addBox(name, size, pose);
  grid_.installObjectVoxelization(name, std::move(record));
}

void SceneEditor::addSphere(const std::string& name, double radius, const Pose<double>& pose) {
  requirePlaceablePose("addSphere", "object '" + name + "'", pose);
  auto record = grid_.makeObjectVoxelization(
      pose.toIsometry(), [radius](const Eigen::Isometry3d& p, double resolution) {
        Points out;
        dova::geometry::VoxelizeSphere(radius, p, resolution, kVoxelOrigin, out, false);
        return out;
      });
  world_.addSphere(name, radius, pose);
  grid_.installObjectVoxelization(name, std::move(record));
}

void SceneEditor::addCylinder(const std::string& name, double radius, double height,
                              const Pose<double>& pose) {
  requirePlaceablePose("addCylinder", "object '" + name + "'", pose);
  auto record = grid_.makeObjectVoxelization(
      pose.toIsometry(), [radius, height](const Eigen::Isometry3d& p, double resolution) {
        Points out;
        dova::geometry::VoxelizeCylinder(radius, height, p, resolution, kVoxelOrigin, out, false);
        return out;
      });
  world_.addCylinder(name, radius, height, pose);
  grid_.installObjectVoxelization(name, std::move(record));
}

void SceneEditor::addMesh(const std::string& name, const std::string& mesh_path,
                          const Eigen::Vector3d& scale, const Pose<double>& pose,
                          bool convex) {
  requirePlaceablePose("addMesh", "object '" + name + "'", pose);
  std::vector<Eigen::Vector3d> vertices;
  std::vector<unsigned int> indices;
  // The voxels are made from the same kind of mesh the world is asked for: the convex loader's
  // points and polygons, or the triangles of the file as loaded. Otherwise grid and collision
  // shape could disagree in the hollows of a mesh. The loader receives the scale, so the vertices
  // aren't multiplied again here.
  if (convex) {
    const auto mesh = collision_detection::coal::loadMeshAsConvex<double>(mesh_path, scale);
    // A missing vertex or face array leaves its list empty instead of being dereferenced.
    if (mesh->points) {
      for (const auto& p : *mesh->points) vertices.emplace_back(p.cast<double>());
    }
    if (mesh->polygons) {
      for (const auto& t : *mesh->polygons) {
        for (int k = 0; k < 3; ++k) indices.push_back(static_cast<unsigned int>(t[k]));
      }
    }
  } else {
    const auto mesh = collision_detection::coal::loadMeshAsBVH<double>(mesh_path, scale);
    if (mesh->vertices) {
      for (const auto& p : *mesh->vertices) vertices.emplace_back(p.cast<double>());
    }
    if (mesh->tri_indices) {
      for (const auto& t : *mesh->tri_indices) {
        for (int k = 0; k < 3; ++k) indices.push_back(static_cast<unsigned int>(t[k]));
      }
    }
  }
  auto record = grid_.makeObjectVoxelization(pose.toIsometry(),
                                       meshVoxelizer(std::move(vertices), std::move(indices)));
  world_.addMesh(name, mesh_path, scale, pose, convex);
  grid_.installObjectVoxelization(name, std::move(record));
}

void SceneEditor::addMeshFromVerticesTriangles(const std::string& name,
                                               const std::vector<Eigen::Vector3d>& vertices,
                                               const std::vector<std::vector<int>>& triangles,
                                               const Eigen::Vector3d& scale,
                                               const Pose<double>& pose) {
  requirePlaceablePose("addMesh", "object '" + name + "'", pose);
  // The triangles come from the caller: refuse bad indices before they can
  // reach the voxeliser or the collision mesh.
  checkMeshFaces(name, vertices.size(), triangles);
  // Flattens the faces into one index list: {0,1,2} and {0,2,3} become 0,1,2,0,2,3. The reads and
  // the unsigned casts are unchecked, so the face check above has to stay ahead of them.
  std::vector<unsigned int> indices;
  indices.reserve(triangles.size() * 3);
  for (const auto& triangle : triangles) {
    for (std::size_t k = 0; k < 3; ++k) indices.push_back(static_cast<unsigned int>(triangle[k]));
  }
  // The voxeliser takes no scale, so it is applied per axis here: vertex (1,2,3) with scale
  // (2,1,0.5) becomes (2,2,1.5). The world gets the unscaled vertices together with the scale;
  // handing it the scaled ones would apply the scale twice.
  std::vector<Eigen::Vector3d> scaled;
  scaled.reserve(vertices.size());
  for (const auto& v : vertices) scaled.push_back(v.cwiseProduct(scale));
  auto record = grid_.makeObjectVoxelization(pose.toIsometry(),
                                       meshVoxelizer(std::move(scaled), std::move(indices)));
  world_.addMesh(name, vertices, triangles, scale, pose);
  grid_.installObjectVoxelization(name, std::move(record));
}

// A cloud is added without a pose, so its points are recorded under the identity, one per matrix
// row. The resolution goes to the world only.
void SceneEditor::addPointCloud(const std::string& name,
                                const Eigen::Matrix<double, Eigen::Dynamic, 3>& points,
                                double resolution) {
  Points cloud;
  cloud.reserve(static_cast<std::size_t>(points.rows()));
  for (Eigen::Index i = 0; i < points.rows(); ++i) cloud.emplace_back(points.row(i).transpose());
  // The cloud is already a set of points, so the closure just transforms them and ignores the
  // grid's resolution. It starts from the stored points on each call, so repeated moves replace
  // one another rather than add up.
  auto record = grid_.makeObjectVoxelization(
      Eigen::Isometry3d::Identity(),
      [cloud = std::move(cloud)](const Eigen::Isometry3d& pose, double /*resolution*/) {
        Points out;
        out.reserve(cloud.size());
        for (const auto& p : cloud) out.push_back(pose * p);
        return out;
      });
  world_.addPointCloud(name, points, resolution);
  grid_.installObjectVoxelization(name, std::move(record));
}

void SceneEditor::removeObject(const std::string& name) {
  // The record is checked first so a refusal leaves the world untouched.
  if (!grid_.find(name)) {
    throw std::out_of_range("removeObject: there is no object named '" + name + "'.");
  }
  // The record is dropped only after the world has let the object go, so an exception from the
  // world keeps both sides listing it.
  world_.removeObject(name);
  grid_.dropObjectVoxelization(name);
}

// The new voxels come from the record's own closure at the new absolute pose, so no rounding
// builds up over many moves. They are made before the world changes, which keeps the old pose on
// both sides if voxelising throws. An object the grid has no record of is moved in the world
// alone.
void SceneEditor::updateObjectPose(const std::string& name, const Pose<double>& pose) {
  if (!world_.hasObject(name)) {
    throw std::runtime_error("Object " + name + " does not exist.");
  }
  requirePlaceablePose("updateObjectPose", "object '" + name + "'", pose);
  std::shared_ptr<ObjectGrid::ObjectVoxelization> moved;
  if (const auto record = grid_.find(name)) {
    moved = grid_.makeObjectVoxelization(pose.toIsometry(), record->voxelizer);
  }
  world_.updateObjectPose(name, pose);
  if (moved) grid_.installObjectVoxelization(name, std::move(moved));
}

bool SceneEditor::detachObject(const std::string& name, bool also_remove) {
  const bool detached = world_.detachObject(name, also_remove);
  // Asks the world instead of relying on the return value: the record goes only if the object is
  // really gone. A plain detach leaves the object in the world and its record in place.
  if (also_remove && !world_.hasObject(name)) {
    grid_.dropObjectVoxelization(name);
  }
  return detached;
}

bool SceneEditor::detachAllObjects(bool also_remove) {
  const bool detached = world_.detachAllObjects(also_remove);
  // The world doesn't report which objects it removed, so the grid is compared with what remains.
  if (also_remove) grid_.dropObjectsMissingFrom(world_);
  return detached;
}

// ---- articulations -------------------------------------------------------

SceneEditor::AddedArticulation SceneEditor::addArticulation(
    const std::string& name, const std::vector<std::string>& end_effectors,
    const std::string& urdf_path, const std::string& srdf_path,
    const std::vector<std::string>& link_names, const std::vector<std::string>& joint_names,
    Eigen::Vector3d gravity, bool planned, const std::vector<std::string>& gripper_joint_names) {
  if (end_effectors.empty()) {
    throw std::runtime_error(
        "addArticulation: at least one end effector is required to define the move group for "
        "articulation '" +
        name + "'");
  }
  // The world may hand back a name other than the requested one. The articulation is built and
  // returned under that name, which callers need for later edits.
  const std::string unique = world_.generateRobotName(name);
  auto articulation = std::make_shared<ArticulationTpl<double>>(
      urdf_path, srdf_path, unique, gravity, link_names, joint_names, false);
  // The move group is set before the grid is sized and before the world receives the articulation,
  // so both see it complete.
  articulation->setMoveGroup(end_effectors);
  // Decided before the world changes, so a refused growth adds nothing.
  std::optional<dova::GridConfig> grown;
  // Stays empty for an articulation that isn't planned. The caller gets the proposed grid in the
  // result and has to apply it.
  if (planned) grown = grid_.gridForMobileBase(*articulation);
  world_.addArticulation(articulation, planned, gripper_joint_names);
  return {unique, grown};
}

// An unknown name gives a warning and leaves everything as it was, unlike removeObject, which
// throws.
void SceneEditor::removeArticulation(const std::string& name) {
  if (!world_.removeArticulation(name)) {
    console::warning(std::cerr) << "Warning: removeArticulation: there is no articulation named '"
                                << name << "'; nothing was removed.";
    return;
  }
  // Its attached bodies left the world with it.
  grid_.dropObjectsMissingFrom(world_);
}

// Both the name and the pose are checked before the base moves. The object grid isn't touched.
void SceneEditor::setBasePose(const std::string& name, const Pose<double>& pose) {
  const auto articulation = ArticulationKinematics(world_).articulationOrThrow(name);
  requirePlaceablePose("setBasePose", "articulation '" + name + "'", pose);
  articulation->setBasePose(pose);
}

// With reset_robots false the articulations stay in the world and only the objects and their
// records go.
void SceneEditor::clear(bool reset_robots) {
  grid_.clear();
  for (const auto& name : world_.getObjectNames()) world_.removeObject(name);
  if (reset_robots) {
    for (const auto& name : world_.getArticulationNames()) world_.removeArticulation(name);
  }
}

}  // namespace qel
