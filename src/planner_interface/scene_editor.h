#pragma once

#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "grid/grid_config.h"
#include "kinematics/pose.h"
#include "planner_interface/object_grid.h"

namespace qel {

template <typename S>
class PlanningWorldTpl;

// Scene editing: the world's objects and articulations together with the
// object grid that mirrors the objects. Each add voxelises first and touches
// the world next, so a failure of either leaves world and grid as they
// were. A view of the facade's world and grid, made for each edit.
class SceneEditor {
 public:
  // An articulation added to the world under its unique name, and the grid
  // its planned mobile base needs when the current one does not cover it.
  struct AddedArticulation {
    std::string name;
    std::optional<dova::GridConfig> grown;
  };

  SceneEditor(PlanningWorldTpl<double>& world, ObjectGrid& grid);

  void addBox(const std::string& name, const Eigen::Vector3d& size, const Pose<double>& pose);
  void addSphere(const std::string& name, double radius, const Pose<double>& pose);
  void addCylinder(const std::string& name, double radius, double height, const Pose<double>& pose);
  void addMesh(const std::string& name, const std::string& mesh_path, const Eigen::Vector3d& scale,
               const Pose<double>& pose, bool convex);
  void addMeshFromVerticesTriangles(const std::string& name,
                                    const std::vector<Eigen::Vector3d>& vertices,
                                    const std::vector<std::vector<int>>& triangles,
                                    const Eigen::Vector3d& scale, const Pose<double>& pose);
  void addPointCloud(const std::string& name,
                     const Eigen::Matrix<double, Eigen::Dynamic, 3>& points, double resolution);
  void removeObject(const std::string& name);
  void updateObjectPose(const std::string& name, const Pose<double>& pose);
  bool detachObject(const std::string& name, bool also_remove);
  bool detachAllObjects(bool also_remove);

  // Throws before the world changes when the end effectors are empty or the
  // grown grid would be unreasonably large; the grid is not grown here.
  AddedArticulation addArticulation(const std::string& name,
                                    const std::vector<std::string>& end_effectors,
                                    const std::string& urdf_path, const std::string& srdf_path,
                                    const std::vector<std::string>& link_names,
                                    const std::vector<std::string>& joint_names,
                                    Eigen::Vector3d gravity, bool planned,
                                    const std::vector<std::string>& gripper_joint_names);
  void removeArticulation(const std::string& name);
  void setBasePose(const std::string& name, const Pose<double>& pose);

  // Empties the grid and removes every object, and the articulations too
  // when asked.
  void clear(bool reset_robots);

 private:
  PlanningWorldTpl<double>& world_;
  ObjectGrid& grid_;
};

}  // namespace qel
