#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "action_space/manipulation_type.h"
#include "action_space/motion_testing_space.h"
#include "action_space/validity/validity_checker.h"
#include "search/common/task.h"
#include "search/planners/parallel_search.h"
#include "search/spaces/edge_action_space.h"

namespace qel {

class BFSHeuristic;
class Condition;
class ManipulationActionSpace;
class ValidityChecker;
template <typename S>
class PlanningWorldTpl;

// The edge-based action space of one arm, for the parallel planner. States
// and primitives are those of the manipulation space (same lattice, same
// rounding, same limits); every kinematic and validity query runs on the
// calling thread's own copy of the planning world, through its own clone of
// the validity checker, so several threads may expand at once.
//
// The manipulation space over the shared world (`manipulationSpace()`) holds
// the validity checker the planner interface configures; per-thread spaces
// over world copies are made from it and answer the queries. A thread's
// copy is renewed when the scene version moves or the checker is replaced.
class ManipulationEdgeActionSpace : public EdgeActionSpace,
                                    public ParallelActionSpace,
                                    public MotionTestingSpace {
 public:
  using StateType = std::vector<double>;
  using IdSequences = std::vector<std::vector<int>>;
  using ActionSpaceEdgeMixin::getSuccessor;
  using EdgeActionSpace::getActionSequences;
  using EdgeActionSpace::getSuccessors;

  // Makes `articulation_name` the only planned articulation of the world.
  // Throws std::runtime_error for a missing world or articulation.
  ManipulationEdgeActionSpace(std::shared_ptr<PlanningWorldTpl<double>> world,
                              const std::string& articulation_name,
                              const ManipulationType& action_type,
                              std::shared_ptr<BFSHeuristic> bfs_heuristic);
  ~ManipulationEdgeActionSpace() override;

  // ---- threads ----
  void prepareThreads(int num_threads) override;
  // Split expansions in configuration space: the actions of getSuccessorsCs
  // without a task, checked one by one on the calling thread's world.
  bool splitsExpansions() const override;
  void getUncheckedActions(int state_id, std::vector<Action>& actions,
                           std::vector<std::vector<double>>& costs) override;
  bool checkAction(Action& action) override;
  void registerAction(int state_id, const Action& action, std::vector<int>& ids) override;
  std::shared_ptr<PlanningWorldTpl<double>> threadPlanningWorld();
  const std::shared_ptr<ManipulationActionSpace>& manipulationSpace() const {
    return manipulation_;
  }

  // ---- action sequences and successors ----
  void getActionSequences(int state_id, Sequences& action_seqs, bool check_validity) override;
  void getActionSequences(int state_id, Sequences& action_seqs, CostVectors& action_costs,
                          std::vector<double>& edge_values, bool check_validity) override;
  void getActionSequences(int state_id, Sequences& action_seqs, CostVectors& action_costs,
                          bool check_validity, std::shared_ptr<Task> task);
  bool getSuccessors(int state_id, IdSequences& seqs_state_ids,
                     CostVectors& seqs_transition_costs) override;
  bool getSuccessors(int state_id, IdSequences& seqs_state_ids, CostVectors& seqs_transition_costs,
                     std::shared_ptr<Task> task) override;
  virtual bool getSuccessorsWs(int state_id, IdSequences& seqs_state_ids,
                               CostVectors& seqs_transition_costs);
  virtual bool getSuccessorsCs(int state_id, IdSequences& seqs_state_ids,
                               CostVectors& seqs_transition_costs);
  virtual bool getSuccessorsCs(int state_id, IdSequences& seqs_state_ids,
                               CostVectors& seqs_transition_costs, std::shared_ptr<Task> task);
  // Registers the states of `action` (its first waypoint normalised in
  // place) while each motion is valid; false at the first that is not.
  virtual bool getSuccessorCs(int state_id, std::vector<StateType>& action,
                              std::vector<int>& successors, std::vector<double>& costs);
  // Limits only, no collision test. Throws for a proxy edge (no action).
  bool getSuccessorProxy(int edge_id, const std::vector<double>& unused) override;
  bool getSuccessor(int edge_id, std::vector<int>& successors, std::vector<double>& costs) override;

  // ---- kinematics and conditions ----
  void forwardKinematics(const StateType& state, std::vector<double>& pose_out, bool unused);
  void forwardKinematics(const StateType& state, std::vector<double>& pose_out,
                         const std::shared_ptr<PlanningWorldTpl<double>>& world, bool unused);
  bool inverseKinematics(const std::vector<double>& target_pose, std::vector<double> seed,
                         std::vector<double>& joint_state_out);
  bool computeMetricDistanceStateToCondition(int state_id,
                                             const std::shared_ptr<Condition>& condition,
                                             double& distance);
  bool computeSatisfyingStateValFromCondition(const StateType& seed,
                                              const std::shared_ptr<Condition>& condition,
                                              StateType& state_out, double unused = 0.0);
  bool isStateInGoalRegion(int state_id) override;
  void populateRobotStateMapped(int state_id) override;
  void populateStateMapped(int state_id) override;
  void wrapAnglesToLimits(StateType& state) const;
  void getCurrJointStates(std::vector<double>& out) const;
  void getCurrWorkspaceState(std::vector<double>& out) const;

  // ---- validity ----
  bool isStateValid(const StateType& state) override;
  bool isStateValid(const StateType& state, StateType& joint_state);
  bool isStateValid(const StateType& state, const StateType& seed, StateType& joint_state);
  bool isPathValid(const std::vector<StateType>& path) override;
  // Certified by the validity checker: no configuration on the straight
  // motion collides.
  bool isStateToStateValid(const StateType& state_from, const StateType& state_to);
  // One answer per motion: batched through the shared space's checker when
  // it batches motions (workspace states whole), else one at a time.
  std::vector<bool> areStateToStateValid(
      const std::vector<std::pair<StateType, StateType>>& motions,
      const ValidityRequest& request = {});
  // The validators' view: the tests above; refusals stand as given. One
  // motion is answered by the calling thread's checker under its own
  // setting, as the search saw it; a batch by the shared checker under the
  // request.
  bool isMotionValid(const StateType& from, const StateType& to, const ValidityRequest&) override {
    return isStateToStateValid(from, to);
  }
  std::vector<bool> areMotionsValid(const std::vector<std::pair<StateType, StateType>>& motions,
                                    const ValidityRequest& request) override {
    return areStateToStateValid(motions, request);
  }

  // Drops the per-thread worlds, then every state and edge.
  void resetPlanningData() override;

  // ---- statistics ----
  // Adds what the per-thread spaces and their checkers counted, which the
  // shared space never sees (the backend's keys when it reports counters,
  // the threads' checkers being clones), and drops the keys of the
  // manipulation space's own goal roots and primitive choice, which mean
  // nothing here.
  void addThreadWorkCounters(std::unordered_map<std::string, double>& stats);
  void resetThreadWorkCounters();

  // ---- members ----
  std::shared_ptr<ManipulationType> action_type_;
  std::shared_ptr<PlanningWorldTpl<double>> planning_world_;
  std::vector<std::pair<double, double>> joint_limits_;
  std::vector<bool> angle_mask_;
  std::shared_ptr<BFSHeuristic> bfs_heuristic_;
  std::string articulation_name_;

 private:
  // One thread's world copy and the manipulation space answering on it.
  struct ThreadWorld {
    std::shared_ptr<PlanningWorldTpl<double>> world;
    std::uint64_t scene_version = 0;
    std::shared_ptr<ValidityChecker> source;  // the checker it was cloned from
    std::shared_ptr<ManipulationActionSpace> space;
  };

  std::shared_ptr<ThreadWorld> makeThreadWorld(std::uint64_t version,
                                               std::shared_ptr<ValidityChecker> source) const;
  bool isCurrent(const ThreadWorld& tw, std::uint64_t version, const ValidityChecker* source) const;
  // The calling thread's world and space.
  std::shared_ptr<ThreadWorld> threadWorld();
  std::shared_ptr<ManipulationActionSpace> threadSpace() { return threadWorld()->space; }
  // Wrapped and rounded onto the lattice, as registered.
  void normalize(StateType& state) const;
  bool withinLimits(const StateType& state) const;
  // Registers the waypoints after the first while each motion is valid;
  // false at the first that is not (ids appended so far stay).
  bool followAction(std::vector<StateType>& action, std::vector<int>& ids);
  // The snap target: the BFS heuristic's goal condition, or none.
  std::shared_ptr<Condition> snapTarget() const;
  void expandPrimitives(const ManipulationType::PrimitiveSet& prims, const StateType& state,
                        const std::shared_ptr<Condition>& snap_target, Sequences& action_seqs,
                        CostVectors& action_costs);

  std::shared_ptr<ManipulationActionSpace> manipulation_;
  std::mutex thread_worlds_mutex_;
  std::unordered_map<std::thread::id, std::shared_ptr<ThreadWorld>> thread_worlds_;
  // Made by prepareThreads on the calling thread, taken by each thread's first query.
  std::vector<std::shared_ptr<ThreadWorld>> prepared_worlds_;
};

}  // namespace qel
