#pragma once

#include <memory>
#include <vector>

#include "search/common/planner_stats.h"
#include "search/common/types.h"

namespace qel {

class ActionSpace;
class Condition;

// Base of every planner: initialise with an action space, a start and a goal
// (state or condition), plan, read the statistics, reset and reuse.
class Planner {
 public:
  Planner() = default;
  Planner(const Planner&) = delete;
  Planner& operator=(const Planner&) = delete;
  virtual ~Planner();

  // Needs exactly one start and one goal; forwards to the state form.
  virtual void initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                                 const std::vector<StateType>& starts,
                                 const std::vector<StateType>& goals);
  // Registers start and goal in the action space; the goal becomes a
  // StateEqualityCondition. Throws std::runtime_error for a null space.
  virtual void initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                                 const StateType& start, const StateType& goal);
  virtual void initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                                 const StateType& start,
                                 const std::shared_ptr<Condition>& goal_condition);
  virtual PlannerStats getStats() const;
  // Same record; planners that settle figures lazily may override this one.
  virtual PlannerStats getStats();
  // True when a path was found; `path` is cleared first.
  virtual bool plan(std::vector<StateType>& path) = 0;
  // Drops the search and the initialisation; statistics become fresh.
  virtual void resetPlanningData();
  // The last path found (false when there is none).
  virtual bool reconstructPath(std::vector<StateType>& path);
  virtual bool reconstructPath(std::vector<StateType>& path, std::vector<double>& transition_costs);
  // The registered goal state, or a state satisfying the goal condition.
  virtual bool isGoalState(int state_id);
  // Seconds of this plan that its caller spent before plan() (joining the
  // ends to the lattice, say), which the next plan()'s time limit counts;
  // cleared by resetPlanningData.
  void setTimeSpentBeforePlan(double seconds);

 protected:
  // What is left of the time limit `limit` after the time spent before
  // plan(); never negative.
  double timeLeftOf(double limit) const;

  std::shared_ptr<ActionSpace> action_space_;
  std::shared_ptr<Condition> goal_condition_;
  int start_state_id_ = -1;
  int goal_state_id_ = -1;  // -1 for condition goals
  PlannerStats stats_;
  double time_spent_before_plan_ = 0.0;
};

}  // namespace qel
