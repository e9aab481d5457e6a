// Search-layer throughput: A* and weighted A* on a 100 x 100 x 100 grid world
// behind the action-space interface, and BFS_3D over the same grid; each
// against a bare reference written straight on arrays in this process.

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <queue>
#include <random>
#include <tuple>
#include <vector>

#include "search/action_space.h"
#include "search/base_heuristic.h"
#include "search/bfs/bfs_3d.h"
#include "search/planners/astar.h"
#include "search/planners/wastar.h"

namespace {

constexpr int N = 100;

struct Grid {
  std::vector<char> blocked;
  Grid() : blocked(N * N * N, 0) {
    std::mt19937 rng(42);
    std::bernoulli_distribution b(0.2);
    for (auto& c : blocked) c = b(rng);
    blocked[0] = blocked[N * N * N - 1] = 0;
  }
  static int at(int x, int y, int z) { return x + N * (y + N * z); }
  bool free(int x, int y, int z) const {
    return x >= 0 && y >= 0 && z >= 0 && x < N && y < N && z < N && !blocked[at(x, y, z)];
  }
};

const int kMoves[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// Six-connected unit-cost moves. With `cached`, cells and registry ids map to
// each other through tables, the way a lattice space caches them, and only new
// cells go through the registry; without it every successor is looked up by
// value, the way the manipulation spaces register theirs.
class GridSpace : public qel::ActionSpace {
 public:
  GridSpace(const Grid& g, bool cached) : grid_(g), cached_(cached), cell_id_(N * N * N, -1) {}

  void getActionSequences(int, std::vector<std::vector<std::vector<double>>>&, bool) override {}
  bool getSuccessors(int id, std::vector<std::vector<int>>& seqs,
                     std::vector<std::vector<double>>& costs) override {
    const int cell = id_cell_[id];
    const int x = cell % N, y = (cell / N) % N, z = cell / (N * N);
    for (const auto& m : kMoves) {
      const int nx = x + m[0], ny = y + m[1], nz = z + m[2];
      if (!grid_.free(nx, ny, nz)) continue;
      const int n = Grid::at(nx, ny, nz);
      int& cid = cell_id_[n];
      if (cid < 0 || !cached_) {
        key_[0] = nx;
        key_[1] = ny;
        key_[2] = nz;
        getOrCreateRobotState(key_);
      }
      seqs.push_back({id, cid});
      costs.push_back({1.0});
    }
    return true;
  }
  int getOrCreateRobotState(const std::vector<double>& s) override {
    const int id = ActionSpace::getOrCreateRobotState(s);
    const int cell = Grid::at(int(s[0]), int(s[1]), int(s[2]));
    if (static_cast<std::size_t>(id) >= id_cell_.size()) id_cell_.resize(id + 1, -1);
    id_cell_[id] = cell;
    cell_id_[cell] = id;
    return id;
  }
  bool isStateValid(const std::vector<double>&) override { return true; }
  bool isPathValid(const std::vector<std::vector<double>>&) override { return true; }
  void resetPlanningData() override {
    ActionSpace::resetPlanningData();
    std::fill(cell_id_.begin(), cell_id_.end(), -1);
    id_cell_.clear();
  }

 private:
  const Grid& grid_;
  const bool cached_;
  std::vector<double> key_ = std::vector<double>(3);  // reused lookup values
  std::vector<int> cell_id_;
  std::vector<int> id_cell_;
};

// Half the Manhattan distance: cheap, admissible and weak enough that the
// searches expand a large share of the grid.
constexpr double kScale = 0.5;

class Manhattan : public qel::BaseHeuristic {
 public:
  void setGoalStateValue(const std::vector<double>& g) override { goal_ = g; }
  bool getHeuristic(const std::vector<double>& a, const std::vector<double>& b,
                    double& out) override {
    out = kScale * (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]));
    return true;
  }
  bool getHeuristic(const std::vector<double>& s, double& out) override {
    return getHeuristic(s, goal_, out);
  }
  bool getHeuristic(const std::shared_ptr<qel::Condition>&, double&) override { return false; }

 private:
  std::vector<double> goal_;
};

// Bare weighted A* on cell indices with a lazy-deletion std::priority_queue,
// ordered like the planners: by f, then by smaller h.
long long referenceSearch(const Grid& g, double w, double& cost) {
  const int goal = Grid::at(N - 1, N - 1, N - 1);
  std::vector<double> gv(N * N * N, INFINITY);
  std::vector<char> closed(N * N * N, 0);
  using Item = std::tuple<double, double, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
  auto h = [](int i) {
    return kScale * double((N - 1 - i % N) + (N - 1 - (i / N) % N) + (N - 1 - i / (N * N)));
  };
  gv[0] = 0;
  open.push({w * h(0), h(0), 0});
  long long expanded = 0;
  while (!open.empty()) {
    const int c = std::get<2>(open.top());
    open.pop();
    if (closed[c]) continue;
    closed[c] = 1;
    if (c == goal) break;
    ++expanded;
    const int x = c % N, y = (c / N) % N, z = c / (N * N);
    for (const auto& m : kMoves) {
      const int nx = x + m[0], ny = y + m[1], nz = z + m[2];
      if (!g.free(nx, ny, nz)) continue;
      const int n = Grid::at(nx, ny, nz);
      if (closed[n] || gv[c] + 1 >= gv[n]) continue;
      gv[n] = gv[c] + 1;
      open.push({gv[n] + w * h(n), h(n), n});
    }
  }
  cost = gv[goal];
  return expanded;
}

double seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

void benchPlanner(const char* name, qel::Planner& planner, double weight, const Grid& grid,
                  const std::shared_ptr<GridSpace>& cached,
                  const std::shared_ptr<GridSpace>& by_value) {
  const std::vector<double> start{0, 0, 0}, goal{N - 1, N - 1, N - 1};
  cached->resetPlanningData();
  planner.resetPlanningData();
  planner.initializePlanner(cached, start, goal);
  std::vector<std::vector<double>> path;
  // Cold: every state is created in the registry during the search.
  const bool found = planner.plan(path);
  const PlannerStats cold = planner.getStats();
  // Warm: the same search again over the registered states, the planner's own cost.
  planner.plan(path);
  const PlannerStats st = planner.getStats();
  // Every successor looked up in the registry by value, as the manipulation
  // spaces do: cold, then over the registered states.
  by_value->resetPlanningData();
  planner.resetPlanningData();
  planner.initializePlanner(by_value, start, goal);
  planner.plan(path);
  const PlannerStats bv_cold = planner.getStats();
  planner.plan(path);
  const PlannerStats bv = planner.getStats();
  double ref_cost = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const long long ref_expanded = referenceSearch(grid, weight, ref_cost);
  const double ref_time = seconds(t0);
  auto rate = [](const PlannerStats& s) { return s.num_expanded / s.time / 1e6; };
  std::printf(
      "%-4s found %d cost %.0f (reference %.0f), %d expansions\n"
      "     creating states: %.3f s, %.2f M expansions/s\n"
      "     states known:    %.3f s, %.2f M expansions/s\n"
      "     by-value lookups: creating %.3f s, %.2f M expansions/s; known %.3f s, %.2f M "
      "expansions/s\n"
      "     bare reference:  %.3f s, %.2f M expansions/s (%lld); known-states time ratio %.2f\n",
      name, found, st.cost, ref_cost, st.num_expanded, cold.time, rate(cold), st.time, rate(st),
      bv_cold.time, rate(bv_cold), bv.time, rate(bv), ref_time, ref_expanded / ref_time / 1e6,
      ref_expanded, (st.time / st.num_expanded) / (ref_time / ref_expanded));
}

}  // namespace

int main() {
  const Grid grid;
  auto space = std::make_shared<GridSpace>(grid, true);
  auto by_value = std::make_shared<GridSpace>(grid, false);
  Manhattan h;

  qel::AStarParams ap(&h);
  ap.time_limit = 60;
  qel::AStar astar(ap);
  benchPlanner("A*", astar, 1.0, grid, space, by_value);
  qel::wAStarParams wp(&h, 1.5);
  wp.time_limit = 60;
  qel::wAStar wastar(wp);
  benchPlanner("wA*", wastar, 1.5, grid, space, by_value);

  // BFS over the full grid from one corner.
  dova::BFS_3D bfs(N, N, N);
  for (int z = 0; z < N; ++z)
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x)
        if (grid.blocked[Grid::at(x, y, z)]) bfs.setWall(x, y, z);
  auto t0 = std::chrono::steady_clock::now();
  const int runs = 5;
  for (int r = 0; r < runs; ++r) bfs.run(0, 0, 0);
  const double bfs_time = seconds(t0) / runs;
  long long reached = 0;
  for (int z = 0; z < N; ++z)
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) reached += bfs.getDistance(x, y, z) != INT_MAX;

  // Reference: the same 26-neighbour BFS on a plain array with std::queue.
  t0 = std::chrono::steady_clock::now();
  long long ref_reached = 0;
  for (int r = 0; r < runs; ++r) {
    std::vector<int> d(N * N * N, -1);
    std::queue<int> q;
    d[0] = 0;
    q.push(0);
    ref_reached = 0;
    while (!q.empty()) {
      const int c = q.front();
      q.pop();
      ++ref_reached;
      const int x = c % N, y = (c / N) % N, z = c / (N * N);
      for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (!grid.free(x + dx, y + dy, z + dz)) continue;
            const int n = Grid::at(x + dx, y + dy, z + dz);
            if (d[n] >= 0) continue;
            d[n] = d[c] + 1;
            q.push(n);
          }
    }
  }
  const double ref_time = seconds(t0) / runs;
  std::printf(
      "BFS_3D %d^3: %lld cells reached in %.4f s: %.1f M cells/s  | reference %lld in %.4f s:"
      " %.1f M cells/s  | time ratio %.2f\n",
      N, reached, bfs_time, reached / bfs_time / 1e6, ref_reached, ref_time,
      ref_reached / ref_time / 1e6, bfs_time / ref_time);
  return 0;
}
