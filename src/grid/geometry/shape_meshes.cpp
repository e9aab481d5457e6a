/*
 * Generates vertex and index lists for boxes, spheres, cylinders, cones and plane sections, and
 * offers two measuring helpers for point sets and segments. Each indexed builder pushes its
 * vertices in a fixed order and then computes triangle indices from that order, so the two halves
 * of a builder must be changed together. The functions share no mutable state; results go into the
 * caller's lists.
 */
#include "grid/geometry/shape_meshes.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <Eigen/Geometry>

#include "kinematics/utils.h"

namespace dova {
namespace geometry {
namespace {

using qel::utils::kPi;
using qel::utils::kTwoPi;
// Used both to place the ring vertices and to compute the centre and apex indices, so cylinder and
// cone stay consistent if it changes.
constexpr int kSegments = 16;

void addTriangle(std::vector<unsigned int>& indices, unsigned int a, unsigned int b,
                 unsigned int c) {
  indices.push_back(a);
  indices.push_back(b);
  indices.push_back(c);
}

// Bits 0, 1 and 2 of i pick the sign of x, y and z: i = 5 (binary 101) gives (hx, -hy, hz). Both
// box builders rely on this numbering in their corner tables.
Eigen::Vector3d boxCorner(int i, double hx, double hy, double hz) {
  return Eigen::Vector3d((i & 1) ? hx : -hx, (i & 2) ? hy : -hy, (i & 4) ? hz : -hz);
}

}  // namespace

void CreateIndexedBoxMesh(double size_x, double size_y, double size_z,
                          std::vector<Eigen::Vector3d>& vertices,
                          std::vector<unsigned int>& indices) {
  const double hx = size_x / 2, hy = size_y / 2, hz = size_z / 2;
  for (int i = 0; i < 8; ++i) vertices.push_back(boxCorner(i, hx, hy, hz));
  // Entries are boxCorner numbers, which equal vertex indices because the loop above pushes
  // corners 0 to 7 in order.
  static const unsigned int kTriangles[12][3] = {
      {0, 2, 1}, {1, 2, 3},  // bottom
      {5, 1, 7}, {1, 3, 7},  // +x
      {5, 7, 4}, {4, 7, 6},  // top
      {4, 6, 0}, {0, 6, 2},  // -x
      {6, 7, 2}, {7, 3, 2},  // +y
      {5, 0, 1}, {4, 5, 0},  // -y
  };
  for (const auto& t : kTriangles) addTriangle(indices, t[0], t[1], t[2]);
}

// Vertex 0 is the north pole, ring i starts at 1 + (i - 1) * longitudes, and the south pole comes
// last. With 7 longitudes and 8 rings the south pole is 57, giving 58 vertices and 112 triangles.
// At least one ring is required, since R - 1 is computed unsigned.
void CreateIndexedSphereMesh(double radius, int longitudes, int rings,
                             std::vector<Eigen::Vector3d>& vertices,
                             std::vector<unsigned int>& indices) {
  const unsigned int L = static_cast<unsigned int>(longitudes);
  const unsigned int R = static_cast<unsigned int>(rings);
  vertices.emplace_back(0.0, 0.0, radius);
  for (int i = 1; i <= rings; ++i) {
    // Dividing by rings + 1 keeps the rings off the poles: 8 rings lie 20 degrees apart, from 20
    // to 160 degrees.
    const double theta = kPi / (rings + 1) * i;
    for (int j = 0; j < longitudes; ++j) {
      const double phi = kTwoPi / longitudes * j;
      vertices.emplace_back(radius * std::sin(theta) * std::cos(phi),
                            radius * std::sin(theta) * std::sin(phi), radius * std::cos(theta));
    }
  }
  const unsigned int south = L * R + 1;
  vertices.emplace_back(0.0, 0.0, -radius);

  // The modulo joins the last longitude to the first, so no seam vertex is duplicated; the bands
  // below close the same way.
  for (unsigned int j = 0; j < L; ++j) addTriangle(indices, 0, 1 + j, 1 + (j + 1) % L);
  // Splits each quad between ring i and ring i + 1 into two triangles along the diagonal from
  // upper + j to lower + jn. A single ring has no band and goes straight to the south cap.
  for (unsigned int i = 1; i < R; ++i) {
    const unsigned int upper = 1 + (i - 1) * L;
    const unsigned int lower = upper + L;
    for (unsigned int j = 0; j < L; ++j) {
      const unsigned int jn = (j + 1) % L;
      addTriangle(indices, upper + j, lower + j, lower + jn);
      addTriangle(indices, upper + j, lower + jn, upper + jn);
    }
  }
  const unsigned int last_ring = 1 + (R - 1) * L;
  for (unsigned int k = 0; k < L; ++k) {
    // Walks the last ring backwards: for L = 7 the offsets are (0, 6), (6, 5), down to (1, 0). The
    // modulo matters for k = 0, where L - k would point one past the ring.
    addTriangle(indices, south, last_ring + (L - k) % L, last_ring + L - 1 - k);
  }
}

// Indices 0 to 15 are the top ring, 16 to 31 the bottom ring, 32 the top centre and 33 the bottom
// centre. Top vertex k therefore sits directly above n + k, which the side quads depend on.
void CreateIndexedCylinderMesh(double radius, double height, std::vector<Eigen::Vector3d>& vertices,
                               std::vector<unsigned int>& indices) {
  const double hz = height / 2;
  for (double z : {hz, -hz}) {
    for (int k = 0; k < kSegments; ++k) {
      const double angle = kTwoPi * k / kSegments;
      vertices.emplace_back(radius * std::cos(angle), radius * std::sin(angle), z);
    }
  }
  vertices.emplace_back(0.0, 0.0, hz);
  vertices.emplace_back(0.0, 0.0, -hz);

  const unsigned int n = kSegments;
  for (unsigned int k = 0; k < n; ++k) {
    const unsigned int kn = (k + 1) % n;
    addTriangle(indices, k, kn, n + k);
    addTriangle(indices, kn, n + kn, n + k);
  }
  for (unsigned int k = 0; k < n; ++k) addTriangle(indices, 2 * n, (k + 1) % n, k);
  for (unsigned int k = 0; k < n; ++k) addTriangle(indices, 2 * n + 1, n + (k + 1) % n, n + k);
}

// Indices 0 to 15 are the base ring, 16 the apex and 17 the base centre. Side and base reuse the
// same ring edges and differ in the third vertex.
void CreateIndexedConeMesh(double radius, double height, std::vector<Eigen::Vector3d>& vertices,
                           std::vector<unsigned int>& indices) {
  const double hz = height / 2;
  for (int k = 0; k < kSegments; ++k) {
    const double angle = kTwoPi * k / kSegments;
    vertices.emplace_back(radius * std::cos(angle), radius * std::sin(angle), -hz);
  }
  vertices.emplace_back(0.0, 0.0, hz);
  vertices.emplace_back(0.0, 0.0, -hz);

  const unsigned int n = kSegments;
  for (unsigned int k = 0; k < n; ++k) addTriangle(indices, k, (k + 1) % n, n);
  for (unsigned int k = 0; k < n; ++k) addTriangle(indices, k, (k + 1) % n, n + 1);
}

// Cuts the plane with the box's 12 edges, four per axis, by solving for the coordinate that runs
// along each edge. The crossings are then sorted by angle around their centroid and joined as a
// fan. For z = 0.5 in the unit box the x and y edges divide by zero and drop out, leaving four
// points and two triangles.
void CreateIndexedPlaneMesh(double a, double b, double c, double d,
                            const Eigen::Vector3d& min_corner, const Eigen::Vector3d& max_corner,
                            std::vector<Eigen::Vector3d>& vertices,
                            std::vector<unsigned int>& indices) {
  const Eigen::Vector3d& lo = min_corner;
  const Eigen::Vector3d& hi = max_corner;
  // NaN and infinities from a zero divisor fail the range test.
  auto within = [](double v, double l, double h) { return v >= l && v <= h; };
  std::vector<Eigen::Vector3d> points;
  for (double y : {lo.y(), hi.y()}) {
    for (double z : {lo.z(), hi.z()}) {
      const double x = -(d + b * y + c * z) / a;
      // Both ends are inclusive, so a plane through a box corner can yield the same point from
      // several edges. Such repeats may lead to zero-area triangles in the fan.
      if (within(x, lo.x(), hi.x())) points.emplace_back(x, y, z);
    }
  }
  for (double x : {lo.x(), hi.x()}) {
    for (double z : {lo.z(), hi.z()}) {
      const double y = -(d + a * x + c * z) / b;
      if (within(y, lo.y(), hi.y())) points.emplace_back(x, y, z);
    }
  }
  for (double x : {lo.x(), hi.x()}) {
    for (double y : {lo.y(), hi.y()}) {
      const double z = -(d + a * x + b * y) / c;
      if (within(z, lo.z(), hi.z())) points.emplace_back(x, y, z);
    }
  }
  if (points.size() <= 2) {
    vertices.insert(vertices.end(), points.begin(), points.end());
    return;
  }

  // The centroid of a convex polygon's corners lies inside it, so distinct corners have distinct
  // angles around it.
  Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
  for (const auto& p : points) centroid += p;
  centroid /= static_cast<double>(points.size());
  const Eigen::Vector3d n(a, b, c);
  // (c, b, -a) leaves the plane's direction undefined only for a normal along y.
  const Eigen::Vector3d u =
      (a == 0.0 && c == 0.0) ? Eigen::Vector3d(1.0, 0.0, 0.0) : Eigen::Vector3d(c, b, -a);
  // u need not lie in the plane, but each r does up to rounding, so u.dot(r) sees just u's
  // in-plane part. That part is perpendicular to w, and unequal axis lengths stretch the angles
  // without changing their cyclic order.
  const Eigen::Vector3d w = n.cross(u);
  std::vector<std::pair<double, Eigen::Vector3d>> sorted;
  sorted.reserve(points.size());
  for (const auto& p : points) {
    const Eigen::Vector3d r = p - centroid;
    sorted.emplace_back(std::atan2(w.dot(r), u.dot(r)), p);
  }
  // Stable, so points with equal angles keep the order in which the edges were visited and the
  // output stays reproducible.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& l, const auto& r) { return l.first < r.first; });
  for (const auto& s : sorted) vertices.push_back(s.second);
  // A fan from vertex 0 covers the polygon because it is convex: four points give (0, 1, 2) and
  // (0, 2, 3).
  for (unsigned int i = 1; i + 1 < sorted.size(); ++i) addTriangle(indices, 0, i, i + 1);
}

void CreateBoxMesh(double size_x, double size_y, double size_z,
                   std::vector<Eigen::Vector3d>& vertices) {
  const double hx = size_x / 2, hy = size_y / 2, hz = size_z / 2;
  // Each run of three corner numbers is one triangle; corners are repeated in the output because
  // this form has no index list.
  static const int kCorners[36] = {0, 4, 6, 0, 6, 2, 0, 5, 4, 0, 1, 5, 0, 3, 1, 0, 2, 3,
                                   5, 3, 1, 5, 7, 3, 7, 6, 2, 7, 2, 3, 4, 6, 7, 4, 7, 5};
  for (int i : kCorners) vertices.push_back(boxCorner(i, hx, hy, hz));
}

bool ComputeAxisAlignedBoundingBox(const std::vector<Eigen::Vector3d>& vertices,
                                   Eigen::Vector3d& min, Eigen::Vector3d& max) {
  if (vertices.empty()) return false;
  // Seeding from a real vertex avoids sentinel values and makes a single point its own box.
  min = vertices.front();
  max = vertices.front();
  for (const auto& v : vertices) {
    min = min.cwiseMin(v);
    max = max.cwiseMax(v);
  }
  return true;
}

// e is the projection of ap on ab times the length of ab, so e * e / len_sqrd is the squared
// length along the segment, and Pythagoras gives the rest. For a = (0,0,0), b = (2,0,0), p =
// (1,1,0), e = 2 and the result is 2 - 4 / 4 = 1. a and b must differ, because len_sqrd is a
// divisor.
double Distance(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double radius_sqrd,
                const Eigen::Vector3d& p) {
  const Eigen::Vector3d ab = b - a;
  const Eigen::Vector3d ap = p - a;
  const double e = ab.dot(ap);
  if (e < 0) return -1.0;
  const double len_sqrd = ab.squaredNorm();
  if (e > len_sqrd) return -1.0;
  const double d_sqrd = ap.squaredNorm() - e * e / len_sqrd;
  return d_sqrd > radius_sqrd ? -1.0 : d_sqrd;
}

}  // namespace geometry
}  // namespace dova
