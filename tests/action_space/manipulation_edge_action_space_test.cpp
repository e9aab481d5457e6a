// The manipulation edge space on the three-joint test arm: its edges from a
// state and from its proxy, the same successors as the manipulation space,
// motions judged between registered states and certified, limits-only proxy
// test, snapping to the goal state, per-thread worlds.

#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "action_space/edge/manipulation_edge_action_space.h"
#include "aspace_fixtures.h"

namespace qel_aspace_test {
namespace {

using qel::EdgePair;
using qel::ManipulationEdgeActionSpace;
using Ids = std::vector<std::vector<int>>;
using Costs = std::vector<std::vector<double>>;

// Builds the space on the scene's own world, not on a copy, so a box added to scene.world later
// counts in the space's checks. Without a heuristic the space can still expand states, but it
// refuses setGoal.
std::shared_ptr<ManipulationEdgeActionSpace> edgeSpace(
    ArmScene& scene, std::shared_ptr<qel::BFSHeuristic> bfs = nullptr) {
  return std::make_shared<ManipulationEdgeActionSpace>(scene.world, "arm", scene.type, bfs);
}

// Turns successor sequences into the joint values of their last states, so that two spaces that
// number their states independently can be compared. The ids must come from the space passed in
// and no sequence may be empty, as neither is checked here.
std::vector<State> successorStates(qel::ActionSpace& space, const Ids& ids) {
  std::vector<State> out;
  for (const auto& seq : ids)
    out.push_back(space.getRobotState(static_cast<size_t>(seq.back()))->state);
  return out;
}

TEST(EdgeRegistry, EdgesOfAStateAndOfItsProxyAgree) {
  ArmScene scene;
  auto space = edgeSpace(scene);
  const int sid = space->getOrCreateRobotState({0.0, 0.0, 0.05});
  // The leftover 42 shows that the output vector is cleared first: the eight entries checked below
  // leave no room for it.
  std::vector<int> from_state{42};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(space->createRobotEdgesFromState(sid, from_state));
  // The proxy is made after the real edges, so ids 0 to 7 belong to those edges whatever id the
  // proxy takes. Expanding it must find the same edges again and not register duplicates.
  const int proxy = space->getOrCreateProxyEdge(sid);
  std::vector<int> from_proxy;
  ASSERT_TRUE(space->createRobotEdgesFromProxy(proxy, from_proxy));
  testing::internal::GetCapturedStdout();
  // Long family (6) then short family (2), in that order, ids from 0.
  ASSERT_EQ(from_state.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(from_state[static_cast<size_t>(i)], i);
  EXPECT_EQ(from_proxy, from_state);
  const auto first = space->getRobotEdge(0);
  EXPECT_EQ(first->action_costs, (std::vector<double>{2, 0}));
  EXPECT_EQ(first->state_mapped.size(), 6u);
  try {
    space->createRobotEdgesFromProxy(0, from_proxy);
    // ADD_FAILURE records the failure and carries on, unlike FAIL, so the setGoal check below runs
    // in either case.
    ADD_FAILURE() << "a real edge was expanded as a proxy";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "createRobotEdgesFromProxy failed. The edge id is not a proxy.");
  }
  try {
    space->setGoal({0.0, 0.0, 0.0});
    ADD_FAILURE() << "a goal was set without a Q-heuristic";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Edge Action Space - (setGoal) Q-Heuristic is not set");
  }
}

TEST(ManipulationEdgeSpace, SuccessorsMatchTheManipulationSpace) {
  ArmScene scene;
  addBox(*scene.world, nullptr, "post", Eigen::Vector3d(0.05, 0.05, 0.3),
         Eigen::Vector3d(0.69, 0.14, 0.5));
  auto edges = edgeSpace(scene);
  auto manip = scene.space();
  // The three states cover different reasons to drop or change a motion: the first is next to the
  // post, the second is close to the elbow's limit and at the slide's, and the third has a
  // shoulder near pi, where a positive step wraps.
  for (const State& s : {State{0.0, 0.0, 0.0}, State{0.0, 0.9, 0.1}, State{3.1, -0.5, 0.05}}) {
    SCOPED_TRACE(testing::PrintToString(s));
    Ids ids_e, ids_m;
    Costs costs_e, costs_m;
    testing::internal::CaptureStdout();
    edges->getSuccessors(edges->getOrCreateRobotState(s), ids_e, costs_e);
    manip->getSuccessors(manip->getOrCreateRobotState(s), ids_m, costs_m);
    testing::internal::GetCapturedStdout();
    // The comparison is exact and includes the order of the successors, so both spaces must
    // generate, wrap and round their motions in the same way.
    EXPECT_EQ(successorStates(*edges, ids_e), successorStates(*manip, ids_m));
    EXPECT_EQ(costs_e, costs_m);
    // Two empty lists would also compare equal, so this keeps the checks above from passing on
    // nothing.
    EXPECT_FALSE(ids_e.empty());
  }
}

TEST(ManipulationEdgeSpace, MotionsAreJudgedBetweenRegisteredStatesAndCertified) {
  ArmScene scene;
  // Three waypoints across the shoulder's upper limit: 3.2 and 3.4 register
  // as -3.1 and -2.9; the raw 3.2 lies outside the limits.
  ManipulationType type(dataPath("aspace_arm_mprim.yaml"));
  type.setStateDiscretization({0.1, 0.1, 0.05});
  type.readMprimFile();
  auto space = std::make_shared<ManipulationEdgeActionSpace>(scene.world, "arm", type, nullptr);
  std::vector<State> action{{3.0, 0.0, 0.0}, {3.2, 0.0, 0.0}, {3.4, 0.0, 0.0}};
  std::vector<int> ids;
  std::vector<double> costs;
  // Three waypoints give two ids, because the first waypoint is where the motion starts. 3.2 -
  // 6.283 = -3.083 rounds to -3.1 and 3.4 - 6.283 = -2.883 rounds to -2.9. Testing the raw 3.2
  // against the limit of pi would refuse this motion.
  ASSERT_TRUE(space->getSuccessorCs(-1, action, ids, costs));
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NEAR(space->getRobotState(static_cast<size_t>(ids[0]))->state[0], -3.1, 1e-9);
  EXPECT_NEAR(space->getRobotState(static_cast<size_t>(ids[1]))->state[0], -2.9, 1e-9);

  std::vector<State> one{{0.0, 0.0, 0.0}};
  ids.clear();
  // A single waypoint holds no motion, which counts as success with no successors.
  EXPECT_TRUE(space->getSuccessorCs(-1, one, ids, costs));
  EXPECT_TRUE(ids.empty());

  // A thin post half way between two free ends: found by the certified
  // motion check, not missed between samples.
  addBox(*scene.world, nullptr, "post", Eigen::Vector3d(0.01, 0.01, 0.3),
         Eigen::Vector3d(0.6 * std::cos(0.1), 0.6 * std::sin(0.1), 0.5));
  // At shoulder 0 and at 0.2 the straight arm passes the post's centre at 0.6 * sin(0.1), about
  // 0.06, which clears a post this thin. At 0.1 it points right at the centre, so a check of the
  // end states alone would accept the motion.
  EXPECT_TRUE(space->isStateValid({0.0, 0.0, 0.0}));
  EXPECT_TRUE(space->isStateValid({0.2, 0.0, 0.0}));
  EXPECT_FALSE(space->isStateToStateValid({0.0, 0.0, 0.0}, {0.2, 0.0, 0.0}));
  EXPECT_FALSE(space->isPathValid({{0.0, 0.0, 0.0}, {0.2, 0.0, 0.0}}));
  // A trailing time value takes no part in validity.
  EXPECT_FALSE(space->isStateValid({0.1, 0.0, 0.0, 7.0}));
  EXPECT_TRUE(space->isStateValid({-0.3, 0.0, 0.0, 7.0}));
  std::vector<State> through{{0.0, 0.0, 0.0}, {0.2, 0.0, 0.0}};
  ids.clear();
  EXPECT_FALSE(space->getSuccessorCs(-1, through, ids, costs));
}

TEST(ManipulationEdgeSpace, ProxyTestChecksLimitsOnly) {
  ArmScene scene;
  addBox(*scene.world, nullptr, "post", Eigen::Vector3d(0.05, 0.05, 0.3),
         Eigen::Vector3d(0.69, 0.14, 0.5));
  auto space = edgeSpace(scene);
  const State s{0.0, 0.9, 0.0};
  // The state has to be registered before its edges are tested, since getSuccessorProxy throws for
  // an edge whose state it cannot find, as the stray edge below shows.
  space->getOrCreateRobotState(s);
  // An edge pairs a state with an action, and the action's first waypoint is that same state. This
  // one ends in the post but inside the limits, while the next ends at elbow 1.1, past the limit
  // of 1.0.
  const int colliding = space->getOrCreateRobotEdge(EdgePair(s, {s, {0.2, 0.0, 0.0}}));
  const int beyond = space->getOrCreateRobotEdge(EdgePair(s, {s, {0.0, 1.1, 0.0}}));
  ASSERT_FALSE(space->isStateValid({0.2, 0.0, 0.0}));
  EXPECT_TRUE(space->getSuccessorProxy(colliding, {}));
  EXPECT_FALSE(space->getSuccessorProxy(beyond, {}));
  // The proxy test takes real edges only; a proxy id is an error and not a negative answer.
  EXPECT_THROW(space->getSuccessorProxy(space->getOrCreateProxyEdge(s), {}), std::runtime_error);
  // An edge whose state is not registered.
  const int stray = space->getOrCreateRobotEdge(EdgePair(State{0.5, 0.0, 0.0}, {{0.5, 0.0, 0.0}}));
  testing::internal::CaptureStdout();
  EXPECT_THROW(space->getSuccessorProxy(stray, {}), std::runtime_error);
  testing::internal::GetCapturedStdout();
  // The successor of a real edge follows its action and keeps its costs.
  std::vector<int> ids;
  std::vector<double> costs;
  const int free_edge = space->getOrCreateRobotEdge(EdgePair(s, {s, {-0.2, 0.9, 0.0}}));
  space->setEdgeActionCosts(free_edge, {2, 0});
  ASSERT_TRUE(space->getSuccessor(free_edge, ids, costs));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(costs, (std::vector<double>{2, 0}));
  // The edge that passed the proxy test is refused here, where collisions count. A true answer
  // from getSuccessorProxy must therefore not be taken as a valid motion.
  EXPECT_FALSE(space->getSuccessor(colliding, ids, costs));
}

TEST(ManipulationEdgeSpace, SnapsToTheJointGoalAndTestsTheGoalRegion) {
  ArmScene scene;
  auto grid =
      std::make_shared<dova::OccupancyGrid>(2.0, 2.0, 1.0, 0.05, -1.0, -1.0, 0.0, 0.2, true);
  auto bfs = std::make_shared<qel::BFSHeuristic>(grid, scene.world, "arm");
  const State goal{0.3, 0.0, 0.0};
  bfs->setGoalStateValue(goal);
  bfs->setStartStateValue({0.0, 0.0, 0.0});
  auto space = edgeSpace(scene, bfs);
  const int sid = space->getOrCreateRobotState({0.0, 0.0, 0.0});
  Ids ids;
  Costs costs;
  space->getSuccessors(sid, ids, costs);
  bool snapped = false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const State& end = space->getRobotState(static_cast<size_t>(ids[i].back()))->state;
    // The end state and the cost must match in the same successor, so reaching 0.3 at another cost
    // does not count as a snap.
    if (std::abs(end[0] - 0.3) < 1e-9 && costs[i] == std::vector<double>{1.0, 0.0}) snapped = true;
  }
  EXPECT_TRUE(snapped);
  // The end effector within an L1 distance of 0.05 of the goal's, whatever
  // the orientation.
  EXPECT_TRUE(space->isStateInGoalRegion(space->getOrCreateRobotState(goal)));
  // With the elbow at 0 the slide moves the tip along the shoulder's direction, so the L1 distance
  // is the extension times cos(0.3) + sin(0.3), about 1.25. An extension of 0.03 gives 0.0375,
  // inside 0.05, while 0.05 gives 0.0625, outside, although the straight-line distance is only
  // 0.05.
  EXPECT_TRUE(space->isStateInGoalRegion(space->getOrCreateRobotState({0.3, 0.0, 0.03})));
  EXPECT_FALSE(space->isStateInGoalRegion(space->getOrCreateRobotState({0.3, 0.0, 0.05})));
  EXPECT_FALSE(space->isStateInGoalRegion(sid));

  State wrapped{4.0, 0.5, 0.05};
  space->wrapAnglesToLimits(wrapped);
  EXPECT_NEAR(wrapped[0], 4.0 - 2 * kPi, 1e-12);
  EXPECT_EQ(wrapped[2], 0.05);
  std::vector<double> pose;
  space->getCurrWorkspaceState(pose);
  EXPECT_EQ(pose.size(), 6u);
}

TEST(ManipulationEdgeSpace, EachThreadHasItsWorldRenewedWithTheScene) {
  ArmScene scene;
  auto space = edgeSpace(scene);
  // Holding this pointer keeps the first copy alive, so a later copy cannot reuse its address and
  // the inequality checks below really compare different worlds.
  const auto first = space->threadPlanningWorld();
  EXPECT_EQ(space->threadPlanningWorld(), first);
  EXPECT_NE(first, scene.world);
  std::shared_ptr<qel::PlanningWorld> other;
  // The join comes before other is read, so the write made in the thread is visible here.
  std::thread([&] { other = space->threadPlanningWorld(); }).join();
  EXPECT_NE(other, first);
  addBox(*scene.world, nullptr, "post", Eigen::Vector3d(0.05, 0.05, 0.3),
         Eigen::Vector3d(0.69, 0.14, 0.5));
  // Adding the box changed the scene's world, so the copy cached for this thread is out of date
  // and the next call must return a new one. Otherwise the thread would go on planning without the
  // post.
  const auto renewed = space->threadPlanningWorld();
  EXPECT_NE(renewed, first);
  EXPECT_FALSE(space->isStateValid({0.2, 0.0, 0.0}));

  // Prepared copies are made on the calling thread and taken by the threads.
  space->prepareThreads(3);
  // Sized in advance so that each thread writes only its own element and needs no lock. The stored
  // pointers also keep the copies alive after the threads end, for the comparisons below.
  std::vector<std::shared_ptr<qel::PlanningWorld>> got(3);
  std::vector<std::thread> threads;
  for (int k = 0; k < 3; ++k)
    threads.emplace_back([&, k] { got[k] = space->threadPlanningWorld(); });
  for (auto& t : threads) t.join();
  EXPECT_NE(got[0], got[1]);
  EXPECT_NE(got[1], got[2]);
  EXPECT_NE(got[0], got[2]);
  space->resetPlanningData();
  // A reset also drops this thread's copy, even though the scene has not changed since the copy
  // was made.
  EXPECT_NE(space->threadPlanningWorld(), renewed);
}

TEST(ManipulationEdgeSpace, ConcurrentExpansionsGiveTheSerialAnswers) {
  ArmScene scene;
  addBox(*scene.world, nullptr, "post", Eigen::Vector3d(0.05, 0.05, 0.3),
         Eigen::Vector3d(0.69, 0.14, 0.5));
  auto space = edgeSpace(scene);
  std::vector<State> starts;
  // Sixteen starts with the shoulder from -1.5 to 1.5, the elbow cycling through -0.2 to 0.2 and
  // the slide at 0.05, all inside the limits. Part of the sweep passes the post.
  for (int i = 0; i < 16; ++i) starts.push_back({-1.5 + 0.2 * i, 0.1 * (i % 5) - 0.2, 0.05});
  std::vector<Ids> serial(starts.size());
  testing::internal::CaptureStdout();
  // The serial pass must come first. It registers the states that the parallel pass will meet, so
  // their ids are already fixed; otherwise the ids would depend on which thread got there first
  // and could not be compared.
  for (std::size_t i = 0; i < starts.size(); ++i) {
    Costs c;
    space->getSuccessors(space->getOrCreateRobotState(starts[i]), serial[i], c);
  }
  space->prepareThreads(4);
  std::vector<Ids> parallel(starts.size());
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      // Thread k takes starts k, k + 4, k + 8 and k + 12, so no two threads write the same element
      // of parallel. The stride must equal the number of threads, or starts would be skipped or
      // done twice.
      for (std::size_t i = static_cast<std::size_t>(k); i < starts.size(); i += 4) {
        Costs c;
        space->getSuccessors(space->getOrCreateRobotState(starts[i]), parallel[i], c);
      }
    });
  }
  for (auto& t : threads) t.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(parallel, serial);
}

}  // namespace
}  // namespace qel_aspace_test
