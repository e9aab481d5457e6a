#include "vamp_backend/vamp_inner_containment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

#include <coal/BVH/BVH_model.h>
#include <coal/shape/convex.h>
#include <coal/shape/geometric_shapes.h>

namespace qel::vamp_backend {

namespace {

using Vec = Eigen::Vector3d;
using Triangle = std::array<Vec, 3>;

// Corners this close are one corner: mesh files write the same corner with
// coordinates that differ in the last bits (a y of -5.5e-17 beside one of
// -5.1e-17). A ball is then proven with this much more room.
constexpr double kWeld = 1e-9;

// Closest point of triangle abc to p (by the triangle's Voronoi regions).
double pointTriangleDistance(const Vec& p, const Vec& a, const Vec& b, const Vec& c) {
  const Vec ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return ap.norm();
  const Vec bp = p - b;
  const double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return bp.norm();
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return (p - (a + ab * (d1 / (d1 - d3)))).norm();
  const Vec cp = p - c;
  const double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return cp.norm();
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return (p - (a + ac * (d2 / (d2 - d6)))).norm();
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return (p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))))).norm();
  const double denom = 1.0 / (va + vb + vc);
  return (p - (a + ab * (vb * denom) + ac * (vc * denom))).norm();
}

// Solid angle of triangle abc seen from p, over 4 pi (Van Oosterom and Strackee).
double windingOf(const Vec& p, const Vec& a0, const Vec& b0, const Vec& c0) {
  const Vec a = a0 - p, b = b0 - p, c = c0 - p;
  const double la = a.norm(), lb = b.norm(), lc = c.norm();
  const double num = a.dot(b.cross(c));
  const double den = la * lb * lc + a.dot(b) * lc + b.dot(c) * la + c.dot(a) * lb;
  return std::atan2(num, den) / (2.0 * M_PI);
}

// Every edge used once each way; corners joined where they coincide.
bool closedSurface(const std::vector<Triangle>& tris) {
  std::map<std::array<double, 3>, int> ids;
  auto id = [&ids](const Vec& v) {
    return ids.emplace(std::array<double, 3>{v.x(), v.y(), v.z()}, int(ids.size())).first->second;
  };
  std::map<std::pair<int, int>, int> edges;  // directed edge -> uses
  for (const auto& t : tris) {
    const int k[3] = {id(t[0]), id(t[1]), id(t[2])};
    if (k[0] == k[1] || k[1] == k[2] || k[2] == k[0]) return false;
    for (int e = 0; e < 3; ++e) ++edges[{k[e], k[(e + 1) % 3]}];
  }
  for (const auto& [e, uses] : edges) {
    const auto back = edges.find({e.second, e.first});
    if (uses != 1 || back == edges.end() || back->second != 1) return false;
  }
  return true;
}

// The triangles with every corner moved onto the first corner seen within
// kWeld of it, and those left without area dropped (into `dropped`, as
// given): with them, a surface within kWeld of the given one everywhere.
std::vector<Triangle> welded(const std::vector<Triangle>& tris, std::vector<Triangle>& dropped) {
  using Cell = std::array<long long, 3>;
  std::map<Cell, std::vector<Vec>> grid;
  auto cellOf = [](const Vec& v) {
    return Cell{static_cast<long long>(std::floor(v.x() / kWeld)),
                static_cast<long long>(std::floor(v.y() / kWeld)),
                static_cast<long long>(std::floor(v.z() / kWeld))};
  };
  auto corner = [&](const Vec& v) {
    const Cell c = cellOf(v);
    for (long long dx = -1; dx <= 1; ++dx)
      for (long long dy = -1; dy <= 1; ++dy)
        for (long long dz = -1; dz <= 1; ++dz) {
          const auto it = grid.find({c[0] + dx, c[1] + dy, c[2] + dz});
          if (it == grid.end()) continue;
          for (const Vec& w : it->second)
            if ((w - v).norm() <= kWeld) return w;
        }
    grid[c].push_back(v);
    return v;
  };
  std::vector<Triangle> out;
  out.reserve(tris.size());
  for (const auto& t : tris) {
    const Triangle w = {corner(t[0]), corner(t[1]), corner(t[2])};
    if (w[0] == w[1] || w[1] == w[2] || w[2] == w[0]) {
      dropped.push_back(t);
      continue;
    }
    out.push_back(w);
  }
  return out;
}

bool insideMesh(const std::vector<Triangle>& tris, const Vec& centre, double radius) {
  double w = 0.0;
  for (const auto& t : tris) {
    if (pointTriangleDistance(centre, t[0], t[1], t[2]) <= radius) return false;
    w += windingOf(centre, t[0], t[1], t[2]);
  }
  // An integer off the surface, not 0 inside: the ball, which crosses no
  // triangle, lies inside with its centre.
  return std::fabs(w) > 0.5;
}

std::vector<Triangle> placedTriangles(const coal::CollisionGeometry& g,
                                      const Eigen::Isometry3d& pose) {
  std::vector<Triangle> out;
  if (g.getObjectType() == coal::OT_BVH) {
    const auto& m = static_cast<const coal::BVHModelBase&>(g);
    if (!m.vertices || !m.tri_indices) return out;
    const auto& v = *m.vertices;
    for (unsigned i = 0; i < m.num_tris; ++i) {
      const auto& t = (*m.tri_indices)[i];
      out.push_back({pose * v[t[0]], pose * v[t[1]], pose * v[t[2]]});
    }
    return out;
  }
  const auto* convex = dynamic_cast<const coal::Convex<coal::Triangle>*>(&g);
  if (convex && convex->points && convex->polygons) {
    const auto& v = *convex->points;
    for (unsigned i = 0; i < convex->num_polygons; ++i) {
      const auto& t = (*convex->polygons)[i];
      out.push_back({pose * v[t[0]], pose * v[t[1]], pose * v[t[2]]});
    }
  }
  return out;
}

}  // namespace

std::vector<bool> provenInside(const std::vector<PlacedShape>& shapes,
                               const std::vector<CoverBall>& balls) {
  std::vector<bool> out(balls.size(), false);
  for (const auto& [geometry, pose] : shapes) {
    if (!geometry) continue;
    const auto& g = *geometry;
    const Eigen::Isometry3d inv = pose.inverse();
    std::vector<Triangle> tris, slivers;
    const bool mesh = g.getObjectType() == coal::OT_BVH || g.getNodeType() == coal::GEOM_CONVEX;
    if (mesh) {
      tris = welded(placedTriangles(g, pose), slivers);
      if (tris.empty() || !closedSurface(tris)) continue;
    }
    for (std::size_t i = 0; i < balls.size(); ++i) {
      if (out[i]) continue;
      const double r = balls[i].radius;
      const Vec c = inv * balls[i].centre;
      if (mesh) {
        // The welded surface lies within kWeld of the given one; the
        // slivers welding dropped must keep out of the ball themselves.
        out[i] = insideMesh(tris, balls[i].centre, r + kWeld) &&
                 std::none_of(slivers.begin(), slivers.end(), [&](const Triangle& t) {
                   return pointTriangleDistance(balls[i].centre, t[0], t[1], t[2]) <= r;
                 });
        continue;
      }
      switch (g.getNodeType()) {
        case coal::GEOM_BOX: {
          const Vec h = static_cast<const coal::Box&>(g).halfSide;
          out[i] = (c.cwiseAbs().array() + r < h.array()).all();
          break;
        }
        case coal::GEOM_SPHERE:
          out[i] = c.norm() + r < static_cast<const coal::Sphere&>(g).radius;
          break;
        case coal::GEOM_CYLINDER: {
          const auto& cyl = static_cast<const coal::Cylinder&>(g);
          out[i] = std::hypot(c.x(), c.y()) + r < cyl.radius && std::fabs(c.z()) + r < cyl.halfLength;
          break;
        }
        default:
          break;
      }
    }
  }
  return out;
}

}  // namespace qel::vamp_backend
