/*
 * Checks the shape voxelizers against VoxelizeMesh and against geometry that can be worked out by
 * hand. Spheres, cylinders and cones must give the same centres, in the same order, as their
 * meshes do when voxelized directly. Boxes and planes are checked by where the centres lie, and
 * sphere lists by how repeated voxels are ordered and counted in the volume.
 */
#include "grid/geometry/shape_voxelizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "grid/geometry/shape_meshes.h"
#include "grid/geometry/voxelize_mesh.h"

namespace dova {
namespace geometry {
namespace {

constexpr double kRes = 0.02;

Eigen::Isometry3d translation(double x, double y, double z) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation() << x, y, z;
  return pose;
}

// The comparison is exact, so each shape function must use the same tessellation and the same
// arithmetic as the mesh route here. The three shapes also cover three argument forms: pose with
// origin, neither, and pose alone.
TEST(ShapeVoxelizersTest, ShapesGoThroughTheirMeshes) {
  const Eigen::Isometry3d pose =
      translation(0.3, -0.1, 0.5) * Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitX());
  const Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  std::vector<Eigen::Vector3d> v;
  std::vector<unsigned int> t;

  CreateIndexedSphereMesh(0.1, 7, 8, v, t);
  std::vector<Eigen::Vector3d> expected, out;
  VoxelizeMesh(v, t, pose, kRes, origin, expected, false);
  VoxelizeSphere(0.1, pose, kRes, origin, out, false);
  EXPECT_EQ(out, expected);

  v.clear();
  t.clear();
  CreateIndexedCylinderMesh(0.05, 0.2, v, t);
  // VoxelizeMesh appends, so without clearing, the sphere's centres would stay in front of the
  // cylinder's.
  expected.clear();
  out.clear();
  VoxelizeMesh(v, t, kRes, expected, true);
  VoxelizeCylinder(0.05, 0.2, kRes, out, true);
  EXPECT_EQ(out, expected);

  v.clear();
  t.clear();
  CreateIndexedConeMesh(0.05, 0.2, v, t);
  expected.clear();
  out.clear();
  VoxelizeMesh(v, t, pose, kRes, expected, false);
  VoxelizeCone(0.05, 0.2, pose, kRes, out, false);
  EXPECT_EQ(out, expected);
}

// The box runs from 0.4 to 0.6 on each axis, which is 20 to 30 steps of 0.02, so its faces and its
// centre (step 25) fall on lattice points.
TEST(ShapeVoxelizersTest, BoxOnTheGridLatticeIsAHollowShell) {
  std::vector<Eigen::Vector3d> shell, solid;
  VoxelizeBox(0.2, 0.2, 0.2, translation(0.5, 0.5, 0.5), kRes, Eigen::Vector3d::Zero(), shell,
              false);
  VoxelizeBox(0.2, 0.2, 0.2, translation(0.5, 0.5, 0.5), kRes, Eigen::Vector3d::Zero(), solid,
              true);
  EXPECT_LT(shell.size(), solid.size());
  bool centre_in_shell = false, centre_in_solid = false;
  for (const auto& p : shell) {
    const Eigen::Vector3d u = p / kRes;
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(u[a], std::round(u[a]), 1e-9);
    centre_in_shell |= (p - Eigen::Vector3d::Constant(0.5)).norm() < 1e-9;
  }
  for (const auto& p : solid) centre_in_solid |= (p - Eigen::Vector3d::Constant(0.5)).norm() < 1e-9;
  EXPECT_FALSE(centre_in_shell);
  EXPECT_TRUE(centre_in_solid);
}

TEST(ShapeVoxelizersTest, PlaneIsAlwaysASurface) {
  std::vector<Eigen::Vector3d> out;
  VoxelizePlane(0, 0, 1, -0.05, Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0.2, 0.2, 0.2), kRes,
                out);
  ASSERT_FALSE(out.empty());
  // The plane z - 0.05 = 0 lies at z = 0.05, and no centre may be more than one voxel from it.
  for (const auto& p : out) EXPECT_LE(std::abs(p.z() - 0.05), kRes);

  // The plane z = 5 misses the unit cube. The form without an origin throws, while the form with
  // one prints the message and returns.
  EXPECT_THROW(
      VoxelizePlane(0, 0, 1, -5, Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones(), kRes, out),
      std::runtime_error);
  testing::internal::CaptureStdout();
  VoxelizePlane(0, 0, 1, -5, Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones(), kRes,
                Eigen::Vector3d::Zero(), out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to compute AABB of mesh vertices\n");
}

TEST(ShapeVoxelizersTest, SphereListMovesDuplicatesBehind) {
  const std::vector<double> radii = {0.05, 0.05};
  const std::vector<Eigen::Isometry3d> poses = {translation(0.1, 0.1, 0.1),
                                                translation(0.1, 0.1, 0.1)};
  std::vector<Eigen::Vector3d> one, both, distinct;
  double v1 = 0, v2 = 0, v3 = 0;
  VoxelizeSphereList({0.05}, {poses[0]}, kRes, one, v1, true, false);
  VoxelizeSphereList(radii, poses, kRes, both, v2, false, false);
  VoxelizeSphereList(radii, poses, kRes, distinct, v3, true, false);
  ASSERT_FALSE(one.empty());
  // Volume counts distinct voxels only, so two coinciding spheres report the volume of one
  // although the output holds twice as many centres.
  EXPECT_DOUBLE_EQ(v1, kRes * kRes * kRes * one.size());
  EXPECT_DOUBLE_EQ(v2, v1);
  EXPECT_DOUBLE_EQ(v3, v1);
  EXPECT_EQ(both.size(), 2 * one.size());
  EXPECT_EQ(distinct, one);
  // The first half of the output is the distinct voxels in their usual order; the repeats follow.
  EXPECT_TRUE(std::equal(one.begin(), one.end(), both.begin()));
}

TEST(ShapeVoxelizersTest, SphereListEdgeCases) {
  std::vector<Eigen::Vector3d> out = {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0.001, 0, 0),
                                      Eigen::Vector3d(1, 0, 0)};
  // No computed volume can be -1, so finding it unchanged proves the call returned before writing
  // a result.
  double volume = -1;
  VoxelizeSphereList({0.1}, {}, kRes, out, volume, true, false);  // lengths differ
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(volume, -1);
  VoxelizeSphereListQAD({0.1}, {translation(0, 0, 0)}, kRes, out, volume, true, true);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(volume, -1);

  VoxelizeSphereList({}, {}, kRes, out, volume, false, false);  // only the duplicate pass
  EXPECT_DOUBLE_EQ(volume, 2 * kRes * kRes * kRes);
  ASSERT_EQ(out.size(), 3u);
  // 0 and 0.001 share a 0.02 cell, so the later one moves to the end and two distinct voxels
  // remain.
  EXPECT_EQ(out[1], Eigen::Vector3d(1, 0, 0));
  EXPECT_EQ(out[2], Eigen::Vector3d(0.001, 0, 0));
}

}  // namespace
}  // namespace geometry
}  // namespace dova
