#pragma once

#include <limits>

#include <Eigen/Core>

namespace qel {

template <typename S>
class ArticulationTpl;

// A capsule (points within `radius` of the segment from `a` to `b`, world
// frame) that holds every position the articulation's end effector reaches
// when its move-group joints go anywhere within their limits and the other
// joints stay where they are. A revolute or spherical joint keeps the
// distance from its origin to the next one on the chain; a prismatic joint
// lengthens it by at most its travel. One prismatic joint at the root of the
// moving chain (a torso lift) sweeps the rest of the arm along a segment.
struct EEReachBound {
  Eigen::Vector3d a = Eigen::Vector3d::Zero();
  Eigen::Vector3d b = Eigen::Vector3d::Zero();
  double radius = std::numeric_limits<double>::infinity();

  bool bounded() const { return radius < std::numeric_limits<double>::infinity(); }
  // Distance from p to the segment; p lies inside when it is at most radius.
  double distanceToAxis(const Eigen::Vector3d& p) const;
  bool contains(const Eigen::Vector3d& p) const { return distanceToAxis(p) <= radius; }
};

// Unbounded for a chain with a joint other than revolute, spherical or
// prismatic (a floating or planar base), or a prismatic joint without
// finite limits.
EEReachBound computeEEReachBound(const ArticulationTpl<double>& articulation);

}  // namespace qel
