/*
 * Runs A*, wA*, ARA* and MHA* on small grid maps and compares their costs with the optimum given
 * by the grid's optimalCost, then checks what the planners have in common: time limits, stop
 * tokens, resets, goal conditions and bad input. A test hands a world, a start and a goal to
 * initializePlanner, calls plan, and reads the path and getStats. Planners get their heuristics as
 * raw pointers, so the heuristic must outlive them. Before a planner that has already searched
 * takes a new query, both it and the world are reset and then initialised again. Bad input throws,
 * while a search that finds nothing returns false.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <random>

#include "grid_world.h"
#include "search/common/stop_request.h"
#include "search/conditions/state_mapped_region_condition.h"
#include "search/planners/arastar.h"
#include "search/planners/astar.h"
#include "search/planners/mhastar.h"
#include "search/planners/wastar.h"

namespace {

using qel_test::GridWorld;
using qel_test::OctileHeuristic;
using State = std::vector<double>;

// Width and height must be at least 1, since the first and last cells are written unconditionally.
// They are opened after all the draws, so doing it does not shift the random sequence for the
// other cells.
std::vector<std::string> randomMap(int w, int h, double density, unsigned seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution blocked(density);
  std::vector<std::string> rows(h, std::string(w, '.'));
  for (auto& r : rows) {
    for (auto& c : r) c = blocked(rng) ? '#' : '.';
  }
  rows[0][0] = '.';
  rows[h - 1][w - 1] = '.';
  return rows;
}

// The walls form a pocket in rows 3 and 4 that opens only to the left. From (4,3) the goal (4,0)
// is three cells straight up, yet the route must first go back to column 1, against the heuristic.
// States are written as column, row.
const std::vector<std::string> kWallMap = {
    "..........", "..........", "..######..", ".......#..",
    ".......#..", "..######..", "..........",
};

// The only route from the top rows to the bottom rows runs along row 4.
const std::vector<std::string> kGapMap = {
    "............", "............", "............", "#.##########",
    "#..........#", "##########.#", "............", "............",
};

// A failed ASSERT here returns from this helper only and the calling test goes on, so callers
// assert the result of plan themselves before they use the path.
void expectValidPath(GridWorld& world, const std::vector<State>& path, const State& start,
                     const State& goal) {
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), start);
  EXPECT_EQ(path.back(), goal);
  EXPECT_TRUE(world.isPathValid(path));
}

double sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

struct Query {
  std::vector<std::string> map;
  State start, goal;
};

// Three queries on the drawn maps and six on random ones. The random maps may leave the goal
// unreachable, so a user has to handle an infinite optimum.
std::vector<Query> queries() {
  std::vector<Query> q = {
      {kWallMap, {4, 3}, {4, 0}}, {kWallMap, {0, 0}, {9, 6}}, {kGapMap, {0, 0}, {0, 7}}};
  for (unsigned seed = 1; seed <= 6; ++seed)
    q.push_back({randomMap(40, 40, 0.3, seed), {0, 0}, {39, 39}});
  return q;
}

TEST(AStarTest, FindsOptimalCosts) {
  for (const Query& q : queries()) {
    auto world = std::make_shared<GridWorld>(q.map);
    const double opt =
        world->optimalCost(int(q.start[0]), int(q.start[1]), int(q.goal[0]), int(q.goal[1]));
    OctileHeuristic h;
    // The braces matter: with parentheses this line would declare a function that takes an
    // AStarParams reference named h. The heuristic is declared first so that it is destroyed after
    // the planner that points to it.
    qel::AStar planner{qel::AStarParams(&h)};
    planner.initializePlanner(world, q.start, q.goal);
    std::vector<State> path;
    const bool found = planner.plan(path);
    // Checked in both directions: a path must be found exactly when the optimum is finite.
    ASSERT_EQ(found, std::isfinite(opt));
    if (!found) {
      EXPECT_TRUE(path.empty());
      EXPECT_EQ(planner.getStats().cost, INFINITY);
      continue;
    }
    expectValidPath(*world, path, q.start, q.goal);
    const PlannerStats stats = planner.getStats();
    EXPECT_NEAR(stats.cost, opt, 1e-9);
    EXPECT_EQ(stats.path_length, static_cast<int>(path.size()));
    // path_length counts states and transition_costs counts steps, so a path of 5 states has 4
    // costs, and these must add up to the reported cost.
    ASSERT_EQ(stats.transition_costs.size(), path.size() - 1);
    EXPECT_NEAR(sum(stats.transition_costs), stats.cost, 1e-9);
    EXPECT_GT(stats.num_expanded, 0);
    EXPECT_GE(stats.num_generated, stats.num_expanded);
    EXPECT_GE(stats.time, 0.0);
    EXPECT_EQ(stats.suboptimality, 1.0);
  }
}

TEST(AStarTest, ReopensUnderAnInconsistentHeuristic) {
  // Admissible but inconsistent: the heuristic is exact only on some cells.
  class Patchy : public OctileHeuristic {
   public:
    bool getHeuristic(const State& s, double& out) override {
      OctileHeuristic::getHeuristic(s, out);
      // Cells whose coordinates add up to a multiple of 3 keep the octile value and the others get
      // 0. Lowering a value keeps it admissible, but from (3,0) to (4,0) it falls from about 39.8
      // to 0 over a step of cost 1. A state can then be closed before its cheapest route is known,
      // and the optimum is found only if it is reopened.
      if ((int(s[0]) + int(s[1])) % 3 != 0) out = 0;
      return true;
    }
  } h;
  for (unsigned seed = 10; seed < 14; ++seed) {
    auto world = std::make_shared<GridWorld>(randomMap(30, 30, 0.25, seed));
    const double opt = world->optimalCost(0, 0, 29, 29);
    if (!std::isfinite(opt)) continue;
    qel::AStar planner{qel::AStarParams(&h)};
    planner.initializePlanner(world, State{0, 0}, State{29, 29});
    std::vector<State> path;
    ASSERT_TRUE(planner.plan(path));
    EXPECT_NEAR(planner.getStats().cost, opt, 1e-9);
  }
}

TEST(WeightedAStarTest, StaysWithinItsBound) {
  for (double w : {1.5, 3.0, 10.0}) {
    for (const Query& q : queries()) {
      auto world = std::make_shared<GridWorld>(q.map);
      const double opt =
          world->optimalCost(int(q.start[0]), int(q.start[1]), int(q.goal[0]), int(q.goal[1]));
      // Without a route there is no bound to compare with; the A* test covers that case.
      if (!std::isfinite(opt)) continue;
      OctileHeuristic h;
      qel::wAStar planner{qel::wAStarParams(&h, w)};
      planner.initializePlanner(world, q.start, q.goal);
      std::vector<State> path;
      ASSERT_TRUE(planner.plan(path));
      expectValidPath(*world, path, q.start, q.goal);
      EXPECT_LE(planner.getStats().cost, w * opt + 1e-9);
      EXPECT_EQ(planner.getStats().suboptimality, w);
      // With a consistent heuristic, weighted A* keeps its bound without expanding a closed state
      // again, so no reopening may be counted.
      EXPECT_EQ(planner.getStats().num_reopened, 0);
    }
  }
}

TEST(WeightedAStarTest, ExpandsLessThanAStarOnOpenGround) {
  // At a density of 0.1 about one cell in ten is blocked. The seed must leave the two corners
  // connected, as both plans are asserted.
  auto world = std::make_shared<GridWorld>(randomMap(60, 60, 0.1, 3));
  OctileHeuristic h;
  qel::AStar astar{qel::AStarParams(&h)};
  qel::wAStar wastar{qel::wAStarParams(&h, 5.0)};
  std::vector<State> path;
  astar.initializePlanner(world, State{0, 0}, State{59, 59});
  ASSERT_TRUE(astar.plan(path));
  wastar.initializePlanner(world, State{0, 0}, State{59, 59});
  ASSERT_TRUE(wastar.plan(path));
  EXPECT_LT(wastar.getStats().num_expanded, astar.getStats().num_expanded);
}

// Successors the search would drop (closed, or reached no cheaper) need no
// check: a space that leaves them out gives the same search with fewer
// checks, and the search's word ends with its plan.
TEST(WeightedAStarTest, LeavesWhatItWouldDropUnchecked) {
  // Summed over all queries, because a single one may save nothing. Each query must only not need
  // more checks; the total must be truly smaller.
  int saved = 0;
  for (double w : {1.0, 3.0}) {
    for (const Query& q : queries()) {
      std::vector<State> paths[2];
      qel::PlannerStats stats[2];
      int checks[2] = {0, 0};
      // The first run has the world ignore what the search says it does not want, the second has
      // it honour that. Each run builds its own world, so ids and check counts start afresh.
      for (int honour = 0; honour < 2; ++honour) {
        auto world = std::make_shared<GridWorld>(q.map, /*jumps=*/true);
        world->honour_unwanted = honour == 1;
        OctileHeuristic h;
        qel::wAStar planner{qel::wAStarParams(&h, w)};
        planner.initializePlanner(world, q.start, q.goal);
        // The result is not asserted, since some random maps have no route. Both runs must then
        // fail alike, with equal paths, costs and counts.
        planner.plan(paths[honour]);
        stats[honour] = planner.getStats();
        checks[honour] = world->motion_checks;
        // After the plan the start is long closed, and 1e9 is no cheaper way to reach it. Had the
        // search's word still been in force, this target would count as unwanted.
        EXPECT_FALSE(world->isTargetUnwanted(q.start, 1e9));
      }
      EXPECT_EQ(paths[1], paths[0]);
      EXPECT_EQ(stats[1].num_expanded, stats[0].num_expanded);
      EXPECT_EQ(stats[1].num_generated, stats[0].num_generated);
      EXPECT_EQ(stats[1].cost, stats[0].cost);
      EXPECT_LE(checks[1], checks[0]);
      saved += checks[0] - checks[1];
    }
  }
  EXPECT_GT(saved, 0);
}

TEST(WeightedAStarTest, ReportsWhereItsHeuristicStalled) {
  // The goal lies behind a wall: the search reaches the cell next to the wall
  // (h 2) on its third expansion and then only expands states of higher h.
  auto world = std::make_shared<GridWorld>(std::vector<std::string>{"...#.", "...#.", "...#."});
  OctileHeuristic h;
  qel::wAStar planner{qel::wAStarParams(&h, 10.0)};
  planner.initializePlanner(world, State{0, 0}, State{4, 0});
  std::vector<State> path;
  EXPECT_FALSE(planner.plan(path));
  // Binding the reference to a member keeps a returned temporary alive as a whole, so b stays
  // valid even if getStats returns by value.
  const auto& b = planner.getStats().bonus_stats;
  EXPECT_EQ(planner.getStats().num_expanded, 9);
  EXPECT_EQ(b.at("wastar_start_h"), 4.0);
  // From (0,0) the h values along the top row are 4, 3 and 2, so the least is met on the third
  // expansion. The other six of the nine cells bring no lower value, which makes the final stall 9
  // - 3 = 6, and the longest one too.
  EXPECT_EQ(b.at("wastar_least_h"), 2.0);
  EXPECT_EQ(b.at("wastar_least_h_at"), 3.0);
  EXPECT_EQ(b.at("wastar_final_stall"), 6.0);
  EXPECT_EQ(b.at("wastar_longest_stall"), 6.0);
}

TEST(ARAStarTest, ImprovesToTheOptimumGivenTime) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    auto world = std::make_shared<GridWorld>(randomMap(40, 40, 0.3, seed));
    const double opt = world->optimalCost(0, 0, 39, 39);
    if (!std::isfinite(opt)) continue;
    OctileHeuristic h;
    // The weight starts at 5, ends at 1 and falls by 1 each time. Both time limits are lifted, so
    // that the clock cannot end the improvement early and the iteration count is fixed.
    qel::ARAStarParams params(&h, 5.0, 1.0, 1.0);
    params.time_limit = INFINITY;
    params.ara_time_limit = INFINITY;
    qel::ARAStar planner(params);
    planner.initializePlanner(world, State{0, 0}, State{39, 39});
    std::vector<State> path;
    ASSERT_TRUE(planner.plan(path));
    expectValidPath(*world, path, {0, 0}, {39, 39});
    const PlannerStats stats = planner.getStats();
    EXPECT_NEAR(stats.cost, opt, 1e-9);
    EXPECT_EQ(stats.suboptimality, 1.0);
    EXPECT_EQ(stats.bonus_stats.at("ara_iterations"), 5.0);  // weights 5, 4, 3, 2, 1
    EXPECT_GE(stats.bonus_stats.at("ara_solutions"), 1.0);
  }
}

TEST(ARAStarTest, InterruptedSearchKeepsTheFirstSolutionAndItsBound) {
  auto world = std::make_shared<GridWorld>(randomMap(40, 40, 0.25, 2));
  const double opt = world->optimalCost(0, 0, 39, 39);
  ASSERT_TRUE(std::isfinite(opt));
  OctileHeuristic h;
  // Measure the first iteration alone, then allow only a little more.
  qel::ARAStarParams first(&h, 5.0, 5.0, 1.0);
  qel::ARAStar probe(first);
  std::vector<State> path;
  probe.initializePlanner(world, State{0, 0}, State{39, 39});
  ASSERT_TRUE(probe.plan(path));
  const int first_expansions = probe.getStats().num_expanded;

  qel::ARAStarParams params(&h, 5.0, 1.0, 1.0);
  const double first_cost = probe.getStats().cost;
  params.expansions_limit = first_expansions + 1;  // the goal is popped after the last one
  qel::ARAStar planner(params);
  // The probe has already searched this world, so its data is cleared before the second planner
  // starts.
  world->resetPlanningData();
  planner.initializePlanner(world, State{0, 0}, State{39, 39});
  // Running out of expansions is no failure once a solution exists: plan must still return true
  // with the path it has.
  ASSERT_TRUE(planner.plan(path));
  expectValidPath(*world, path, {0, 0}, {39, 39});
  const PlannerStats stats = planner.getStats();
  EXPECT_LE(stats.num_expanded, first_expansions + 1);
  EXPECT_LE(stats.cost, first_cost + 1e-9);
  // Later iterations that needed no expansion still tightened the bound.
  EXPECT_GE(stats.suboptimality, 1.0);
  EXPECT_LE(stats.suboptimality, 5.0);
  // The reported bound has to be true of the returned path, not merely lie between 1 and 5. If it
  // says 3 for an optimum of 60, the cost may be at most 180.
  EXPECT_LE(stats.cost, stats.suboptimality * opt + 1e-9);
}

TEST(MHAStarTest, AnchorFindsWhatABlindHeuristicCannot) {
  // The route goes down through column 1 of row 3, along row 4 to column 10, and down through row
  // 5. Both ends are in column 0, so it has to cross nearly the whole width and come back.
  auto world = std::make_shared<GridWorld>(kGapMap);
  const double opt = world->optimalCost(0, 0, 0, 7);
  ASSERT_TRUE(std::isfinite(opt));
  qel_test::BlindHeuristic blind(4, 4);  // no value on the only passage
  OctileHeuristic anchor;
  std::vector<State> path;

  // With the blind heuristic alone the search cannot get past the states that have no value,
  // although a route exists.
  qel::wAStar alone{qel::wAStarParams(&blind, 1.0)};
  alone.initializePlanner(world, State{0, 0}, State{0, 7});
  EXPECT_FALSE(alone.plan(path));

  // The octile anchor has a value on the passage and can carry the search through it. The two
  // weights multiply, giving the bound 2 * 2 = 4 checked below.
  qel::MHAStarParams params(&anchor, {&blind}, 2.0, 2.0);
  qel::MHAStar planner(params);
  world->resetPlanningData();
  planner.initializePlanner(world, State{0, 0}, State{0, 7});
  ASSERT_TRUE(planner.plan(path));
  expectValidPath(*world, path, {0, 0}, {0, 7});
  EXPECT_LE(planner.getStats().cost, 4.0 * opt + 1e-9);
  EXPECT_EQ(planner.getStats().suboptimality, 4.0);
  // The initialisation hands the goal to every heuristic.
  EXPECT_EQ(blind.goal_, (State{0, 7}));
}

TEST(MHAStarTest, StaysWithinItsBoundOnRandomMaps) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    auto world = std::make_shared<GridWorld>(randomMap(40, 40, 0.3, seed));
    const double opt = world->optimalCost(0, 0, 39, 39);
    if (!std::isfinite(opt)) continue;
    // The factor 3 makes one extra heuristic overestimate, which alone would void the bound. The
    // bound rests on the admissible anchor and the weights, 1.5 * 2 = 3.
    OctileHeuristic anchor, fast(3.0), slow(0.5);
    qel::MHAStar planner{qel::MHAStarParams(&anchor, {&fast, &slow}, 1.5, 2.0)};
    planner.initializePlanner(world, State{0, 0}, State{39, 39});
    std::vector<State> path;
    ASSERT_TRUE(planner.plan(path));
    expectValidPath(*world, path, {0, 0}, {39, 39});
    EXPECT_LE(planner.getStats().cost, 3.0 * opt + 1e-9);
  }
}

// A*, wA*, ARA* and MHA* on one heuristic, each with the given time limit.
std::vector<std::shared_ptr<qel::Planner>> bestFirstPlanners(OctileHeuristic* h, double time_limit) {
  qel::AStarParams a(h);
  qel::wAStarParams w(h, 3.0);
  qel::ARAStarParams r(h, 3.0, 1.0, 1.0);
  // MHA* gets the same heuristic as its anchor and as its only additional one.
  qel::MHAStarParams m(h, {h}, 2.0, 2.0);
  a.time_limit = w.time_limit = r.time_limit = m.time_limit = time_limit;
  // For a limit of 0 ARA*'s own limit keeps its default, so the shared limit alone must stop it.
  if (time_limit > 0.0) r.ara_time_limit = time_limit;
  return {std::make_shared<qel::AStar>(a), std::make_shared<qel::wAStar>(w),
          std::make_shared<qel::ARAStar>(r), std::make_shared<qel::MHAStar>(m)};
}

// Every planner: a zero time limit stops before the search and reports failure.
TEST(PlannerTest, ZeroTimeLimitStopsAndFails) {
  auto world = std::make_shared<GridWorld>(kWallMap);
  OctileHeuristic h;
  for (auto& p : bestFirstPlanners(&h, 0.0)) {
    world->resetPlanningData();
    p->resetPlanningData();
    p->initializePlanner(world, State{0, 0}, State{9, 6});
    // The path starts out non-empty, to show that a failed plan clears what the caller passed in.
    std::vector<State> path{{1, 1}};
    EXPECT_FALSE(p->plan(path));
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(p->getStats().cost, INFINITY);
    // The same value that ResetAndReuse expects of a planner after a reset.
    EXPECT_EQ(p->getStats().path_length, 32767);
  }
}

// The time a caller spent on the plan before plan() counts against the
// limit: a limit spent in full stops before the first expansion, and a reset
// clears what was spent.
TEST(PlannerTest, TimeSpentBeforePlanCountsAgainstTheLimit) {
  auto world = std::make_shared<GridWorld>(kWallMap);
  OctileHeuristic h;
  // An hour is far more than these searches need, so only the time declared as spent can use up
  // the limit.
  for (auto& p : bestFirstPlanners(&h, 3600.0)) {
    world->resetPlanningData();
    p->resetPlanningData();
    p->initializePlanner(world, State{0, 0}, State{9, 6});
    // This follows the reset, which would clear it. 3600 of 3600 seconds are gone, so not even the
    // start may be expanded.
    p->setTimeSpentBeforePlan(3600.0);
    std::vector<State> path;
    EXPECT_FALSE(p->plan(path));
    EXPECT_EQ(p->getStats().num_expanded, 0);
    world->resetPlanningData();
    p->resetPlanningData();
    p->initializePlanner(world, State{0, 0}, State{9, 6});
    EXPECT_TRUE(p->plan(path));
  }
}

TEST(PlannerTest, UnreachableGoalExhaustsTheSpace) {
  auto world = std::make_shared<GridWorld>(std::vector<std::string>{"...#.", "...#.", "...#."});
  OctileHeuristic h;
  qel::AStar planner{qel::AStarParams(&h)};
  planner.initializePlanner(world, State{0, 0}, State{4, 0});
  std::vector<State> path;
  EXPECT_FALSE(planner.plan(path));
  EXPECT_EQ(planner.getStats().num_expanded, 9);  // the nine reachable cells
}

TEST(PlannerTest, StartAtTheGoalGivesOneState) {
  auto world = std::make_shared<GridWorld>(kWallMap);
  OctileHeuristic h;
  qel::AStar planner{qel::AStarParams(&h)};
  planner.initializePlanner(world, State{1, 1}, State{1, 1});
  std::vector<State> path;
  ASSERT_TRUE(planner.plan(path));
  EXPECT_EQ(path, (std::vector<State>{{1, 1}}));
  EXPECT_EQ(planner.getStats().cost, 0.0);
  EXPECT_EQ(planner.getStats().path_length, 1);
}

TEST(PlannerTest, ResetAndReuse) {
  auto world = std::make_shared<GridWorld>(kWallMap);
  OctileHeuristic h;
  qel::wAStar planner{qel::wAStarParams(&h, 1.0)};
  std::vector<State> path;
  // The start lies in the pocket of the wall map, so the search does not simply run straight to
  // the goal.
  planner.initializePlanner(world, State{4, 3}, State{4, 0});
  ASSERT_TRUE(planner.plan(path));
  const double first = planner.getStats().cost;
  // Planning again without a new initialisation repeats the search.
  ASSERT_TRUE(planner.plan(path));
  EXPECT_EQ(planner.getStats().cost, first);

  world->resetPlanningData();
  planner.resetPlanningData();
  const PlannerStats fresh = planner.getStats();
  EXPECT_EQ(fresh.time, 0.0);
  EXPECT_EQ(fresh.cost, INFINITY);
  EXPECT_EQ(fresh.path_length, 32767);
  EXPECT_TRUE(fresh.transition_costs.empty());
  EXPECT_EQ(fresh.num_expanded, 0);
  EXPECT_EQ(fresh.num_generated, 0);
  EXPECT_EQ(fresh.num_reopened, 0);
  EXPECT_EQ(fresh.suboptimality, 1.0);
  EXPECT_TRUE(fresh.bonus_stats.empty());
  // After a reset, asking for a path reports false, while planning throws because the
  // initialisation is gone as well.
  EXPECT_FALSE(planner.reconstructPath(path));
  EXPECT_THROW(planner.plan(path), std::runtime_error);

  planner.initializePlanner(world, State{0, 6}, State{9, 0});
  ASSERT_TRUE(planner.plan(path));
  expectValidPath(*world, path, {0, 6}, {9, 0});
  // At weight 1 the second query must be optimal too; costs left over from the first would show
  // here.
  EXPECT_NEAR(planner.getStats().cost, world->optimalCost(0, 6, 9, 0), 1e-9);
}

TEST(PlannerTest, MultiStepActionsAppearInThePath) {
  auto world = std::make_shared<GridWorld>(kWallMap, /*jumps=*/true);
  OctileHeuristic h;
  qel::AStar planner{qel::AStarParams(&h)};
  planner.initializePlanner(world, State{0, 0}, State{9, 6});
  std::vector<State> path;
  ASSERT_TRUE(planner.plan(path));
  expectValidPath(*world, path, {0, 0}, {9, 6});  // every step is one cell
  std::vector<State> again;
  std::vector<double> costs;
  // Rebuilt into separate vectors, so the comparison shows that reconstructPath repeats what plan
  // returned, intermediate states included.
  ASSERT_TRUE(planner.reconstructPath(again, costs));
  EXPECT_EQ(again, path);
  ASSERT_EQ(costs.size(), path.size() - 1);
  EXPECT_NEAR(sum(costs), planner.getStats().cost, 1e-9);
  EXPECT_NEAR(planner.getStats().cost, world->optimalCost(0, 0, 9, 6), 1e-9);
}

// Accepts any state within a radius of a centre. The centre goes to the base class as the mapped
// state, and ConditionGoals finds it again as the heuristic's goal.
class DiscGoal : public qel::StateMappedRegionCondition {
 public:
  DiscGoal(State centre, double radius)
      : StateMappedRegionCondition(std::move(centre)), r_(radius) {}
  bool isSatisfiedBy(int id, const std::shared_ptr<qel::ActionSpace>& space) override {
    const auto& s = space->getRobotState(id)->state;
    // The edge belongs to the disc: around (9,6) with radius 2, (9,4) is accepted, while (7,5) at
    // about 2.24 is not.
    return std::hypot(s[0] - state_mapped[0], s[1] - state_mapped[1]) <= r_;
  }

 private:
  double r_;
};

TEST(PlannerTest, ConditionGoals) {
  auto world = std::make_shared<GridWorld>(kWallMap);
  OctileHeuristic h;
  auto goal = std::make_shared<DiscGoal>(State{9, 6}, 2.0);
  qel::AStar astar{qel::AStarParams(&h)};
  qel::MHAStar mha{qel::MHAStarParams(&h, {&h}, 2.0, 2.0)};
  qel::ARAStar ara{qel::ARAStarParams(&h, 3.0, 1.0, 1.0)};
  for (qel::Planner* p : std::vector<qel::Planner*>{&astar, &mha, &ara}) {
    world->resetPlanningData();
    p->resetPlanningData();
    p->initializePlanner(world, State{0, 0}, goal);
    std::vector<State> path;
    ASSERT_TRUE(p->plan(path));
    const State end = path.back();
    EXPECT_LE(std::hypot(end[0] - 9, end[1] - 6), 2.0);
    // A path on to the centre itself would cost at least optimalCost, so a smaller cost shows that
    // the planner stopped at another state of the disc.
    EXPECT_LT(p->getStats().cost, world->optimalCost(0, 0, 9, 6));
    EXPECT_TRUE(p->isGoalState(world->getRobotStateId(end)));
  }
  EXPECT_EQ(h.goal_, (State{9, 6}));
}

// A poll that asks for a stop on its 20th call, counting them.
int g_polls = 0;
// The handler is a plain function pointer, so the count has to be global. It keeps answering true
// after the 20th call, until the count is set back.
bool stopOnTwentiethPoll() { return ++g_polls >= 20; }

// Every planner asks for a stop while it searches (not only by its clock):
// stopped mid-search by the interrupt handler it reports failure, and plans
// again once the handler is gone and its token cleared.
TEST(PlannerTest, AStopRequestEndsTheSearchAndIsThenCleared) {
  auto world = std::make_shared<GridWorld>(std::vector<std::string>(120, std::string(120, '.')));
  OctileHeuristic h;
  qel::AStarParams a(&h);
  qel::wAStarParams w(&h, 1.0);
  qel::ARAStarParams r(&h, 1.0, 1.0, 1.0);
  qel::MHAStarParams m(&h, {&h}, 1.0, 1.0);
  std::vector<std::shared_ptr<qel::Planner>> planners = {
      std::make_shared<qel::AStar>(a), std::make_shared<qel::wAStar>(w),
      std::make_shared<qel::ARAStar>(r), std::make_shared<qel::MHAStar>(m)};
  // These are copies taken from the parameters, yet they must share their state with the planners'
  // own tokens: the test sees a stop through them and clears it through them.
  const std::vector<qel::StopToken> tokens = {a.stop, w.stop, r.stop, m.stop};
  for (std::size_t k = 0; k < planners.size(); ++k) {
    SCOPED_TRACE(k);
    qel::Planner* p = planners[k].get();
    std::vector<State> path;
    // Set back for each planner; otherwise the next one would be stopped on its first poll.
    g_polls = 0;
    qel::setStopPoll(&stopOnTwentiethPoll);
    world->resetPlanningData();
    p->resetPlanningData();
    p->initializePlanner(world, State{0, 0}, State{119, 60});
    EXPECT_FALSE(p->plan(path));
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(tokens[k].stopRequested());
    EXPECT_GE(g_polls, 20);
    EXPECT_LT(p->getStats().num_expanded, 100);  // the plan takes thousands
    // The handler goes before the token is cleared. It would still answer true, so a poll in the
    // second plan would request the stop again.
    qel::setStopPoll(nullptr);
    tokens[k].clear();
    world->resetPlanningData();
    p->resetPlanningData();
    p->initializePlanner(world, State{0, 0}, State{119, 60});
    EXPECT_TRUE(p->plan(path));
    EXPECT_GT(p->getStats().num_expanded, 100);
  }
}

// Every planner hands its plan's stop condition (its token, its time limit)
// to the space for the whole search, for the checks that can run long, and
// takes it back after, so that what follows the plan checks in full.
TEST(PlannerTest, TheSpaceHoldsThePlansStopConditionWhileItSearches) {
  auto world = std::make_shared<GridWorld>(std::vector<std::string>(40, std::string(40, '.')));
  OctileHeuristic h;
  qel::AStarParams a(&h);
  qel::wAStarParams w(&h, 1.0);
  qel::ARAStarParams r(&h, 1.0, 1.0, 1.0);
  qel::MHAStarParams m(&h, {&h}, 1.0, 1.0);
  // The limits are set before the planners are built from these parameters.
  for (qel::PlannerParams* params : std::initializer_list<qel::PlannerParams*>{&a, &w, &r, &m})
    params->time_limit = 3600.0;
  std::vector<std::shared_ptr<qel::Planner>> planners = {
      std::make_shared<qel::AStar>(a), std::make_shared<qel::wAStar>(w),
      std::make_shared<qel::ARAStar>(r), std::make_shared<qel::MHAStar>(m)};
  const std::vector<qel::StopToken> tokens = {a.stop, w.stop, r.stop, m.stop};
  for (std::size_t k = 0; k < planners.size(); ++k) {
    SCOPED_TRACE(k);
    world->resetPlanningData();
    // Both counters restart for each planner, so that their equality below speaks of this plan
    // alone: no successor call was made without the stop condition in place.
    world->successor_calls = world->successor_calls_under_stop = 0;
    world->seen_stop.reset();
    planners[k]->resetPlanningData();
    planners[k]->initializePlanner(world, State{0, 0}, State{39, 20});
    std::vector<State> path;
    EXPECT_TRUE(planners[k]->plan(path));
    // The space must have given up the condition by the time plan returns.
    EXPECT_FALSE(world->stop_condition.has_value());
    EXPECT_GT(world->successor_calls, 0);
    EXPECT_EQ(world->successor_calls_under_stop, world->successor_calls);
    ASSERT_TRUE(world->seen_stop.has_value());
    // The deadline is the time limit's, and the token the plan's own.
    EXPECT_LT(world->seen_stop->deadline,
              qel::StopCondition::Clock::now() + std::chrono::hours(2));
    EXPECT_FALSE(world->seen_stop->reached());
    // The condition seen during the search is kept after it. That it turns to reached when this
    // token is stopped, and was not before, shows that it holds this plan's token.
    tokens[k].requestStop();
    EXPECT_TRUE(world->seen_stop->reached());
    tokens[k].clear();
  }
}

// A stop requested on one plan's token ends that plan only.
TEST(PlannerTest, AStopTokenEndsItsOwnPlanOnly) {
  auto world = std::make_shared<GridWorld>(std::vector<std::string>(40, std::string(40, '.')));
  OctileHeuristic h;
  qel::wAStarParams stopped(&h, 1.0);
  // Only these parameters are stopped. The second planner gets parameters of its own and, although
  // it uses the same world and heuristic, must not notice.
  stopped.stop.requestStop();
  qel::wAStar first(stopped);
  qel::wAStar second{qel::wAStarParams(&h, 1.0)};
  std::vector<State> path;
  first.initializePlanner(world, State{0, 0}, State{39, 20});
  EXPECT_FALSE(first.plan(path));
  world->resetPlanningData();
  second.initializePlanner(world, State{0, 0}, State{39, 20});
  EXPECT_TRUE(second.plan(path));
}

TEST(PlannerTest, InitialisationErrors) {
  auto world = std::make_shared<GridWorld>(kWallMap);
  OctileHeuristic h;
  qel::AStar planner{qel::AStarParams(&h)};
  EXPECT_THROW(planner.initializePlanner(nullptr, State{0, 0}, State{1, 1}), std::runtime_error);
  // Two starts with a single goal are refused.
  EXPECT_THROW(planner.initializePlanner(world, std::vector<State>{{0, 0}, {1, 1}},
                                         std::vector<State>{{2, 2}}),
               std::runtime_error);
  // The explicit type selects the overload for conditions, here with a null pointer.
  EXPECT_THROW(planner.initializePlanner(world, State{0, 0}, std::shared_ptr<qel::Condition>()),
               std::runtime_error);
  // The constructor accepts a null heuristic; the error comes when the planner is initialised, and
  // again when it is asked to plan.
  qel::AStar blind{qel::AStarParams(nullptr)};
  EXPECT_THROW(blind.initializePlanner(world, State{0, 0}, State{1, 1}), std::runtime_error);
  std::vector<State> path;
  EXPECT_THROW(blind.plan(path), std::runtime_error);
  // The list form with one start and one goal works like the state form.
  planner.initializePlanner(world, std::vector<State>{{0, 0}}, std::vector<State>{{1, 1}});
  // The same planner object threw three times above and must still take a valid query.
  EXPECT_TRUE(planner.plan(path));
}

}  // namespace
