// The edge registry of the edge spaces on a space with no actions of its
// own: ids by value, proxies apart from real edges, resets.

#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "search/spaces/edge_action_space.h"

namespace {

using qel::EdgePair;
using State = std::vector<double>;

// Registries only: no actions, no successors, every state valid.
class RegistryOnlyEdgeSpace : public qel::EdgeActionSpace {
 public:
  // None of these stubs writes to its outputs or registers anything, so the registries change only
  // through the calls the test itself makes.
  void getActionSequences(int, std::vector<std::vector<std::vector<double>>>&, bool) override {}
  void getActionSequences(int, Sequences&, CostVectors&, std::vector<double>&, bool) override {}
  bool getSuccessors(int, std::vector<std::vector<int>>&,
                     std::vector<std::vector<double>>&) override {
    return false;
  }
  bool getSuccessor(int, std::vector<int>&, std::vector<double>&) override { return false; }
  bool getSuccessorProxy(int, const std::vector<double>&) override { return false; }
  bool isStateValid(const std::vector<double>&) override { return true; }
  bool isPathValid(const std::vector<std::vector<double>>&) override { return true; }
  bool isStateInGoalRegion(int) override { return false; }
  void populateRobotStateMapped(int) override {}
};

// Ids are handed out densely from 0, and real and proxy edges draw on the same sequence: the two
// real edges take 0 and 1, the proxy 2, the NaN edges 3 and 4. The exact numbers below therefore
// depend on the order of these calls.
TEST(EdgeRegistry, IdsFollowIdentityAndRestartAfterReset) {
  RegistryOnlyEdgeSpace space;
  const State s{0.0, 0.1, 0.05};
  const std::vector<State> a{{0.0, 0.1, 0.05}, {0.2, 0.1, 0.05}};
  const std::vector<State> b{{0.0, 0.1, 0.05}, {-0.2, 0.1, 0.05}};
  EXPECT_EQ(space.getOrCreateRobotEdge(EdgePair(s, a)), 0);
  EXPECT_EQ(space.getOrCreateRobotEdge(EdgePair(s, a)), 0);
  // -0.0 == 0.0, so this is the edge already held as id 0; a key built from the raw bits would
  // split the two.
  EXPECT_EQ(space.getOrCreateRobotEdge(EdgePair(State{-0.0, 0.1, 0.05}, a)), 0);
  EXPECT_EQ(space.getOrCreateRobotEdge(EdgePair(s, b)), 1);
  EXPECT_EQ(space.getRobotEdgeId(EdgePair(s, b)), 1);
  EXPECT_EQ(space.getRobotEdge(1)->tag, 2);
  EXPECT_EQ(space.getRobotEdge(1)->proxy_state_id, -1);

  // A proxy edge registers its state once and is apart from the real edges.
  const int proxy = space.getOrCreateProxyEdge(s);
  EXPECT_EQ(proxy, 2);
  EXPECT_EQ(space.getOrCreateProxyEdge(s), proxy);
  // This overload takes the id of the proxy's state instead of its values, and must lead back to
  // the same edge.
  EXPECT_EQ(space.getOrCreateProxyEdge(space.getRobotEdge(proxy)->proxy_state_id), proxy);
  // Only the proxy's state was registered; the states inside the real edges add none.
  EXPECT_EQ(space.numStates(), 1u);

  // NaN compares unequal even to itself, so the second identical request cannot match the first
  // and gets a fresh id.
  const State nan{std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0};
  EXPECT_EQ(space.getOrCreateRobotEdge(EdgePair(nan, a)), 3);
  EXPECT_EQ(space.getOrCreateRobotEdge(EdgePair(nan, a)), 4);

  // Keeps whatever the two failing lookups print out of the test log, until the capture is ended
  // below.
  testing::internal::CaptureStdout();
  try {
    space.getRobotEdge(EdgePair(s, {{9.0, 9.0, 9.0}}));
    ADD_FAILURE() << "an unknown edge was found";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "getRobotEdge via edge_pair failed. Edge not found.");
  }
  EXPECT_THROW(space.getRobotEdgeId(EdgePair(State{7.0, 7.0, 7.0}, {})), std::runtime_error);
  testing::internal::GetCapturedStdout();

  space.setEdgeValue(1, 2.5);
  EXPECT_EQ(space.getEdgeValue(1), 2.5);
  // The reset drops states and edges alike and restarts the numbering: the edge to b, id 1 before,
  // comes back as 0.
  space.resetPlanningData();
  EXPECT_EQ(space.numStates(), 0u);
  EXPECT_EQ(space.getOrCreateRobotEdge(EdgePair(s, b)), 0);
}

}  // namespace
