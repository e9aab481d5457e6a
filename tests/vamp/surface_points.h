#pragma once

// Points on the collision shapes of a URDF, for checking that spheres cover
// them. Compiled in a unit of its own, so that coal's shape headers stay out
// of the test units.

#include <vector>

#include <Eigen/Core>

namespace coal {
class CollisionGeometry;
}

namespace vamp::test {

/// Points on the surface of one collision shape (mesh, box or sphere), in
/// the shape's frame, on triangle grids whose cells' edges are at most
/// `step`; a test failure for any other shape.
std::vector<Eigen::Vector3d> surfacePoints(const coal::CollisionGeometry& g, double step);

}  // namespace vamp::test
