/*
 * Reduces the one-state and condition forms of a heuristic query to the two-state form, which a
 * derived class has to supply. A condition is turned into its representative state, that state is
 * paired with the stored goal, and the virtual two-state call gives the distance. A goal has to be
 * set before a query, since goal_state_ is passed on as it stands.
 */
#include "heuristics/single_goal_heuristic.h"

#include <stdexcept>

#include "search/conditions/condition.h"
#include "search/conditions/condition_representative_state_mixin.h"
#include "search/conditions/state_equality_condition.h"

namespace qel {

bool SingleGoalHeuristic::getHeuristic(const std::vector<double>&, const std::vector<double>&,
                                       double&) {
  throw std::runtime_error("The getHeuristic function should be implemented by the derived class.");
}

bool SingleGoalHeuristic::getHeuristic(const std::vector<double>& s, double& dist) {
  dist = 0.0;
  return getHeuristic(s, goal_state_, dist);
}

bool SingleGoalHeuristic::getHeuristic(const std::shared_ptr<Condition>& condition, double& dist) {
  const auto state = representativeStateOf(condition);
  if (!state) {
    throw std::runtime_error(
        "[SingleGoalHeuristic::getHeuristic] Condition does not have a representative state.");
  }
  return getHeuristic(*state, dist);
}

void SingleGoalHeuristic::setGoalStateValue(const std::vector<double>& goal) {
  goal_condition_ = std::make_shared<StateEqualityCondition>(goal);
  goal_state_ = goal;
}

void SingleGoalHeuristic::setGoalCondition(std::shared_ptr<Condition> condition) {
  goal_condition_ = std::move(condition);
  auto state = representativeStateOf(goal_condition_);
  if (!state) {
    throw std::runtime_error(
        "[SingleGoalHeuristic::setGoalCondition] Goal condition does not have a representative "
        "state.");
  }
  // Written only after the check, so a throw leaves the previous goal state in place.
  goal_state_ = std::move(*state);
}

}  // namespace qel
