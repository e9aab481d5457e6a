// Successor sets, transition checks and path validity of the manipulation
// action space on the three-joint test arm.

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "aspace_fixtures.h"
#include "search/common/task.h"
#include "search/conditions/state_equality_condition.h"

namespace qel_aspace_test {
namespace {

using Ids = std::vector<std::vector<int>>;
using Costs = std::vector<std::vector<double>>;

// Expands `state` without a heuristic (plain primitive set) and returns the
// successor states by value.
std::vector<State> expand(ManipulationActionSpace& space, const State& state, Ids& ids,
                          Costs& costs) {
  const int id = space.getOrCreateRobotState(state);
  testing::internal::CaptureStdout();  // the no-heuristic warning
  space.getSuccessors(id, ids, costs);
  testing::internal::GetCapturedStdout();
  std::vector<State> out;
  for (const auto& seq : ids) {
    EXPECT_EQ(seq.front(), id);
    out.push_back(space.getRobotState(static_cast<size_t>(seq.back()))->state);
  }
  return out;
}

bool contains(const std::vector<State>& states, const State& s) {
  for (const State& t : states) {
    bool same = t.size() == s.size();
    for (size_t k = 0; same && k < s.size(); ++k) same = std::abs(t[k] - s[k]) < 1e-9;
    if (same) return true;
  }
  return false;
}

TEST(ManipulationSuccessors, FreeArmGetsEveryPrimitiveOnTheLattice) {
  ArmScene scene;
  auto space = scene.space();
  Ids ids;
  Costs costs;
  const auto succ = expand(*space, {0.0, 0.0, 0.05}, ids, costs);
  // Long family (6) then short family (2), all free.
  ASSERT_EQ(succ.size(), 8u);
  EXPECT_TRUE(contains(succ, {0.2, 0.0, 0.05}));
  EXPECT_TRUE(contains(succ, {-0.2, 0.0, 0.05}));
  EXPECT_TRUE(contains(succ, {0.0, -0.2, 0.05}));
  EXPECT_TRUE(contains(succ, {0.0, 0.0, 0.1}));
  EXPECT_TRUE(contains(succ, {0.0, 0.0, 0.0}));
  EXPECT_TRUE(contains(succ, {0.1, 0.0, 0.05}));
  EXPECT_EQ(costs.front(), (std::vector<double>{2, 0}));
  EXPECT_EQ(space->arm().workCounters().successor_calls_, 1u);
  EXPECT_EQ(space->arm().workCounters().states_created_, 8u);
  // Every successor is registered on the lattice (0.1, 0.1, 0.05).
  for (const State& s : succ) {
    EXPECT_NEAR(s[0] / 0.1, std::round(s[0] / 0.1), 1e-9);
    EXPECT_NEAR(s[2] / 0.05, std::round(s[2] / 0.05), 1e-9);
  }
}

// A search's word leaves out the actions it would drop, before their check;
// it is asked only about registered ends, with the action's whole cost.
TEST(ManipulationSuccessors, ActionsTheSearchCallsUnwantedAreLeftOut) {
  ArmScene scene;
  auto space = scene.space();
  Ids ids;
  Costs costs;
  const State s{0.0, 0.0, 0.05};
  ASSERT_EQ(expand(*space, s, ids, costs).size(), 8u);
  const int dropped = space->getOrCreateRobotState({0.2, 0.0, 0.05});
  std::set<int> asked;
  space->setUnwantedTarget([&](int target, double cost) {
    asked.insert(target);
    EXPECT_GT(cost, 0.0);
    return target == dropped;
  });
  const auto succ = expand(*space, s, ids, costs);
  EXPECT_EQ(succ.size(), 7u);
  EXPECT_FALSE(contains(succ, {0.2, 0.0, 0.05}));
  EXPECT_EQ(asked.size(), 8u);  // the eight ends, registered by the first expansion
  space->setUnwantedTarget(nullptr);
  EXPECT_EQ(expand(*space, s, ids, costs).size(), 8u);
}

TEST(ManipulationSuccessors, StepsBeyondALimitDropTheWholeSequence) {
  ArmScene scene;
  auto space = scene.space();
  Ids ids;
  Costs costs;
  // Slide at its upper limit 0.1: +0.05 leaves the range, -0.05 is kept;
  // elbow at 0.9: +0.2 gives 1.1 > 1 (no wrap fits the narrow range).
  const auto succ = expand(*space, {0.0, 0.9, 0.1}, ids, costs);
  EXPECT_FALSE(contains(succ, {0.0, 0.9, 0.15}));
  EXPECT_FALSE(contains(succ, {0.0, 1.1, 0.1}));
  EXPECT_TRUE(contains(succ, {0.0, 0.7, 0.1}));
  EXPECT_TRUE(contains(succ, {0.0, 0.9, 0.05}));
  EXPECT_EQ(succ.size(), 6u);
}

TEST(ManipulationSuccessors, ACollidingMotionIsDroppedAndTheOthersStay) {
  ArmScene scene;
  // A post in the path of the tip when the shoulder turns positive: at
  // q1 = 0.2 the tip is at (0.686, 0.139).
  addBox(*scene.world, nullptr, "post", Eigen::Vector3d(0.05, 0.05, 0.3),
         Eigen::Vector3d(0.69, 0.14, 0.5));
  auto space = scene.space();
  EXPECT_TRUE(space->isStateValid({0.0, 0.0, 0.0}));
  EXPECT_FALSE(space->isStateValid({0.2, 0.0, 0.0}));
  Ids ids;
  Costs costs;
  const auto succ = expand(*space, {0.0, 0.0, 0.0}, ids, costs);
  EXPECT_FALSE(contains(succ, {0.2, 0.0, 0.0}));
  EXPECT_TRUE(contains(succ, {-0.2, 0.0, 0.0}));
  EXPECT_EQ(ids.size(), costs.size());
  EXPECT_GT(succ.size(), 3u);
}

TEST(ManipulationSuccessors, MotionsAreCheckedBetweenTheRegisteredStates) {
  ArmScene scene;
  // A three-waypoint primitive crossing the shoulder's upper limit: both
  // later waypoints wrap to the far side of the range.
  ManipulationType type(dataPath("aspace_arm_mprim.yaml"));
  type.setStateDiscretization({0.1, 0.1, 0.05});
  type.readMprimFile();
  type.long_sequences_ = {{{0, 0, 0}, {0.2, 0, 0}, {0.4, 0, 0}}};
  type.long_costs_ = {{1, 1, 0}};
  type.short_sequences_.clear();
  type.short_costs_.clear();
  auto space = std::make_shared<ManipulationActionSpace>(scene.world, "arm", type, nullptr);
  Ids ids;
  Costs costs;
  expand(*space, {3.0, 0.0, 0.0}, ids, costs);
  // 3.2 and 3.4 are registered as -3.1 and -2.9; the second motion runs
  // between those, never from the raw 3.2 that lies outside the limits.
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_EQ(ids[0].size(), 3u);
  EXPECT_NEAR(space->getRobotState(static_cast<size_t>(ids[0][1]))->state[0], -3.1, 1e-9);
  EXPECT_NEAR(space->getRobotState(static_cast<size_t>(ids[0][2]))->state[0], -2.9, 1e-9);
  EXPECT_EQ(costs[0], (std::vector<double>{1, 1, 0}));
}

TEST(ManipulationSuccessors, TransitionChecksSampleNoCoarserThanATenthOfARadian) {
  ArmScene scene;
  auto space = scene.space();
  struct Case {
    double gap;
    std::uint64_t states;
  };
  const Case cases[] = {
      {0.0, 2}, {0.05, 2}, {0.2, 3}, {0.25, 4}, {0.3, 4}, {0.30000000000000004, 5}, {1.0, 11}};
  // In free space every sample is clear by the margin that certifies its
  // neighbouring pieces, so a motion costs exactly its samples.
  const qel::ValidityCounters& work = space->validity().validityChecker()->counters();
  for (const Case& c : cases) {
    const std::uint64_t before = work.configurations;
    EXPECT_TRUE(space->isStateToStateValid({0.0, 0.0, 0.0}, {c.gap, 0.0, 0.0}));
    EXPECT_EQ(work.configurations - before, c.states) << c.gap;
  }
  // An end beyond a limit fails without a collision check of that state.
  EXPECT_FALSE(space->isStateToStateValid({0.0, 0.9, 0.0}, {0.0, 1.0 + 1e-12, 0.0}));
}

TEST(ManipulationSuccessors, TransitionChecksFindAPostBetweenTwoFreeEnds) {
  ArmScene scene;
  // A thin post 0.6 m out at 0.1 rad: the forearm clears it at 0 and 0.2 rad
  // but passes through it half way.
  addBox(*scene.world, nullptr, "post", Eigen::Vector3d(0.01, 0.01, 0.3),
         Eigen::Vector3d(0.6 * std::cos(0.1), 0.6 * std::sin(0.1), 0.5));
  auto space = scene.space();
  EXPECT_TRUE(space->isStateValid({0.0, 0.0, 0.0}));
  EXPECT_TRUE(space->isStateValid({0.2, 0.0, 0.0}));
  EXPECT_FALSE(space->isStateValid({0.1, 0.0, 0.0}));
  EXPECT_FALSE(space->isStateToStateValid({0.0, 0.0, 0.0}, {0.2, 0.0, 0.0}));
}

TEST(ManipulationSuccessors, PathValidityChecksStatesAndTheMotionsBetweenThem) {
  ArmScene scene;
  addBox(*scene.world, nullptr, "post", Eigen::Vector3d(0.05, 0.05, 0.3),
         Eigen::Vector3d(0.0, 0.7, 0.5));
  auto space = scene.space();
  EXPECT_TRUE(space->isPathValid({}));
  // Both ends are free though the half turn between them sweeps the post.
  const std::vector<State> path{{0.0, 0.0, 0.0}, {kPi, 0.0, 0.0}};
  EXPECT_TRUE(space->isStateValid(path[0]));
  EXPECT_TRUE(space->isStateValid(path[1]));
  EXPECT_FALSE(space->isStateToStateValid(path[0], path[1]));
  EXPECT_FALSE(space->isPathValid(path));
  EXPECT_TRUE(space->isPathValid({{0.0, 0.0, 0.0}, {-kPi / 2, 0.0, 0.0}}));
  EXPECT_FALSE(space->isPathValid({{0.0, 0.0, 0.0}, {kPi / 2, 0.0, 0.0}}));
}

TEST(ManipulationSuccessors, ValidityMemoAndExperienceMemoRememberAnswers) {
  ArmScene scene;
  auto space = scene.space();
  space->arm().settings().use_validity_cache = true;
  EXPECT_TRUE(space->isStateValid({0.0, 0.0, 0.0}));
  EXPECT_FALSE(space->isStateValid({0.0, 2.0, 0.0}));
  const std::uint64_t fk = space->arm().workCounters().fk_calls_;
  EXPECT_TRUE(space->isStateValid({0.0, 0.0, 0.0}));
  EXPECT_FALSE(space->isStateValid({0.0, 2.0, 0.0}));
  EXPECT_EQ(space->arm().workCounters().fk_calls_, fk);
  EXPECT_EQ(space->validity().validityCache().size(), 2u);

  // The experience memo stores out-of-limit steps as invalid without a check.
  auto memo_space = scene.space();
  memo_space->arm().settings().use_experience = true;
  Ids ids;
  Costs costs;
  expand(*memo_space, {0.0, 0.9, 0.1}, ids, costs);
  const auto& memo = memo_space->experiences_collective_->getTransitionExperiences();
  EXPECT_EQ(memo.size(), 8u);
  int invalid = 0;
  for (const auto& entry : memo) invalid += entry.second->valid ? 0 : 1;
  EXPECT_EQ(invalid, 2);  // elbow to 1.1 and slide to 0.15, both beyond a limit
  const std::uint64_t checks = memo_space->arm().workCounters().fk_calls_;
  memo_space->resetPlanningData();
  expand(*memo_space, {0.0, 0.9, 0.1}, ids, costs);
  EXPECT_EQ(ids.size(), 6u);
  // Only the mapped state of the expanded state is computed again.
  EXPECT_LE(memo_space->arm().workCounters().fk_calls_ - checks, 1u);
}

TEST(ManipulationSuccessors, TaskFormAndDispatchErrors) {
  ArmScene scene;
  auto space = scene.space();
  const int id = space->getOrCreateRobotState({0.0, 0.0, 0.0});
  auto task = std::make_shared<qel::Task>(
      std::make_shared<qel::StateEqualityCondition>(State{0.0, 0.0, 0.0}),
      std::make_shared<qel::StateEqualityCondition>(State{0.05, 0.0, 0.0}));
  Ids ids{{99}};
  Costs costs{{99}};
  testing::internal::CaptureStdout();
  space->getSuccessors(id, ids, costs, task);
  testing::internal::GetCapturedStdout();
  // The task part (tip 0.035 m from the goal: short, long and a snap to the
  // goal) comes first, then the plain set of the missing heuristic; the slide
  // at its lower limit drops its negative step in both.
  EXPECT_EQ(ids.size(), 9u + 8u - 2u);
  bool snapped = false;
  for (const auto& seq : ids) {
    const State& s = space->getRobotState(static_cast<size_t>(seq.back()))->state;
    snapped = snapped || (std::abs(s[0] - 0.1) < 1e-9 && seq.size() == 2);
  }
  EXPECT_TRUE(snapped);

  scene.type.space_type_ = ManipulationType::WorkSpace;
  auto ws = scene.space();
  const int ws_id = ws->getOrCreateRobotState({0.7, 0, 0.5, 0, 0, 0});
  try {
    ws->getSuccessors(ws_id, ids, costs, task);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Workspace space type not supported for task-context get successors.");
  }
  std::vector<std::vector<double>> subcosts;
  EXPECT_THROW(ws->getSuccessors(ws_id, ids, costs, subcosts), std::runtime_error);
}

}  // namespace
}  // namespace qel_aspace_test
