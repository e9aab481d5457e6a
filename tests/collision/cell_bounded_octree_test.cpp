#include "collision/cell_bounded_octree.h"

#include <cmath>
#include <memory>

#include <coal/broadphase/broadphase_dynamic_AABB_tree.h>
#include <coal/broadphase/default_broadphase_callbacks.h>
#include <coal/shape/geometric_shapes.h>
#include <gtest/gtest.h>
#include <octomap/OcTree.h>

namespace {

using qel::collision_detection::coal::CellBoundedOcTree;

constexpr double kRes = 0.01;

// A dense block of n voxels a side whose first voxel has indices `first`,
// as addPointCloud fills it (one point per voxel centre); octomap merges
// what it can.
std::shared_ptr<octomap::OcTree> block(int n, const Eigen::Vector3i& first) {
  auto tree = std::make_shared<octomap::OcTree>(kRes);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        tree->updateNode(octomap::point3d(float((first.x() + i + 0.5) * kRes),
                                          float((first.y() + j + 0.5) * kRes),
                                          float((first.z() + k + 0.5) * kRes)),
                         true, false);
  return tree;
}

struct BlockCase {
  int n;
  Eigen::Vector3i first;  // aligned when every index is a multiple of n
};

class CellBoundedOcTreeBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(CellBoundedOcTreeBlocks, BoxIsTheBlocksCells) {
  const auto [n, first] = GetParam();
  const auto tree = block(n, first);
  tree->updateNode(octomap::point3d(1.0f, 1.0f, 1.0f), false, false);  // a free cell adds nothing
  const Eigen::Vector3d lo = first.cast<double>() * kRes,
                        hi = (first.array() + n).cast<double>().matrix() * kRes;

  const auto octree = std::make_shared<CellBoundedOcTree>(tree);
  auto expectBlock = [&](const coal::CollisionGeometry& g) {
    EXPECT_TRUE(g.aabb_local.min_.isApprox(lo, 1e-9)) << g.aabb_local.min_.transpose();
    EXPECT_TRUE(g.aabb_local.max_.isApprox(hi, 1e-9)) << g.aabb_local.max_.transpose();
    EXPECT_NEAR(g.aabb_radius, (hi - lo).norm() / 2, 1e-9);
  };
  expectBlock(*octree);
  // Every collision object recomputes its geometry's box, and copies of the
  // geometry stay cell bounded.
  const coal::CollisionObject object(octree, coal::Transform3s::Identity());
  expectBlock(*object.collisionGeometry());
  const std::unique_ptr<coal::CollisionGeometry> copy(octree->clone());
  ASSERT_NE(dynamic_cast<CellBoundedOcTree*>(copy.get()), nullptr);
  copy->computeLocalAABB();
  expectBlock(*copy);
}

INSTANTIATE_TEST_SUITE_P(AlignedAndNot, CellBoundedOcTreeBlocks,
                         ::testing::Values(BlockCase{2, {4, -6, 10}}, BlockCase{4, {8, 0, -4}},
                                           BlockCase{16, {16, -32, 0}}, BlockCase{2, {3, -5, 1}},
                                           BlockCase{4, {5, 2, -3}}, BlockCase{16, {3, -29, 7}}));

// The broad phase offers a body touching the outer layer of a merged block.
TEST(CellBoundedOcTree, BroadPhaseFindsABoxInTheBlocksOuterLayer) {
  const auto octree = std::make_shared<CellBoundedOcTree>(block(16, {0, 0, 0}));
  coal::CollisionObject cloud(octree, coal::Transform3s::Identity());
  coal::DynamicAABBTreeCollisionManager manager;
  manager.registerObject(&cloud);
  manager.setup();
  const double top = 16 * kRes;
  for (const double depth : {0.003, -0.003}) {
    coal::CollisionObject probe(
        std::make_shared<coal::Box>(0.04, 0.04, 0.04),
        coal::Transform3s(coal::Matrix3s::Identity(), coal::Vec3s(0.05, 0.11, top + 0.02 - depth)));
    coal::CollisionCallBackDefault callback;
    manager.collide(&probe, &callback);
    EXPECT_EQ(callback.data.result.isCollision(), depth > 0)
        << "box " << depth << " m into the block";
  }
}

}  // namespace
