// Scene editing: the world's articulations and objects, and the occupancy
// grid that mirrors the objects through one voxel record per object.

#include <iostream>
#include <stdexcept>

#include <coal/BVH/BVH_model.h>
#include <coal/shape/convex.h>

#include "collision/coal_utils.h"
#include "common/console.h"
#include "grid/geometry/shape_voxelizers.h"
#include "grid/geometry/voxelize_mesh.h"
#include "planner_interface/planner_interface.h"
#include "planner_interface/planner_interface_internal.h"
#include "planners/single_agent_planning_configuration.h"
#include "search/planners/planner.h"
#include "world/mesh_faces.h"
#include "world/planning_world.h"
#include "world/shape_checks.h"

namespace qel {

using namespace planner_interface_detail;

namespace {

using Points = PlannerInterface::Points;
using Voxelizer = PlannerInterface::Voxelizer;

// The box, sphere and cylinder voxelisers all receive this one origin, so the three shapes share a
// reference point. The mesh voxeliser takes none.
const Eigen::Vector3d kVoxelOrigin = Eigen::Vector3d::Zero();

// Wraps a triangle mesh as a voxeliser that can be run again at any pose. Vertices and indices are
// moved into the closure because the grid record outlives the caller's buffers and
// updateObjectPose() calls it later. Indices are flat, three per triangle, and vertices must
// already be scaled, since only the pose is applied here.
Voxelizer meshVoxelizer(std::vector<Eigen::Vector3d> vertices, std::vector<unsigned int> indices) {
  return [vertices = std::move(vertices), indices = std::move(indices)](
             const Eigen::Isometry3d& pose, double resolution) {
    Points out;
    dova::geometry::VoxelizeMesh(vertices, indices, pose, resolution, out, true);
    return out;
  };
}

}  // namespace

// Changes the grid alone, not the world. The record is fully made as an argument before the
// install call starts, so an exception from voxelising leaves the installed records as they were.
void PlannerInterface::registerObjectVoxelization(const std::string& name,
                                                  const Eigen::Isometry3d& pose,
                                                  Voxelizer voxelizer) {
  object_grid_.installObjectVoxelization(
      name, object_grid_.makeObjectVoxelization(pose, std::move(voxelizer)));
}

// ---- objects -----------------------------------------------------------------
// Each add voxelises first and touches the world next, so a failure of
// either leaves world and grid as they were.

void PlannerInterface::addBox(const std::string& name, const Eigen::Vector3d& size,
                              const Pose<double>& pose) {
  requirePlaceablePose("addBox", "object '" + name + "'", pose);
  // The closure captures the size by value and takes the pose as a parameter, because the record
  // keeps it and updateObjectPose() runs it again for the same box at another pose.
  auto record = object_grid_.makeObjectVoxelization(
      pose.toIsometry(), [size](const Eigen::Isometry3d& p, double resolution) {
        Points out;
        dova::geometry::VoxelizeBox(size.x(), size.y(), size.z(), p, resolution, kVoxelOrigin, out,
                                    false);
        return out;
      });
  // Until the world has accepted the box the record is only a local. If this call throws, the
  // record is discarded and the grid never shows voxels for an object the world lacks.
  planning_world_->addBox(name, size, pose);
  object_grid_.installObjectVoxelization(name, std::move(record));
}

// Follows the same sequence as addBox(): pose check, record, world, install. Only the radius is
// captured, so a later move needs nothing but the new pose.
void PlannerInterface::addSphere(const std::string& name, double radius, const Pose<double>& pose) {
  requirePlaceablePose("addSphere", "object '" + name + "'", pose);
  auto record = object_grid_.makeObjectVoxelization(
      pose.toIsometry(), [radius](const Eigen::Isometry3d& p, double resolution) {
        Points out;
        dova::geometry::VoxelizeSphere(radius, p, resolution, kVoxelOrigin, out, false);
        return out;
      });
  planning_world_->addSphere(name, radius, pose);
  object_grid_.installObjectVoxelization(name, std::move(record));
}

// Radius and height go unchanged to both the voxeliser and the world, so a change of convention in
// one call has to be made in the other too, or the grid and the collision shape would differ.
void PlannerInterface::addCylinder(const std::string& name, double radius, double height,
                                   const Pose<double>& pose) {
  requirePlaceablePose("addCylinder", "object '" + name + "'", pose);
  auto record = object_grid_.makeObjectVoxelization(
      pose.toIsometry(), [radius, height](const Eigen::Isometry3d& p, double resolution) {
        Points out;
        dova::geometry::VoxelizeCylinder(radius, height, p, resolution, kVoxelOrigin, out, false);
        return out;
      });
  planning_world_->addCylinder(name, radius, height, pose);
  object_grid_.installObjectVoxelization(name, std::move(record));
}

// Loads the mesh here only to get triangles for the grid; the world is handed the path and builds
// its own shape. Both sides must get the same scale and convex flag, or the voxels would describe
// another shape than the one checked for collision.
void PlannerInterface::addMesh(const std::string& name, const std::string& mesh_path,
                               const Eigen::Vector3d& scale, const Pose<double>& pose,
                               bool convex) {
  requirePlaceablePose("addMesh", "object '" + name + "'", pose);
  std::vector<Eigen::Vector3d> vertices;
  std::vector<unsigned int> indices;
  if (convex) {
    const auto mesh = collision_detection::coal::loadMeshAsConvex<double>(mesh_path, scale);
    // Points and polygons are held by pointer and may be null. A null one leaves its list empty,
    // and the voxeliser is then built on that empty list.
    if (mesh->points) {
      for (const auto& p : *mesh->points) vertices.emplace_back(p.cast<double>());
    }
    if (mesh->polygons) {
      for (const auto& t : *mesh->polygons) {
        // Flattens each triangle into three consecutive indices: (0, 1, 2) and (2, 1, 3) become 0
        // 1 2 2 1 3, the layout meshVoxelizer() expects.
        for (int k = 0; k < 3; ++k) indices.push_back(static_cast<unsigned int>(t[k]));
      }
    }
  } else {
    // The non-convex branch takes the triangles of the BVH model instead, so the grid follows the
    // same kind of shape that the convex flag asks the world for.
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
  // No scaling happens here because the loader was already given the scale. Multiplying again
  // would square it: a factor of 2 would enlarge the voxels fourfold.
  auto record = object_grid_.makeObjectVoxelization(pose.toIsometry(),
                                       meshVoxelizer(std::move(vertices), std::move(indices)));
  planning_world_->addMesh(name, mesh_path, scale, pose, convex);
  object_grid_.installObjectVoxelization(name, std::move(record));
}

void PlannerInterface::addMeshFromVerticesTriangles(const std::string& name,
                                                    const std::vector<Eigen::Vector3d>& vertices,
                                                    const std::vector<std::vector<int>>& triangles,
                                                    const Eigen::Vector3d& scale,
                                                    const Pose<double>& pose) {
  requirePlaceablePose("addMesh", "object '" + name + "'", pose);
  // The triangles come from the caller: refuse bad indices before they can
  // reach the voxeliser or the collision mesh.
  checkMeshFaces(name, vertices.size(), triangles);
  // The cast to unsigned relies on the face check above. With a 32-bit unsigned int, an index of
  // -1 would turn into 4294967295 and point far beyond the vertices.
  std::vector<unsigned int> indices;
  indices.reserve(triangles.size() * 3);
  for (const auto& triangle : triangles) {
    for (std::size_t k = 0; k < 3; ++k) indices.push_back(static_cast<unsigned int>(triangle[k]));
  }
  // The voxeliser applies only a pose, so it gets scaled copies: vertex (1, 2, 3) with scale (2,
  // 1, 0.5) becomes (2, 2, 1.5). The world gets the raw vertices together with the scale, so the
  // factor is applied once on each side.
  std::vector<Eigen::Vector3d> scaled;
  scaled.reserve(vertices.size());
  for (const auto& v : vertices) scaled.push_back(v.cwiseProduct(scale));
  auto record = object_grid_.makeObjectVoxelization(pose.toIsometry(),
                                       meshVoxelizer(std::move(scaled), std::move(indices)));
  planning_world_->addMesh(name, vertices, triangles, scale, pose);
  object_grid_.installObjectVoxelization(name, std::move(record));
}

// Points are taken as already placed, hence the identity pose and the lack of a pose parameter.
// The resolution argument goes to the world only; the grid record ignores it.
void PlannerInterface::addPointCloud(const std::string& name,
                                     const Eigen::Matrix<double, Eigen::Dynamic, 3>& points,
                                     double resolution) {
  Points cloud;
  cloud.reserve(static_cast<std::size_t>(points.rows()));
  for (Eigen::Index i = 0; i < points.rows(); ++i) cloud.emplace_back(points.row(i).transpose());
  // Returns one point per input point whatever the grid's resolution. A later pose acts on the
  // stored cloud, not on the last result, so moves do not add up: point (1, 0, 0) moved to x = 2
  // and then to x = 5 ends at 6, not 8.
  auto record = object_grid_.makeObjectVoxelization(
      Eigen::Isometry3d::Identity(),
      [cloud = std::move(cloud)](const Eigen::Isometry3d& pose, double /*resolution*/) {
        Points out;
        out.reserve(cloud.size());
        for (const auto& p : cloud) out.push_back(pose * p);
        return out;
      });
  planning_world_->addPointCloud(name, points, resolution);
  object_grid_.installObjectVoxelization(name, std::move(record));
}

// Existence is judged by the grid's records, not by the world, so a name without a record is
// refused even if the world knows it. The record is dropped last, after the world has let the
// object go.
void PlannerInterface::removeObject(const std::string& name) {
  // The record is checked first so a refusal leaves the world untouched.
  if (!object_grid_.find(name)) {
    throw std::out_of_range("removeObject: there is no object named '" + name + "'.");
  }
  planning_world_->removeObject(name);
  object_grid_.dropObjectVoxelization(name);
}

// The new pose replaces the old one rather than adding to it. Unlike removeObject(), this asks the
// world whether the name exists, so an object without a grid record can still be moved.
void PlannerInterface::updateObjectPose(const std::string& name, const Pose<double>& pose) {
  if (!planning_world_->hasObject(name)) {
    throw std::runtime_error("Object " + name + " does not exist.");
  }
  requirePlaceablePose("updateObjectPose", "object '" + name + "'", pose);
  std::shared_ptr<ObjectVoxelization> moved;
  // Without a record, moved stays null and only the world changes. The stored voxeliser is passed
  // on without a move because the old record stays installed until the world has taken the new
  // pose.
  if (const auto record = object_grid_.find(name)) {
    moved = object_grid_.makeObjectVoxelization(pose.toIsometry(), record->voxelizer);
  }
  planning_world_->updateObjectPose(name, pose);
  if (moved) object_grid_.installObjectVoxelization(name, std::move(moved));
}

// The voxels go only when removal was asked for and the world no longer has the object; a plain
// detach leaves the grid alone. The return value is the world's answer and says nothing about the
// grid.
bool PlannerInterface::detachObject(const std::string& name, bool also_remove) {
  const bool detached = planning_world_->detachObject(name, also_remove);
  if (also_remove && !planning_world_->hasObject(name)) {
    object_grid_.dropObjectVoxelization(name);
  }
  return detached;
}

// The world does not report which objects it removed, so the grid is compared with it afterwards
// and loses the records whose objects are gone.
bool PlannerInterface::detachAllObjects(bool also_remove) {
  const bool detached = planning_world_->detachAllObjects(also_remove);
  if (also_remove) object_grid_.dropObjectsMissingFrom(*planning_world_);
  return detached;
}

// ---- articulations -------------------------------------------------------

std::string PlannerInterface::addArticulation(
    const std::string& name, const std::string& end_effector, const std::string& urdf_path,
    const std::string& srdf_path, const std::vector<std::string>& link_names,
    const std::vector<std::string>& joint_names, Eigen::Vector3d gravity, bool planned,
    const std::vector<std::string>& gripper_joint_names) {
  // Wraps the single name in a one-element list so that both overloads share one path and the same
  // checks.
  return addArticulation(name, std::vector<std::string>{end_effector}, urdf_path, srdf_path,
                         link_names, joint_names, gravity, planned, gripper_joint_names);
}

// Returns the name the world generated, which may differ from the one requested; later calls such
// as setBasePose() need the returned name.
std::string PlannerInterface::addArticulation(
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
  const std::string unique = planning_world_->generateRobotName(name);
  auto articulation = std::make_shared<ArticulationTpl<double>>(
      urdf_path, srdf_path, unique, gravity, link_names, joint_names, false);
  // The move group is set before the articulation reaches the grid question or the world, so both
  // see it complete.
  articulation->setMoveGroup(end_effectors);
  // Decided before the world changes, so a refused growth adds nothing.
  std::optional<dova::GridConfig> grown;
  // Only a planned articulation can enlarge the grid. An empty optional means the present grid
  // stays, and with it the cached planners.
  if (planned) grown = object_grid_.gridForMobileBase(*articulation);
  planning_world_->addArticulation(articulation, planned, gripper_joint_names);
  // Growing goes through setGrid(), which releases every cached planner, so a planner has to be
  // made again afterwards.
  if (grown) growGridForMobileBase(unique, *grown);
  return unique;
}

// An unknown name gives a warning and an early return, not an exception as in removeObject(), and
// the grid is then left untouched.
void PlannerInterface::removeArticulation(const std::string& name) {
  if (!planning_world_->removeArticulation(name)) {
    console::warning(std::cerr) << "Warning: removeArticulation: there is no articulation named '"
                                << name << "'; nothing was removed.";
    return;
  }
  // Its attached bodies left the world with it.
  object_grid_.dropObjectsMissingFrom(*planning_world_);
}

// The name is resolved first, so an unknown articulation is reported before a bad pose. The change
// goes straight to the articulation; grid records and cached planners stay as they are.
void PlannerInterface::setBasePose(const std::string& name, const Pose<double>& pose) {
  const auto articulation = articulationOrThrow(name);
  requirePlaceablePose("setBasePose", "articulation '" + name + "'", pose);
  articulation->setBasePose(pose);
}

// The message is printed before setGrid() runs, so it appears even if that call throws.
void PlannerInterface::growGridForMobileBase(const std::string& name, const dova::GridConfig& c) {
  console::warning()
      << "[KOVA]: '" << name << "' has a mobile base; growing the occupancy grid to " << c.size_x
      << " x " << c.size_y << " x " << c.size_z << " m at " << c.resolution << " m (origin "
      << c.origin_x << ", " << c.origin_y << ", " << c.origin_z
      << "). Construct the PlannerInterface with a GridConfig, or call setGrid(), to "
         "choose it yourself.";
  setGrid(c);
}

// ---- grid ------------------------------------------------------------------

void PlannerInterface::setGrid(const dova::GridConfig& config) {
  checkGridConfig(config, "setGrid");
  // The new grid and every object's points are made before anything is
  // released, so a refused configuration changes nothing.
  ObjectGrid::Rebuilt rebuilt = object_grid_.rebuild(config);
  // Background work must end before the planners go, as it reads their action space and
  // heuristics. They are released before adopt() swaps the grid, so no cached planner outlives the
  // grid it was made for; Plan() then refuses until one is made again.
  finishBackgroundWork();
  planner_.reset();
  single_agent_cache_.reset();
  multi_agent_cache_.reset();
  object_grid_.adopt(std::move(rebuilt));
}

void PlannerInterface::reset(bool reset_robots) {
  // Background work reads the action space and heuristics released below.
  finishBackgroundWork();
  if (single_agent_cache_) {
    // Released from user to used: the planner first, then the action space it searches, then the
    // heuristics from the back, and the BFS heuristic last. Each step drops only this record's
    // share, so an object still held elsewhere lives on.
    single_agent_cache_->planner.reset();
    single_agent_cache_->action_space.reset();
    while (!single_agent_cache_->heuristics.empty()) single_agent_cache_->heuristics.pop_back();
    single_agent_cache_->bfs_heuristic.reset();
    single_agent_cache_.reset();
  }
  // The multi-agent record releases its planner before its action spaces
  // and heuristics once the ECBS/xECBS factories fill it.
  multi_agent_cache_.reset();
  planner_.reset();
  // With the records cleared first, the objects must be removed through the world directly:
  // removeObject() would find no record and throw.
  object_grid_.clear();
  for (const auto& name : planning_world_->getObjectNames()) planning_world_->removeObject(name);
  if (reset_robots) {
    for (const auto& name : planning_world_->getArticulationNames()) {
      planning_world_->removeArticulation(name);
    }
  }
}

}  // namespace qel
