#include "heuristics/mobile_base_root_heuristic.h"

#include <gtest/gtest.h>

#include <memory>

#include "heuristic_fixtures.h"
#include "heuristics/ee_region_condition.h"
#include "heuristics/mobile_base_bfs_heuristic.h"

namespace {

using namespace qel_heuristics_test;

std::vector<double> baseAt(int i, int j, double turn = 0) {
  const Eigen::Vector3d c = cellCentre(i, j, 0);
  return {c.x(), c.y(), turn};
}

struct RootScene {
  std::shared_ptr<PlanningWorld> world = std::make_shared<PlanningWorld>();
  std::shared_ptr<dova::OccupancyGrid> grid = makeGrid();
  std::shared_ptr<qel::MobileBaseBFSHeuristic> base;
  RootScene(const std::vector<Eigen::Vector3d>& obstacles = {}) {
    world->addArticulation(makeRover(), true);
    grid->addPointsToField(obstacles);
    base = std::make_shared<qel::MobileBaseBFSHeuristic>(grid, world, "rover");
    base->base_footprint_radius_ = 0.0;  // walls only on obstacle columns
    base->base_cost_per_cell_ = 0.2;
  }
};

TEST(MobileBaseRootHeuristicTest, JointTimeFlooredByBaseTravel) {
  RootScene scene;
  qel::MobileBaseRootHeuristic h({0.5, 0.4, 1.0}, scene.base);
  double out = 0;
  // 10 base cells at 0.2 beat one second of joint time.
  EXPECT_TRUE(h.getHeuristic(baseAt(20, 20), baseAt(30, 26), out));
  EXPECT_DOUBLE_EQ(out, 2.0);
  // Through the stored goal: the search starts at the goal's base cell.
  h.setGoalStateValue(baseAt(30, 26));
  EXPECT_TRUE(h.getHeuristic(baseAt(20, 20), out));
  EXPECT_DOUBLE_EQ(out, 2.0);
  EXPECT_EQ(h.root_search_cache_.size(), 1u);
  // Outside the grid, or without a base heuristic: joint time alone.
  EXPECT_TRUE(h.getHeuristic({5.0, 0.0, 0.0}, baseAt(30, 26), out));
  EXPECT_NEAR(out, (5.0 - 0.5) / 0.5, 1e-12);
  qel::MobileBaseRootHeuristic bare({0.5, 0.4, 1.0}, nullptr);
  EXPECT_TRUE(bare.getHeuristic(baseAt(20, 20), baseAt(30, 26), out));
  EXPECT_DOUBLE_EQ(out, 1.0);
  EXPECT_FALSE(h.getHeuristic({0.0}, {0.0, 1.0}, out));
}

TEST(MobileBaseRootHeuristicTest, FallbackWindowAroundAWalledBase) {
  // The base at (20, 20) stands on an obstacle column.
  RootScene walled({cellCentre(20, 20, 2)});
  qel::MobileBaseRootHeuristic h({0.5, 0.4, 1.0}, walled.base);
  double out = 0;
  EXPECT_TRUE(h.getHeuristic(baseAt(20, 20), baseAt(30, 20), out));
  EXPECT_DOUBLE_EQ(out, 0.2 * (9 + 1));

  // A closed square at Chebyshev radius 13: nothing within 12 cells reaches outside.
  std::vector<Eigen::Vector3d> ring;
  for (int i = 7; i <= 33; ++i) {
    for (int j : {7, 33}) {
      ring.push_back(cellCentre(i, j, 2));
      ring.push_back(cellCentre(j, i, 2));
    }
  }
  RootScene pocket(ring);
  qel::MobileBaseRootHeuristic p({0.5, 0.4, 1.0}, pocket.base);
  EXPECT_TRUE(p.getHeuristic(baseAt(20, 20), baseAt(37, 20), out));
  EXPECT_NEAR(out, 0.85 / 0.5, 1e-12);  // joint time alone
}

TEST(MobileBaseRootHeuristicTest, CacheEmptiedWhenBaseWallsAreRebuilt) {
  RootScene scene({cellCentre(25, 25, 2)});
  qel::MobileBaseRootHeuristic h({0.5, 0.4, 1.0}, scene.base);
  const auto goal = baseAt(30, 20);
  auto first = h.getRootSearch(goal, 30, 20);
  ASSERT_TRUE(first);
  EXPECT_EQ(h.getRootSearch(goal, 30, 20), first);
  EXPECT_FALSE(first->isWall(23, 25, 0));
  h.getRootSearch(baseAt(10, 10), 10, 10);
  EXPECT_EQ(h.root_search_cache_.size(), 2u);

  // A wider footprint rebuilds the walls at the next goal, with the scene unchanged.
  const auto version = scene.world->sceneVersion();
  scene.base->base_footprint_radius_ = 0.1;
  scene.base->rebuild_base_walls_ = true;
  scene.base->setGoalCondition(std::make_shared<qel::EERegionCondition>(
      std::vector<double>{0, 0, 0.5, 0, 0, 0}, 0.05, 0.05));
  EXPECT_EQ(scene.world->sceneVersion(), version);
  auto second = h.getRootSearch(goal, 30, 20);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->isWall(23, 25, 0));
  EXPECT_EQ(h.root_search_cache_.size(), 1u);
}

}  // namespace
