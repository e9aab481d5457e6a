/*
 * Describes a constraint by its type's integer value, not a name.
 */
#include "search/constraints/constraint.h"

namespace qel {

std::string Constraint::toString() const {
  return "Constraint of type " + std::to_string(static_cast<int>(type));
}

}  // namespace qel
