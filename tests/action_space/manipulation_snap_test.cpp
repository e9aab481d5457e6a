// Primitive selection from the BFS distances and the snapping state machine
// (cache, duplicates, eviction, back-off), on its own and in the
// manipulation action space.

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "action_space/manipulation_arm.h"
#include "action_space/manipulation_snap.h"
#include "aspace_fixtures.h"

namespace qel_aspace_test {
namespace {

using Sequences = ManipulationActionSpace::Sequences;
using CostVectors = ManipulationActionSpace::CostVectors;

// Fresh snap goals come from a script: each attempt that computes goals
// takes the next entry (an empty entry is a failed solve).
class ScriptedSnapSpace : public ManipulationActionSpace {
 public:
  using ManipulationActionSpace::ManipulationActionSpace;

  int computeFreshSnapGoals(const State&, const std::shared_ptr<qel::Condition>&,
                            std::vector<State>& goals_out) override {
    computations += 1;
    if (!script.empty()) {
      goals_out = script.front();
      script.pop_front();
    }
    return 1;
  }

  std::deque<std::vector<State>> script;
  int computations = 0;
};

// The test arm with a BFS heuristic over a grid; the goal, on the lattice,
// is the arm turned about a quarter (tip near (0, 0.7, 0.5)).
struct SnapScene : ArmScene {
  std::shared_ptr<dova::OccupancyGrid> grid;
  std::unique_ptr<qel::BFSHeuristic> bfs;
  const State goal{1.6, 0.0, 0.0};

  explicit SnapScene(double size_x = 2.0, double origin_x = -1.0) {
    grid = std::make_shared<dova::OccupancyGrid>(size_x, 2.0, 1.0, 0.05, origin_x, -1.0, 0.0, 0.2,
                                                 true);
    bfs = std::make_unique<qel::BFSHeuristic>(grid, world, "arm");
    bfs->setGoalStateValue(goal);
    bfs->setStartStateValue({0.0, 0.0, 0.0});
  }
  std::shared_ptr<ScriptedSnapSpace> scripted() {
    return std::make_shared<ScriptedSnapSpace>(world, "arm", type, bfs.get());
  }
};

// Runs one snap attempt from a fixed state and returns the sequences' targets.
std::vector<State> attempt(ManipulationActionSpace& space) {
  Sequences seqs;
  CostVectors costs;
  space.snapSequencesToGoal({0.0, 0.0, 0.0}, seqs, costs);
  std::vector<State> targets;
  for (size_t i = 0; i < seqs.size(); ++i) {
    EXPECT_EQ(seqs[i].size(), 2u);
    EXPECT_EQ(costs[i], (std::vector<double>{1.0, 0.0}));
    targets.push_back(seqs[i].back());
  }
  return targets;
}

// The snap on its own, over an arm: the goal condition's own configuration,
// or those of the source of fresh goals it was given.
TEST(ManipulationSnap, OnItsOwnJumpsToTheGoalsOfItsSource) {
  SnapScene scene;
  qel::ManipulationArm arm(scene.world, "arm", scene.type, scene.bfs.get());
  qel::ManipulationSnap snap(arm);
  Sequences seqs;
  CostVectors costs;
  snap.snapSequencesToGoal({2.4, 0.0, 0.0}, seqs, costs);
  ASSERT_EQ(seqs.size(), 1u);
  EXPECT_EQ(seqs[0], (std::vector<State>{{2.4, 0.0, 0.0}, scene.goal}));
  EXPECT_EQ(costs[0], (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(snap.snapGoalCache(), (std::vector<State>{scene.goal}));
  EXPECT_EQ(arm.workCounters().snap_attempts_, 1);
  EXPECT_EQ(arm.workCounters().snap_ik_solves_, 1);

  int asked = 0;
  qel::ManipulationSnap sourced(arm,
                                [&asked](const State&, const std::shared_ptr<qel::Condition>& goal,
                                         std::vector<State>& goals_out) {
                                  EXPECT_NE(goal, nullptr);
                                  asked += 1;
                                  goals_out = {{0.0, 0.1, 0.0}};
                                  return 3;
                                });
  seqs.clear();
  costs.clear();
  sourced.snapSequencesToGoal({0.0, 0.0, 0.0}, seqs, costs);
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(seqs.size(), 1u);
  EXPECT_EQ(seqs[0].back(), (State{0.0, 0.1, 0.0}));
  EXPECT_EQ(arm.workCounters().snap_ik_solves_, 4);

  // An arm without a heuristic has no goal to snap to.
  qel::ManipulationArm bare(scene.world, "arm", scene.type, nullptr);
  qel::ManipulationSnap none(bare);
  seqs.clear();
  none.snapSequencesToGoal({0.0, 0.0, 0.0}, seqs, costs);
  EXPECT_TRUE(seqs.empty());
  EXPECT_EQ(bare.workCounters().snap_attempts_, 1);
}

TEST(ManipulationSnap, CacheOffersKnownGoalsAndEvictsTheOldest) {
  SnapScene scene;
  auto space = scene.scripted();
  const State g1{0.0, 0.1, 0.0}, g2{0.0, 0.2, 0.0}, g3{0.0, 0.3, 0.0}, g4{0.0, 0.4, 0.0};
  space->script = {{g1}, {g2}, {g3}, {g4}};
  EXPECT_EQ(attempt(*space), (std::vector<State>{g1}));
  EXPECT_EQ(attempt(*space), (std::vector<State>{g1, g2}));
  EXPECT_EQ(attempt(*space), (std::vector<State>{g1, g2, g3}));
  // Cached goals first, then the fresh one; the fourth goal pushes g1 out.
  EXPECT_EQ(attempt(*space), (std::vector<State>{g1, g2, g3, g4}));
  EXPECT_EQ(space->snap().snapGoalCache(), (std::vector<State>{g2, g3, g4}));
  EXPECT_EQ(space->arm().workCounters().snap_cache_offers_, 6);
  EXPECT_EQ(space->arm().workCounters().snap_fresh_new_, 4);
  EXPECT_EQ(space->arm().workCounters().snap_cached_count_, 3);
  EXPECT_EQ(space->arm().workCounters().snap_attempts_, 4);
  EXPECT_EQ(space->arm().workCounters().snap_ik_solves_, 4);

  // Duplicates are measured against the cache: 0.0005 in every joint is the
  // same goal, 0.001 in one joint is a new one.
  space->script = {{{0.0005, 0.2005, 0.0005}}, {{0.001, 0.2, 0.0}}};
  EXPECT_EQ(attempt(*space).size(), 3u);
  EXPECT_EQ(space->arm().workCounters().snap_fresh_duplicates_, 1);
  EXPECT_EQ(attempt(*space).size(), 4u);
  EXPECT_EQ(space->snap().snapGoalCache().back(), (State{0.001, 0.2, 0.0}));

  // The key belongs to the goal: planning again toward it keeps the cache,
  // a new goal empties it.
  space->resetPlanningData();
  scene.bfs->setGoalStateValue(scene.goal);
  space->script = {{}};
  EXPECT_EQ(attempt(*space).size(), 3u);
  scene.bfs->setGoalStateValue({-kPi / 2, 0.0, 0.0});
  space->script = {{}};
  EXPECT_TRUE(attempt(*space).empty());
  EXPECT_TRUE(space->snap().snapGoalCache().empty());
  EXPECT_EQ(space->snap().snapGoalKey(), (State{-kPi / 2, 0.0, 0.0, 0.0}));
}

TEST(ManipulationSnap, FailuresBackOffDoublingUpToTheLimit) {
  SnapScene scene;
  auto space = scene.scripted();
  space->arm().settings().snap_ik_backoff = 8;
  std::vector<int> computed_at;
  for (int i = 1; i <= 29; ++i) {
    const int before = space->computations;
    attempt(*space);
    if (space->computations != before) computed_at.push_back(i);
  }
  // Skips of 1, 2, 4, 8, 8 after each failure.
  EXPECT_EQ(computed_at, (std::vector<int>{1, 3, 6, 11, 20, 29}));
  EXPECT_EQ(space->arm().workCounters().snap_fresh_failures_, 6);
  EXPECT_EQ(space->arm().workCounters().snap_ik_skipped_, 23);
  EXPECT_EQ(space->snap().snapBackoff(), 8);

  // A success ends the back-off.
  for (int i = 0; i < 8; ++i) attempt(*space);
  space->script = {{{0.0, 0.1, 0.0}}};
  EXPECT_EQ(attempt(*space).size(), 1u);
  EXPECT_EQ(space->snap().snapBackoff(), 0);
  space->script = {{{0.0, 0.3, 0.0}}};
  EXPECT_EQ(attempt(*space).size(), 2u);

  // Without a back-off limit nothing is ever skipped.
  auto eager = scene.scripted();
  for (int i = 0; i < 5; ++i) attempt(*eager);
  EXPECT_EQ(eager->computations, 5);
  EXPECT_EQ(eager->arm().workCounters().snap_ik_skipped_, 0);
}

TEST(ManipulationSnap, ZeroCapacityCachesNothingButStillOffersFreshGoals) {
  SnapScene scene;
  auto space = scene.scripted();
  space->arm().settings().snap_cached_goals = 0;
  space->script = {{{0.0, 0.1, 0.0}}, {{0.0, 0.1, 0.0}}};
  EXPECT_EQ(attempt(*space), (std::vector<State>{{0.0, 0.1, 0.0}}));
  EXPECT_EQ(attempt(*space), (std::vector<State>{{0.0, 0.1, 0.0}}));
  EXPECT_TRUE(space->snap().snapGoalCache().empty());
  EXPECT_EQ(space->arm().workCounters().snap_cached_count_, 0);
  EXPECT_EQ(space->arm().workCounters().snap_fresh_new_, 2);
  // With the period off as well, fresh goals are never wanted.
  space->arm().settings().snap_fresh_ik_period = 0;
  EXPECT_TRUE(attempt(*space).empty());
  EXPECT_EQ(space->computations, 2);
}

TEST(ManipulationSnap, SelectionFollowsTheGoalDistanceAndSnapsToTheGoal) {
  SnapScene scene;
  auto space = scene.space(scene.bfs.get());
  auto sequencesOf = [&](const State& s) {
    Sequences seqs;
    space->getActionSequences(space->getOrCreateRobotState(s), seqs, false);
    return seqs;
  };
  // At the goal: long (6), short (2) and one snap sequence to the goal.
  const Sequences at_goal = sequencesOf(scene.goal);
  ASSERT_EQ(at_goal.size(), 9u);
  EXPECT_EQ(at_goal.back().back(), scene.goal);
  // Half a metre off (10 cells): long primitives and a snap sequence.
  EXPECT_EQ(sequencesOf({2.4, 0.0, 0.0}).size(), 7u);
  // Across the base, 28 cells: beyond the snap distance.
  EXPECT_EQ(sequencesOf({-1.6, 0.0, 0.0}).size(), 6u);

  // The snap successor is the goal state itself, valid and registered.
  std::vector<std::vector<int>> ids;
  CostVectors costs;
  space->getSuccessors(space->getOrCreateRobotState({2.4, 0.0, 0.0}), ids, costs);
  bool reached = false;
  for (const auto& seq : ids) {
    reached = reached || space->getRobotState(static_cast<size_t>(seq.back()))->state == scene.goal;
  }
  EXPECT_TRUE(reached);
}

TEST(ManipulationSnap, CellsBeyondTheSearchGridAreUnreachable) {
  // x cells 0 ... 19 over [-0.3, 0.7): the straight arm's tip at x = 0.7
  // falls on cell 20, just outside, which must not be read from the search.
  SnapScene scene(1.0, -0.3);
  auto space = scene.space(scene.bfs.get());
  ASSERT_EQ(scene.grid->getDistanceField()->numCellsX(), 20);
  auto sequencesOf = [&](const State& s) {
    Sequences seqs;
    space->getActionSequences(space->getOrCreateRobotState(s), seqs, false);
    return seqs.size();
  };
  EXPECT_EQ(sequencesOf({0.0, 0.0, 0.0}), 6u);  // outside: long primitives only
  EXPECT_EQ(sequencesOf({0.0, 0.0, 0.1}), 6u);  // x = 0.8, cell 22
  // Tip at x = 0.65, the last cell: 13 cells from the goal, so a snap too.
  EXPECT_EQ(sequencesOf({0.0, std::acos(0.25 / 0.3), 0.0}), 7u);
}

TEST(ManipulationSnap, WithoutAHeuristicEveryCallWarnsAndUsesThePlainSet) {
  ArmScene scene;
  auto space = scene.space();
  const int id = space->getOrCreateRobotState({0.0, 0.0, 0.0});
  for (int i = 0; i < 2; ++i) {
    Sequences seqs;
    testing::internal::CaptureStdout();
    space->getActionSequences(id, seqs, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "\33[33mWarning: No BFS heuristic provided. Using normal motion primitives.\33[0m\n");
    EXPECT_EQ(seqs.size(), 8u);
  }
}

}  // namespace
}  // namespace qel_aspace_test
