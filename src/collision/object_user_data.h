#pragma once

#include <string>

namespace qel::collision_detection::coal {

/// What a coal shape's user-data pointer points to: the name of the body that
/// owns the shape, the only thing the broad-phase callbacks look at.
struct ObjectUserData {
  std::string name;
};

}  // namespace qel::collision_detection::coal
