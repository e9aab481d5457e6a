#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "action_space/manipulation_settings.h"
#include "action_space/manipulation_type.h"
#include "search/common/types.h"

namespace qel {

class BFSHeuristic;
template <typename S>
class PlanningWorldTpl;

// The arm a manipulation space plans for: its planning world, the move
// group's limits and angle mask, the action type and the kinematics (the
// world's, or the end-effector function of a checker with its own), with the
// space's settings and work counters, which the arm's validity and snapping
// share. States hold the move-group joint values first.
class ManipulationArm {
 public:
  using WorkCounters = ManipulationWorkCounters;
  /// End-effector pose [x, y, z, roll, pitch, yaw] of move-group values.
  using EndEffectorPoseFn = std::function<void(const StateType&, std::vector<double>&)>;

  // The heuristic may be null. Throws std::runtime_error when the world does
  // not hold the articulation.
  ManipulationArm(std::shared_ptr<PlanningWorldTpl<double>> world,
                  const std::string& articulation_name, const ManipulationType& action_type,
                  BFSHeuristic* heuristic);
  ~ManipulationArm();
  ManipulationArm(const ManipulationArm&) = delete;
  ManipulationArm& operator=(const ManipulationArm&) = delete;

  // ---- kinematics ----
  void forwardKinematics(const StateType& state, const std::string& articulation_name,
                         std::vector<double>& pose_out, bool use_world);
  void forwardKinematics(const StateType& state, std::vector<double>& pose_out, bool use_world);
  void forwardKinematics(const std::vector<StateType>& states,
                         const std::vector<std::string>& articulation_names,
                         std::vector<std::vector<double>>& poses_out, bool use_world);
  bool inverseKinematics(const std::vector<double>& target_pose, std::vector<double> seed,
                         std::vector<double>& joint_state_out);
  // The same, solved in `world` (a thread's copy, say) with the given solver settings.
  bool inverseKinematicsIn(PlanningWorldTpl<double>& world, const std::vector<double>& target_pose,
                           const std::vector<double>& seed, std::vector<double>& joint_state_out,
                           double tolerance, int iterations, double step) const;
  // Moves angular joints into their limits by whole turns. Throws
  // std::invalid_argument, leaving the state unchanged, when an angular value
  // is not finite.
  void wrapAnglesToLimits(StateType& state) const;
  void getCurrJointStates(std::vector<double>& out) const;
  void getCurrWorkspaceState(std::vector<double>& out) const;
  StateType jointPart(const StateType& state) const;
  // Each of the first move-group values within its (inclusive) limits.
  bool isWithinLimits(const StateType& state) const;
  /// Answers the end-effector queries that need no world; null: the world's
  /// kinematics answer them.
  void setEndEffectorPoseFn(EndEffectorPoseFn pose_fn) {
    end_effector_pose_fn_ = std::move(pose_fn);
  }
  const EndEffectorPoseFn& endEffectorPoseFn() const { return end_effector_pose_fn_; }

  // ---- settings ----
  // Read and written in place by the planner factories and the planner
  // interface; the validity and the snap read them too.
  ManipulationSettings& settings() { return settings_; }
  const ManipulationSettings& settings() const { return settings_; }
  /// The number of joint values at the front of a state (-1: all of it).
  void setMoveGroupDof(std::int32_t dof) { move_group_dof_ = dof; }
  /// The other planned articulations the arm is checked against.
  void setOtherPlannedArticulations(std::vector<std::string> names) {
    other_planned_articulations_ = std::move(names);
  }

  // ---- work counters ----
  // Added to by the arm, its validity, its snap and the space over it.
  WorkCounters& counters() { return counters_; }
  const WorkCounters& workCounters() const { return counters_; }
  // Sets the counters' statistics keys.
  void addWorkCounters(std::unordered_map<std::string, double>& stats) const;

  // ---- read access ----
  const std::string& articulationName() const { return articulation_name_; }
  const std::shared_ptr<PlanningWorldTpl<double>>& world() const { return world_; }
  const std::shared_ptr<ManipulationType>& manipulationType() const { return manipulation_type_; }
  /// (lower, upper) per move-group joint.
  const std::vector<std::pair<double, double>>& jointLimits() const { return joint_limits_; }
  const std::vector<bool>& angleMask() const { return angle_mask_; }
  BFSHeuristic* bfsHeuristic() const { return bfs_heuristic_; }
  std::int32_t moveGroupDof() const { return move_group_dof_; }
  const std::vector<std::string>& otherPlannedArticulations() const {
    return other_planned_articulations_;
  }

 private:
  WorkCounters counters_;
  ManipulationSettings settings_;
  std::shared_ptr<ManipulationType> manipulation_type_;
  std::shared_ptr<PlanningWorldTpl<double>> world_;
  std::vector<std::pair<double, double>> joint_limits_;
  std::vector<bool> angle_mask_;
  BFSHeuristic* bfs_heuristic_ = nullptr;
  std::string articulation_name_;
  std::vector<std::string> other_planned_articulations_;
  std::int32_t move_group_dof_ = -1;
  // Used instead of the world's kinematics by queries that do not need the world.
  EndEffectorPoseFn end_effector_pose_fn_;
};

}  // namespace qel
