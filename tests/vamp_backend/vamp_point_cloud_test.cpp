// Point clouds on both backends: every voxel of a dense block, merged by the
// octree or not, is an obstacle to the sphere scene and to coal. Contact is
// decided independently, by coal between the robot's link meshes and one
// exact box of the block's voxels.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <coal/collision.h>
#include <coal/octree.h>
#include <coal/shape/geometric_shapes.h>
#include <octomap/OcTree.h>

#include "action_space/validity/coal_validity_checker.h"
#include "collision/coal_model.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_backend/vamp_environment_sync.h"
#include "vamp_test_robots.h"

namespace qel::vamp_backend {
namespace {

using State = std::vector<double>;
using Points = Eigen::Matrix<double, Eigen::Dynamic, 3>;

const State kReady{0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785};
constexpr double kRes = 0.01;

Pose<double> at(double x, double y, double z) {
  return Pose<double>(Eigen::Vector3d(x, y, z), Eigen::Quaterniond::Identity());
}

// A block of n voxels a side from voxel indices `first`: one point at each
// voxel centre, as a depth camera on a solid would give.
struct Block {
  int n;
  Eigen::Vector3i first;

  Points points() const {
    Points p(n * n * n, 3);
    int row = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k, ++row)
          p.row(row) = ((first + Eigen::Vector3i(i, j, k)).cast<double>().array() + 0.5)
                           .matrix()
                           .transpose() *
                       kRes;
    return p;
  }
  Eigen::Vector3d lo() const { return first.cast<double>() * kRes; }
  Eigen::Vector3d hi() const { return (first.array() + n).cast<double>().matrix() * kRes; }
};

// Aligned blocks start at a multiple of their side, so the octree merges
// them into one leaf; the others fall into leaves of several sizes.
std::vector<Block> blocksNear(const Eigen::Vector3d& top_centre) {
  std::vector<Block> blocks;
  for (const int n : {2, 4, 16})
    for (const bool aligned : {true, false}) {
      Eigen::Vector3i first;
      // Centred across, top face at or below the given height.
      const int shift = aligned ? 0 : 1 + n / 4;
      for (int a = 0; a < 2; ++a)
        first[a] = int(std::lround((top_centre[a] / kRes - n / 2.0) / n)) * n + shift;
      first[2] = int(std::floor(top_centre[2] / kRes / n)) * n - n - shift;
      blocks.push_back({n, first});
    }
  return blocks;
}

std::string describe(const Block& b) {
  const bool aligned = (b.first.array() / b.n * b.n == b.first.array()).all();
  return std::to_string(b.n) + "^3 block " + (aligned ? "aligned" : "not aligned") + " at voxel (" +
         std::to_string(b.first.x()) + ", " + std::to_string(b.first.y()) + ", " +
         std::to_string(b.first.z()) + ")";
}

TEST(VampPointCloud, SphereSceneCoversEveryVoxelOfMergedLeaves) {
  auto world = std::make_shared<PlanningWorld>();
  world->addArticulation(test::makeRobot("panda", "panda"), true);
  const VampEnvironmentSync sync(world, "panda", {});
  for (const Block& b : blocksNear(Eigen::Vector3d(0.4, 0.1, 0.3))) {
    SCOPED_TRACE(describe(b));
    world->addPointCloud("cloud", b.points(), kRes);
    const auto env = sync.build(0.01f, 0.2f, 0.5f);
    world->removeObject("cloud");
    ASSERT_EQ(env.pointclouds.size(), 1u);
    const auto& cloud = env.pointclouds[0];
    EXPECT_EQ(cloud.size(), std::size_t(b.n * b.n * b.n));  // one point per voxel
    EXPECT_TRUE(env.cuboids.empty());
    // Every corner of every voxel is inside the cloud's points.
    for (int i = 0; i <= b.n; ++i)
      for (int j = 0; j <= b.n; ++j)
        for (int k = 0; k <= b.n; ++k) {
          const Eigen::Vector3f c =
              ((b.first + Eigen::Vector3i(i, j, k)).cast<double>() * kRes).cast<float>();
          ASSERT_TRUE(cloud.collides(c.x(), c.y(), c.z(), 0.0f))
              << "corner " << c.transpose() << " is bare";
        }
    // Nothing reaches further than the voxel layer's points do.
    const Eigen::Vector3f above = (0.5 * (b.lo() + b.hi())).cast<float>() +
                                  Eigen::Vector3f(0, 0, float(b.n * kRes / 2 + 0.0055));
    EXPECT_FALSE(cloud.collides(above.x(), above.y(), above.z(), 0.0f));
  }
}

TEST(VampPointCloud, OctreeEdgeCases) {
  auto world = std::make_shared<PlanningWorld>();
  world->addArticulation(test::makeRobot("panda", "panda"), true);
  const VampEnvironmentSync sync(world, "panda", {});

  // Only free leaves: no point and no point cloud.
  auto free_tree = std::make_shared<octomap::OcTree>(kRes);
  free_tree->updateNode(octomap::point3d(0.5f, 0.0f, 0.5f), false, false);
  world->addObject(
      "free", std::make_shared<coal::CollisionObject>(std::make_shared<coal::OcTree>(free_tree)));
  EXPECT_TRUE(sync.build(0.01f, 0.2f, 0.5f).empty());

  // A leaf merged from 32 x 32 x 32 voxels is one exact cuboid, not 32768 points.
  const Block big{32, {32, -64, 0}};
  world->addPointCloud("big", big.points(), kRes);
  const auto env = sync.build(0.01f, 0.2f, 0.5f);
  EXPECT_TRUE(env.pointclouds.empty());
  ASSERT_EQ(env.cuboids.size(), 1u);
  const auto& c = env.cuboids[0];
  const Eigen::Vector3d centre = 0.5 * (big.lo() + big.hi());
  EXPECT_NEAR(c.x, centre.x(), 1e-6);
  EXPECT_NEAR(c.y, centre.y(), 1e-6);
  EXPECT_NEAR(c.z, centre.z(), 1e-6);
  EXPECT_FLOAT_EQ(c.axis_1_r, 0.16f);
  EXPECT_FLOAT_EQ(c.axis_2_r, 0.16f);
  EXPECT_FLOAT_EQ(c.axis_3_r, 0.16f);
}

// Whether any link mesh of the planned robot meets the box, by coal itself.
bool meshesMeetBox(const Articulation& art, const coal::CollisionObject& box) {
  const coal::CollisionRequest request;
  for (const auto& link : art.getCOALModel()->getCollisionObjects())
    for (const auto& shape : link->shapes) {
      coal::CollisionResult result;
      if (coal::collide(shape.get(), &box, request, result) > 0) return true;
    }
  return false;
}

// The Panda at its ready pose is lowered onto each block: at the depth where
// the meshes first meet the block's box, a few millimetres further, both
// backends call the state colliding; a few millimetres short, coal calls it
// free (the spheres may refuse it: they stand outside the meshes).
TEST(VampPointCloud, BothBackendsRefuseStatesThatTouchADenseBlock) {
  auto world = std::make_shared<PlanningWorld>();
  auto arm = test::makeRobot("panda", "panda");
  world->addArticulation(arm, true);
  arm->setQpos(Eigen::Map<const Eigen::VectorXd>(kReady.data(), Eigen::Index(kReady.size())));
  // Below the fingertips, centred under them.
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(INFINITY), hi = -lo;
  for (const auto& link : arm->getCOALModel()->getCollisionObjects()) {
    if (link->name.find("finger") == std::string::npos) continue;
    for (const auto& shape : link->shapes) {
      lo = lo.cwiseMin(shape->getAABB().min_);
      hi = hi.cwiseMax(shape->getAABB().max_);
    }
  }
  ASSERT_TRUE(lo.allFinite());
  const Eigen::Vector3d below(0.5 * (lo.x() + hi.x()), 0.5 * (lo.y() + hi.y()), lo.z() - 0.03);

  auto backend = VampBackend::create(world, "panda", "panda");
  CoalValidityChecker coal_checker(world, "panda");
  for (const Block& b : blocksNear(below)) {
    SCOPED_TRACE(describe(b));
    world->addPointCloud("cloud", b.points(), kRes);
    const Eigen::Vector3d half = 0.5 * (b.hi() - b.lo());
    const coal::CollisionObject box(std::make_shared<coal::Box>(2 * half),
                                    coal::Transform3s(coal::Matrix3s::Identity(), b.lo() + half));
    auto lowered = [&](double dz) {
      arm->setBasePose(at(0, 0, -dz));
      return meshesMeetBox(*arm, box);
    };
    // The first contact on the way down (the meshes are surfaces: a block
    // wholly inside a link would pass unseen), then bisected.
    double free_dz = 0.0, contact_dz = 0.0;
    ASSERT_FALSE(lowered(free_dz));
    while (!lowered(contact_dz += 0.002)) {
      free_dz = contact_dz;
      ASSERT_LT(contact_dz, 0.25) << "the hand never meets the block";
    }
    while (contact_dz - free_dz > 1e-5) {
      const double mid = 0.5 * (free_dz + contact_dz);
      (lowered(mid) ? contact_dz : free_dz) = mid;
    }
    for (const double depth : {0.001, 0.003, 0.005}) {
      SCOPED_TRACE("lowered " + std::to_string(depth) + " m past first contact");
      ASSERT_TRUE(lowered(contact_dz + depth));
      EXPECT_TRUE(world->isStateColliding("panda"));
      EXPECT_FALSE(coal_checker.isStateValid(kReady));
      EXPECT_FALSE(backend->isStateValidOnSpheres(kReady));
      EXPECT_FALSE(backend->isStateValid(kReady));
    }
    ASSERT_FALSE(lowered(free_dz - 0.003));
    EXPECT_FALSE(world->isStateColliding("panda")) << "3 mm short of the block";
    EXPECT_TRUE(coal_checker.isStateValid(kReady)) << "3 mm short of the block";
    world->removeObject("cloud");
  }
}

}  // namespace
}  // namespace qel::vamp_backend
