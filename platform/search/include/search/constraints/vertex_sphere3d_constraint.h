/*
 * Keeps a sphere and one time step as plain data; subclasses reuse both under their own type tag
 * through the protected constructor.
 */
#pragma once

#include <Eigen/Core>

#include "search/constraints/constraint.h"

namespace qel {

// The agent's body must not touch the sphere at time step `time`.
class VertexSphere3dConstraint : public Constraint {
 public:
  VertexSphere3dConstraint(const Eigen::Vector3d& center, double radius, int time)
      : VertexSphere3dConstraint(ConstraintType::VERTEX_SPHERE3D, center, radius, time) {}

  std::string toString() const override;
  // Both ends are the same step, so a time of 7 gives {7, 7}: the interval includes its last step.
  std::pair<int, int> getTimeInterval() const override { return {time, time}; }

  Eigen::Vector3d center;
  double radius;
  int time;

 protected:
  VertexSphere3dConstraint(ConstraintType type, const Eigen::Vector3d& center, double radius,
                           int time)
      : Constraint(type), center(center), radius(radius), time(time) {}
};

}  // namespace qel
