#pragma once

#include <stdexcept>
#include <string>

#include "world/planning_world.h"

namespace qel {

/// The articulation `name` of `world`. Throws std::runtime_error
/// "<who>: articulation '<name>' is not in the planning world." when the
/// world is null or holds no such articulation.
inline ArticulationPtr requireArticulation(const PlanningWorld* world, const std::string& name,
                                           const char* who) {
  ArticulationPtr articulation = world ? world->getArticulation(name) : nullptr;
  if (!articulation) {
    throw std::runtime_error(std::string(who) + ": articulation '" + name +
                             "' is not in the planning world.");
  }
  return articulation;
}

}  // namespace qel
