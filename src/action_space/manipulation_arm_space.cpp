/*
 * Joins an arm and its validity into a space that offers no actions, so states have no successors
 * here. State, path and motion queries are forwarded unchanged to the validity object, which reads
 * the limits, settings and kinematics of the arm held beside it.
 */
#include "action_space/manipulation_arm_space.h"

#include <utility>

namespace qel {

// The validity keeps a reference to arm_, so arm_ must stay declared before it: members are built
// in declaration order and destroyed in reverse.
ManipulationArmSpace::ManipulationArmSpace(std::shared_ptr<PlanningWorldTpl<double>> world,
                                           const std::string& articulation_name,
                                           const ManipulationType& action_type,
                                           BFSHeuristic* heuristic)
    : arm_(std::move(world), articulation_name, action_type, heuristic), validity_(arm_) {}

ManipulationArmSpace::~ManipulationArmSpace() = default;

void ManipulationArmSpace::getActionSequences(int, std::vector<std::vector<StateType>>& sequences,
                                              bool) {
  sequences.clear();
}

// Clears both outputs so that results of an earlier call cannot be mistaken for successors.
bool ManipulationArmSpace::getSuccessors(int, std::vector<std::vector<int>>& seqs_state_ids,
                                         std::vector<std::vector<double>>& seqs_transition_costs) {
  seqs_state_ids.clear();
  seqs_transition_costs.clear();
  return false;
}

bool ManipulationArmSpace::isStateValid(const StateType& state) {
  return validity_.isStateValid(state);
}

bool ManipulationArmSpace::isPathValid(const PathType& path) { return validity_.isPathValid(path); }

bool ManipulationArmSpace::isMotionValid(const StateType& from, const StateType& to,
                                         const ValidityRequest& request) {
  return validity_.isStateToStateValid(from, to, request);
}

std::vector<bool> ManipulationArmSpace::areMotionsValid(
    const std::vector<std::pair<StateType, StateType>>& motions, const ValidityRequest& request) {
  return validity_.areStateToStateValid(motions, request);
}

// The pointer is borrowed; installing another checker can end its lifetime.
const ValidityChecker* ManipulationArmSpace::refusalConfirmingChecker() const {
  return validity_.validityChecker().get();
}

}  // namespace qel
