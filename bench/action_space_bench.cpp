// Manipulation action space on the Panda: successor generation among ten
// boxes (expansions per second, share of time in collision checks, ratio
// against bare world collision checks in the same process), and one plan of
// weighted A* with the BFS heuristic around a box.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <coal/collision_data.h>
#include <Eigen/Core>

#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_type.h"
#include "bench_support.h"
#include "grid/geometry/shape_voxelizers.h"
#include "grid/occupancy_grid.h"
#include "heuristics/bfs_heuristic.h"
#include "search/planners/wastar.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace {

using qel::bench::Clock;
using qel::bench::makePanda;
using State = std::vector<double>;
// Radians in one degree. Vectors of seven kDeg go to setStateDiscretization in both scenes, so
// each arm joint gets a lattice step of about 0.01745 rad.
constexpr double kDeg = 3.141592653589793 / 180.0;

double since(Clock::time_point t0) { return qel::bench::secondsSince(t0); }

// Puts one box into both models of the scene: collision checks query the world, while the
// heuristic is built on the grid. A box added to only one of them would leave the search guided by
// a different scene from the one it is checked against. The box is axis-aligned, and centre is in
// the world frame.
void addBox(qel::PlanningWorld& world, dova::OccupancyGrid& grid, const std::string& name,
            const Eigen::Vector3d& size, const Eigen::Vector3d& centre) {
  world.addBox(name, size, qel::Pose<double>(centre, Eigen::Quaterniond::Identity()));
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation() = centre;
  std::vector<Eigen::Vector3d> voxels;
  // The voxel size is read from the grid's own field, so the sampled points keep the cell spacing
  // even if the grid resolution is changed.
  dova::geometry::VoxelizeBox(size.x(), size.y(), size.z(), pose,
                              grid.getDistanceField()->resolution, voxels, true);
  grid.addPointsToField(voxels);
}

// The package's primitive file, found next to this source.
std::string defaultMprimPath() {
  // __FILE__ is the path the compiler was given, so a relative one is resolved against the working
  // directory at run time. For a/bench/x.cpp the last component is cut and the result is
  // a/bench/../config/manip_7dof_mprim.yaml.
  std::string here = __FILE__;
  here = here.substr(0, here.find_last_of('/'));
  return here + "/../config/manip_7dof_mprim.yaml";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mprim = argc > 1 ? argv[1] : defaultMprimPath();

  // ---- successor generation among ten boxes ----
  {
    auto world = std::make_shared<qel::PlanningWorld>();
    // The grid covers x and y from -1 to 1 m and z from 0 to 1.5 m in 0.05 m cells. Box centres
    // lie at most 0.8 m from the axis and 0.1 to 1.0 m high, so the 0.1 m boxes fit inside
    // entirely.
    auto grid =
        std::make_shared<dova::OccupancyGrid>(2.0, 2.0, 1.5, 0.05, -1.0, -1.0, 0.0, 0.2, true);
    world->addArticulation(makePanda(), true);
    // The fixed seed repeats the same ten boxes on each run, which keeps timings from successive
    // runs comparable.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-3.14159, 3.14159), radius(0.45, 0.8),
        height(0.1, 1.0);
    for (int i = 0; i < 10; ++i) {
      const double a = angle(rng), r = radius(rng);
      addBox(*world, *grid, "box" + std::to_string(i), Eigen::Vector3d(0.1, 0.1, 0.1),
             Eigen::Vector3d(r * std::cos(a), r * std::sin(a), height(rng)));
    }
    qel::ManipulationType type(mprim);
    type.setStateDiscretization(std::vector<double>(7, kDeg));
    qel::BFSHeuristic bfs(grid, world, "panda");
    // The space takes the heuristic as a raw pointer, so bfs is declared before it and has to stay
    // alive as long as the space is used.
    auto space = std::make_shared<qel::ManipulationActionSpace>(world, "panda", type, &bfs);
    State goal{0.6, 0.3, 0.0, -1.6, 0.0, 1.9, 0.785};
    // Normalization changes the vector in place, so it has to come before the goal is handed to
    // the heuristic.
    space->normalizeState(goal);
    bfs.setGoalStateValue(goal);

    // Expand a breadth of lattice states around a home configuration.
    State home{0.0, -0.3, 0.0, -2.0, 0.0, 1.8, 0.785};
    space->normalizeState(home);
    std::vector<int> frontier{space->getOrCreateRobotState(home)};
    std::vector<std::vector<int>> ids;
    std::vector<std::vector<double>> costs;
    const int expansions = 2000;
    int done = 0;
    size_t successors = 0;
    // Counters are cleared right before the clock starts, so the work counted and the time
    // measured cover the same expansions.
    space->resetWorkCounters();
    const auto t0 = Clock::now();
    // Breadth-first walk that ends after 2000 expansions or when the frontier runs out. It goes by
    // index because push_back may reallocate the vector. There is no visited set, so an id
    // returned by two expansions is queued and expanded twice.
    for (size_t next = 0; done < expansions && next < frontier.size(); ++next, ++done) {
      space->getSuccessors(frontier[next], ids, costs);
      successors += ids.size();
      // Each successor is a sequence of state ids; only its last one, where the motion ends, is
      // queued. The sequence must therefore not be empty.
      for (const auto& seq : ids) frontier.push_back(seq.back());
    }
    const double seconds = since(t0);
    // This is a reference, so the printf calls below read the counters as they are then. The
    // reference loop calls the world directly rather than this checker.
    const qel::ValidityCounters& work = space->validity().validityChecker()->counters();
    const double checks = static_cast<double>(work.configurations);

    // Bare world collision checks of the same number of states, as reference.
    const ::coal::CollisionRequest request;
    const auto t1 = Clock::now();
    const size_t n_ref = static_cast<size_t>(checks);
    size_t colliding = 0;
    for (size_t i = 0; i < n_ref; ++i) {
      // Cycles through the stored states until the number of checks matches: with 50000 checks and
      // 12000 states, each state is visited four or five times.
      const auto* s = space->getRobotState(i % space->numStates());
      world->setQpos("panda", Eigen::Map<const Eigen::VectorXd>(s->state.data(), 7));
      colliding += world->checkCollision(request, "panda", {}).empty() ? 0 : 1;
    }
    const double ref_seconds = since(t1);

    std::printf("successors: %d expansions in %.3f s = %.1f expansions/s, %.1f successors each\n",
                done, seconds, done / seconds, static_cast<double>(successors) / done);
    // The share compares time inside the checker with the whole expansion loop: 0.8 s of checking
    // in a 2.0 s loop prints 40.0%.
    std::printf(
        "successors: %llu motions, %.0f configurations tested (%.1f per motion, %llu "
        "pieces split), %.1f%% of the time in validity checking, %.1f us per motion\n",
        static_cast<unsigned long long>(work.motion_checks), checks,
        checks / static_cast<double>(work.motion_checks),
        static_cast<unsigned long long>(work.refinements), 100.0 * work.seconds / seconds,
        1e6 * work.seconds / static_cast<double>(work.motion_checks));
    std::printf(
        "successors: bare setQpos + checkCollision of %zu states: %.3f s; expansion "
        "time / bare check time = %.2f\n",
        n_ref, ref_seconds, seconds / ref_seconds);
    (void)colliding;
  }

  // ---- end-to-end plan around a box ----
  {
    auto world = std::make_shared<qel::PlanningWorld>();
    auto grid =
        std::make_shared<dova::OccupancyGrid>(2.0, 2.0, 1.5, 0.05, -1.0, -1.0, 0.0, 0.2, true);
    world->addArticulation(makePanda(), true);
    // The box spans x 0.395 to 0.605, y -0.18 to 0.18 and reaches up to z 0.53. Start and goal
    // differ only in the first joint, -1 against 1 rad, so a plain swing of that joint passes the
    // box's bearing.
    addBox(*world, *grid, "box", Eigen::Vector3d(0.21, 0.36, 0.56), Eigen::Vector3d(0.5, 0, 0.25));
    qel::ManipulationType type(mprim);
    type.setStateDiscretization(std::vector<double>(7, kDeg));
    qel::BFSHeuristic bfs(grid, world, "panda");
    auto space = std::make_shared<qel::ManipulationActionSpace>(world, "panda", type, &bfs);
    State start{-1.0, 0.3, 0.0, -1.8, 0.0, 2.1, 0.785};
    State goal{1.0, 0.3, 0.0, -1.8, 0.0, 2.1, 0.785};
    space->normalizeState(start);
    space->normalizeState(goal);
    bfs.setGoalStateValue(goal);
    bfs.setStartStateValue(start);
    // With a weight of 1.0 the heuristic is not inflated, so states are ordered as in ordinary A*.
    qel::wAStarParams params(&bfs, 1.0);
    params.time_limit = 60.0;
    qel::wAStar planner(params);
    space->resetWorkCounters();
    const auto t0 = Clock::now();
    // The measured time covers initialization and search together, while stats.time is reported
    // separately as the search alone and is the divisor for the validity share below.
    planner.initializePlanner(space, start, goal);
    std::vector<State> path;
    const bool found = planner.plan(path);
    const double seconds = since(t0);
    const PlannerStats stats = planner.getStats();
    std::printf("plan: %s in %.3f s (search %.3f s), %d expansions, path cost %.1f, %zu states\n",
                found ? "found" : "NOT found", seconds, stats.time, stats.num_expanded, stats.cost,
                path.size());
    std::printf("plan: %.1f%% of the search in validity checking, %llu snap attempts\n",
                100.0 * space->validity().validityChecker()->counters().seconds / stats.time,
                static_cast<unsigned long long>(space->arm().workCounters().snap_attempts_));
  }
  return 0;
}
