#include "vamp_backend/vamp_sphere_containment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <coal/BVH/BVH_model.h>
#include <coal/shape/convex.h>
#include <coal/shape/geometric_shapes.h>

namespace qel::vamp_backend {

namespace {

using Vec = Eigen::Vector3d;

// Triangles with a point outside every ball are split down to this edge (or
// a twentieth of the worst protrusion) to measure how far they stick out;
// undecided ones (inside, but not yet proven) down to kFinest.
constexpr double kReportEdge = 0.0005;
constexpr double kFinest = 0.00002;
constexpr int kCylinderSections = 128;
constexpr int kSphereSubdivisions = 2;
const double kInvSqrt3 = 1.0 / std::sqrt(3.0);
// Modules store centres and radii as floats: a sphere of the URDF kept as it
// is may come out this much smaller than the double one it stands for.
constexpr double kFloatSlack = 1e-6;

class Prover {
 public:
  Prover(std::vector<CoverBall> balls, double room) : balls_(std::move(balls)), room_(room) {
    for (auto& b : balls_) b.radius = std::max(0.0, b.radius + kFloatSlack - room);
    all_.resize(balls_.size());
    for (std::size_t i = 0; i < all_.size(); ++i) all_[i] = i;
  }

  // The triangle's surface, and every point within `grow` of it.
  void triangle(const Vec& a, const Vec& b, const Vec& c, double grow) {
    triangle(a, b, c, grow, all_);
  }

  // A solid sphere held whole by one ball needs no surface. One held only
  // without the room is measured at once: it lies inside, by less than that.
  bool sphereHeld(const Vec& centre, double radius) {
    double out = std::numeric_limits<double>::infinity();
    for (const auto& ball : balls_) out = std::min(out, (centre - ball.centre).norm() + radius - ball.radius);
    if (out <= 0.0) return true;
    if (out > room_) return false;
    contained_ = false;
    worst_ = std::max(worst_, out);
    return true;
  }

  bool contained() const { return contained_; }
  bool exhausted() const { return exhausted_; }
  double worst() const { return worst_; }

 private:
  // Only balls that reach the triangle's bounding sphere can hold any of it.
  void triangle(const Vec& a, const Vec& b, const Vec& c, double grow,
                const std::vector<std::size_t>& near) {
    if (budget_ == 0) {
      contained_ = false;
      exhausted_ = true;
      return;
    }
    --budget_;
    const Vec mid = (a + b + c) / 3.0;
    const double reach = std::sqrt(
        std::max({(a - mid).squaredNorm(), (b - mid).squaredNorm(), (c - mid).squaredNorm()}));
    std::vector<std::size_t> here;
    for (const std::size_t i : near)
      if ((balls_[i].centre - mid).norm() < balls_[i].radius + room_ + reach) here.push_back(i);
    const double longest =
        std::sqrt(std::max({(b - a).squaredNorm(), (c - b).squaredNorm(), (a - c).squaredNorm()}));
    if (oneBallHolds(here, a, b, c, grow)) return;
    const double margin = grow + longest * kInvSqrt3;
    if (ballHolds(here, a, margin) && ballHolds(here, b, margin) && ballHolds(here, c, margin))
      return;
    const double out = std::max({gap(a), gap(b), gap(c), gap(mid)});
    if (out > 0.0 || longest <= kFinest) {
      contained_ = false;
      worst_ = std::max(worst_, out);
      // Held by the balls without their room: it lies inside them by less
      // than the room, which no finer split would change.
      if (out > 0.0 && room_ > 0.0 &&
          (oneBallHolds(here, a, b, c, grow - room_) ||
           (ballHolds(here, a, margin - room_) && ballHolds(here, b, margin - room_) &&
            ballHolds(here, c, margin - room_))))
        return;
      // Split on only while that sharpens the measure.
      if (out <= 0.0 || longest <= std::max(kReportEdge, 0.05 * worst_)) return;
    }
    const Vec ab = 0.5 * (a + b), bc = 0.5 * (b + c), ca = 0.5 * (c + a);
    triangle(a, ab, ca, grow, here);
    triangle(ab, b, bc, grow, here);
    triangle(ca, bc, c, grow, here);
    triangle(ab, bc, ca, grow, here);
  }

  bool ballHolds(const std::vector<std::size_t>& near, const Vec& p, double margin) const {
    for (const std::size_t i : near)
      if ((p - balls_[i].centre).norm() + margin <= balls_[i].radius) return true;
    return false;
  }

  bool oneBallHolds(const std::vector<std::size_t>& near, const Vec& a, const Vec& b, const Vec& c,
                    double grow) const {
    for (const std::size_t i : near) {
      const auto& ball = balls_[i];
      const double r = ball.radius - grow;
      if (r >= 0.0 && (a - ball.centre).squaredNorm() <= r * r &&
          (b - ball.centre).squaredNorm() <= r * r && (c - ball.centre).squaredNorm() <= r * r)
        return true;
    }
    return false;
  }

  // How far p lies outside every ball (negative inside one).
  double gap(const Vec& p) const {
    double best = std::numeric_limits<double>::infinity();
    for (const auto& ball : balls_) best = std::min(best, (p - ball.centre).norm() - ball.radius);
    return best;
  }

  std::vector<CoverBall> balls_;  // less the room
  double room_;
  std::vector<std::size_t> all_;
  bool contained_ = true, exhausted_ = false;
  double worst_ = -std::numeric_limits<double>::infinity();
  // Triangles tried at most; past it the proof gives up (not contained).
  std::size_t budget_ = 4000000;
};

void proveBox(Prover& prover, const Vec& half, const Eigen::Isometry3d& pose) {
  for (int axis = 0; axis < 3; ++axis)
    for (const double side : {-1.0, 1.0}) {
      const int u = (axis + 1) % 3, w = (axis + 2) % 3;
      std::array<Vec, 4> c;
      for (int k = 0; k < 4; ++k) {
        c[std::size_t(k)][axis] = side * half[axis];
        c[std::size_t(k)][u] = (k == 1 || k == 2 ? 1 : -1) * half[u];
        c[std::size_t(k)][w] = (k >= 2 ? 1 : -1) * half[w];
        c[std::size_t(k)] = pose * c[std::size_t(k)];
      }
      prover.triangle(c[0], c[1], c[2], 0.0);
      prover.triangle(c[0], c[2], c[3], 0.0);
    }
}

// The inscribed prism: the true side lies at most r (1 - cos(pi / n)) out of
// its chords, and the caps' rims as far out of the polygons.
void proveCylinder(Prover& prover, double r, double half_length, const Eigen::Isometry3d& pose) {
  const int n = kCylinderSections;
  const double grow = r * (1.0 - std::cos(M_PI / n));
  const Vec top = pose * Vec(0, 0, half_length), bottom = pose * Vec(0, 0, -half_length);
  auto rim = [&](int k, double z) {
    const double angle = 2.0 * M_PI * k / n;
    return Vec(pose * Vec(r * std::cos(angle), r * std::sin(angle), z));
  };
  for (int k = 0; k < n; ++k) {
    const Vec a0 = rim(k, -half_length), a1 = rim(k + 1, -half_length);
    const Vec b0 = rim(k, half_length), b1 = rim(k + 1, half_length);
    prover.triangle(a0, a1, b1, grow);
    prover.triangle(a0, b1, b0, grow);
    prover.triangle(bottom, a1, a0, grow);
    prover.triangle(top, b0, b1, grow);
  }
}

// An inscribed subdivided icosahedron grown by the largest depth of a facet
// below the sphere.
void proveSphere(Prover& prover, double r, const Eigen::Isometry3d& pose) {
  const Vec centre = pose.translation();
  if (prover.sphereHeld(centre, r)) return;
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<Vec> v = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                        {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<Vec, 3>> faces;
  const int f[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                        {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                        {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                        {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (const auto& face : f)
    faces.push_back({v[std::size_t(face[0])].normalized(), v[std::size_t(face[1])].normalized(),
                     v[std::size_t(face[2])].normalized()});
  for (int s = 0; s < kSphereSubdivisions; ++s) {
    std::vector<std::array<Vec, 3>> finer;
    for (const auto& [a, b, c] : faces) {
      const Vec ab = (a + b).normalized(), bc = (b + c).normalized(), ca = (c + a).normalized();
      finer.push_back({a, ab, ca});
      finer.push_back({ab, b, bc});
      finer.push_back({ca, bc, c});
      finer.push_back({ab, bc, ca});
    }
    faces.swap(finer);
  }
  double depth = 0.0;
  for (const auto& [a, b, c] : faces) {
    const Vec normal = (b - a).cross(c - a).normalized();
    depth = std::max(depth, 1.0 - std::fabs(normal.dot(a)));
  }
  for (const auto& [a, b, c] : faces)
    prover.triangle(centre + r * (pose.linear() * a), centre + r * (pose.linear() * b),
                    centre + r * (pose.linear() * c), r * depth);
}

}  // namespace

std::string shapeTypeName(const coal::CollisionGeometry& geometry) {
  if (geometry.getObjectType() == coal::OT_BVH) return "coal::BVHModel (mesh)";
  switch (geometry.getNodeType()) {
    case coal::GEOM_BOX:
      return "coal::Box";
    case coal::GEOM_SPHERE:
      return "coal::Sphere";
    case coal::GEOM_CAPSULE:
      return "coal::Capsule";
    case coal::GEOM_CONE:
      return "coal::Cone";
    case coal::GEOM_CYLINDER:
      return "coal::Cylinder";
    case coal::GEOM_CONVEX:
      return "coal convex mesh";
    case coal::GEOM_ELLIPSOID:
      return "coal::Ellipsoid";
    default:
      return "unknown coal geometry";
  }
}

Containment proveContained(const std::vector<PlacedShape>& shapes,
                           const std::vector<CoverBall>& balls, double room) {
  Containment out;
  Prover prover(balls, room);
  for (const auto& [geometry, pose] : shapes) {
    if (!geometry) continue;
    const auto& g = *geometry;
    if (g.getObjectType() == coal::OT_BVH) {
      const auto& m = static_cast<const coal::BVHModelBase&>(g);
      if (!m.vertices || !m.tri_indices || m.num_tris == 0) {
        out.unsupported = "coal::BVHModel without triangles";
        break;
      }
      const auto& v = *m.vertices;
      for (unsigned i = 0; i < m.num_tris; ++i) {
        const auto& t = (*m.tri_indices)[i];
        prover.triangle(pose * v[t[0]], pose * v[t[1]], pose * v[t[2]], 0.0);
      }
      continue;
    }
    switch (g.getNodeType()) {
      case coal::GEOM_BOX:
        proveBox(prover, static_cast<const coal::Box&>(g).halfSide, pose);
        continue;
      case coal::GEOM_CYLINDER: {
        const auto& c = static_cast<const coal::Cylinder&>(g);
        proveCylinder(prover, c.radius, c.halfLength, pose);
        continue;
      }
      case coal::GEOM_SPHERE:
        proveSphere(prover, static_cast<const coal::Sphere&>(g).radius, pose);
        continue;
      case coal::GEOM_CONVEX: {
        const auto* convex = dynamic_cast<const coal::Convex<coal::Triangle>*>(&g);
        if (convex && convex->points && convex->polygons && convex->num_polygons > 0) {
          const auto& v = *convex->points;
          for (unsigned i = 0; i < convex->num_polygons; ++i) {
            const auto& t = (*convex->polygons)[i];
            prover.triangle(pose * v[t[0]], pose * v[t[1]], pose * v[t[2]], 0.0);
          }
          continue;
        }
        out.unsupported = "coal convex mesh without triangles";
        break;
      }
      default:
        out.unsupported = shapeTypeName(g);
        break;
    }
    if (!out.unsupported.empty()) break;
  }
  if (!out.unsupported.empty()) {
    out.contained = false;
    return out;
  }
  out.contained = prover.contained();
  out.exhausted = prover.exhausted();
  // Measured against the shrunk balls: beyond the balls themselves it is the room less.
  if (!out.contained) out.protrusion = prover.worst() - room;
  return out;
}

}  // namespace qel::vamp_backend
