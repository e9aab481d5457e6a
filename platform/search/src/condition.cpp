#include "search/conditions/condition.h"

#include <stdexcept>

namespace qel {

bool Condition::isSatisfiedBy(int, int, const std::shared_ptr<ActionSpace>&) {
  throw std::runtime_error("isSatisfiedBy with time is not implemented for this condition.");
}

}  // namespace qel
