/*
 * Exercises successor generation in the MGS manipulation space and the thread pool type declared
 * beside it. The space tests share a scene in which the heuristic and the space work on one
 * planning world, so a box added to that world reaches both motion checks and expansions.
 * Expansion tests give the heuristic a goal and a start before asking for successors, then compare
 * serial, parallel and lazy answers for the same state. The last test drives the pool alone,
 * through empty, inline, threaded and throwing batches.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "action_space/mgs/manipulation_mgs_action_space.h"
#include "action_space/mgs/manipulation_mgs_expansion_pool.h"
#include "aspace_fixtures.h"

namespace qel_aspace_test {
namespace {

using qel::ExpansionPool;
using qel::ManipulationMGSActionSpace;

// The test arm with a BFS heuristic over a small grid, and a small box that
// the arm's sweep from shoulder angle 0.2 to 1.6 runs through.
struct MgsScene : ArmScene {
  std::shared_ptr<dova::OccupancyGrid> grid =
      std::make_shared<dova::OccupancyGrid>(2.0, 2.0, 1.0, 0.05, -1.0, -1.0, 0.0, 0.2, true);
  std::shared_ptr<qel::BFSHeuristic> bfs;
  // Declared after the heuristic, so it is destroyed first; the space is built from a raw pointer
  // to that heuristic.
  std::shared_ptr<ManipulationMGSActionSpace> mgs;

  MgsScene() {
    addBox(*world, nullptr, "post", {0.06, 0.06, 0.06}, {0.31, 0.39, 0.5});
    bfs = std::make_shared<qel::BFSHeuristic>(grid, world, "arm");
    mgs = std::make_shared<ManipulationMGSActionSpace>(world, "arm", type, bfs.get());
  }
};

TEST(ManipulationMGSActionSpaceTest, NeedsABFSHeuristicAndStartsWithItsDefaults) {
  ArmScene scene;
  try {
    ManipulationMGSActionSpace space(scene.world, "arm", scene.type, nullptr);
    // Reached only if the constructor returns normally; an exception of another type escapes the
    // catch and fails the test too.
    ADD_FAILURE() << "built without a heuristic";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "ManipulationMGSActionSpace requires a BFS heuristic: MGS roots are seeded from "
                 "its attractors.");
  }
  MgsScene s;
  const ManipulationMGSActionSpace& m = *s.mgs;
  EXPECT_EQ(m.expansion_threads_, 1);
  EXPECT_EQ(m.snap_ik_seeds_, 1);
  EXPECT_DOUBLE_EQ(m.root_clearance_, 0.05);
  EXPECT_EQ(m.root_ik_restarts_, 5);
  EXPECT_EQ(m.root_ik_failure_cap_, 8);
  EXPECT_EQ(m.root_push_steps_, 8);
  EXPECT_EQ(m.root_prefetch_, 1);
  EXPECT_EQ(m.root_ik_threads_, 1);
  EXPECT_FALSE(m.nonblocking_roots_);
}

TEST(ManipulationMGSActionSpaceTest, EdgesAndConnectionsUseTheMotionCheck) {
  MgsScene s;
  auto& m = *s.mgs;
  const int a = m.getOrCreateRobotState({0.0, 0.0, 0.0});
  const int b = m.getOrCreateRobotState({0.2, 0.0, 0.0});
  const int c = m.getOrCreateRobotState({1.6, 0.0, 0.0});
  // The end state is valid by itself, so the refusals below must come from the motion between b
  // and c.
  ASSERT_TRUE(m.isStateValid(State{1.6, 0.0, 0.0}));
  // Starts at a value that is neither expected answer, which shows that the call writes -1 on
  // success.
  int first_invalid = 7;
  EXPECT_TRUE(m.isEdgeValid({a}, first_invalid));
  EXPECT_EQ(first_invalid, -1);
  EXPECT_FALSE(m.isEdgeValid({a, b, c}, first_invalid));
  // The index is a position in the sequence: a to b passes, b to c fails, and c sits at position
  // 2.
  EXPECT_EQ(first_invalid, 2);

  std::vector<int> ids;
  std::vector<double> costs;
  EXPECT_FALSE(m.connectStates(b, c, ids, costs));
  EXPECT_TRUE(ids.empty() && costs.empty());
  EXPECT_TRUE(m.connectStates(a, b, ids, costs));
  // The connection lists only the state reached; the start a is left out.
  EXPECT_EQ(ids, std::vector<int>{b});
  ASSERT_EQ(costs.size(), 1u);
  EXPECT_GE(costs[0], 1.0);
  EXPECT_THROW(m.connectStates(a, 99, ids, costs), std::out_of_range);
}

TEST(ManipulationMGSActionSpaceTest, ParallelSuccessorsMatchTheSerialOnesAndLazyOnesCoverThem) {
  MgsScene s;
  s.bfs->setGoalStateValue({1.0, 0.5, 0.0});
  s.bfs->setStartStateValue({0.5, 0.0, 0.0});
  auto& m = *s.mgs;
  const int id = m.getOrCreateRobotState({0.5, 0.0, 0.0});
  using Ids = std::vector<std::vector<int>>;
  using Costs = std::vector<std::vector<double>>;
  Ids serial_ids, parallel_ids, lazy_ids;
  Costs serial_costs, parallel_costs, lazy_costs;
  m.getSuccessors(id, serial_ids, serial_costs);
  EXPECT_EQ(m.expansionWorkers(), 0);
  m.expansion_threads_ = 4;
  m.getSuccessors(id, parallel_ids, parallel_costs);
  // The calling thread takes a share of the work, so 4 expansion threads mean 3 pool workers, and
  // 1 thread means none.
  EXPECT_EQ(m.expansionWorkers(), 3);
  EXPECT_EQ(m.slotWorldCount(), 3u);
  EXPECT_FALSE(serial_ids.empty());
  // Vector equality also compares order, so threading may change neither the sequence of
  // successors nor the ids given to their states.
  EXPECT_EQ(parallel_ids, serial_ids);
  EXPECT_EQ(parallel_costs, serial_costs);

  m.getSuccessorsLazy(id, lazy_ids, lazy_costs);
  const std::set<std::vector<int>> lazy(lazy_ids.begin(), lazy_ids.end());
  // Checked in one direction only: the lazy list may hold extra successors, but must not lack one
  // the full expansion accepted.
  for (const auto& seq : serial_ids) EXPECT_TRUE(lazy.count(seq));
  // Every successor stays inside the joint limits.
  for (const auto& seq : lazy_ids) {
    EXPECT_TRUE(
        m.arm().isWithinLimits(m.getRobotState(static_cast<std::size_t>(seq.back()))->state));
  }
}

TEST(ManipulationMGSActionSpaceTest, SlotWorldsAreRenewedOnlyWhenTheSceneChanges) {
  MgsScene s;
  s.bfs->setGoalStateValue({1.0, 0.5, 0.0});
  s.bfs->setStartStateValue({0.5, 0.0, 0.0});
  auto& m = *s.mgs;
  m.expansion_threads_ = 2;
  const int id = m.getOrCreateRobotState({0.5, 0.0, 0.0});
  std::vector<std::vector<int>> ids;
  std::vector<std::vector<double>> costs;
  m.getSuccessors(id, ids, costs);
  // Holding this pointer keeps the first copy alive, so a renewed world cannot reuse its address
  // and pass for the old one.
  const auto first = m.slotPlanningWorld(0).world;
  EXPECT_NE(first, s.world);
  EXPECT_EQ(m.slotPlanningWorld(1).world, s.world);  // the calling thread's slot
  m.getSuccessors(id, ids, costs);
  EXPECT_EQ(m.slotPlanningWorld(0).world, first);
  addBox(*s.world, nullptr, "far", {0.05, 0.05, 0.05}, {-0.8, -0.8, 0.1});
  m.getSuccessors(id, ids, costs);
  EXPECT_NE(m.slotPlanningWorld(0).world, first);
  EXPECT_TRUE(m.slotPlanningWorld(0).world->hasObject("far"));
  m.resetPlanningData();
  EXPECT_EQ(m.slotWorldCount(), 0u);
}

TEST(ExpansionPoolTest, RunsEveryIndexOnceAndHandsBackErrors) {
  {
    ExpansionPool none(0);
    std::vector<int> slots;
    // A count of zero must never call the task; a single call would leave -1 in the list.
    none.parallelFor(0, [&](std::size_t, int) { slots.push_back(-1); });
    EXPECT_TRUE(slots.empty());
    // The unguarded push_back relies on a pool without workers running each task on the calling
    // thread, as slot 0.
    none.parallelFor(3, [&](std::size_t, int slot) { slots.push_back(slot); });
    EXPECT_EQ(slots, (std::vector<int>{0, 0, 0}));
  }
  ExpansionPool pool(3);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::atomic<int>> hits(257);
    std::atomic<int> bad_slot{0};
    pool.parallelFor(hits.size(), [&](std::size_t i, int slot) {
      // Three workers plus the caller give slots 0 to 3. Violations are counted atomically here
      // and asserted after the batch, on the test's own thread.
      if (slot < 0 || slot > 3) ++bad_slot;
      ++hits[i];
    });
    for (const auto& h : hits) ASSERT_EQ(h.load(), 1);
    EXPECT_EQ(bad_slot.load(), 0);
  }
  EXPECT_THROW(pool.parallelFor(50,
                                [](std::size_t i, int) {
                                  if (i == 17) throw std::runtime_error("task 17 failed");
                                }),
               std::runtime_error);
  // The same pool must still finish a whole batch after one that threw.
  std::atomic<int> after{0};
  pool.parallelFor(10, [&](std::size_t, int) { ++after; });
  EXPECT_EQ(after.load(), 10);
}

}  // namespace
}  // namespace qel_aspace_test
