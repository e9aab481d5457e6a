/*
 * Keeps the state a search planner works from: the action space, the start and goal ids, the goal
 * condition and the statistics. One of the initializePlanner overloads fills it, with either a
 * goal state or a bare goal condition. isGoalState then reads it during the search, and
 * resetPlanningData drops it, after which the planner has to be initialised again.
 */
#include "search/planners/planner.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "search/action_space.h"
#include "search/conditions/state_equality_condition.h"

namespace qel {

Planner::~Planner() = default;

void Planner::initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                                const std::vector<StateType>& starts,
                                const std::vector<StateType>& goals) {
  if (starts.size() != 1 || goals.size() != 1) {
    throw std::runtime_error("initializePlanner: needs exactly one start and one goal, got " +
                             std::to_string(starts.size()) + " starts and " +
                             std::to_string(goals.size()) + " goals");
  }
  initializePlanner(action_space, starts.front(), goals.front());
}

void Planner::initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                                const StateType& start, const StateType& goal) {
  if (!action_space) throw std::runtime_error("initializePlanner: the action space is null");
  action_space_ = action_space;
  start_state_id_ = action_space_->getOrCreateRobotState(start);
  // Registering the goal too gives it an id, so isGoalState can compare two integers instead of
  // asking the condition.
  goal_state_id_ = action_space_->getOrCreateRobotState(goal);
  goal_condition_ = std::make_shared<StateEqualityCondition>(goal);
}

void Planner::initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                                const StateType& start,
                                const std::shared_ptr<Condition>& goal_condition) {
  if (!action_space) throw std::runtime_error("initializePlanner: the action space is null");
  if (!goal_condition) throw std::runtime_error("initializePlanner: the goal condition is null");
  action_space_ = action_space;
  start_state_id_ = action_space_->getOrCreateRobotState(start);
  // No single goal state is known here; -1 sends isGoalState to the condition.
  goal_state_id_ = -1;
  goal_condition_ = goal_condition;
}

PlannerStats Planner::getStats() const { return stats_; }

// The cast selects the const overload; a plain getStats() call would pick this one again and
// recurse without end.
PlannerStats Planner::getStats() { return static_cast<const Planner&>(*this).getStats(); }

void Planner::resetPlanningData() {
  action_space_.reset();
  goal_condition_.reset();
  start_state_id_ = -1;
  goal_state_id_ = -1;
  stats_ = PlannerStats();
  time_spent_before_plan_ = 0.0;
}

void Planner::setTimeSpentBeforePlan(double seconds) {
  // A NaN or negative figure counts as none.
  time_spent_before_plan_ = seconds > 0.0 ? seconds : 0.0;
}

// With a limit of 5 s and 2 s already spent, 3 s are left; with 6 s spent the result is 0, not -1.
double Planner::timeLeftOf(double limit) const {
  return std::max(limit - time_spent_before_plan_, 0.0);
}

bool Planner::reconstructPath(std::vector<StateType>&) { return false; }

bool Planner::reconstructPath(std::vector<StateType>&, std::vector<double>&) { return false; }

// After a reset both the id and the condition are unset, and no state is a goal.
bool Planner::isGoalState(int state_id) {
  if (goal_state_id_ >= 0) return state_id == goal_state_id_;
  return goal_condition_ && goal_condition_->isSatisfiedBy(state_id, action_space_);
}

}  // namespace qel
