#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "action_space/manipulation_action_space.h"
#include "action_space/mgs/manipulation_mgs_expansion_pool.h"
#include "search/action_space_mgs.h"

namespace qel {

// The manipulation action space as the multi-graph search wants it: roots
// found by IK at the attractor points of a breadth-first workspace search
// (prepared on a background thread while the search runs, and cached across
// plans), goal configurations from many IK seeds, successors checked on a
// pool of worker threads or left for lazy checking, and direct connections.
//
// Work off the planner's thread happens in private copies of the planning
// world, each with its own validity checker cloned from the space's, so the
// checks never move the arm of the world the planner uses. Errors raised on
// other threads reach the caller of the operation that waits for them.
class ManipulationMGSActionSpace : public ActionSpaceMGS, public ManipulationActionSpace {
 public:
  using Point = std::array<double, 3>;

  // A world copy with the scene version it was made at and its checker.
  struct PrivateWorld {
    std::shared_ptr<PlanningWorldTpl<double>> world;
    std::uint64_t version = 0;
    std::shared_ptr<ValidityChecker> checker;
  };

  struct RootJob {
    double x, y, z;
    bool from_back;
    int id;
  };
  struct RootResult {
    bool found = false;
    StateType configuration;
    int ik_attempts = 0;
    bool below_clearance = false;
  };
  struct RootCacheKey {
    StateType start;
    std::vector<double> goal_pose;
    std::uint64_t scene_version;
    bool operator<(const RootCacheKey& o) const;
  };
  struct RootCacheEntry {
    std::vector<StateType> roots;
    std::vector<Point> attractors;
    bool take_from_back = false;
    int next_job_id = 0;
    StateType goal_configuration;
  };

  // Throws std::runtime_error without a BFS heuristic.
  ManipulationMGSActionSpace(std::shared_ptr<PlanningWorldTpl<double>> world,
                             const std::string& articulation_name,
                             const ManipulationType& action_type, BFSHeuristic* heuristic);
  ~ManipulationMGSActionSpace() override;

  using ManipulationActionSpace::getSuccessors;
  using ManipulationActionSpace::isStateValid;
  // The main checker's and the expansion slots' (set between expansion
  // rounds, while no slot checks).
  void setStopCondition(const std::optional<StopCondition>& stop) override;

  // ---- multi-graph interface ----
  bool generateRandomState(const StateType& start, const StateType& goal, double radius,
                           StateType& out) override;
  void prepareRoots(const StateType& start, const StateType& goal) override;
  int goalConfigurations(const StateType& start, const std::shared_ptr<Condition>& goal, int count,
                         std::vector<StateType>& out) override;
  int rootAvailability() override;
  bool generateRootNear(const StateType& start, const StateType& goal, const StateType& near,
                        StateType& out) override;
  bool connectStates(int from, int to, std::vector<int>& successors,
                     std::vector<double>& costs) override;
  bool getSuccessorsLazy(int state_id, IdSequences& seqs_state_ids,
                         CostVectors& seqs_transition_costs) override;
  bool isEdgeValid(const std::vector<int>& ids, int& first_invalid) override;

  void resetPlanningData() override;
  bool getSuccessors(int state_id, IdSequences& seqs_state_ids,
                     CostVectors& seqs_transition_costs) override;
  int computeFreshSnapGoals(const StateType& state, const std::shared_ptr<Condition>& goal,
                            std::vector<StateType>& goals_out) override;

  // Waits for the background root thread; rethrows what it raised.
  void finishRootPreparation();

  // ---- worlds and checks in a given world ----
  PrivateWorld mainWorld();
  // The world of a pool slot (the calling thread's slot is the main world).
  // Slots are refreshed by refreshSlotWorlds, on the calling thread.
  PrivateWorld& slotPlanningWorld(int slot);
  bool isStateValidIn(PrivateWorld& world, const StateType& q);
  bool isStateToStateValidIn(PrivateWorld& world, const StateType& a, const StateType& b);
  bool inverseKinematicsIn(PlanningWorldTpl<double>& world, const std::vector<double>& target,
                           const StateType& seed, StateType& out, double tolerance, int iterations,
                           double step) const {
    return arm().inverseKinematicsIn(world, target, seed, out, tolerance, iterations, step);
  }
  // The same with the space's IK settings.
  bool inverseKinematicsIn(PlanningWorldTpl<double>& world, const std::vector<double>& target,
                           const StateType& seed, StateType& out);
  bool tryIK(PrivateWorld& world, const std::vector<double>& target, const StateType& seed,
             StateType& out);

  // ---- settings ----
  int snap_ik_seeds_ = 1;
  int root_push_steps_ = 8;
  double root_clearance_ = 0.05;
  int root_ik_restarts_ = 5;
  int root_ik_failure_cap_ = 8;
  int expansion_threads_ = 1;
  bool nonblocking_roots_ = false;
  int root_prefetch_ = 1;
  int root_ik_threads_ = 1;

  // ---- root counters ----
  // The figures of the statistics; the root thread may still add to them
  // after a plan has returned, so they are read through rootFigures.
  struct RootFigures {
    std::vector<double> clearances;  // obstacle distance of every root handed out
    int below_clearance = 0;
    int ik_solves = 0;
  };
  RootFigures rootFigures() const;
  // The manipulation space's keys and the root figures.
  void addWorkCounters(std::unordered_map<std::string, double>& stats) const override;
  int root_ik_failures_ = 0;
  int roots_handed_out_ = 0;

  std::size_t rootCacheSize() const { return root_cache_.size(); }
  int expansionWorkers() const { return expansion_pool_ ? expansion_pool_->workerCount() : 0; }
  std::size_t slotWorldCount() const { return slot_worlds_.size(); }

 protected:
  std::vector<double> randomStateSteps() const override;

 private:
  // ---- roots ----
  void initRootGeneration(const StateType& start, const StateType& goal, PrivateWorld& world);
  void solveNextBatch();
  void startBackgroundBatch();
  RootResult solveRoot(const RootJob& job, PrivateWorld& world);
  void recordRootClearance(const StateType& root, bool below);
  Eigen::Vector3d eePositionIn(PlanningWorldTpl<double>& world, const StateType& q);
  Eigen::Vector3d obstacleDistanceGradient(const Eigen::Vector3d& p) const;
  double obstacleDistance(const Eigen::Vector3d& p) const;
  double bfsDistance(const Eigen::Vector3d& p) const;
  void printRootFailure(const RootJob& job, const char* tail) const;
  // Starts the background root thread running `work` in root_world_.
  template <class Work>
  void launchRootThread(Work work);
  // Joins a finished or running root thread and rethrows its error.
  void joinRootThread();
  // The world root work on this thread runs in.
  PrivateWorld& rootWorkWorld();

  // ---- successors ----
  struct Candidate {
    std::vector<std::pair<StateType, StateType>> edges;
    std::vector<StateType> states;
    bool out_of_limits = false;
    bool valid = false;
  };
  void prepareCandidates(int state_id, Sequences& seqs, CostVectors& costs);
  void ensurePool();
  void refreshSlotWorlds();
  PrivateWorld copyOf(const std::shared_ptr<PlanningWorldTpl<double>>& source);

  mutable std::mutex root_figures_mutex_;
  RootFigures root_figures_;  // guarded by root_figures_mutex_

  std::mutex thread_worlds_mutex_;
  // Worlds of root-batch threads, by batch slot; made on the launching thread.
  std::vector<PrivateWorld> thread_worlds_;
  std::unique_ptr<ExpansionPool> expansion_pool_;
  std::vector<PrivateWorld> slot_worlds_;
  PrivateWorld main_slot_;

  std::thread root_thread_;
  std::atomic<bool> root_work_busy_{false};
  std::exception_ptr root_failure_;  // written by the root thread before it ends
  PrivateWorld root_world_;
  PrivateWorld* active_root_world_ = nullptr;
  std::vector<Point> attractor_queue_;
  bool root_generation_ready_ = false;
  bool take_from_back_ = false;
  int next_root_job_id_ = 0;
  StateType root_start_;
  std::vector<double> start_ee_pose_;
  StateType goal_configuration_;
  std::vector<StateType> cached_roots_;
  std::vector<StateType> fresh_roots_;
  std::map<RootCacheKey, RootCacheEntry> root_cache_;
  RootCacheEntry* current_root_cache_entry_ = nullptr;
};

}  // namespace qel
