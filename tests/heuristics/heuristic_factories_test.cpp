/*
 * Builds heuristics through factory functions that share the HeuristicFactory signature, then
 * checks the concrete type behind each returned pointer and one simple value or setting. The
 * second test covers the errors for an articulation name that the planning world does not know and
 * for a null world.
 */
#include "heuristics/heuristic_factories.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "heuristic_fixtures.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/euclidean_remove_time_heuristic.h"
#include "heuristics/joint_angles_heuristic.h"

namespace {

using namespace qel_heuristics_test;

TEST(HeuristicFactoriesTest, MakeEachHeuristic) {
  ArmScene scene;
  const qel::HeuristicFactory factories[] = {qel::MakeBFSHeuristic, qel::MakeJointAnglesHeuristic,
                                             qel::MakeEuclideanRemoveTimeHeuristic};
  // Output is captured across all three factories, so the mask line must be the only thing they
  // print.
  testing::internal::CaptureStdout();
  auto bfs = factories[0]("arm", scene.grid, scene.world);
  // This factory needs neither a name nor a grid or world, and its heuristic starts with an empty
  // mask.
  auto angles = factories[1]("", nullptr, nullptr);
  auto timed = factories[2]("arm", scene.grid, scene.world);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\33[33mValid mask [1, 1, 1, 0]\33[0m\n");

  auto* b = dynamic_cast<qel::BFSHeuristic*>(bfs.get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->articulation_name_, "arm");
  b->setGoalStateValue({0, 0, 0});
  double out = -1;
  EXPECT_TRUE(b->getHeuristic(std::vector<double>{0, 0, 0}, out));
  EXPECT_EQ(out, 0.0);

  auto* a = dynamic_cast<qel::JointAnglesHeuristic*>(angles.get());
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->getValidMask().empty());

  ASSERT_NE(dynamic_cast<qel::EuclideanRemoveTimeHeuristic*>(timed.get()), nullptr);
  // The states differ only in their fourth value, 1.0 against 8.0. The mask [1, 1, 1, 0] leaves
  // that one out, so the distance is 0.
  EXPECT_TRUE(timed->getHeuristic(std::vector<double>{0.1, 0.2, 0.3, 1.0},
                                  std::vector<double>{0.1, 0.2, 0.3, 8.0}, out));
  EXPECT_EQ(out, 0.0);
}

TEST(HeuristicFactoriesTest, UnknownArticulationIsAClearError) {
  ArmScene scene;
  struct Case {
    qel::HeuristicFactory make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {qel::MakeBFSHeuristic, "BFSHeuristic: articulation 'ghost' is not in the planning world."},
      {qel::MakeEuclideanRemoveTimeHeuristic,
       "MakeEuclideanRemoveTimeHeuristic: articulation 'ghost' is not in the planning world."},
  };
  // The messages name the refusing class or function, so a wrong name can be traced to its
  // factory. A factory that returns normally reaches ADD_FAILURE.
  for (const auto& c : cases) {
    try {
      c.make("ghost", scene.grid, scene.world);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_THROW(qel::MakeEuclideanRemoveTimeHeuristic("arm", nullptr, nullptr), std::runtime_error);
}

}  // namespace
