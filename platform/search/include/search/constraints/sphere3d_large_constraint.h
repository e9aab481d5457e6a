#pragma once

#include "search/constraints/vertex_sphere3d_constraint.h"

namespace qel {

// A vertex sphere constraint with a sphere large enough to stand for a whole
// region of another agent's body.
class Sphere3dLargeConstraint : public VertexSphere3dConstraint {
 public:
  Sphere3dLargeConstraint(const Eigen::Vector3d& center, double radius, int time)
      : VertexSphere3dConstraint(ConstraintType::SPHERE3DLARGE, center, radius, time) {}
};

}  // namespace qel
