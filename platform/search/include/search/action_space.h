#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "search/common/stop_request.h"
#include "search/common/task.h"
#include "search/robot_state.h"

namespace qel {

// Hash and equality of registry records by their state values: -0.0 and 0.0
// are one key, a NaN is never equal to anything.
struct RobotStateHash {
  std::size_t operator()(const RobotState* s) const;
};
struct RobotStateEqual {
  bool operator()(const RobotState* a, const RobotState* b) const;
};

// The search space as the planners see it: integer state ids handed out by a
// registry, successors, validity. Concrete spaces implement the pure
// operations; the registry is complete here.
class ActionSpace {
 public:
  ActionSpace();
  ActionSpace(const ActionSpace&) = delete;
  ActionSpace& operator=(const ActionSpace&) = delete;
  virtual ~ActionSpace();

  // Checked: null for an id outside [0, size).
  virtual RobotState* getRobotState(int id);
  // Unchecked: only for registered ids.
  virtual RobotState* getRobotState(std::size_t id);
  // Throws std::runtime_error when the values are not registered.
  virtual RobotState* getRobotState(const std::vector<double>& state);
  virtual int getRobotStateId(const std::vector<double>& state);
  virtual int getOrCreateRobotState(const std::vector<double>& state);

  virtual void getActionSequences(int state_id,
                                  std::vector<std::vector<std::vector<double>>>& sequences,
                                  bool check_validity) = 0;
  // One id sequence per action, beginning with state_id and ending with the
  // successor, and the step costs of each sequence (their sum is the edge cost).
  virtual bool getSuccessors(int state_id, std::vector<std::vector<int>>& seqs_state_ids,
                             std::vector<std::vector<double>>& seqs_transition_costs) = 0;
  virtual bool getSuccessors(int state_id, std::vector<std::vector<int>>& seqs_state_ids,
                             std::vector<std::vector<double>>& seqs_transition_costs,
                             std::shared_ptr<Task> task);
  virtual bool isStateValid(const std::vector<double>& state) = 0;
  virtual bool isPathValid(const std::vector<std::vector<double>>& path) = 0;
  // Empties the registry; earlier ids and record pointers become invalid.
  // Takes no lock: never call it while a search uses the space.
  virtual void resetPlanningData();
  virtual void populateStateMapped(int state_id);

  // Registered states (unlocked read, for single-threaded callers).
  std::size_t numStates() const { return states_.size(); }

  // A search's word on the successors it would discard at once: true for a
  // registered target it has no use for when reached at this cost (closed,
  // or reached no cheaper than before). A space may then leave the action
  // out unchecked: its motion check is most of an expansion. Called on the
  // thread that asked for the successors; empty (the default) keeps every
  // action. A search sets it for its own plan and clears it after.
  using UnwantedTarget = std::function<bool(int target_id, double cost)>;
  void setUnwantedTarget(UnwantedTarget unwanted) { unwanted_target_ = std::move(unwanted); }
  // Whether the search has no use for reaching `state` at `cost`; false for
  // values not registered, or without a search's word.
  bool isTargetUnwanted(const std::vector<double>& state, double cost);

  // A search's stop condition, for the checks made for its plan: a check
  // still running when it is reached refuses what it has not shown valid.
  // A search sets it for its own plan and clears it (nullopt) after, so
  // that what follows the plan (splicing, post-processing) checks in full.
  // The default keeps no condition.
  virtual void setStopCondition(const std::optional<StopCondition>& stop) { (void)stop; }

 protected:
  std::unordered_map<RobotState*, int, RobotStateHash, RobotStateEqual> state_to_id_;
  std::vector<RobotState*> states_;
  std::mutex registry_mutex_;

 private:
  // Lookup key reused under the mutex, so lookups by value do not allocate.
  RobotState lookup_key_;
  // Record kept ready for the next creation: getOrCreateRobotState fills it as
  // its lookup key, so a hit costs no allocation and a miss one hash walk.
  RobotState* spare_ = nullptr;
  UnwantedTarget unwanted_target_;
};

// Hands a plan's stop condition (its token, and its time limit from now on)
// to a space for the scope's life, and clears it after.
class StopConditionScope {
 public:
  StopConditionScope(ActionSpace& space, const StopToken& token, double time_limit);
  ~StopConditionScope();
  StopConditionScope(const StopConditionScope&) = delete;
  StopConditionScope& operator=(const StopConditionScope&) = delete;

 private:
  ActionSpace& space_;
};

}  // namespace qel
