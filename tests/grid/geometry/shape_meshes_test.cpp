/*
 * Checks functions that build triangle meshes for boxes, spheres, cylinders, cones and plane
 * sections, plus a bounding box and a point-to-segment distance. The indexed builders append
 * vertices to one vector and index triples to another, so tests that reuse the vectors clear them
 * first. Vertex numbering, triangle order and winding are compared literally in many places, so
 * reordering a builder's output breaks tests even when the shape is unchanged.
 */
#include "grid/geometry/shape_meshes.h"

#include <gtest/gtest.h>

#include <cmath>

#include <Eigen/Geometry>

namespace dova {
namespace geometry {
namespace {

using Triangles = std::vector<unsigned int>;

void expectVertex(const Eigen::Vector3d& v, double x, double y, double z) {
  EXPECT_NEAR(v.x(), x, 1e-12);
  EXPECT_NEAR(v.y(), y, 1e-12);
  EXPECT_NEAR(v.z(), z, 1e-12);
}

TEST(ShapeMeshesTest, IndexedBox) {
  std::vector<Eigen::Vector3d> v;
  Triangles t;
  CreateIndexedBoxMesh(2.0, 4.0, 6.0, v, t);
  ASSERT_EQ(v.size(), 8u);
  // Arguments are full edge lengths centred on the origin. The bits of a corner's number choose
  // the positive side: 1 for x, 2 for y, 4 for z, so corner 6 is (-1, 2, 3).
  expectVertex(v[0], -1, -2, -3);
  expectVertex(v[1], 1, -2, -3);
  expectVertex(v[2], -1, 2, -3);
  expectVertex(v[6], -1, 2, 3);
  expectVertex(v[7], 1, 2, 3);
  EXPECT_EQ(t, (Triangles{0, 2, 1, 1, 2, 3, 5, 1, 7, 1, 3, 7, 5, 7, 4, 4, 7, 6,
                          4, 6, 0, 0, 6, 2, 6, 7, 2, 7, 3, 2, 5, 0, 1, 4, 5, 0}));
}

TEST(ShapeMeshesTest, SphereRingsAndCaps) {
  std::vector<Eigen::Vector3d> v;
  Triangles t;
  CreateIndexedSphereMesh(2.0, 4, 2, v, t);
  // Two poles and 2 rings of 4 make 10 vertices. The 16 triangles come as the top cap (4), the
  // band between the rings (8) and the bottom cap (4).
  ASSERT_EQ(v.size(), 10u);
  EXPECT_EQ(t, (Triangles{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1, 1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3,
                          3, 7, 8, 3, 8, 4, 4, 8, 5, 4, 5, 1, 9, 5, 8, 9, 8, 7, 9, 7, 6, 9, 6, 5}));
  expectVertex(v[0], 0, 0, 2);
  expectVertex(v[9], 0, 0, -2);
  // With 2 rings the polar angle advances by pi / 3, so ring 1 has radius 2 sin 60 = 1.73 at
  // height 1 and ring 2 mirrors it.
  const double s = 2.0 * std::sin(M_PI / 3), c = 2.0 * std::cos(M_PI / 3);
  expectVertex(v[2], 0, s, c);   // ring 1, longitude 1
  expectVertex(v[5], s, 0, -c);  // ring 2, longitude 0

  v.clear();
  t.clear();
  CreateIndexedSphereMesh(1.0, 3, 1, v, t);
  ASSERT_EQ(v.size(), 5u);
  expectVertex(v[0], 0, 0, 1);
  expectVertex(v[1], 1, 0, 0);
  expectVertex(v[2], -0.5, std::sqrt(3.0) / 2, 0);
  expectVertex(v[3], -0.5, -std::sqrt(3.0) / 2, 0);
  expectVertex(v[4], 0, 0, -1);
  EXPECT_EQ(t, (Triangles{0, 1, 2, 0, 2, 3, 0, 3, 1, 4, 1, 3, 4, 3, 2, 4, 2, 1}));
}

TEST(ShapeMeshesTest, BuildersAppendWithIndicesFromZero) {
  std::vector<Eigen::Vector3d> v(3, Eigen::Vector3d::Ones());
  Triangles t = {7, 7, 7};
  CreateIndexedSphereMesh(1.0, 3, 1, v, t);
  ASSERT_EQ(v.size(), 8u);
  expectVertex(v[3], 0, 0, 1);
  ASSERT_EQ(t.size(), 21u);
  // Indices ignore the 3 vertices already present: the sphere's pole is v[3] but is indexed as 0.
  // A caller merging meshes must add the offset itself.
  EXPECT_EQ(t[3], 0u);
  EXPECT_EQ(t[20], 1u);
}

TEST(ShapeMeshesTest, CylinderUsesDoubleAngles) {
  std::vector<Eigen::Vector3d> v;
  Triangles t;
  CreateIndexedCylinderMesh(0.5, 2.0, v, t);
  // 16 segments give two rings of 16 and two cap centres, 34 in all; 32 side triangles and 16 per
  // cap make 64.
  ASSERT_EQ(v.size(), 34u);
  ASSERT_EQ(t.size(), 64u * 3);
  // An exact comparison, since the residue of the double cosine is the point: angles computed in
  // float would leave a much larger one.
  EXPECT_EQ(v[4].x(), 0.5 * 6.123233995736766e-17);  // cos(pi / 2) is not 0
  EXPECT_EQ(v[4].y(), 0.5);
  EXPECT_EQ(v[4].z(), 1.0);
  expectVertex(v[16], 0.5, 0, -1);
  expectVertex(v[32], 0, 0, 1);
  expectVertex(v[33], 0, 0, -1);
  EXPECT_EQ(Triangles(t.begin(), t.begin() + 6), (Triangles{0, 1, 16, 1, 17, 16}));
  // The 16th side quad starts at index 15 * 6 = 90 and wraps round to vertices 0 and 16. Cap
  // triangles follow from 96 for the top and 144 for the bottom.
  EXPECT_EQ(Triangles(t.begin() + 90, t.begin() + 96), (Triangles{15, 0, 31, 0, 16, 31}));
  EXPECT_EQ(Triangles(t.begin() + 96, t.begin() + 99), (Triangles{32, 1, 0}));
  EXPECT_EQ(Triangles(t.begin() + 144, t.begin() + 147), (Triangles{33, 17, 16}));
  EXPECT_EQ(Triangles(t.end() - 3, t.end()), (Triangles{33, 16, 31}));
}

TEST(ShapeMeshesTest, Cone) {
  std::vector<Eigen::Vector3d> v;
  Triangles t;
  CreateIndexedConeMesh(1.0, 3.0, v, t);
  ASSERT_EQ(v.size(), 18u);
  ASSERT_EQ(t.size(), 32u * 3);
  expectVertex(v[0], 1, 0, -1.5);
  expectVertex(v[16], 0, 0, 1.5);
  expectVertex(v[17], 0, 0, -1.5);
  EXPECT_EQ(Triangles(t.begin(), t.begin() + 3), (Triangles{0, 1, 16}));
  // Offset 45 is the last side triangle, closing on vertex 0; the base fan about centre 17 starts
  // at 48.
  EXPECT_EQ(Triangles(t.begin() + 45, t.begin() + 51), (Triangles{15, 0, 16, 0, 1, 17}));
}

TEST(ShapeMeshesTest, PlaneInsideABox) {
  std::vector<Eigen::Vector3d> v;
  Triangles t;
  CreateIndexedPlaneMesh(0, 0, 1, 0, Eigen::Vector3d(-1, -1, -1), Eigen::Vector3d(1, 1, 1), v, t);
  ASSERT_EQ(v.size(), 4u);
  expectVertex(v[0], -1, -1, 0);
  expectVertex(v[1], 1, -1, 0);
  expectVertex(v[2], 1, 1, 0);
  expectVertex(v[3], -1, 1, 0);
  EXPECT_EQ(t, (Triangles{0, 1, 2, 0, 2, 3}));

  // Through three corners: every corner comes once per edge through it.
  v.clear();
  t.clear();
  CreateIndexedPlaneMesh(1, 1, 1, -1, Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones(), v, t);
  // The plane x + y + z = 1 meets three corners with three edges each, so 9 points, and a fan over
  // them has 9 - 2 = 7 triangles. Repeated points make some of these zero in area, hence the
  // tolerance below instead of a strict test.
  EXPECT_EQ(v.size(), 9u);
  EXPECT_EQ(t.size(), 7u * 3);
  const Eigen::Vector3d n(1, 1, 1);
  for (std::size_t i = 0; i + 2 < t.size(); i += 3) {
    const Eigen::Vector3d c = (v[t[i + 1]] - v[t[i]]).cross(v[t[i + 2]] - v[t[i]]);
    EXPECT_GE(c.dot(n), -1e-12);  // counter-clockwise about the normal
  }
}

TEST(ShapeMeshesTest, PlaneNormalAlongYStillWindsCounterClockwise) {
  std::vector<Eigen::Vector3d> v;
  Triangles t;
  CreateIndexedPlaneMesh(0, -2, 0, 1, Eigen::Vector3d(-1, -1, -1), Eigen::Vector3d(1, 1, 1), v, t);
  ASSERT_EQ(v.size(), 4u);
  ASSERT_EQ(t.size(), 6u);
  // -2y + 1 = 0 gives y = 0.5.
  for (const auto& p : v) EXPECT_NEAR(p.y(), 0.5, 1e-12);
  for (std::size_t i = 0; i < t.size(); i += 3) {
    const Eigen::Vector3d c = (v[t[i + 1]] - v[t[i]]).cross(v[t[i + 2]] - v[t[i]]);
    EXPECT_LT(c.y(), 0.0);  // along the normal (0, -2, 0)
  }
}

TEST(ShapeMeshesTest, PlaneMissingTheBoxGivesNothing) {
  std::vector<Eigen::Vector3d> v;
  Triangles t;
  CreateIndexedPlaneMesh(0, 0, 1, -5, Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones(), v, t);
  EXPECT_TRUE(v.empty());
  EXPECT_TRUE(t.empty());
}

TEST(ShapeMeshesTest, NonIndexedBox) {
  std::vector<Eigen::Vector3d> v;
  CreateBoxMesh(2.0, 2.0, 2.0, v);
  // 12 triangles of 3 vertices, with shared corners repeated; the corner numbers are those of the
  // indexed box.
  ASSERT_EQ(v.size(), 36u);
  expectVertex(v[0], -1, -1, -1);
  expectVertex(v[1], -1, -1, 1);  // corner 4
  expectVertex(v[2], -1, 1, 1);   // corner 6
  expectVertex(v[18], 1, -1, 1);  // corner 5
  expectVertex(v[35], 1, -1, 1);  // corner 5
}

TEST(ShapeMeshesTest, BoundingBoxAndSegmentDistance) {
  // The preset 7s reveal whether an empty input writes to the outputs; it must return false and
  // leave them alone.
  Eigen::Vector3d lo(7, 7, 7), hi(7, 7, 7);
  EXPECT_FALSE(ComputeAxisAlignedBoundingBox({}, lo, hi));
  EXPECT_EQ(lo, Eigen::Vector3d(7, 7, 7));
  EXPECT_TRUE(ComputeAxisAlignedBoundingBox(
      {Eigen::Vector3d(1, -2, 3), Eigen::Vector3d(-1, 5, 0), Eigen::Vector3d(0, 0, 9)}, lo, hi));
  EXPECT_EQ(lo, Eigen::Vector3d(-1, -2, 0));
  EXPECT_EQ(hi, Eigen::Vector3d(1, 5, 9));

  const Eigen::Vector3d a(0, 0, 0), b(2, 0, 0);
  // The result is the squared distance, 0.5 * 0.5 = 0.25, and -1 marks a point outside the radius
  // or past either end.
  EXPECT_DOUBLE_EQ(Distance(a, b, 1.0, Eigen::Vector3d(1, 0.5, 0)), 0.25);
  EXPECT_EQ(Distance(a, b, 0.2, Eigen::Vector3d(1, 0.5, 0)), -1.0);
  // This point lies on the axis itself, so it is the end of the segment that excludes it, not the
  // radius.
  EXPECT_EQ(Distance(a, b, 1.0, Eigen::Vector3d(-0.1, 0, 0)), -1.0);  // before a
  EXPECT_EQ(Distance(a, b, 1.0, Eigen::Vector3d(2.1, 0, 0)), -1.0);   // beyond b
}

}  // namespace
}  // namespace geometry
}  // namespace dova
