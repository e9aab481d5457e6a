#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "heuristic_fixtures.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/ee_reach_bound.h"
#include "heuristics/ee_region_condition.h"

namespace {

using namespace qel_heuristics_test;
using qel::BFSHeuristic;

// A shelf in front of the planar arm (shoulder at (0, 0, 0.5), reach 0.6):
// open towards -x, boards round x in [0.3, 0.55], y in [-0.25, 0.25],
// z in [0.35, 0.65]. The goal is inside it, the start beside it.
struct ShelfScene : ArmScene {
  ShelfScene() {
    addBox(*world, *grid, "back", Eigen::Vector3d(0.04, 0.54, 0.34), Eigen::Vector3d(0.57, 0, 0.5));
    addBox(*world, *grid, "top", Eigen::Vector3d(0.3, 0.54, 0.04), Eigen::Vector3d(0.42, 0, 0.67));
    addBox(*world, *grid, "bottom", Eigen::Vector3d(0.3, 0.54, 0.04),
           Eigen::Vector3d(0.42, 0, 0.33));
    addBox(*world, *grid, "left", Eigen::Vector3d(0.3, 0.04, 0.34),
           Eigen::Vector3d(0.42, 0.27, 0.5));
    addBox(*world, *grid, "right", Eigen::Vector3d(0.3, 0.04, 0.34),
           Eigen::Vector3d(0.42, -0.27, 0.5));
  }
};

TEST(BFSAttractorsTest, ShelfAttractorsAreReachableAndTheWayInComesFirst) {
  ShelfScene scene;
  BFSHeuristic h(scene.grid, scene.world, "arm");
  h.setTrackAttractors(true);
  const std::vector<double> start{1.2, 0, 0};  // ee at (0.217, 0.559, 0.5)
  const Eigen::Vector3d goal_point(0.45, 0, 0.5);
  h.setGoalCondition(std::make_shared<qel::EERegionCondition>(
      std::vector<double>{goal_point.x(), goal_point.y(), goal_point.z(), 0, 0, 0}, 0.05, 0.05));
  h.setStartStateValue(start);
  const Eigen::Vector3d start_point = h.computeEEPose(start).translation();
  const auto points = h.getAttractors();
  ASSERT_FALSE(points.empty());

  const auto reach = qel::computeEEReachBound(*scene.world->getArticulation("arm"));
  ASSERT_TRUE(reach.bounded());
  const auto& df = scene.grid->getDistanceField();
  const double res = df->resolution;
  for (const auto& p : points) {
    EXPECT_TRUE(reach.contains(p)) << p.transpose();
    // Nothing along the grid's edges: every attractor hugs a board.
    int x = 0, y = 0, z = 0;
    df->worldToGrid(p.x(), p.y(), p.z(), x, y, z);
    EXPECT_TRUE(x > 1 && y > 1 && z > 1 && x < df->numCellsX() - 2 && y < df->numCellsY() - 2 &&
                z < df->numCellsZ() - 2)
        << p.transpose();
    EXPECT_LE(df->getDistanceFromPoint(p.x(), p.y(), p.z()), 2.0 * res) << p.transpose();
  }
  // The first lies on the way in: nearer the goal than the start is, by
  // the search, and no farther from the start than the goal is.
  double first = 0, from_start = 0;
  EXPECT_TRUE(h.getHeuristicMapped({points[0].x(), points[0].y(), points[0].z()}, first));
  EXPECT_TRUE(
      h.getHeuristicMapped({start_point.x(), start_point.y(), start_point.z()}, from_start));
  EXPECT_LT(first, from_start);
  EXPECT_LE((points[0] - start_point).norm(), (goal_point - start_point).norm() + res);
}

}  // namespace
