#pragma once

#include <limits>
#include <string>

#include <coal/collision_data.h>

namespace qel::collision_detection {

/// One collision found by a query: its contacts and the two bodies and links.
struct CollisionReport {
  ::coal::CollisionResult result;
  std::string kind;
  std::string first_object;
  std::string second_object;
  std::string first_link;
  std::string second_link;
};

/// The closest pair a distance query measured; `distance` stays the largest
/// finite double and the names stay empty until a pair has been measured.
struct DistanceReport {
  ::coal::DistanceResult result;
  double distance{std::numeric_limits<double>::max()};
  std::string kind;
  std::string first_object;
  std::string second_object;
  std::string first_link;
  std::string second_link;
};

}  // namespace qel::collision_detection
