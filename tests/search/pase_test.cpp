// wPA*SE on grid worlds whose expansions are slow, so that several threads
// really expand at once: optimal at weight 1, within the weight bound above
// it, whatever the thread count; errors of a worker reach the caller. Over a
// space that splits expansions, the one-threaded order on every count.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "grid_world.h"
#include "search/common/stop_request.h"
#include "search/planners/pase.h"

namespace {

using qel_test::GridWorld;
using qel_test::OctileHeuristic;
using State = std::vector<double>;

// Expansions take a while outside any lock; the grid's own bookkeeping is
// kept to one thread at a time. Remembers how the search prepared it.
class SlowGrid : public GridWorld, public qel::ParallelActionSpace {
 public:
  // The delay is slept in each getSuccessors call. It makes an expansion long next to the locked
  // bookkeeping, which is what gives threads a chance to overlap.
  explicit SlowGrid(std::vector<std::string> rows, bool jumps = false,
                    std::chrono::microseconds delay = std::chrono::microseconds(200))
      : GridWorld(std::move(rows), jumps), delay_(delay) {}

  bool getSuccessors(int id, std::vector<std::vector<int>>& seqs,
                     std::vector<std::vector<double>>& costs) override {
    // The sleep comes before the lock, so threads can spend it side by side. With the mutex taken
    // first the sleeps would queue up and no two expansions would overlap.
    std::this_thread::sleep_for(delay_);
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative fail_at_ turns the failure off. The test is >= rather than ==, so further calls
    // throw too while the count stays at or above the limit. The lock_guard releases the mutex as
    // the exception leaves.
    if (fail_at_ >= 0 && successor_calls >= fail_at_) {
      throw std::runtime_error("SlowGrid: expansion " + std::to_string(successor_calls) +
                               " failed");
    }
    return GridWorld::getSuccessors(id, seqs, costs);
  }

  // Keeps the thread count and the calling thread's id. The bound test expects the count it asked
  // for and its own thread, so a planner that prepared the space from a worker would fail there.
  void prepareThreads(int n) override {
    prepared_threads = n;
    prepared_on = std::this_thread::get_id();
  }

  // Read under the mutex but written by tests without it, so it may change only while no search is
  // running.
  int fail_at_ = -1;
  int prepared_threads = 0;
  std::thread::id prepared_on;

 private:
  std::chrono::microseconds delay_;
  std::mutex mutex_;
};

// Splits its expansions: every move is checked apart, slowly, outside any
// lock. Records the order in which states are expanded.
class SplitGrid : public SlowGrid {
 public:
  using SlowGrid::SlowGrid;

  // The planner reports this choice as pase_split_expansions, which the ordering test expects to
  // be 1.
  bool splitsExpansions() const override { return true; }

  void getUncheckedActions(int id, std::vector<Action>& actions,
                           std::vector<std::vector<double>>& costs) override {
    getActionSequences(id, actions, false);
    for (const Action& a : actions) {
      // A move is diagonal when both coordinates change: (2,3) to (3,4) costs the root of 2, (2,3)
      // to (3,3) costs 1. Only the first step of an action is priced, which suits worlds built
      // without jumps.
      const bool diagonal = a[0][0] != a[1][0] && a[0][1] != a[1][1];
      costs.push_back({diagonal ? std::sqrt(2.0) : 1.0});
    }
    // An action begins with the state it leaves, so the front of the first action is the state
    // being expanded. This needs at least one action, and since no lock guards the push, it needs
    // calls from one thread at a time.
    expanded.push_back(actions.front().front());
  }

  bool checkAction(Action& a) override {
    const int x = static_cast<int>(a[0][0]), y = static_cast<int>(a[0][1]);
    const int nx = static_cast<int>(a[1][0]), ny = static_cast<int>(a[1][1]);
    // Checks of uneven length, so that they end out of hand-out order.
    std::this_thread::sleep_for(std::chrono::microseconds(20 + 40 * ((7 * nx + 13 * ny + x) % 8)));
    // A diagonal move may not cut a corner: (1,1) to (2,2) needs (2,1) and (1,2) free as well as
    // the target.
    return free(nx, ny) && (nx == x || ny == y || (free(nx, y) && free(x, ny)));
  }

  // The target gets its id here and not in checkAction, so the order of registrations decides the
  // ids, not the order in which checks happen to end.
  void registerAction(int id, const Action& a, std::vector<int>& ids) override {
    ids = {id, getOrCreateRobotState(a[1])};
  }

  std::vector<State> expanded;
};

// A seed repeats its map with the same standard library, but bernoulli_distribution may draw
// differently in another one, so expected costs have to be computed rather than written down. The
// two corners are opened last; a route between them is still not guaranteed.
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

// The one weight fills both weight parameters. The second heuristic is a separate object even when
// the caller passes its own first one, and the 60 second limit bounds a search that would not end
// by itself.
std::shared_ptr<qel::Pase> makePase(int threads, double weight,
                                    std::shared_ptr<OctileHeuristic> h = nullptr) {
  if (!h) h = std::make_shared<OctileHeuristic>();
  qel::ParallelSearchParams p(h, std::make_shared<OctileHeuristic>(), threads, weight, weight);
  p.time_limit = 60.0;
  return std::make_shared<qel::Pase>(p);
}

// Sums the steps of a path: (0,0), (1,1), (2,1) gives the root of 2 plus 1. A step that changes
// both coordinates counts as one diagonal whatever its length, so the path must go cell by cell.
// Empty and one-state paths cost 0.
double pathCost(const std::vector<State>& path) {
  double c = 0.0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const double dx = std::abs(path[i][0] - path[i - 1][0]);
    const double dy = std::abs(path[i][1] - path[i - 1][1]);
    c += (dx > 0 && dy > 0) ? std::sqrt(2.0) : dx + dy;
  }
  return c;
}

struct BoundCase {
  int threads;
  double weight;
  unsigned seed;
};

class PaseBoundTest : public testing::TestWithParam<BoundCase> {};

TEST_P(PaseBoundTest, CostWithinTheWeightOfTheOptimum) {
  const BoundCase c = GetParam();
  const auto rows = randomMap(24, 24, 0.3, c.seed);
  auto world = std::make_shared<SlowGrid>(rows);
  const double optimum = world->optimalCost(0, 0, 23, 23);
  auto planner = makePase(c.threads, c.weight);
  const State start = {0, 0}, goal = {23, 23};
  planner->initializePlanner(world, start, goal);
  std::vector<State> path;
  const bool found = planner->plan(path);
  // A random map may have no route, in which case the optimum is infinite. The comparison catches
  // both a missed path and a path reported where none exists.
  ASSERT_EQ(found, std::isfinite(optimum));
  EXPECT_EQ(world->prepared_threads, c.threads);
  EXPECT_EQ(world->prepared_on, std::this_thread::get_id());
  if (!found) return;
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), start);
  EXPECT_EQ(path.back(), goal);
  EXPECT_TRUE(world->isPathValid(path));
  const auto stats = planner->getStats();
  EXPECT_NEAR(stats.cost, pathCost(path), 1e-9);
  EXPECT_EQ(stats.path_length, static_cast<int>(path.size()));
  EXPECT_EQ(stats.suboptimality, c.weight);
  // At weight 1 the bound leaves no slack, so the cost must equal the optimum. Above it, an
  // optimum of 30 at weight 2 allows anything up to 60.
  if (c.weight == 1.0) {
    EXPECT_NEAR(stats.cost, optimum, 1e-9);
  } else {
    EXPECT_LE(stats.cost, c.weight * optimum + 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(ThreadsAndWeights, PaseBoundTest,
                         testing::Values(BoundCase{1, 1.0, 1}, BoundCase{4, 1.0, 1},
                                         BoundCase{8, 1.0, 2}, BoundCase{1, 2.0, 3},
                                         BoundCase{2, 2.0, 3}, BoundCase{4, 2.0, 3},
                                         BoundCase{4, 3.0, 4}, BoundCase{8, 1.5, 5},
                                         BoundCase{4, 1.0, 6}));

TEST(PaseTest, SplitExpansionsKeepTheOneThreadedOrderOnEveryThreadCount) {
  // An open map mirrored about the diagonal from start to goal: many
  // states tie on f and h, so the order depends on which of them was
  // registered first, and on which the threads took early.
  std::vector<std::string> rows(20, std::string(20, '.'));
  // Two walls of twelve cells, one in row 12 and one in column 12, cross at (12,12). Setting both
  // in one statement keeps the map equal to its own mirror image.
  for (int k = 4; k < 16; ++k) rows[12][k] = rows[k][12] = '#';
  std::vector<State> order;
  double cost = 0.0;
  // One thread has to come first, because its order and cost are the reference for the other
  // counts.
  for (const int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    auto world = std::make_shared<SplitGrid>(rows);
    auto planner = makePase(threads, 3.0);
    planner->initializePlanner(world, State{0, 0}, State{19, 19});
    std::vector<State> path;
    ASSERT_TRUE(planner->plan(path));
    EXPECT_TRUE(world->isPathValid(path));
    const auto stats = planner->getStats();
    EXPECT_LE(stats.cost, 3.0 * world->optimalCost(0, 0, 19, 19) + 1e-9);
    EXPECT_EQ(stats.bonus_stats.at("pase_split_expansions"), 1.0);
    if (threads == 1) {
      order = world->expanded;
      cost = stats.cost;
      continue;
    }
    EXPECT_EQ(world->expanded, order);
    // Compared exactly, without a tolerance: the same expansions in the same order must add up the
    // same doubles.
    EXPECT_EQ(stats.cost, cost);
    EXPECT_GT(stats.bonus_stats.at("pase_most_parallel"), 1.0);  // checks overlapped
  }
}

TEST(PaseTest, ExpandsInParallelOnAnOpenGrid) {
  auto world = std::make_shared<SlowGrid>(std::vector<std::string>(30, std::string(30, '.')));
  auto planner = makePase(4, 2.0);
  planner->initializePlanner(world, State{0, 15}, State{29, 15});
  std::vector<State> path;
  ASSERT_TRUE(planner->plan(path));
  const auto stats = planner->getStats();
  EXPECT_GT(stats.bonus_stats.at("pase_most_parallel"), 1.0);
  // The straight route has 29 unit steps, so weight 2 allows a cost of 58.
  EXPECT_LE(stats.cost, 2.0 * 29.0 + 1e-9);
}

// A stop requested on the plan's token ends the search on every thread;
// cleared, it plans again.
TEST(PaseTest, AStopRequestEndsTheSearch) {
  auto world = std::make_shared<SlowGrid>(std::vector<std::string>(30, std::string(30, '.')));
  auto planner = makePase(4, 1.0);
  std::vector<State> path;
  // The stop is requested before initializePlanner, so initialising must not clear the token.
  planner->params().stop.requestStop();
  planner->initializePlanner(world, State{0, 15}, State{29, 15});
  EXPECT_FALSE(planner->plan(path));
  // The goal lies 29 columns away and a move covers one, so reaching it takes at least 29
  // expansions. Fewer means the search was cut short.
  EXPECT_LT(planner->getStats().num_expanded, 29);
  planner->params().stop.clear();
  // So does a time limit that the caller spent before plan().
  world->resetPlanningData();
  planner->resetPlanningData();
  planner->initializePlanner(world, State{0, 15}, State{29, 15});
  // Set after the reset, which would clear it. The spent time equals the whole limit and leaves
  // nothing for the search.
  planner->setTimeSpentBeforePlan(planner->params().time_limit);
  EXPECT_FALSE(planner->plan(path));
  EXPECT_LT(planner->getStats().num_expanded, 29);
  world->resetPlanningData();
  planner->resetPlanningData();
  planner->initializePlanner(world, State{0, 15}, State{29, 15});
  EXPECT_TRUE(planner->plan(path));
}

TEST(PaseTest, MultiStepActionsKeepTheirIntermediateStates) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    auto world = std::make_shared<SlowGrid>(randomMap(16, 16, 0.2, 7), true);
    auto planner = makePase(threads, 1.0);
    planner->initializePlanner(world, State{0, 0}, State{15, 15});
    std::vector<State> path;
    std::vector<double> costs;
    ASSERT_TRUE(planner->plan(path));
    ASSERT_TRUE(planner->reconstructPath(path, costs));
    EXPECT_TRUE(world->isPathValid(path));  // jumps would show as two-cell steps
    // One cost belongs to each step between neighbouring states, so there is one cost fewer than
    // states.
    ASSERT_EQ(costs.size() + 1, path.size());
    EXPECT_NEAR(planner->getStats().cost, world->optimalCost(0, 0, 15, 15), 1e-9);
  }
}

TEST(PaseTest, NoPathEndsTheSearchOnEveryThreadCount) {
  // The start's pocket is two rows of five cells, closed by the wall in column 5 and row 2; the
  // goal is outside it.
  const std::vector<std::string> rows = {
      ".....#....",
      ".....#....",
      "######....",
      "..........",
  };
  for (int threads : {1, 3, 8}) {
    auto world = std::make_shared<SlowGrid>(rows);
    auto planner = makePase(threads, 1.0);
    planner->initializePlanner(world, State{0, 0}, State{9, 3});
    std::vector<State> path;
    EXPECT_FALSE(planner->plan(path));
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(planner->getStats().num_expanded, 10);  // every reachable cell once
  }
}

TEST(PaseTest, AWorkerErrorReachesTheCallerAndThePlannerStaysUsable) {
  auto world = std::make_shared<SlowGrid>(std::vector<std::string>(20, std::string(20, '.')));
  world->fail_at_ = 10;
  auto planner = makePase(4, 1.0);
  planner->initializePlanner(world, State{0, 0}, State{19, 19});
  std::vector<State> path;
  try {
    planner->plan(path);
    ADD_FAILURE() << "the worker's error was swallowed";
  } catch (const std::runtime_error& e) {
    // rfind with position 0 tests for a prefix. The number after it is left open, as the threads
    // may fail at different counts.
    EXPECT_EQ(std::string(e.what()).rfind("SlowGrid: expansion ", 0), 0u) << e.what();
  }
  // The failure is switched off before the second search, and both planner and world are reset, so
  // nothing of the broken search carries over.
  world->fail_at_ = -1;
  planner->resetPlanningData();
  world->resetPlanningData();
  planner->initializePlanner(world, State{0, 0}, State{19, 19});
  ASSERT_TRUE(planner->plan(path));
  // The open diagonal from corner to corner has 19 moves.
  EXPECT_NEAR(planner->getStats().cost, 19.0 * std::sqrt(2.0), 1e-9);
}

TEST(PaseTest, StartAtTheGoalAndMissingHeuristics) {
  auto world = std::make_shared<SlowGrid>(std::vector<std::string>(3, std::string(3, '.')));
  auto planner = makePase(4, 1.0);
  planner->initializePlanner(world, State{1, 1}, State{1, 1});
  std::vector<State> path;
  ASSERT_TRUE(planner->plan(path));
  EXPECT_EQ(path, (std::vector<State>{{1, 1}}));
  EXPECT_EQ(planner->getStats().cost, 0.0);

  // The default parameters carry no heuristic. Construction accepts that, and both
  // initializePlanner and a plan without initialisation throw.
  qel::Pase bare(qel::ParallelSearchParams{});
  EXPECT_THROW(bare.initializePlanner(world, State{0, 0}, State{2, 2}), std::runtime_error);
  EXPECT_THROW(bare.plan(path), std::runtime_error);
}

}  // namespace
