#pragma once

#include <Eigen/Core>

#include "search/constraints/constraint.h"

namespace qel {

// The agent's motion from time `from_time` to `to_time` must not touch the sphere.
class EdgeSphere3dConstraint : public Constraint {
 public:
  EdgeSphere3dConstraint(const Eigen::Vector3d& center, double radius, int from_time, int to_time)
      : Constraint(ConstraintType::EDGE_SPHERE3D),
        center(center),
        radius(radius),
        from_time(from_time),
        to_time(to_time) {}

  std::string toString() const override;
  std::pair<int, int> getTimeInterval() const override { return {from_time, to_time}; }

  Eigen::Vector3d center;
  double radius;
  int from_time;
  int to_time;
};

}  // namespace qel
