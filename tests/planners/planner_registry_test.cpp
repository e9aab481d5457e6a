#include "planners/planner_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heuristics/bfs_heuristic.h"
#include "heuristics/euclidean_remove_time_heuristic.h"
#include "heuristics/joint_angles_heuristic.h"
#include "planner_fixtures.h"

namespace {

using namespace qel_planners_test;

template <class Map>
std::vector<std::string> keysOf(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

TEST(PlannerRegistryTest, EntriesAndExactLookup) {
  EXPECT_EQ(keysOf(qel::heuristicFactoryRegistry()),
            (std::vector<std::string>{"bfs", "joint_euclidean", "joint_euclidean_remove_time"}));
  const auto& planners = qel::plannerFactoryRegistry();
  for (const char* id : {"Astar", "wAstar", "ARAstar", "MHAstar"}) {
    EXPECT_EQ(planners.count(id), 1u) << id;
  }
  EXPECT_EQ(planners.count("astar"), 0u);
  EXPECT_EQ(planners.count("ASTAR"), 0u);
  // Both accessors hand out the one table.
  EXPECT_EQ(&qel::plannerFactoryRegistry(), &planners);
}

TEST(PlannerRegistryTest, HeuristicFactoriesMakeTheirHeuristics) {
  Scene scene;
  const auto& registry = qel::heuristicFactoryRegistry();
  testing::internal::CaptureStdout();
  auto bfs = registry.at("bfs")("arm", scene.grid, scene.world);
  auto angles = registry.at("joint_euclidean")("arm", scene.grid, scene.world);
  auto timed = registry.at("joint_euclidean_remove_time")("arm", scene.grid, scene.world);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(dynamic_cast<qel::BFSHeuristic*>(bfs.get()), nullptr);
  EXPECT_NE(dynamic_cast<qel::JointAnglesHeuristic*>(angles.get()), nullptr);
  EXPECT_NE(dynamic_cast<qel::EuclideanRemoveTimeHeuristic*>(timed.get()), nullptr);
}

}  // namespace
