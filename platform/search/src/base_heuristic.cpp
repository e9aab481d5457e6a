/*
 * Stores the goal condition and start state of a heuristic. A goal given as plain values throws
 * here, so a heuristic that accepts one needs its own setGoalStateValue.
 */
#include "search/base_heuristic.h"

#include <stdexcept>

namespace qel {

void BaseHeuristic::setGoalStateValue(const std::vector<double>&) {
  throw std::runtime_error("BaseHeuristic::setGoalStateValue not implemented.");
}

void BaseHeuristic::setGoalCondition(std::shared_ptr<Condition> condition) {
  goal_condition_ = std::move(condition);
}

std::shared_ptr<Condition> BaseHeuristic::getGoalCondition() { return goal_condition_; }

void BaseHeuristic::setStartStateValue(const std::vector<double>& start) { start_state_ = start; }

}  // namespace qel
