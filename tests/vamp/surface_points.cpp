/*
 * Turns one collision shape into a cloud of points on its surface. surfacePoints finds the
 * concrete type by dynamic_cast and sends mesh faces and box sides through sampleTriangle, which
 * hands each grid point to a callback that appends it to the result; a sphere is walked in rings
 * of latitude instead. Corners and edges shared by triangles are emitted once for each.
 */
#include "surface_points.h"

#include <gtest/gtest.h>

#include <coal/BVH/BVH_model.h>
#include <coal/shape/geometric_shapes.h>
#include <algorithm>
#include <array>
#include <cmath>

namespace vamp::test {
namespace {

using Triangle = std::array<Eigen::Vector3d, 3>;

// Barycentric grid of a triangle, sub-triangle edges at most `step`.
template <typename Visit>
void sampleTriangle(const Triangle& t, double step, Visit&& visit) {
  const double longest =
      std::max({(t[1] - t[0]).norm(), (t[2] - t[1]).norm(), (t[0] - t[2]).norm()});
  // At least one division, so that a triangle shrunk to a point still yields its corners and
  // nothing divides by zero. A longest edge of 0.05 at step 0.02 gives n = 3 and ten points.
  const int n = std::max(1, static_cast<int>(std::ceil(longest / step)));
  for (int i = 0; i <= n; ++i)
    for (int j = 0; i + j <= n; ++j)
      visit(t[0] + (t[1] - t[0]) * (double(i) / n) + (t[2] - t[0]) * (double(j) / n));
}

}  // namespace

std::vector<Eigen::Vector3d> surfacePoints(const coal::CollisionGeometry& g, double step) {
  std::vector<Eigen::Vector3d> out;
  auto add = [&out](const Eigen::Vector3d& p) { out.push_back(p); };
  if (const auto* bvh = dynamic_cast<const coal::BVHModelBase*>(&g)) {
    const auto& v = *bvh->vertices;
    for (const auto& tri : *bvh->tri_indices)
      sampleTriangle({v[tri[0]], v[tri[1]], v[tri[2]]}, step, add);
  } else if (const auto* box = dynamic_cast<const coal::Box*>(&g)) {
    const Eigen::Vector3d h = box->halfSide;
    for (int axis = 0; axis < 3; ++axis)
      for (double side : {-1.0, 1.0}) {
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        Eigen::Vector3d c[4];
        for (int k = 0; k < 4; ++k) {
          c[k][axis] = side * h[axis];
          // In (u, w) the corners run round the face as (-,-), (+,-), (+,+), (-,+), so the two
          // triangles below share the diagonal c[0] to c[2] and fill it.
          c[k][u] = (k == 1 || k == 2 ? 1 : -1) * h[u];
          c[k][w] = (k >= 2 ? 1 : -1) * h[w];
        }
        sampleTriangle({c[0], c[1], c[2]}, step, add);
        sampleTriangle({c[0], c[2], c[3]}, step, add);
      }
  } else if (const auto* sphere = dynamic_cast<const coal::Sphere*>(&g)) {
    const double r = sphere->radius;
    const int rings = std::max(2, static_cast<int>(std::ceil(M_PI * r / step)));
    for (int i = 0; i <= rings; ++i) {
      const double phi = M_PI * i / rings;
      // The circle shrinks to nothing at the poles, where the max still keeps one point.
      const int around =
          std::max(1, static_cast<int>(std::ceil(2 * M_PI * r * std::sin(phi) / step)));
      for (int k = 0; k < around; ++k) {
        const double theta = 2 * M_PI * k / around;
        add(r * Eigen::Vector3d(std::sin(phi) * std::cos(theta), std::sin(phi) * std::sin(theta),
                                std::cos(phi)));
      }
    }
  } else {
    ADD_FAILURE() << "no surface sampler for this collision shape";
  }
  return out;
}

}  // namespace vamp::test
