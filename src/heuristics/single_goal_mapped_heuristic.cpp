/*
 * Routes a heuristic query to one of two derived-class entry points by the kind of condition it
 * gets: joint states go through the one-state form, mapped states straight to getHeuristicMapped.
 * The goal is kept in mapped form, so a derived class has to map a joint state before comparing it
 * with goal_state_mapped_. The entry points that take a bare joint state throw here.
 */
#include "heuristics/single_goal_mapped_heuristic.h"

#include <stdexcept>

#include "search/conditions/condition.h"
#include "search/conditions/condition_representative_state_mapped_mixin.h"
#include "search/conditions/condition_representative_state_mixin.h"

namespace qel {

bool SingleGoalMappedHeuristic::getHeuristic(const std::vector<double>&, double&) {
  throw std::runtime_error(
      "The getHeuristic function should be implemented by the derived class. This must include "
      "logic for mapping the state argument.");
}

bool SingleGoalMappedHeuristic::getHeuristic(const std::shared_ptr<Condition>& condition,
                                             double& dist) {
  // A missing condition has no kind this heuristic could serve.
  const int kind = condition ? condition->getType() : 0;
  // Both kinds carry a joint state, so the virtual one-state call reaches the derived class's
  // mapping; without an override it throws.
  if (kind == CONDITION_STATE_EQUALITY || kind == CONDITION_REPRESENTATIVE_STATE) {
    const auto state = condition->representativeState();
    if (!state) throw std::runtime_error("Failed to cast state equality condition.");
    return getHeuristic(*state, dist);
  }
  if (kind == CONDITION_STATE_MAPPED_REGION) {
    const auto mapped = condition->representativeStateMapped();
    if (!mapped) throw std::runtime_error("Failed to cast state mapped equality condition.");
    return getHeuristicMapped(*mapped, dist);
  }
  throw std::runtime_error("Condition type not supported in getHeuristic.");
}

void SingleGoalMappedHeuristic::setGoalStateValue(const std::vector<double>&) {
  throw std::runtime_error("Not implemented. Logic for mapping a state is required.");
}

void SingleGoalMappedHeuristic::setGoalCondition(std::shared_ptr<Condition> condition) {
  goal_condition_ = std::move(condition);
  auto mapped = representativeStateMappedOf(goal_condition_);
  if (!mapped) {
    throw std::runtime_error(
        "[SingleGoalMappedHeuristic] Goal condition does not have a representative state.");
  }
  // Reached only with a mapped state in hand, so a throw above leaves the earlier mapped goal in
  // place.
  goal_state_mapped_ = std::move(*mapped);
}

}  // namespace qel
