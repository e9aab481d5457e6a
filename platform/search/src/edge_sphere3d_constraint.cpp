/*
 * Describes a sphere constraint on one line; std::to_string writes floating-point values with six
 * decimals, so smaller differences do not show.
 */
#include "search/constraints/edge_sphere3d_constraint.h"

namespace qel {

std::string EdgeSphere3dConstraint::toString() const {
  return "Edge sphere constraint at center: " + std::to_string(center.x()) + " " +
         std::to_string(center.y()) + " " + std::to_string(center.z()) +
         " radius: " + std::to_string(radius) + " times: " + std::to_string(from_time) + " to " +
         std::to_string(to_time);
}

}  // namespace qel
