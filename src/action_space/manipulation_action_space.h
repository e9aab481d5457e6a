#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "action_space/experiences_collective.h"
#include "action_space/manipulation_type.h"
#include "action_space/subcost_experience_accelerated_constrained_action_space.h"
#include "action_space/validity_checker.h"
#include "search/common/task.h"

namespace qel {

class BFSHeuristic;
class CollisionsCollective;
class Condition;
struct InterArmClearance;
template <typename S>
class PlanningWorldTpl;

class MultiArmValidityChecker;

// The search space of one arm of the planning world. A state is the arm's
// move-group joint vector (optionally followed by a time step) or, for a
// workspace action type, an end-effector pose [x, y, z, roll, pitch, yaw].
// Successors come from the action type's motion primitives, rounded onto the
// discretisation lattice, plus snap sequences that jump to goal
// configurations near the goal. Validity (limits aside) is the business of
// one ValidityChecker: coal through the planning world unless another is set.
//
// Not thread-safe apart from the state registry: queries move the world's
// articulation and update plain counters.
class ManipulationActionSpace : public SubcostExperienceAcceleratedConstrainedActionSpace {
 public:
  using Sequences = std::vector<std::vector<std::vector<double>>>;
  using CostVectors = std::vector<std::vector<double>>;
  using IdSequences = std::vector<std::vector<int>>;

  // The heuristic may be null; the space then offers the plain primitive set.
  // Throws std::runtime_error when the world does not hold the articulation.
  ManipulationActionSpace(std::shared_ptr<PlanningWorldTpl<double>> world,
                          const std::string& articulation_name,
                          const ManipulationType& action_type, BFSHeuristic* heuristic);
  ~ManipulationActionSpace() override;

  using SubcostExperienceAcceleratedConstrainedActionSpace::getSuccessors;
  using SubcostExperienceAcceleratedConstrainedActionSpace::getSuccessorsExperienceAccelerated;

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

  // ---- multi-arm validity (several arms at given states) ----
  /// This arm at `state` against the scene and the named arms at their
  /// states (parallel lists); every collision found goes into `collisions`.
  bool isStateValid(const StateType& state, const std::vector<std::string>& other_names,
                    const std::vector<StateType>& other_states, CollisionsCollective& collisions);
  /// All arms moving together, sampled along the motion.
  bool isStateToStateValid(const StateType& state_from, const StateType& state_to,
                           const std::vector<std::string>& other_names,
                           const std::vector<StateType>& other_states_from,
                           const std::vector<StateType>& other_states_to,
                           CollisionsCollective& collisions);
  /// Certified: the named arms (joint values), moving linearly and together
  /// from `from` to `to`, never touch each other. Returns false and the pair
  /// (indices into `names`) when that cannot be shown.
  bool areArmMotionsApart(const std::vector<std::string>& names,
                          const std::vector<StateType>& from, const std::vector<StateType>& to,
                          std::pair<int, int>& pair);
  /// Whether this arm's bounding box (joint values `state`) overlaps that of
  /// one of the named arms at theirs: the broad phase of the inter-arm tests.
  /// Places the arms.
  bool armBoxesOverlap(const StateType& state, const std::vector<std::string>& other_names,
                       const std::vector<StateType>& other_states);
  /// How many pairs of the named arms touch as they stand (the matrix's
  /// allowed body pairs aside): the world's count of arm-pair reports.
  std::size_t armPairContacts(const std::vector<std::string>& arms);
  /// The checker the multi-arm queries go through; null restores coal's.
  void setMultiArmChecker(std::shared_ptr<MultiArmValidityChecker> checker);
  const std::shared_ptr<MultiArmValidityChecker>& multiArmChecker() const {
    return multi_arm_checker_;
  }

  // ---- action sequences and snapping ----
  // Fresh goal configurations for snapping from `state`; returns the number
  // of solve attempts.
  virtual int computeFreshSnapGoals(const StateType& state,
                                    const std::shared_ptr<Condition>& goal_condition,
                                    std::vector<StateType>& goals_out);
  void getActionSequences(int state_id, Sequences& action_seqs, bool check_validity) override;
  // Appends the absolute action sequences of a state and their step costs.
  void getActionSequences(int state_id, Sequences& action_seqs, CostVectors& action_costs,
                          bool check_validity, std::shared_ptr<Task> task);
  void snapSequencesToGoal(const StateType& state, Sequences& action_seqs,
                           CostVectors& action_costs);
  bool computeSatisfyingStateValFromCondition(const StateType& seed,
                                              std::shared_ptr<Condition> condition,
                                              StateType& state_out);
  bool computeMetricDistanceStateToCondition(int state_id,
                                             const std::shared_ptr<Condition>& condition,
                                             double& distance);

  // ---- validity ----
  /// The checker every state, transition and path check goes through; null
  /// restores the coal checker over the space's world.
  void setValidityChecker(std::shared_ptr<ValidityChecker> checker);
  const std::shared_ptr<ValidityChecker>& validityChecker() const { return validity_checker_; }
  bool isStateValid(const StateType& state) override;
  bool isStateValid(const StateType& state, const StateType& seed, StateType& joint_state);
  bool isStateValid(const StateType& state, StateType& joint_state);
  /// Certified: no configuration on the straight motion collides.
  bool isStateToStateValid(const StateType& state_from, const StateType& state_to);
  /// One answer per motion, in input order: in one call of the checker when
  /// it batches motions, else one motion at a time.
  std::vector<bool> areStateToStateValid(const std::vector<std::pair<StateType, StateType>>& motions);
  /// Every state and every motion between consecutive states.
  bool isPathValid(const PathType& path) override;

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
  // One batched check for every transition of an expansion, for checkers
  // that batch motions.
  bool getSuccessorsCsVampPacked(int curr_state_ind, Sequences& action_seqs,
                                 const CostVectors& action_costs, IdSequences& seqs_state_ids,
                                 CostVectors& seqs_transition_costs);

  // ---- kinematics ----
  void populateStateMapped(int state_id) override;
  void forwardKinematics(const StateType& state, const std::string& articulation_name,
                         std::vector<double>& pose_out, bool use_world);
  void forwardKinematics(const StateType& state, std::vector<double>& pose_out, bool use_world);
  void forwardKinematics(const std::vector<StateType>& states,
                         const std::vector<std::string>& articulation_names,
                         std::vector<std::vector<double>>& poses_out, bool use_world);
  bool inverseKinematics(const std::vector<double>& target_pose, std::vector<double> seed,
                         std::vector<double>& joint_state_out);
  // Moves angular joints into their limits by whole turns. Throws
  // std::invalid_argument, leaving the state unchanged, when an angular value
  // is not finite.
  void wrapAnglesToLimits(StateType& state) const;
  void getCurrJointStates(std::vector<double>& out) const;
  void getCurrWorkspaceState(std::vector<double>& out) const;
  StateType jointPart(const StateType& state) const;

  // Wrapping into the limits, then rounding onto the discretisation.
  void normalizeState(StateType& state) const;
  // Each of the first move-group values within its (inclusive) limits.
  bool isWithinLimits(const StateType& state) const;
  // End-effector cell distances of a state for primitive selection
  // (metres); false without a heuristic.
  bool heuristicDistances(RobotState& record, double& start_dist, double& goal_dist);

  // ---- work counters ----
  // What the space did since the last plan began; the planner interface
  // zeroes them per plan and reports them under the statistics keys.
  struct WorkCounters {
    std::uint64_t fk_calls_ = 0;
    double fk_time_ = 0.0;
    std::uint64_t successor_calls_ = 0;
    double successors_time_ = 0.0;
    std::uint64_t states_created_ = 0;
    double state_creation_time_ = 0.0;
    double sequences_time_ = 0.0;
    std::int32_t snap_attempts_ = 0;
    std::int32_t snap_ik_solves_ = 0;
    std::int32_t snap_cache_offers_ = 0;
    std::int32_t snap_cached_count_ = 0;
    double snap_ik_time_ = 0.0;
    std::int32_t snap_fresh_new_ = 0;
    std::int32_t snap_fresh_duplicates_ = 0;
    std::int32_t snap_fresh_failures_ = 0;
    std::int32_t snap_ik_skipped_ = 0;
    // Only the multi-graph space changes the goal-root figures.
    double goal_root_ik_time_ = 0.0;
    std::int32_t goal_root_ik_attempts_ = 0;
    std::int32_t goal_root_ik_valid_ = 0;
  };
  const WorkCounters& workCounters() const { return counters_; }
  // The counters above and those of the validity checker.
  void resetWorkCounters();
  // Sets the counters' statistics keys.
  virtual void addWorkCounters(std::unordered_map<std::string, double>& stats) const;

  // ---- settings ----
  // Written by the planner factories (applyActionSpaceSettings for the ones
  // read from the planner context) and by the planner interface.
  void setIkSettings(std::int32_t max_iter, double eps, double dt);
  void setSnapIkBackoff(std::int32_t attempts) { snap_ik_backoff_ = attempts; }
  void setSnapCachedGoals(std::int32_t capacity) { snap_cached_goals_ = capacity; }
  void setSnapFreshIkPeriod(std::int32_t period) { snap_fresh_ik_period_ = period; }
  void setVampPackedEdges(bool on) { vamp_packed_edges_ = on; }
  /// The number of joint values at the front of a state (-1: all of it).
  void setMoveGroupDof(std::int32_t dof) { move_group_dof_ = dof; }
  /// The other planned articulations the arm is checked against.
  void setOtherPlannedArticulations(std::vector<std::string> names) {
    other_planned_articulations_ = std::move(names);
  }
  void setUseValidityCache(bool on) { use_validity_cache_ = on; }
  void setUseExperience(bool on) { use_experience_ = on; }
  void clearValidityCache() { validity_cache_.clear(); }
  /// End-effector pose [x, y, z, roll, pitch, yaw] of move-group values.
  using EndEffectorPoseFn = std::function<void(const StateType&, std::vector<double>&)>;
  /// Answers the end-effector queries that need no world; null: the world's
  /// kinematics answer them.
  void setEndEffectorPoseFn(EndEffectorPoseFn pose_fn) { end_effector_pose_fn_ = std::move(pose_fn); }

  std::int32_t ikMaxIter() const { return ik_max_iter_; }
  double ikEps() const { return ik_eps_; }
  double ikDt() const { return ik_dt_; }
  std::int32_t snapIkBackoff() const { return snap_ik_backoff_; }
  std::int32_t snapCachedGoals() const { return snap_cached_goals_; }
  std::int32_t snapFreshIkPeriod() const { return snap_fresh_ik_period_; }
  bool vampPackedEdges() const { return vamp_packed_edges_; }
  bool useExperience() const { return use_experience_; }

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
  const EndEffectorPoseFn& endEffectorPoseFn() const { return end_effector_pose_fn_; }
  const std::unordered_map<std::vector<double>, bool, StateVectorHash>& validityCache() const {
    return validity_cache_;
  }
  // Snap state: the goal configurations kept for the current goal key and
  // the back-off after failed fresh-goal computations.
  const std::vector<StateType>& snapGoalCache() const { return snap_goal_cache_; }
  const std::vector<double>& snapGoalKey() const { return snap_goal_key_; }
  std::int32_t snapBackoff() const { return snap_backoff_; }

 protected:
  WorkCounters counters_;

 private:
  void appendSnapSequence(const StateType& state, const StateType& goal, Sequences& action_seqs,
                          CostVectors& action_costs);
  // Goal configuration extended by the next time step for timed states.
  StateType timedGoal(const StateType& state, const StateType& goal) const;
  int registerSuccessor(const StateType& state);

  std::vector<StateType> snap_goal_cache_;
  std::vector<double> snap_goal_key_;
  std::int32_t constraint_check_steps_ = 10;
  std::int32_t move_group_dof_ = -1;
  // Used instead of the world's kinematics by queries that do not need the world.
  EndEffectorPoseFn end_effector_pose_fn_;
  bool vamp_packed_edges_ = true;
  std::shared_ptr<ManipulationType> manipulation_type_;
  std::shared_ptr<PlanningWorldTpl<double>> world_;
  std::vector<std::pair<double, double>> joint_limits_;
  std::vector<bool> angle_mask_;
  BFSHeuristic* bfs_heuristic_ = nullptr;
  std::string articulation_name_;
  std::vector<std::string> other_planned_articulations_;
  std::unordered_map<std::vector<double>, bool, StateVectorHash> validity_cache_;
  bool use_validity_cache_ = false;
  bool use_experience_ = false;
  std::int32_t ik_max_iter_ = 50;
  double ik_eps_ = 1e-05;
  double ik_dt_ = 1.0;
  std::int32_t snap_ik_backoff_ = 0;
  std::int32_t snap_backoff_ = 0;
  std::int32_t snap_backoff_remaining_ = 0;
  std::int32_t snap_cached_goals_ = 3;
  std::int32_t snap_fresh_ik_period_ = 1;

  std::shared_ptr<ValidityChecker> validity_checker_;
  std::shared_ptr<MultiArmValidityChecker> multi_arm_checker_;
  // Travel bounds of the arms' bodies for the certified inter-arm checks.
  std::shared_ptr<InterArmClearance> inter_arm_clearance_;
  // Scratch buffers of the expansion, reused to avoid allocation.
  Sequences scratch_seqs_;
  CostVectors scratch_costs_;
};

}  // namespace qel
