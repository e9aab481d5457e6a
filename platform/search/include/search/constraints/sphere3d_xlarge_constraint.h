/*
 * Only the type tag SPHERE3DXLARGE differs from the base class; the radius is the caller's, with
 * no minimum size enforced here.
 */
#pragma once

#include "search/constraints/vertex_sphere3d_constraint.h"

namespace qel {

// As Sphere3dLargeConstraint, one size up.
class Sphere3dXLargeConstraint : public VertexSphere3dConstraint {
 public:
  Sphere3dXLargeConstraint(const Eigen::Vector3d& center, double radius, int time)
      : VertexSphere3dConstraint(ConstraintType::SPHERE3DXLARGE, center, radius, time) {}
};

}  // namespace qel
