/*
 * Writes a sphere constraint as text, with the type as its number, followed by the centre, radius
 * and time.
 */
#include "search/constraints/vertex_sphere3d_constraint.h"

namespace qel {

std::string VertexSphere3dConstraint::toString() const {
  return "Sphere constraint (type " + std::to_string(static_cast<int>(type)) +
         ") at center: " + std::to_string(center.x()) + " " + std::to_string(center.y()) + " " +
         std::to_string(center.z()) + " radius: " + std::to_string(radius) +
         " time: " + std::to_string(time);
}

}  // namespace qel
