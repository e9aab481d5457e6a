/*
 * Default bodies for a condition: the timed test throws, while both representative-state getters
 * return an empty optional that callers must check for.
 */
#include "search/conditions/condition.h"

#include <stdexcept>

namespace qel {

bool Condition::isSatisfiedBy(int, int, const std::shared_ptr<ActionSpace>&) {
  throw std::runtime_error("isSatisfiedBy with time is not implemented for this condition.");
}

std::optional<std::vector<double>> Condition::representativeState() const { return std::nullopt; }

std::optional<std::vector<double>> Condition::representativeStateMapped() const {
  return std::nullopt;
}

}  // namespace qel
