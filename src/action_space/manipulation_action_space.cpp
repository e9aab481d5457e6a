/*
 * Connects the search's interface to the arm, validity and snap parts: validity and motion queries
 * are forwarded, while mapped states are computed on demand and kept in their records. It also
 * provides the subcost side of multi-agent search, where successors are expanded first and each
 * transition is then priced by its conflicts with the other agents. That pricing reads states from
 * the registry by id, so the ids and step costs must be filled in beforehand.
 */
#include "action_space/manipulation_action_space.h"

#include <stdexcept>
#include <utility>

#include "search/robot_state.h"

namespace qel {

ManipulationActionSpace::ManipulationActionSpace(std::shared_ptr<PlanningWorldTpl<double>> world,
                                                 const std::string& articulation_name,
                                                 const ManipulationType& action_type,
                                                 BFSHeuristic* heuristic)
    : ManipulationSpaceParts(std::move(world), articulation_name, action_type, heuristic,
                             [this](const StateType& state, const std::shared_ptr<Condition>& goal,
                                    std::vector<StateType>& goals_out) {
                               // The call goes through the virtual method, so a derived space's
                               // extra goals reach the snap part. The callback holds this while
                               // the object is still being built, so it may be stored during
                               // construction but must not be invoked until that has finished.
                               return computeFreshSnapGoals(state, goal, goals_out);
                             }) {}

ManipulationActionSpace::~ManipulationActionSpace() = default;

int ManipulationActionSpace::computeFreshSnapGoals(const StateType& state,
                                                   const std::shared_ptr<Condition>& goal_condition,
                                                   std::vector<StateType>& goals_out) {
  return snap_.computeFreshSnapGoals(state, goal_condition, goals_out);
}

// ---- the search's and the validators' view of validity -------------------------

bool ManipulationActionSpace::isStateValid(const StateType& state) {
  return validity_.isStateValid(state);
}

bool ManipulationActionSpace::isPathValid(const PathType& path) {
  return validity_.isPathValid(path);
}

void ManipulationActionSpace::setStopCondition(const std::optional<StopCondition>& stop) {
  validity().validityChecker()->setStopCondition(stop);
}

bool ManipulationActionSpace::isMotionValid(const StateType& from, const StateType& to,
                                            const ValidityRequest& request) {
  return validity_.isStateToStateValid(from, to, request);
}

std::vector<bool> ManipulationActionSpace::areMotionsValid(
    const std::vector<std::pair<StateType, StateType>>& motions, const ValidityRequest& request) {
  return validity_.areStateToStateValid(motions, request);
}

const ValidityChecker* ManipulationActionSpace::refusalConfirmingChecker() const {
  // The pointer is borrowed: the validity part keeps ownership, so callers must not delete it or
  // hold it beyond that part's checker.
  return validity_.validityChecker().get();
}

void ManipulationActionSpace::addWorkCounters(
    std::unordered_map<std::string, double>& stats) const {
  arm_.addWorkCounters(stats);
}

void ManipulationActionSpace::populateStateMapped(int state_id) {
  RobotState* record = getRobotState(static_cast<size_t>(state_id));
  // A filled mapping is taken as current, so forward kinematics runs once per record. Code that
  // changes a record's state must also clear state_mapped, or later distances would use the old
  // pose.
  if (!record->state_mapped.empty()) return;
  forwardKinematics(jointPart(record->state), arm_.articulationName(), record->state_mapped, false);
}

// ---- subcosts and experience-accelerated entry points ---------------------------
// Constraints and conflicts are in manipulation_constraints.cpp and
// manipulation_conflicts.cpp.

bool ManipulationActionSpace::getTransitionSubcost(const StateType& state_from,
                                                   const StateType& state_to, double& subcost) {
  double conflicts = 0.0;
  computeTransitionConflictsCost(state_from, state_to, conflicts);
  subcost = conflicts;
  // The result is true whatever the conflicts are; callers must read the subcost to learn about
  // them.
  return true;
}

void ManipulationActionSpace::computeSubcostsForSequences(const IdSequences& seqs_state_ids,
                                                          const CostVectors& seqs_transition_costs,
                                                          CostVectors& seqs_transition_subcosts) {
  seqs_transition_subcosts.clear();
  for (size_t i = 0; i < seqs_state_ids.size(); ++i) {
    const std::vector<int>& ids = seqs_state_ids[i];
    // One entry per state, where entry j prices the motion from state j to j + 1 and the last
    // stays 0.0. Ids [4, 7, 9] give the costs of 4 to 7 and 7 to 9, then 0.0. An empty sequence
    // still gets a single 0.0, which keeps the outer indices aligned with seqs_state_ids.
    std::vector<double> subcosts(ids.empty() ? 1 : ids.size(), 0.0);
    for (size_t j = 0; j + 1 < ids.size(); ++j) {
      // Copies, because the arrival time may be rewritten below and the registered state must keep
      // its own value.
      StateType from = getRobotState(static_cast<size_t>(ids[j]))->state;
      StateType to = getRobotState(static_cast<size_t>(ids[j + 1]))->state;
      const size_t timed = static_cast<size_t>(arm_.moveGroupDof()) + 1;
      // A timed state has one value more than the arm has joints, so seven joints need eight
      // values. The negative test matters: a count of -1 would wrap to an expected size of 0, let
      // empty states through and make back() undefined.
      if (arm_.moveGroupDof() < 0 || from.size() != timed || to.size() != timed) {
        throw std::runtime_error("Subcosts are only computed for timed states.");
      }
      // A time of -1 means the arrival step is still open, so it is derived from the departure
      // time plus the step cost: leaving at 3 with cost 1 arrives at 4. With no cost recorded, the
      // arrival time equals the departure time.
      if (to.back() == -1.0) {
        const double step = i < seqs_transition_costs.size() && j < seqs_transition_costs[i].size()
                                ? seqs_transition_costs[i][j]
                                : 0.0;
        to.back() = from.back() + step;
      }
      double subcost = 0.0;
      getTransitionSubcost(from, to, subcost);
      subcosts[j] = subcost;
    }
    seqs_transition_subcosts.push_back(std::move(subcosts));
  }
}

bool ManipulationActionSpace::getSuccessorsExperienceAccelerated(int, IdSequences&, CostVectors&) {
  throw std::runtime_error("Not implemented yet.");
}

bool ManipulationActionSpace::getSuccessorsExperienceAccelerated(
    int curr_state_ind, IdSequences& seqs_state_ids, CostVectors& seqs_transition_costs,
    CostVectors& seqs_transition_subcosts) {
  switch (arm_.manipulationType()->space_type_) {
    case ManipulationType::ConfigurationSpace:
      getSuccessorsCsExperienceAccelerated(curr_state_ind, seqs_state_ids, seqs_transition_costs,
                                           true);
      // Must follow the expansion, which supplies the ids and costs read here. The expansion's own
      // result is not passed on, so callers should look at the sequences to see whether there are
      // successors.
      computeSubcostsForSequences(seqs_state_ids, seqs_transition_costs, seqs_transition_subcosts);
      return true;
    case ManipulationType::WorkSpace:
      return getSuccessorsWsExperienceAccelerated(curr_state_ind, seqs_state_ids,
                                                  seqs_transition_costs, true);
    default:
      throw std::runtime_error("Space type not supported.");
  }
}

bool ManipulationActionSpace::getSuccessorsWsExperienceAccelerated(int, IdSequences&, CostVectors&,
                                                                   bool) {
  throw std::runtime_error("Not implemented yet.");
}

}  // namespace qel
