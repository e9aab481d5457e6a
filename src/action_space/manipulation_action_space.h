#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "action_space/manipulation_space_parts.h"
#include "action_space/manipulation_type.h"
#include "action_space/motion_testing_space.h"
#include "search/common/task.h"
#include "search/experiences/experiences_collective.h"
#include "search/spaces/subcost_experience_accelerated_constrained_action_space.h"

namespace qel {

class MotionClearanceConstraint;

// The search space of one arm of the planning world. A state is the arm's
// move-group joint vector (optionally followed by a time step) or, for a
// workspace action type, an end-effector pose [x, y, z, roll, pitch, yaw].
// Successors come from the action type's motion primitives, rounded onto the
// discretisation lattice, plus snap sequences that jump to goal
// configurations near the goal. The arm, its validity and its snapping are
// the space's parts (`arm()`, `validity()`, `snap()`), which answer the
// kinematic, validity and snap queries; the space adds the lattice, its
// successors and the multi-agent entry points.
//
// Not thread-safe apart from the state registry: queries move the world's
// articulation and update plain counters.
class ManipulationActionSpace : public SubcostExperienceAcceleratedConstrainedActionSpace,
                                public ManipulationSpaceParts,
                                public MotionTestingSpace {
 public:
  using Sequences = ManipulationSpaceParts::Sequences;
  using CostVectors = ManipulationSpaceParts::CostVectors;
  using IdSequences = std::vector<std::vector<int>>;

  // The heuristic may be null; the space then offers the plain primitive set.
  // Throws std::runtime_error when the world does not hold the articulation.
  ManipulationActionSpace(std::shared_ptr<PlanningWorldTpl<double>> world,
                          const std::string& articulation_name, const ManipulationType& action_type,
                          BFSHeuristic* heuristic);
  ~ManipulationActionSpace() override;

  using SubcostExperienceAcceleratedConstrainedActionSpace::getSuccessors;
  using SubcostExperienceAcceleratedConstrainedActionSpace::getSuccessorsExperienceAccelerated;

  // The arm's counters under their statistics keys.
  virtual void addWorkCounters(std::unordered_map<std::string, double>& stats) const;
  // The snap's own fresh goals; the multi-graph space seeds more.
  virtual int computeFreshSnapGoals(const StateType& state,
                                    const std::shared_ptr<Condition>& goal_condition,
                                    std::vector<StateType>& goals_out);

  // ---- experience and subcost entry points (multi-agent) ----
  bool getSuccessorsExperienceAccelerated(int curr_state_ind, IdSequences& seqs_state_ids,
                                          CostVectors& seqs_transition_costs) override;
  bool isSatisfyingConstraint(const StateType& state_from, const StateType& state_to,
                              const std::shared_ptr<Constraint>& constraint) override;
  bool computeTransitionConflictsCost(const StateType& state_from, const StateType& state_to,
                                      double& conflicts_cost) override;
  bool getSuccessorsExperienceAccelerated(int curr_state_ind, IdSequences& seqs_state_ids,
                                          CostVectors& seqs_transition_costs,
                                          CostVectors& seqs_transition_subcosts) override;
  bool getTransitionSubcost(const StateType& state_from, const StateType& state_to,
                            double& subcost) override;
  void getPathsConflicts(std::shared_ptr<std::unordered_map<int, PathType>> paths,
                         std::vector<std::shared_ptr<Conflict>>& conflicts_out,
                         const std::vector<ConflictType>& conflict_types, int max_conflicts,
                         const std::vector<std::string>& names, int time_start = 0,
                         int time_end = -1) override;
  void computeSubcostsForSequences(const IdSequences& seqs_state_ids,
                                   const CostVectors& seqs_transition_costs,
                                   CostVectors& seqs_transition_subcosts);
  // Whether the transition keeps clear of the agents a clearance constraint
  // names, at the samples getPathsConflicts looks for conflicts at.
  bool isClearOf(const StateType& state_from, const StateType& state_to,
                 const MotionClearanceConstraint& constraint);
  bool testClearance(const StateType& state_from, const StateType& state_to,
                     const MotionClearanceConstraint& constraint);

  // ---- the search's and the validators' view of validity ----
  using ManipulationSpaceParts::isStateValid;
  bool isStateValid(const StateType& state) override;
  bool isPathValid(const PathType& path) override;
  // The arm's motion tests, under the validator's request.
  bool isMotionValid(const StateType& from, const StateType& to,
                     const ValidityRequest& request) override;
  std::vector<bool> areMotionsValid(const std::vector<std::pair<StateType, StateType>>& motions,
                                    const ValidityRequest& request) override;
  const ValidityChecker* refusalConfirmingChecker() const override;
  void populateStateMapped(int state_id) override;
  bool computeMetricDistanceStateToCondition(int state_id,
                                             const std::shared_ptr<Condition>& condition,
                                             double& distance);

  // ---- action sequences ----
  void getActionSequences(int state_id, Sequences& action_seqs, bool check_validity) override;
  // Appends the absolute action sequences of a state and their step costs.
  void getActionSequences(int state_id, Sequences& action_seqs, CostVectors& action_costs,
                          bool check_validity, std::shared_ptr<Task> task);
  // End-effector cell distances of a state for primitive selection
  // (metres); false without a heuristic.
  bool heuristicDistances(RobotState& record, double& start_dist, double& goal_dist);
  // Wrapping into the limits, then rounding onto the discretisation.
  void normalizeState(StateType& state) const;
  // Empties every sequence whose end the search has no use for (see
  // ActionSpace::isTargetUnwanted), so its motions go unchecked.
  void dropUnwantedSequences(Sequences& action_seqs, const CostVectors& action_costs);
  // Handed to the validity checker, whose motion checks end with the plan.
  void setStopCondition(const std::optional<StopCondition>& stop) override;

  // ---- successors ----
  virtual bool getSuccessorsWs(int curr_state_ind, IdSequences& seqs_state_ids,
                               CostVectors& seqs_transition_costs);
  virtual bool getSuccessorsCs(int curr_state_ind, IdSequences& seqs_state_ids,
                               CostVectors& seqs_transition_costs);
  virtual bool getSuccessorsCs(int curr_state_ind, IdSequences& seqs_state_ids,
                               CostVectors& seqs_transition_costs, std::shared_ptr<Task> task);
  bool getSuccessors(int curr_state_ind, IdSequences& seqs_state_ids,
                     CostVectors& seqs_transition_costs) override;
  bool getSuccessors(int curr_state_ind, IdSequences& seqs_state_ids,
                     CostVectors& seqs_transition_costs, std::shared_ptr<Task> task) override;
  bool getSuccessors(int curr_state_ind, IdSequences& seqs_state_ids,
                     CostVectors& seqs_transition_costs,
                     CostVectors& seqs_transition_subcosts) override;
  // The configuration-space expansion; the memo is consulted when
  // `use_experience` is set.
  bool getSuccessorsCsExperienceAccelerated(int curr_state_ind, IdSequences& seqs_state_ids,
                                            CostVectors& seqs_transition_costs,
                                            bool use_experience);
  // The workspace counterpart; workspace expansion keeps no memo yet, so it
  // throws std::runtime_error.
  bool getSuccessorsWsExperienceAccelerated(int curr_state_ind, IdSequences& seqs_state_ids,
                                            CostVectors& seqs_transition_costs,
                                            bool use_experience);
  // One batched check for every transition of an expansion, for checkers
  // that batch motions.
  bool getSuccessorsCsVampPacked(int curr_state_ind, Sequences& action_seqs,
                                 const CostVectors& action_costs, IdSequences& seqs_state_ids,
                                 CostVectors& seqs_transition_costs);

 private:
  int registerSuccessor(const StateType& state);

  // Scratch buffers of the expansion, reused to avoid allocation.
  Sequences scratch_seqs_;
  CostVectors scratch_costs_;
};

}  // namespace qel
