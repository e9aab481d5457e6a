
/*
 * Answers the queries of a manipulation space by passing each to the part that owns it: kinematics
 * to the arm, state and motion checks to the validity part, goal jumps to the snap. The methods
 * add no checks, conversions or state of their own, so results, exceptions and output arguments
 * are those of the part called. Construction is the one place where order matters, because the
 * validity and the snap are both built on the arm.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "action_space/manipulation_space_parts.h"

namespace qel {

// The initialisers follow the declaration order in the class, which is what C++ uses whatever
// order is written here. `arm_` therefore exists before `validity_` and `snap_` receive it.
// `world` and `fresh_goals` are moved on, so neither may be read in a constructor body added
// later. An empty `fresh_goals` is allowed: the snap then falls back to its own computation.
ManipulationSpaceParts::ManipulationSpaceParts(std::shared_ptr<PlanningWorldTpl<double>> world,
                                               const std::string& articulation_name,
                                               const ManipulationType& action_type,
                                               BFSHeuristic* heuristic,
                                               ManipulationSnap::FreshGoalsFn fresh_goals)
    : arm_(std::move(world), articulation_name, action_type, heuristic),
      validity_(arm_),
      snap_(arm_, std::move(fresh_goals)) {}

// Members go in reverse order, the snap and the validity before the arm, so the snap's reference
// to the arm never outlives it.
ManipulationSpaceParts::~ManipulationSpaceParts() = default;

// ---- kinematics ------------------------------------------------------------------

void ManipulationSpaceParts::forwardKinematics(const StateType& state,
                                               const std::string& articulation_name,
                                               std::vector<double>& pose_out, bool use_world) {
  // The second argument picks the overload: a name selects this one, while a pose vector in its
  // place selects the one below.
  arm_.forwardKinematics(state, articulation_name, pose_out, use_world);
}

void ManipulationSpaceParts::forwardKinematics(const StateType& state,
                                               std::vector<double>& pose_out, bool use_world) {
  arm_.forwardKinematics(state, pose_out, use_world);
}

void ManipulationSpaceParts::forwardKinematics(const std::vector<StateType>& states,
                                               const std::vector<std::string>& articulation_names,
                                               std::vector<std::vector<double>>& poses_out,
                                               bool use_world) {
  arm_.forwardKinematics(states, articulation_names, poses_out, use_world);
}

bool ManipulationSpaceParts::inverseKinematics(const std::vector<double>& target_pose,
                                               std::vector<double> seed,
                                               std::vector<double>& joint_state_out) {
  // The seed is taken by value, so it can be moved on here without touching a vector the caller
  // passed as a copy.
  return arm_.inverseKinematics(target_pose, std::move(seed), joint_state_out);
}

void ManipulationSpaceParts::wrapAnglesToLimits(StateType& state) const {
  // Const for this object only; the caller's state is changed in place.
  arm_.wrapAnglesToLimits(state);
}

void ManipulationSpaceParts::getCurrJointStates(std::vector<double>& out) const {
  arm_.getCurrJointStates(out);
}

void ManipulationSpaceParts::getCurrWorkspaceState(std::vector<double>& out) const {
  arm_.getCurrWorkspaceState(out);
}

StateType ManipulationSpaceParts::jointPart(const StateType& state) const {
  return arm_.jointPart(state);
}

// ---- validity --------------------------------------------------------------------

bool ManipulationSpaceParts::isStateValid(const StateType& state, const StateType& seed,
                                          StateType& joint_state) {
  return validity_.isStateValid(state, seed, joint_state);
}

bool ManipulationSpaceParts::isStateValid(const StateType& state, StateType& joint_state) {
  return validity_.isStateValid(state, joint_state);
}

bool ManipulationSpaceParts::isStateToStateValid(const StateType& state_from,
                                                 const StateType& state_to) {
  // Both ends have the same type, so swapping them would compile and check the reverse motion.
  return validity_.isStateToStateValid(state_from, state_to);
}

std::vector<bool> ManipulationSpaceParts::areStateToStateValid(
    const std::vector<std::pair<StateType, StateType>>& motions) {
  return validity_.areStateToStateValid(motions);
}

bool ManipulationSpaceParts::isStateValid(const StateType& state,
                                          const std::vector<std::string>& other_names,
                                          const std::vector<StateType>& other_states,
                                          CollisionsCollective& collisions) {
  return validity_.isStateValid(state, other_names, other_states, collisions);
}

bool ManipulationSpaceParts::isStateToStateValid(const StateType& state_from,
                                                 const StateType& state_to,
                                                 const std::vector<std::string>& other_names,
                                                 const std::vector<StateType>& other_states_from,
                                                 const std::vector<StateType>& other_states_to,
                                                 CollisionsCollective& collisions) {
  // The two state lists share a type as well; their order, from before to, is all that tells the
  // other robots' start from their end.
  return validity_.isStateToStateValid(state_from, state_to, other_names, other_states_from,
                                       other_states_to, collisions);
}

// ---- snapping --------------------------------------------------------------------

void ManipulationSpaceParts::snapSequencesToGoal(const StateType& state, Sequences& action_seqs,
                                                 CostVectors& action_costs) {
  // Appends to both lists without clearing them, so the caller's earlier sequences stay in front.
  snap_.snapSequencesToGoal(state, action_seqs, action_costs);
}

bool ManipulationSpaceParts::computeSatisfyingStateValFromCondition(
    const StateType& seed, std::shared_ptr<Condition> condition, StateType& state_out) {
  // The condition is a by-value shared pointer and is moved on, which spares a change of the
  // reference count. A condition without a representative value throws from here too.
  return snap_.computeSatisfyingStateValFromCondition(seed, std::move(condition), state_out);
}

}  // namespace qel
