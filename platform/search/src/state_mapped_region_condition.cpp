/*
 * Treats two mapped region conditions as equal when type and length agree and the mapped values
 * match position by position.
 */
#include "search/conditions/state_mapped_region_condition.h"

namespace qel {

bool StateMappedRegionCondition::operator==(const StateMappedRegionCondition& other) const {
  if (type != other.type || state_mapped.size() != other.state_mapped.size()) return false;
  for (std::size_t i = 0; i < state_mapped.size(); ++i) {
    if (!(state_mapped[i] == other.state_mapped[i])) return false;
  }
  return true;
}

}  // namespace qel
