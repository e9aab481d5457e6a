/*
 * Checks VoxelizeMesh on meshes small enough to count by hand: which voxels the surface marks,
 * which ones filling adds, and where the centres lie on the two lattices. Most meshes come from
 * boxMesh, and cellsOf and hasCell turn the returned centres back into integer cells. The later
 * tests cover posed input, error handling and fills that must not leak between separate bodies.
 * Output vectors often start with one point, which must survive because results are appended and
 * failing calls add nothing.
 */
#include "grid/geometry/voxelize_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "grid/geometry/shape_meshes.h"

namespace dova {
namespace geometry {
namespace {

constexpr double kRes = 0.02;

// Each three consecutive indices name the corners of one triangle.
struct Mesh {
  std::vector<Eigen::Vector3d> vertices;
  std::vector<unsigned int> indices;
};

// Closed axis-aligned box between lo and hi.
Mesh boxMesh(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi) {
  Mesh m;
  CreateIndexedBoxMesh(hi.x() - lo.x(), hi.y() - lo.y(), hi.z() - lo.z(), m.vertices, m.indices);
  // The box builder centres its mesh on the origin, so adding the midpoint of lo and hi moves it
  // into place.
  for (auto& v : m.vertices) v += (lo + hi) / 2;
  return m;
}

// Maps centres of the world-anchored lattice to cells by floor: 0.11 / 0.02 = 5.5 gives 5, and
// -0.01 gives -1 where truncation would give 0. The set merges repeats, so tests that count voxels
// use the vector's size instead.
std::set<std::tuple<long, long, long>> cellsOf(const std::vector<Eigen::Vector3d>& voxels) {
  std::set<std::tuple<long, long, long>> cells;
  for (const auto& v : voxels) {
    cells.emplace(std::lround(std::floor(v.x() / kRes)), std::lround(std::floor(v.y() / kRes)),
                  std::lround(std::floor(v.z() / kRes)));
  }
  return cells;
}

bool hasCell(const std::vector<Eigen::Vector3d>& voxels, long i, long j, long k) {
  return cellsOf(voxels).count({i, j, k}) > 0;
}

TEST(VoxelizeMeshTest, BoxShellAndFill) {
  // Insetting the faces by 0.001 keeps them off the cell boundaries at 0 and 0.2, so the box
  // touches exactly cells 0 to 9 on each axis.
  const Mesh box = boxMesh(Eigen::Vector3d::Constant(0.001), Eigen::Vector3d::Constant(0.199));
  std::vector<Eigen::Vector3d> shell, solid;
  VoxelizeMesh(box.vertices, box.indices, kRes, shell, false);
  VoxelizeMesh(box.vertices, box.indices, kRes, solid, true);
  EXPECT_EQ(shell.size(), 1000u - 512u);  // one voxel layer on each face of a 10^3 block
  EXPECT_FALSE(hasCell(shell, 5, 5, 5));
  EXPECT_EQ(solid.size(), 1000u);
  EXPECT_TRUE(hasCell(solid, 5, 5, 5));
  // World-anchored centres are odd multiples of half the resolution, x outermost.
  EXPECT_NEAR(solid.front().x(), 0.01, 1e-12);
  // z varies fastest, so the second centre is one step up in z from the first: 0.01 + 0.02.
  EXPECT_NEAR(solid[1].z(), 0.03, 1e-12);
  EXPECT_NEAR(solid.back().x(), 0.19, 1e-12);
}

TEST(VoxelizeMeshTest, FillLeavesTheGapBetweenStackedShells) {
  Mesh both = boxMesh(Eigen::Vector3d(0.001, 0.001, 0.001), Eigen::Vector3d(0.099, 0.099, 0.079));
  const Mesh upper =
      boxMesh(Eigen::Vector3d(0.001, 0.001, 0.121), Eigen::Vector3d(0.099, 0.099, 0.199));
  // The lower box holds vertices 0 to 7, so the upper box's indices shift by 8 to keep pointing at
  // its own corners.
  for (unsigned int i : upper.indices) both.indices.push_back(i + 8);
  both.vertices.insert(both.vertices.end(), upper.vertices.begin(), upper.vertices.end());
  std::vector<Eigen::Vector3d> out;
  VoxelizeMesh(both.vertices, both.indices, kRes, out, true);
  for (long k = 0; k < 10; ++k) {
    // The lower box ends at 0.079, in layer 3, and the upper one starts at 0.121, in layer 6.
    // Column (2, 2) runs through the middle of both, so layers 4 and 5 must stay empty while 1, 2,
    // 7 and 8 come from the fill.
    EXPECT_EQ(hasCell(out, 2, 2, k), k <= 3 || k >= 6) << "layer " << k;
  }
}

TEST(VoxelizeMeshTest, ColumnMeetingOneSurfaceIsNotFilledBeyondIt) {
  // A square at z = 0.05 plus an unused vertex that stretches the block upwards.
  Mesh m;
  m.vertices = {Eigen::Vector3d(0.001, 0.001, 0.05), Eigen::Vector3d(0.099, 0.001, 0.05),
                Eigen::Vector3d(0.099, 0.099, 0.05), Eigen::Vector3d(0.001, 0.099, 0.05),
                Eigen::Vector3d(0.05, 0.05, 0.3)};
  // Vertex 4 appears in no triangle, so it enlarges the bounds without adding any surface.
  m.indices = {0, 1, 2, 0, 2, 3};
  std::vector<Eigen::Vector3d> surface, filled;
  VoxelizeMesh(m.vertices, m.indices, kRes, surface, false);
  VoxelizeMesh(m.vertices, m.indices, kRes, filled, true);
  EXPECT_FALSE(surface.empty());
  // A column that crosses the surface once has no second crossing to close an interior, so filling
  // adds nothing above the square.
  EXPECT_EQ(surface.size(), filled.size());
}

TEST(VoxelizeMeshTest, TriangleOnlyVisitsItsOwnLayer) {
  // This height is the middle of layer 0, so the triangle stays clear of the boundaries at z = 0
  // and z = 0.02 and the layers beyond them.
  const double z = 0.5 * kRes;
  const std::vector<Eigen::Vector3d> v = {Eigen::Vector3d(0.001, 0.001, z),
                                          Eigen::Vector3d(0.1, 0.001, z),
                                          Eigen::Vector3d(0.001, 0.1, z)};
  std::vector<Eigen::Vector3d> out;
  VoxelizeMesh(v, {0, 1, 2}, kRes, out, false);
  ASSERT_FALSE(out.empty());
  for (const auto& c : out) EXPECT_NEAR(c.z(), 0.5 * kRes, 1e-12);

  out.clear();
  // Three points on one line make a triangle without area, which yields no voxels and raises no
  // error.
  const std::vector<Eigen::Vector3d> line = {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0.1, 0, 0),
                                             Eigen::Vector3d(0.2, 0, 0)};
  VoxelizeMesh(line, {0, 1, 2}, kRes, out, false);
  EXPECT_TRUE(out.empty());
}

TEST(VoxelizeMeshTest, LatticesPlaceCentresDifferently) {
  const Mesh box =
      boxMesh(Eigen::Vector3d(0.003, 0.003, 0.003), Eigen::Vector3d(0.097, 0.097, 0.097));
  std::vector<Eigen::Vector3d> world, anchored;
  VoxelizeMesh(box.vertices, box.indices, kRes, world, false);
  // None of these offsets matches the world lattice, whose centres sit at 0.01 plus multiples of
  // 0.02, so the two lattices differ on each axis.
  const Eigen::Vector3d origin(0.005, 0.0, -0.001);
  VoxelizeMesh(box.vertices, box.indices, kRes, origin, anchored, false);
  ASSERT_FALSE(world.empty());
  ASSERT_FALSE(anchored.empty());
  for (const auto& c : world) {
    const Eigen::Vector3d u = c / (0.5 * kRes);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(u[a], std::round(u[a]), 1e-9);
      // In C++ a negative odd number gives -1 for % 2, so this check relies on the box lying at
      // positive coordinates.
      EXPECT_EQ(std::lround(u[a]) % 2, 1);
    }
  }
  for (const auto& c : anchored) {
    // Here the centres are the origin plus whole steps of the resolution, with no half-voxel
    // shift.
    const Eigen::Vector3d u = (c - origin) / kRes;
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(u[a], std::round(u[a]), 1e-9);
  }
}

TEST(VoxelizeMeshTest, NegativeLatticePlanesBelongToTheVoxelAbove) {
  // Both planes fall exactly between two voxels. The one at x = -0.04 must go to the centre at
  // -0.03 and the one at 0.04 to 0.05, so rounding has to go the same way on both sides of zero.
  for (double x : {-2 * kRes, 2 * kRes}) {
    const std::vector<Eigen::Vector3d> v = {Eigen::Vector3d(x, 0.001, 0.001),
                                            Eigen::Vector3d(x, 0.05, 0.001),
                                            Eigen::Vector3d(x, 0.001, 0.05)};
    std::vector<Eigen::Vector3d> out;
    VoxelizeMesh(v, {0, 1, 2}, kRes, out, false);
    ASSERT_FALSE(out.empty());
    for (const auto& c : out) EXPECT_NEAR(c.x(), x + 0.5 * kRes, 1e-12);
  }
}

TEST(VoxelizeMeshTest, PoseFormsMoveCopiesAndAppend) {
  const Mesh box = boxMesh(Eigen::Vector3d::Constant(0.001), Eigen::Vector3d::Constant(0.059));
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation() << 0.1, -0.2, 0.3;
  // Eigen's rotate multiplies on the right, so the translation set before it stays as it is.
  pose.rotate(Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()));
  std::vector<Eigen::Vector3d> moved = box.vertices;
  // Written out as rotation times vertex plus translation because the results are compared for
  // exact equality below, and another way of computing it could differ in the last bits.
  for (auto& v : moved) v = pose.linear() * v + pose.translation();

  // The extra point shows that the call appends to what the vector already holds.
  std::vector<Eigen::Vector3d> expected, out = {Eigen::Vector3d(9, 9, 9)};
  VoxelizeMesh(moved, box.indices, kRes, expected, true);
  VoxelizeMesh(box.vertices, box.indices, pose, kRes, out, true);
  ASSERT_EQ(out.size(), expected.size() + 1);
  EXPECT_EQ(out.front(), Eigen::Vector3d(9, 9, 9));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 1));
  EXPECT_EQ(box.vertices,
            boxMesh(Eigen::Vector3d::Constant(0.001), Eigen::Vector3d::Constant(0.059)).vertices);

  const Eigen::Vector3d origin(0.0, 0.0, 0.0);
  std::vector<Eigen::Vector3d> anchored, anchored_posed;
  VoxelizeMesh(moved, box.indices, kRes, origin, anchored, false);
  VoxelizeMesh(box.vertices, box.indices, pose, kRes, origin, anchored_posed, false);
  EXPECT_EQ(anchored, anchored_posed);
}

TEST(VoxelizeMeshTest, MalformedInputMessages) {
  const Mesh box = boxMesh(Eigen::Vector3d::Zero(), Eigen::Vector3d::Constant(0.1));
  // Four indices cannot be split into triangles of three.
  std::vector<unsigned int> four(box.indices.begin(), box.indices.begin() + 4);
  std::vector<Eigen::Vector3d> out = {Eigen::Vector3d::Ones()};

  testing::internal::CaptureStdout();
  // Wrong index counts are only printed, in both forms, and no exception is thrown.
  VoxelizeMesh(box.vertices, four, kRes, out, false);
  VoxelizeMesh(box.vertices, four, kRes, Eigen::Vector3d::Zero(), out, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Incorrect indexed triangles format\nIncorrect indexed triangles format\n");

  try {
    // With no vertices there is no bounding box. This form throws for that, while the form taking
    // an origin prints the same text and returns.
    VoxelizeMesh({}, {}, kRes, out, false);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to compute AABB of mesh vertices");
  }
  testing::internal::CaptureStdout();
  VoxelizeMesh({}, {}, kRes, Eigen::Vector3d::Zero(), out, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to compute AABB of mesh vertices\n");
  // Only the starting point is left, so none of the calls above added a voxel.
  EXPECT_EQ(out.size(), 1u);
}

TEST(VoxelizeMeshTest, RejectsInputThatWouldExhaustMemory) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Mesh box = boxMesh(Eigen::Vector3d::Zero(), Eigen::Vector3d::Constant(0.1));
  // 100 / 0.02 gives 5000 steps and the expected message counts 5001 voxels per axis, about
  // 1.25e11 in total and far above the limit of 134217728 (512 cubed).
  const Mesh huge = boxMesh(Eigen::Vector3d::Zero(), Eigen::Vector3d::Constant(100.0));
  std::vector<Eigen::Vector3d> broken = box.vertices;
  broken[3].y() = nan;
  // One bad call with a label for failure output and a piece of text its error must contain.
  struct Case {
    const char* what;
    std::function<void(std::vector<Eigen::Vector3d>&)> call;
    const char* message;
  };
  const Case cases[] = {
      {"zero resolution",
       [&](auto& out) { VoxelizeMesh(box.vertices, box.indices, 0.0, out, false); },
       "VoxelizeMesh: resolution must be positive and finite, got 0"},
      {"nan resolution",
       [&](auto& out) {
         VoxelizeMesh(box.vertices, box.indices, nan, Eigen::Vector3d::Zero(), out, false);
       },
       "resolution must be positive and finite, got nan"},
      {"nan vertex", [&](auto& out) { VoxelizeMesh(broken, box.indices, kRes, out, false); },
       "VoxelizeMesh: vertex 3 is not finite: (0.1, nan, 0)"},
      {"nan origin",
       [&](auto& out) {
         // The form with an origin throws here as well; unlike an empty mesh, a non-finite
         // argument is not reduced to a printed line.
         VoxelizeMesh(box.vertices, box.indices, kRes, Eigen::Vector3d(nan, 0, 0), out, false);
       },
       "voxel_origin must be finite"},
      {"huge box", [&](auto& out) { VoxelizeMesh(huge.vertices, huge.indices, kRes, out, true); },
       "spans 5001 x 5001 x 5001 voxels at resolution 0.02, more than the limit of 134217728"},
  };
  for (const auto& c : cases) {
    std::vector<Eigen::Vector3d> out = {Eigen::Vector3d::Ones()};
    try {
      c.call(out);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
    // The check must come before any output is written, so the starting point is still alone.
    EXPECT_EQ(out.size(), 1u) << c.what;
  }
}

TEST(VoxelizeMeshTest, FillLeavesTheGapBetweenThinBoards) {
  // Two 2 cm boards 30 cm apart as one mesh: each board's two faces fall
  // into one run of surface voxels, which must not pair with the other board.
  Mesh shelf = boxMesh(Eigen::Vector3d(0.001, 0.001, 0.001), Eigen::Vector3d(0.399, 0.299, 0.021));
  const Mesh upper =
      boxMesh(Eigen::Vector3d(0.001, 0.001, 0.321), Eigen::Vector3d(0.399, 0.299, 0.341));
  for (unsigned int i : upper.indices) shelf.indices.push_back(i + 8);
  shelf.vertices.insert(shelf.vertices.end(), upper.vertices.begin(), upper.vertices.end());
  std::vector<Eigen::Vector3d> shell, filled;
  VoxelizeMesh(shelf.vertices, shelf.indices, kRes, shell, false);
  VoxelizeMesh(shelf.vertices, shelf.indices, kRes, filled, true);
  for (const auto& c : filled) {
    // The lower board's centres lie at 0.01 and 0.03 and the upper board's at 0.33 and 0.35, so a
    // centre between 0.05 and 0.3 could only come from pairing the two boards.
    EXPECT_FALSE(c.z() > 0.05 && c.z() < 0.3) << c.transpose();
  }
  EXPECT_EQ(filled.size(), shell.size());  // nothing lies strictly inside a board's faces
}

TEST(VoxelizeMeshTest, FillOfATiltedBoxStaysInsideIt) {
  const Mesh box = boxMesh(Eigen::Vector3d::Constant(-0.101), Eigen::Vector3d::Constant(0.101));
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.rotate(Eigen::AngleAxisd(0.5, Eigen::Vector3d(1, 1, 0).normalized()));
  pose.translation() = Eigen::Vector3d(0.5, 0.5, 0.5);
  std::vector<Eigen::Vector3d> shell, filled;
  VoxelizeMesh(box.vertices, box.indices, pose, kRes, shell, false);
  VoxelizeMesh(box.vertices, box.indices, pose, kRes, filled, true);
  // Cell 25 covers 0.50 to 0.52 on each axis, next to the box centre at 0.5 and far from the
  // faces, so only filling can reach it.
  EXPECT_TRUE(hasCell(filled, 25, 25, 25));
  EXPECT_FALSE(hasCell(shell, 25, 25, 25));
  // Every filled voxel lies inside the box, give or take the surface layer.
  const Eigen::Isometry3d inverse = pose.inverse();
  for (const auto& c : filled) {
    // Undoing the pose brings the centre into the box's own frame, where the largest coordinate is
    // compared with half the side, 0.101, plus one voxel.
    EXPECT_LE((inverse * c).cwiseAbs().maxCoeff(), 0.101 + kRes) << c.transpose();
  }
  // 0.202^3 / 0.02^3 is about 1030 voxels inside.
  EXPECT_GT(filled.size(), 1000u);
}

}  // namespace
}  // namespace geometry
}  // namespace dova
