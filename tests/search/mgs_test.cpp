#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "grid_world.h"
#include "search/action_space_mgs.h"
#include "search/common/stop_request.h"
#include "search/planners/mgs.h"
#include "search/planners/wastar.h"

namespace {

using qel_test::GridWorld;
using qel_test::OctileHeuristic;
using State = std::vector<double>;

// The grid world behind the multi-graph interface. Cells marked 'x' look
// free to a waypoint check but every motion into or out of them is blocked:
// only the motion checks (non-lazy successors, isEdgeValid, connectStates)
// find that out.
class MgsGrid : public qel::ActionSpaceMGS {
 public:
  explicit MgsGrid(std::vector<std::string> rows) : rows_(rows), layout_(clean(rows)) {}

  GridWorld& layout() { return layout_; }

  bool hidden(int x, int y) const { return layout_.free(x, y) && rows_[y][x] == 'x'; }
  bool motionFree(const State& a, const State& b) const {
    // Cells along the segment, sampled finely.
    const double len = std::max(std::abs(b[0] - a[0]), std::abs(b[1] - a[1]));
    const int n = std::max(1, static_cast<int>(std::ceil(len * 4)));
    for (int i = 0; i <= n; ++i) {
      const double t = static_cast<double>(i) / n;
      const int x = static_cast<int>(std::lround(a[0] + t * (b[0] - a[0])));
      const int y = static_cast<int>(std::lround(a[1] + t * (b[1] - a[1])));
      if (!layout_.free(x, y) || hidden(x, y)) return false;
    }
    // Diagonal steps may not cut a blocked corner.
    if (len == 1.0 && a[0] != b[0] && a[1] != b[1]) {
      const int ax = static_cast<int>(a[0]), ay = static_cast<int>(a[1]);
      const int bx = static_cast<int>(b[0]), by = static_cast<int>(b[1]);
      if (!layout_.free(bx, ay) || !layout_.free(ax, by)) return false;
    }
    return true;
  }

  void getActionSequences(int, std::vector<std::vector<std::vector<double>>>&, bool) override {}

  bool getSuccessors(int id, std::vector<std::vector<int>>& seqs,
                     std::vector<std::vector<double>>& costs) override {
    return successors(id, seqs, costs, false);
  }
  bool getSuccessorsLazy(int id, std::vector<std::vector<int>>& seqs,
                         std::vector<std::vector<double>>& costs) override {
    return successors(id, seqs, costs, true);
  }
  bool connectStates(int from, int to, std::vector<int>& succ,
                     std::vector<double>& costs) override {
    ++connect_calls;
    const State a = getRobotState(static_cast<std::size_t>(from))->state;
    const State b = getRobotState(static_cast<std::size_t>(to))->state;
    if (!motionFree(a, b)) {
      failed_connections.push_back({a, b});
      return false;
    }
    succ.push_back(to);
    costs.push_back(std::hypot(b[0] - a[0], b[1] - a[1]));
    return true;
  }
  bool isEdgeValid(const std::vector<int>& ids, int& first_invalid) override {
    ++edge_checks;
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
      if (!motionFree(getRobotState(static_cast<std::size_t>(ids[i]))->state,
                      getRobotState(static_cast<std::size_t>(ids[i + 1]))->state)) {
        first_invalid = static_cast<int>(i) + 1;
        return false;
      }
    }
    first_invalid = -1;
    return true;
  }
  bool isStateValid(const State& s) override {
    return s.size() == 2 && layout_.free(static_cast<int>(s[0]), static_cast<int>(s[1]));
  }
  bool isPathValid(const std::vector<State>& path) override {
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (!isStateValid(path[i])) return false;
      if (i > 0 && !motionFree(path[i - 1], path[i])) return false;
    }
    return true;
  }

  int connect_calls = 0;
  std::vector<std::pair<State, State>> failed_connections;  // (from, to) of refused bridges
  int edge_checks = 0;
  // Whether successors the search calls unwanted are left out before their
  // motion check, and the motion checks of the successors.
  bool honour_unwanted = false;
  int motion_checks = 0;

 protected:
  std::vector<double> randomStateSteps() const override { return {1.0, 1.0}; }

 private:
  static std::vector<std::string> clean(std::vector<std::string> rows) {
    for (auto& r : rows) {
      for (auto& c : r) c = c == 'x' ? '.' : c;
    }
    return rows;
  }

  bool successors(int id, std::vector<std::vector<int>>& seqs,
                  std::vector<std::vector<double>>& costs, bool lazy) {
    seqs.clear();
    costs.clear();
    const State s = getRobotState(static_cast<std::size_t>(id))->state;
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        if (dx == 0 && dy == 0) continue;
        const State t{s[0] + dx, s[1] + dy};
        const double cost = (dx != 0 && dy != 0) ? std::sqrt(2.0) : 1.0;
        if (honour_unwanted && isTargetUnwanted(t, cost)) continue;
        if (!isStateValid(t)) continue;
        if (!lazy) ++motion_checks;
        if (!lazy && !motionFree(s, t)) continue;
        seqs.push_back({id, getOrCreateRobotState(t)});
        costs.push_back({(dx != 0 && dy != 0) ? std::sqrt(2.0) : 1.0});
      }
    }
    return true;
  }

  std::vector<std::string> rows_;
  GridWorld layout_;
};

// A wide cup around the start that opens away from the goal: a single
// search led by the distance to the goal fills the cup before it leaves it.
std::vector<std::string> cupMap() {
  std::vector<std::string> rows(64, std::string(72, '.'));
  for (int x = 5; x <= 65; ++x) rows[60][x] = '#';  // bottom, towards the goal
  for (int y = 4; y <= 60; ++y) rows[y][5] = rows[y][65] = '#';
  return rows;
}

qel::MGSParams mgsParams(OctileHeuristic& h, OctileHeuristic& anchor) {
  qel::MGSParams p;
  p.heuristic = &h;
  p.anchor_heuristic = &anchor;
  p.anchor_fallback_heuristic = &h;
  p.weight = 5.0;
  p.num_graphs = 2;
  p.time_limit = 10.0;
  return p;
}

void expectPath(MgsGrid& grid, const std::vector<State>& path, const State& start,
                const State& goal) {
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), start);
  EXPECT_EQ(path.back(), goal);
  EXPECT_TRUE(grid.isPathValid(path));
}

TEST(MGSTest, LeavesATrapThatHoldsASingleSearch) {
  const State start{35, 50}, goal{35, 63};
  int wastar_expanded = 0;
  {
    GridWorld world(cupMap());
    OctileHeuristic h;
    qel::wAStar wastar{qel::wAStarParams(&h, 5.0)};
    auto space = std::shared_ptr<GridWorld>(&world, [](GridWorld*) {});
    wastar.initializePlanner(space, start, goal);
    std::vector<State> path;
    ASSERT_TRUE(wastar.plan(path));
    wastar_expanded = wastar.getStats().num_expanded;
  }
  auto grid = std::make_shared<MgsGrid>(cupMap());
  OctileHeuristic h, anchor;
  qel::MGS mgs(mgsParams(h, anchor));
  mgs.initializePlanner(grid, start, goal);
  std::vector<State> path;
  ASSERT_TRUE(mgs.plan(path));
  expectPath(*grid, path, start, goal);
  const PlannerStats stats = mgs.getStats();
  // The goal graph walks round the cup and meets the start graph inside.
  EXPECT_LT(stats.num_expanded * 5, wastar_expanded * 4);
  EXPECT_GE(stats.bonus_stats.at("mgs_meetings") + stats.bonus_stats.at("mgs_bridges"), 1.0);
  double cost = 0;
  for (double c : stats.transition_costs) cost += c;
  EXPECT_NEAR(cost, stats.cost, 1e-9);
  EXPECT_EQ(stats.transition_costs.size() + 1, path.size());
}

// A stop requested on the plan's token ends the search; cleared, the same
// problem is solved.
TEST(MGSTest, AStopRequestEndsTheSearch) {
  const State start{35, 50}, goal{35, 63};
  OctileHeuristic h, anchor;
  std::vector<State> path;
  qel::MGSParams params = mgsParams(h, anchor);
  params.stop.requestStop();
  {
    auto grid = std::make_shared<MgsGrid>(cupMap());
    qel::MGS mgs(params);
    mgs.initializePlanner(grid, start, goal);
    EXPECT_FALSE(mgs.plan(path));
  }
  params.stop.clear();
  {  // so does a time limit that the caller spent before plan()
    auto grid = std::make_shared<MgsGrid>(cupMap());
    qel::MGS mgs(params);
    mgs.initializePlanner(grid, start, goal);
    mgs.setTimeSpentBeforePlan(params.time_limit);
    EXPECT_FALSE(mgs.plan(path));
  }
  auto grid = std::make_shared<MgsGrid>(cupMap());
  qel::MGS mgs(params);
  mgs.initializePlanner(grid, start, goal);
  EXPECT_TRUE(mgs.plan(path));
}

TEST(MGSTest, RootGraphsJoinAndSameInputsGiveTheSamePath) {
  // A wall with one gap far from the straight line.
  std::vector<std::string> rows(30, std::string(50, '.'));
  for (int x = 0; x < 50; ++x) rows[15][x] = x == 45 ? '.' : '#';
  const State start{5, 2}, goal{5, 28};
  std::vector<State> first;
  for (int run = 0; run < 2; ++run) {
    auto grid = std::make_shared<MgsGrid>(rows);
    OctileHeuristic h, anchor;
    qel::MGSParams p = mgsParams(h, anchor);
    p.num_graphs = 5;
    p.graph_growth = 0;  // every root up front
    p.root_selection = 0;
    qel::MGS mgs(p);
    mgs.initializePlanner(grid, start, goal);
    std::vector<State> path;
    ASSERT_TRUE(mgs.plan(path));
    expectPath(*grid, path, start, goal);
    EXPECT_EQ(mgs.getStats().bonus_stats.at("mgs_graphs"), 5.0);
    if (run == 0) {
      first = path;
    } else {
      EXPECT_EQ(path, first);
    }
  }
}

// Successors the search would drop (closed or no cheaper in their graph,
// held by a graph already joined) need no check: a space that leaves them
// out gives the same search with fewer checks, and the word ends with the plan.
TEST(MGSTest, LeavesWhatItWouldDropUnchecked) {
  std::vector<std::string> wall(30, std::string(50, '.'));
  for (int x = 0; x < 50; ++x) wall[15][x] = x == 45 ? '.' : '#';
  struct Case {
    std::vector<std::string> rows;
    State start, goal;
    int graphs;
  };
  for (const Case& c : {Case{cupMap(), {35, 50}, {35, 63}, 2}, Case{wall, {5, 2}, {5, 28}, 5}}) {
    std::vector<State> paths[2];
    int expanded[2] = {0, 0}, checks[2] = {0, 0};
    for (int honour = 0; honour < 2; ++honour) {
      auto grid = std::make_shared<MgsGrid>(c.rows);
      grid->honour_unwanted = honour == 1;
      OctileHeuristic h, anchor;
      qel::MGSParams p = mgsParams(h, anchor);
      p.num_graphs = c.graphs;
      p.graph_growth = 0;
      p.root_selection = 0;
      qel::MGS mgs(p);
      mgs.initializePlanner(grid, c.start, c.goal);
      ASSERT_TRUE(mgs.plan(paths[honour]));
      expectPath(*grid, paths[honour], c.start, c.goal);
      expanded[honour] = mgs.getStats().num_expanded;
      checks[honour] = grid->motion_checks;
      EXPECT_FALSE(grid->isTargetUnwanted(c.start, 1e9));
    }
    EXPECT_EQ(paths[1], paths[0]);
    EXPECT_EQ(expanded[1], expanded[0]);
    EXPECT_LT(checks[1], checks[0]);
  }
}

// A bridge refused from one state is not asked again to the same target
// from a neighbour of that state: the two motions sweep nearly the same
// ground. Bridges to other targets are still tried, and the search ends.
TEST(MGSTest, ABridgeRefusedFromAStateIsNotAskedAgainFromItsNeighbours) {
  std::vector<std::string> rows(30, std::string(50, '.'));
  for (int x = 0; x < 50; ++x) rows[15][x] = x == 45 ? '.' : '#';
  auto grid = std::make_shared<MgsGrid>(rows);
  OctileHeuristic h, anchor;
  qel::MGSParams p = mgsParams(h, anchor);
  p.num_graphs = 5;
  p.graph_growth = 0;
  p.root_selection = 0;
  qel::MGS mgs(p);
  const State start{5, 2}, goal{5, 28};
  mgs.initializePlanner(grid, start, goal);
  std::vector<State> path;
  ASSERT_TRUE(mgs.plan(path));
  expectPath(*grid, path, start, goal);
  const auto& failed = grid->failed_connections;
  ASSERT_FALSE(failed.empty()) << "the wall refuses no bridge: the case shows nothing";
  for (std::size_t i = 0; i < failed.size(); ++i) {
    for (std::size_t j = i + 1; j < failed.size(); ++j) {
      if (failed[i].second != failed[j].second) continue;
      const double apart = std::max(std::abs(failed[i].first[0] - failed[j].first[0]),
                                    std::abs(failed[i].first[1] - failed[j].first[1]));
      EXPECT_GT(apart, 1.0) << "bridges to (" << failed[i].second[0] << ", "
                            << failed[i].second[1] << ") refused twice from neighbours";
    }
  }
}

TEST(MGSTest, LazyEdgesThatFailAreCutAndTheSearchGoesOn) {
  // A curtain of hidden blocks with one real gap: lazily every move looks
  // free, so the first candidate paths run through the curtain.
  std::vector<std::string> rows(20, std::string(30, '.'));
  for (int x = 0; x < 30; ++x) rows[10][x] = x == 27 ? '.' : 'x';
  const State start{3, 2}, goal{3, 18};
  for (const bool salvage : {true, false}) {
    SCOPED_TRACE(salvage);
    auto grid = std::make_shared<MgsGrid>(rows);
    OctileHeuristic h, anchor;
    qel::MGSParams p = mgsParams(h, anchor);
    p.lazy_edges = true;
    p.lazy_prefix_salvage = salvage;
    qel::MGS mgs(p);
    mgs.initializePlanner(grid, start, goal);
    std::vector<State> path;
    ASSERT_TRUE(mgs.plan(path));
    expectPath(*grid, path, start, goal);
    const PlannerStats stats = mgs.getStats();
    EXPECT_GE(stats.bonus_stats.at("mgs_lazy_edges_invalid"), 1.0);
    EXPECT_GT(grid->edge_checks, 0);
  }
}

TEST(MGSTest, AMidpointRootJoinsBothEnds) {
  // Open ground: the root drawn at the midpoint lies between the two graphs.
  std::vector<std::string> rows(12, std::string(45, '.'));
  auto grid = std::make_shared<MgsGrid>(rows);
  OctileHeuristic h, anchor;
  qel::MGSParams p = mgsParams(h, anchor);
  p.num_graphs = 3;
  p.graph_growth = 0;
  qel::MGS mgs(p);
  mgs.initializePlanner(grid, State{2, 5}, State{40, 5});
  std::vector<State> path;
  ASSERT_TRUE(mgs.plan(path));
  expectPath(*grid, path, State{2, 5}, State{40, 5});
  // The root at the midpoint joins both ends.
  EXPECT_EQ(mgs.getStats().bonus_stats.at("mgs_graphs"), 3.0);
  std::vector<State> again;
  EXPECT_TRUE(mgs.reconstructPath(again));
  EXPECT_EQ(again, path);
}

TEST(ActionSpaceMGSTest, DefaultRandomStatesSampleAroundTheMidpoint) {
  std::vector<std::string> rows(9, std::string(9, '.'));
  MgsGrid open(rows);
  State out;
  ASSERT_TRUE(open.generateRandomState({0, 0}, {8, 4}, 0.0, out));
  EXPECT_EQ(out, (State{4, 2}));  // the midpoint, rounded
  ASSERT_TRUE(open.generateRootNear({0, 0}, {8, 4}, {7, 7}, out));
  EXPECT_EQ(out, (State{4, 2}));  // the near state is not used
  try {
    open.generateRandomState({0, 0, 0}, {1, 1, 1}, 1.0, out);
    ADD_FAILURE() << "a state longer than the discretization was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "ActionSpaceMGS::generateRandomState: action_type_ with a discretization for "
                 "every state dimension is required.");
  }
  // Nothing valid anywhere: every draw is refused, and later draws start over.
  MgsGrid walled(std::vector<std::string>(9, std::string(9, '#')));
  EXPECT_FALSE(walled.generateRandomState({0, 0}, {8, 8}, 2.0, out));
  EXPECT_FALSE(walled.generateRandomState({0, 0}, {8, 8}, 2.0, out));
  EXPECT_EQ(open.rootAvailability(), 0);
  int first_invalid = 3;
  EXPECT_TRUE(
      static_cast<qel::ActionSpaceMGS&>(open).ActionSpaceMGS::isEdgeValid({1, 2}, first_invalid));
  EXPECT_EQ(first_invalid, -1);
}

TEST(MGSTest, RefusesWhatItCannotSearch) {
  OctileHeuristic h, anchor;
  qel::MGS mgs(mgsParams(h, anchor));
  std::vector<State> path;
  EXPECT_THROW(mgs.plan(path), std::runtime_error);
  auto plain = std::make_shared<GridWorld>(cupMap());
  EXPECT_THROW(mgs.initializePlanner(plain, State{1, 1}, State{2, 2}), std::runtime_error);
  qel::MGSParams no_heuristic;
  qel::MGS bare(no_heuristic);
  EXPECT_THROW(
      bare.initializePlanner(std::make_shared<MgsGrid>(cupMap()), State{1, 1}, State{2, 2}),
      std::runtime_error);
}

TEST(MGSTest, UnreachableGoalEndsWithoutAPath) {
  std::vector<std::string> rows(10, std::string(10, '.'));
  for (int x = 0; x < 10; ++x) rows[5][x] = '#';
  auto grid = std::make_shared<MgsGrid>(rows);
  OctileHeuristic h, anchor;
  qel::MGSParams p = mgsParams(h, anchor);
  p.num_graphs = 4;
  qel::MGS mgs(p);
  mgs.initializePlanner(grid, State{1, 1}, State{8, 8});
  std::vector<State> path;
  EXPECT_FALSE(mgs.plan(path));
  EXPECT_TRUE(path.empty());
  EXPECT_FALSE(mgs.reconstructPath(path));
}

}  // namespace
