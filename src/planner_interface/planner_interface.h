#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "grid/grid_config.h"
#include "kinematics/pose.h"
#include "planner_interface/goal_constraint.h"
#include "planner_interface/object_grid.h"
#include "planners/planner_context.h"
#include "search/common/planner_stats.h"
#include "trajectory_processing/trajectory.h"

namespace dova {
class OccupancyGrid;
}

namespace qel {

class ArticulationKinematics;
class Planner;
class PlanningStatistics;
class SceneEditor;
struct SingleAgentPlanningConfiguration;
struct MultiAgentPlanningConfiguration;
template <typename S>
class PlanningWorldTpl;

// The facade behind Python's PlannerInterface: one planning world, one
// occupancy grid mirroring the world's objects, the planner caches and the
// last plan's post-processing figures. Not thread-safe by itself; callers
// that share one facade between threads hold `callMutex()` for each call
// (the Python binding does).
class PlannerInterface {
 public:
  using Points = ObjectGrid::Points;
  using Voxelizer = ObjectGrid::Voxelizer;
  // How one scene object is in the grid (kept by the object grid).
  using ObjectVoxelization = ObjectGrid::ObjectVoxelization;
  using ObjectVoxelizationMap = ObjectGrid::ObjectVoxelizationMap;

  PlannerInterface();
  // Throws std::invalid_argument for a configuration that cannot make a grid.
  explicit PlannerInterface(const dova::GridConfig& config);
  PlannerInterface(const PlannerInterface&) = delete;
  PlannerInterface& operator=(const PlannerInterface&) = delete;
  ~PlannerInterface();

  // Held for the whole of each call by callers that share the facade
  // between threads.
  std::mutex& callMutex() const { return call_mutex_; }

  // Waits for background work of the cached single-agent action space.
  void finishBackgroundWork();

  // ---- planner creation and validity backend ----
  void makePlanner(std::vector<std::string>& articulation_names, PlannerContext& context);
  std::vector<std::string> getAvailableValidityBackends() const;
  std::vector<std::string> getVampSupportedRobots() const;
  bool isRobotVampSupported(const std::string& articulation_name) const;
  std::string getActiveValidityBackend() const;

  // ---- planning ----
  // Empty trajectory when no path was found.
  Trajectory Plan(const std::vector<double>& start, const utils::GoalConstraint<double>& goal);
  std::map<std::string, Trajectory> planMultiAgent(
      const std::map<std::string, std::vector<double>>& start_states,
      const std::map<std::string, utils::GoalConstraint<double>>& goal_constraints);
  // The search of planMultiAgent with the cached ECBS (xECBS) planner: each agent's timed path,
  // unshortcut.
  std::map<std::string, std::vector<std::vector<double>>> planMultiAgentECBS(
      const std::map<std::string, std::vector<double>>& start_states,
      const std::map<std::string, utils::GoalConstraint<double>>& goal_constraints);
  std::map<std::string, std::vector<std::vector<double>>> planMultiAgentXECBS(
      const std::map<std::string, std::vector<double>>& start_states,
      const std::map<std::string, utils::GoalConstraint<double>>& goal_constraints);

  // ---- statistics ----
  PlannerStats getPlanningStats() const;
  void addWorkCounters(PlannerStats& stats) const;
  void resetWorkCounters() const;

  // ---- kinematic queries ----
  Pose<double> computeFK(const std::string& articulation_name, const Eigen::VectorXd& qpos) const;
  bool computeIK(const std::string& articulation_name, const std::vector<double>& target,
                 std::vector<double> seed, std::vector<double>& solution) const;
  bool computeIK(const std::string& articulation_name, const Pose<double>& target,
                 std::vector<double> seed, std::vector<double>& solution) const;
  Pose<double> getLinkPose(const std::string& articulation_name,
                           const std::string& link_name) const;
  std::vector<std::string> getActiveJointNames(const std::string& articulation_name) const;
  std::vector<double> getQpos(const std::string& articulation_name) const;
  std::vector<std::string> getMoveGroupJointNames(const std::string& articulation_name) const;
  std::vector<std::string> getMoveGroupJointTypes(const std::string& articulation_name) const;
  Eigen::MatrixXd getMoveGroupJointLimits(const std::string& articulation_name) const;
  std::vector<std::string> getGripperJointNames(const std::string& articulation_name) const;
  void setGripperQpos(const std::string& articulation_name,
                      const Eigen::VectorXd& gripper_qpos) const;
  std::size_t getLinkIndex(const std::string& articulation_name,
                           const std::string& link_name) const;
  std::vector<std::string> getLinkNames(const std::string& articulation_name) const;
  Eigen::MatrixXd getJacobian(const std::string& articulation_name, const std::string& link_name,
                              bool local, bool move_group_only) const;
  Eigen::MatrixXd computeJacobian(const std::string& articulation_name, const Eigen::VectorXd& qpos,
                                  const std::string& link_name, bool local,
                                  bool move_group_only) const;
  Eigen::VectorXd computeJointVelocities(const std::string& articulation_name,
                                         const std::string& link_name,
                                         const Eigen::Matrix<double, 6, 1>& twist, double damping,
                                         bool local) const;
  double getManipulability(const std::string& articulation_name,
                           const std::string& link_name) const;

  // ---- scene editing and grid upkeep ----
  void setGrid(const dova::GridConfig& config);
  std::string addArticulation(const std::string& name, const std::string& end_effector,
                              const std::string& urdf_path, const std::string& srdf_path,
                              const std::vector<std::string>& link_names,
                              const std::vector<std::string>& joint_names, Eigen::Vector3d gravity,
                              bool planned, const std::vector<std::string>& gripper_joint_names);
  std::string addArticulation(const std::string& name,
                              const std::vector<std::string>& end_effectors,
                              const std::string& urdf_path, const std::string& srdf_path,
                              const std::vector<std::string>& link_names,
                              const std::vector<std::string>& joint_names, Eigen::Vector3d gravity,
                              bool planned, const std::vector<std::string>& gripper_joint_names);
  void removeArticulation(const std::string& name);
  void setBasePose(const std::string& name, const Pose<double>& pose);
  void addMesh(const std::string& name, const std::string& mesh_path, const Eigen::Vector3d& scale,
               const Pose<double>& pose, bool convex);
  void addMeshFromVerticesTriangles(const std::string& name,
                                    const std::vector<Eigen::Vector3d>& vertices,
                                    const std::vector<std::vector<int>>& triangles,
                                    const Eigen::Vector3d& scale, const Pose<double>& pose);
  void addBox(const std::string& name, const Eigen::Vector3d& size, const Pose<double>& pose);
  void addSphere(const std::string& name, double radius, const Pose<double>& pose);
  void addCylinder(const std::string& name, double radius, double height, const Pose<double>& pose);
  void addPointCloud(const std::string& name,
                     const Eigen::Matrix<double, Eigen::Dynamic, 3>& points, double resolution);
  void removeObject(const std::string& name);
  void updateObjectPose(const std::string& name, const Pose<double>& pose);
  // Detaching with also_remove erases the object, and with it its voxels.
  bool detachObject(const std::string& name, bool also_remove);
  bool detachAllObjects(bool also_remove);
  void reset(bool reset_robots);

  // ---- accessors ----
  const std::shared_ptr<PlanningWorldTpl<double>>& getPlanningWorld() const {
    return planning_world_;
  }
  const std::shared_ptr<dova::OccupancyGrid>& getOccupancyGrid() const {
    return object_grid_.grid();
  }
  const dova::GridConfig& getGridConfig() const { return object_grid_.config(); }
  const std::shared_ptr<Planner>& getPlanner() const { return planner_; }
  const std::shared_ptr<SingleAgentPlanningConfiguration>& getSingleAgentCache() const {
    return single_agent_cache_;
  }
  const ObjectVoxelizationMap& getObjectVoxelizations() const { return object_grid_.records(); }

 private:
  void registerObjectVoxelization(const std::string& name, const Eigen::Isometry3d& pose,
                                  Voxelizer voxelizer);
  void growGridForMobileBase(const std::string& name, const dova::GridConfig& config);
  // What the kinematic queries, the statistics and the scene edits
  // delegate to.
  ArticulationKinematics kinematics() const;
  PlanningStatistics statistics() const;
  SceneEditor scene();

  std::shared_ptr<PlanningWorldTpl<double>> planning_world_;
  std::shared_ptr<Planner> planner_;
  double postprocess_time_ = 0.0;
  double postprocess_start_edge_invalid_ = 0.0;
  double postprocess_vamp_time_ = 0.0;
  double postprocess_vamp_motion_checks_ = 0.0;
  // The validity backend whose seconds and motion checks the two figures
  // above are; empty when post-processing measured none.
  std::string postprocess_backend_;
  std::shared_ptr<SingleAgentPlanningConfiguration> single_agent_cache_;
  std::shared_ptr<MultiAgentPlanningConfiguration> multi_agent_cache_;
  // The occupancy grid, its configuration and the objects' voxel records.
  ObjectGrid object_grid_;
  mutable std::mutex call_mutex_;
};

// Throws std::invalid_argument naming the operation and the field unless the
// sizes and resolution are positive and finite, the origin finite and
// max_distance finite and non-negative.
void checkGridConfig(const dova::GridConfig& config, const std::string& operation);

}  // namespace qel
