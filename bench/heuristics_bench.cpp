// The breadth-first end-effector heuristic on the Panda: one evaluation timed
// against the forward kinematics and grid lookup it is made of, the goal
// search against a bare BFS_3D run, in the same process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "grid/occupancy_grid.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/ee_region_condition.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 9;

// Times both callables in alternating rounds and returns the lowest mean seconds per call of each,
// ours first. Each callable receives the call index, which restarts at 0 in each round, so all
// rounds do the same work.
template <typename F, typename G>
std::pair<double, double> bestSecondsPerCall(F&& ours, G&& bare, int calls) {
  auto once = [calls](auto& f) {
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) f(i);
    return std::chrono::duration<double>(Clock::now() - t0).count() / calls;
  };
  double a = 1e30, b = 1e30;
  for (int r = 0; r < kRounds; ++r) {
    a = std::min(a, once(ours));
    b = std::min(b, once(bare));
  }
  return {a, b};
}

// Takes seconds and prints microseconds. A ratio above 1 means the first callable was slower than
// its reference.
void report(const char* what, std::pair<double, double> t) {
  std::printf("%-34s ours %10.3f us  reference %10.3f us  ratio %.3f\n", what, t.first * 1e6,
              t.second * 1e6, t.first / t.second);
}

}  // namespace

int main() {
  auto panda = qel::bench::makePanda();
  auto world = std::make_shared<qel::PlanningWorld>();
  world->addArticulation(panda, true);
  auto grid =
      std::make_shared<dova::OccupancyGrid>(2.0, 2.0, 2.0, 0.02, -1.0, -1.0, 0.0, 0.2, true);
  std::vector<Eigen::Vector3d> table;
  // The points form a flat sheet at z = 0.3, spaced one cell apart so that it has no holes. They
  // enter the grid before the heuristic is constructed on it.
  for (double x = 0.3; x <= 0.7; x += 0.02)
    for (double y = -0.3; y <= 0.3; y += 0.02) table.emplace_back(x, y, 0.3);
  grid->addPointsToField(table);

  qel::BFSHeuristic h(grid, world, "panda");
  auto goal = std::make_shared<qel::EERegionCondition>(
      std::vector<double>{0.5, 0.0, 0.6, 0.0, 0.0, 0.0}, 0.05, 0.05);

  // Goal search (the walls are already built) against a bare search of the same walls.
  const auto search = bestSecondsPerCall(
      [&](int) {
        // The goal is the same on each call, so the remembered goal cell is dropped first to make
        // each call search again.
        h.has_last_goal_cell_ = false;
        h.setGoalCondition(goal);
      },
      [&](int) { h.bfs_->run(75, 50, 30); }, 3);
  report("goal search (100^3 cells)", search);

  std::vector<std::vector<double>> states;
  for (int i = 0; i < 256; ++i) {
    const double t = 0.01 * i;
    states.push_back({t, -0.3 + t * 0.1, 0.0, -2.0 + t * 0.2, 0.0, 1.6, 0.8});
  }
  // Collects results from both sides and is printed at the end, so the compiler cannot drop the
  // measured work.
  double sink = 0;
  const auto eval = bestSecondsPerCall(
      [&](int i) {
        double v;
        // The mask wraps the index over the 256 states, which works because 256 is a power of two:
        // call 300 uses state 44. The lookups read distances left by the goal search above, so
        // that has to run first.
        h.getHeuristic(states[static_cast<size_t>(i) & 255], v);
        sink += v;
      },
      [&](int i) {
        const auto& s = states[static_cast<size_t>(i) & 255];
        // The reference repeats the evaluation by hand: set the seven move-group joints, take the
        // end-effector position, convert it to a cell and read the distance.
        panda->setQpos(Eigen::Map<const Eigen::VectorXd>(s.data(), 7), false);
        const Eigen::Vector3d p = panda->getCurrEEPose().translation();
        int x, y, z;
        grid->getDistanceField()->worldToGrid(p.x(), p.y(), p.z(), x, y, z);
        sink += h.bfs_->getDistance(x, y, z);
      },
      20000);
  report("evaluation vs setQpos + lookup", eval);

  // The reference reads each of the 100 x 100 x 100 cells once; its loop bounds are tied to the 2
  // m grid at 0.02 m.
  const auto walls = bestSecondsPerCall([&](int) { h.rebuildWalls(); },
                                        [&](int) {
                                          const auto& df = grid->getDistanceField();
                                          for (int i = 0; i < 100; ++i)
                                            for (int j = 0; j < 100; ++j)
                                              for (int k = 0; k < 100; ++k)
                                                sink += df->getCellDistance(i, j, k);
                                        },
                                        2);
  report("rebuildWalls vs distance sweep", walls);
  std::printf("(checksum %g)\n", sink);
  return 0;
}
