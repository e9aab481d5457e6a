/*
 * Bundles an arm, its validity checks and its goal snapping into one base for a manipulation
 * action space. The arm holds the shared settings and counters, and the other two parts are built
 * on it, so a change made through one accessor is seen by them all. Callers can use the forwarding
 * queries or reach a part directly. The constructor and destructor are protected, so the class
 * exists only as the base of a derived space.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "action_space/manipulation_arm.h"
#include "action_space/manipulation_arm_validity.h"
#include "action_space/manipulation_snap.h"

namespace qel {

// The parts of a manipulation action space, the arm (its world, limits,
// kinematics, settings and counters), its validity and its snapping, and
// the queries the space answers through them.
class ManipulationSpaceParts {
 public:
  using Sequences = ManipulationSnap::Sequences;
  using CostVectors = ManipulationSnap::CostVectors;

  // A copied snap would still refer to the arm of the object it came from. Deleting the copies
  // also keeps the compiler from generating moves.
  ManipulationSpaceParts(const ManipulationSpaceParts&) = delete;
  ManipulationSpaceParts& operator=(const ManipulationSpaceParts&) = delete;

  // The accessors return references into this object, which must not be kept beyond its life.
  ManipulationArm& arm() { return arm_; }
  const ManipulationArm& arm() const { return arm_; }
  ManipulationArmValidity& validity() { return validity_; }
  const ManipulationArmValidity& validity() const { return validity_; }
  ManipulationSnap& snap() { return snap_; }
  const ManipulationSnap& snap() const { return snap_; }
  // Zeroes the arm's counters and those of the validity checker.
  void resetWorkCounters() { validity_.resetWorkCounters(); }

  // ---- kinematics (the arm's) ----
  void forwardKinematics(const StateType& state, const std::string& articulation_name,
                         std::vector<double>& pose_out, bool use_world);
  void forwardKinematics(const StateType& state, std::vector<double>& pose_out, bool use_world);
  void forwardKinematics(const std::vector<StateType>& states,
                         const std::vector<std::string>& articulation_names,
                         std::vector<std::vector<double>>& poses_out, bool use_world);
  // The seed is a copy, so the caller's vector stays as it was.
  bool inverseKinematics(const std::vector<double>& target_pose, std::vector<double> seed,
                         std::vector<double>& joint_state_out);
  // Works in place on the caller's state.
  void wrapAnglesToLimits(StateType& state) const;
  void getCurrJointStates(std::vector<double>& out) const;
  void getCurrWorkspaceState(std::vector<double>& out) const;
  StateType jointPart(const StateType& state) const;

  // ---- validity (the arm's validity) ----
  bool isStateValid(const StateType& state, const StateType& seed, StateType& joint_state);
  bool isStateValid(const StateType& state, StateType& joint_state);
  bool isStateToStateValid(const StateType& state_from, const StateType& state_to);
  std::vector<bool> areStateToStateValid(
      const std::vector<std::pair<StateType, StateType>>& motions);
  bool isStateValid(const StateType& state, const std::vector<std::string>& other_names,
                    const std::vector<StateType>& other_states, CollisionsCollective& collisions);
  bool isStateToStateValid(const StateType& state_from, const StateType& state_to,
                           const std::vector<std::string>& other_names,
                           const std::vector<StateType>& other_states_from,
                           const std::vector<StateType>& other_states_to,
                           CollisionsCollective& collisions);

  // ---- snapping ----
  void snapSequencesToGoal(const StateType& state, Sequences& action_seqs,
                           CostVectors& action_costs);
  // Returns false when inverse kinematics finds no solution and throws when the condition has no
  // representative value at all, so callers must expect both.
  bool computeSatisfyingStateValFromCondition(const StateType& seed,
                                              std::shared_ptr<Condition> condition,
                                              StateType& state_out);

 protected:
  // `fresh_goals` gives the snap its fresh goal configurations.
  ManipulationSpaceParts(std::shared_ptr<PlanningWorldTpl<double>> world,
                         const std::string& articulation_name, const ManipulationType& action_type,
                         BFSHeuristic* heuristic, ManipulationSnap::FreshGoalsFn fresh_goals);
  // Protected and not virtual: deleting a derived space through a pointer to this class does not
  // compile, so no virtual destructor is needed.
  ~ManipulationSpaceParts();

  // Must stay declared before the two members below. They are constructed with a reference to it,
  // and members are built in declaration order and destroyed in reverse.
  ManipulationArm arm_;
  ManipulationArmValidity validity_;
  ManipulationSnap snap_;
};

}  // namespace qel
