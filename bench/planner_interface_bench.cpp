// The Panda on a cluttered table (ten boxes and a shelf), planned through
// the planner interface from several starts to joint and pose goals with
// each search planner. Prints, per planner and goal kind, the success count,
// how many solved problems took more than one expansion, the medians of
// search time, expansions and path length, and the ratio of the whole Plan
// call (post-processing and timing included) to the bare search measured by
// the planner in the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "planner_interface/planner_interface.h"
#include "trajectory_processing/path_geometry.h"
#include "world/planning_world.h"

namespace {

using State = std::vector<double>;

qel::Pose<double> at(double x, double y, double z) {
  return qel::Pose<double>(Eigen::Vector3d(x, y, z), Eigen::Quaterniond::Identity());
}

using qel::bench::median;

void buildScene(qel::PlannerInterface& pi) {
  pi.addBox("table", {1.4, 1.4, 0.05}, at(0.3, 0.0, -0.06));
  const double boxes[10][6] = {
      {0.10, 0.10, 0.20, 0.55, 0.40, 0.10},   {0.08, 0.08, 0.30, 0.60, -0.40, 0.15},
      {0.12, 0.06, 0.15, -0.45, 0.35, 0.075}, {0.06, 0.12, 0.25, -0.40, -0.40, 0.125},
      {0.10, 0.10, 0.10, 0.30, 0.55, 0.05},   {0.10, 0.10, 0.12, 0.30, -0.55, 0.06},
      {0.05, 0.05, 0.35, 0.75, 0.15, 0.175},  {0.05, 0.05, 0.35, 0.75, -0.15, 0.175},
      {0.15, 0.08, 0.08, -0.60, 0.00, 0.04},  {0.08, 0.15, 0.08, 0.05, 0.65, 0.04},
  };
  for (int i = 0; i < 10; ++i) {
    const double* b = boxes[i];
    pi.addBox("box" + std::to_string(i), {b[0], b[1], b[2]}, at(b[3], b[4], b[5]));
  }
  // A wall in front that direct joint-space motions between the sides hit.
  pi.addBox("wall", {0.06, 0.5, 0.5}, at(0.45, 0.0, 0.45));
  // A shelf behind the robot: two sides, a middle board and a top.
  pi.addBox("shelf_left", {0.3, 0.02, 0.8}, at(-0.7, 0.4, 0.4));
  pi.addBox("shelf_right", {0.3, 0.02, 0.8}, at(-0.7, -0.4, 0.4));
  pi.addBox("shelf_middle", {0.3, 0.8, 0.02}, at(-0.7, 0.0, 0.4));
  pi.addBox("shelf_top", {0.3, 0.8, 0.02}, at(-0.7, 0.0, 0.8));
}

qel::utils::GoalConstraint<double> jointGoal(const State& q) {
  return {qel::utils::GoalType::JOINTS,
          std::vector<Eigen::VectorXd>{Eigen::Map<const Eigen::VectorXd>(q.data(), q.size())}};
}

// The candidates whose state is free of collisions, the others reported.
std::vector<State> keepCollisionFree(const qel::PlannerInterface& pi, const char* what,
                                     const std::vector<State>& candidates) {
  const auto& world = pi.getPlanningWorld();
  std::vector<State> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const State& q = candidates[i];
    world->setQpos("panda", Eigen::Map<const Eigen::VectorXd>(q.data(), q.size()));
    if (world->isStateColliding("panda")) {
      std::printf("skipping %s %zu: in collision\n", what, i);
    } else {
      kept.push_back(q);
    }
  }
  return kept;
}

}  // namespace

int main() {
  qel::bench::usePandaPackagePath();
  const std::string urdf = qel::bench::pandaUrdf();
  const std::string srdf = qel::bench::pandaSrdf();
  // The shipped primitive file, found from this source file's folder.
  const std::string source = __FILE__;
  const std::string mprim =
      source.substr(0, source.find_last_of('/')) + "/../config/manip_7dof_mprim.yaml";

  dova::GridConfig grid;
  grid.size_x = 2.0;
  grid.size_y = 2.0;
  grid.size_z = 1.5;
  grid.resolution = 0.05;
  grid.origin_z = -0.1;
  qel::PlannerInterface pi(grid);
  pi.addArticulation("panda", "panda_hand", urdf, srdf, {}, {}, Eigen::Vector3d::Zero(), true, {});
  buildScene(pi);

  // Starts on the left of the wall, goals on its right: the straight joint
  // motion between them runs into the wall, so the searches have to go
  // around or over it. Candidates in collision are reported and skipped.
  const std::vector<State> starts =
      keepCollisionFree(pi, "start",
                        {
                            {0.8, -0.4, 0.0, -2.0, 0.0, 1.6, 0.785},
                            {0.8, 0.0, 0.0, -2.2, 0.0, 2.2, 0.785},
                            {1.0, 0.3, 0.0, -1.9, 0.0, 2.2, 0.785},
                            {1.2, -0.2, 0.0, -2.2, 0.2, 2.2, 0.3},
                            {0.6, 0.1, -0.2, -1.8, 0.1, 2.0, 0.9},  // hand in the wall
                        });
  const std::vector<State> goals =
      keepCollisionFree(pi, "goal",
                        {
                            {-0.8, -0.4, 0.0, -2.0, 0.0, 1.6, 0.785},
                            {-0.8, 0.0, 0.0, -2.2, 0.0, 2.2, 0.785},
                            {-1.0, 0.3, 0.0, -1.9, 0.0, 2.2, 0.785},
                            {-0.8, -0.3, 0.2, -2.1, 0.0, 1.8, 0.5},  // hand in the wall
                        });
  std::vector<qel::Pose<double>> poses;
  for (const State& g : goals) {
    poses.push_back(pi.computeFK("panda", Eigen::Map<const Eigen::VectorXd>(g.data(), 7)));
  }

  std::printf("%-8s %-6s %8s %9s %12s %12s %12s %10s\n", "planner", "goal", "success", "searched",
              "time_ms", "expanded", "length_rad", "call/srch");
  for (const char* id : {"Astar", "wAstar", "ARAstar", "MHAstar"}) {
    qel::PlannerContext context = {{"planner_id", id}, {"mprim_path", mprim}, {"time_limit", "5"}};
    if (std::string(id) == "MHAstar") context["heuristic"] = "bfs";  // pose goals need it
    std::vector<std::string> names{"panda"};
    std::cout.setstate(std::ios::failbit);
    pi.makePlanner(names, context);
    std::cout.clear();
    for (const bool pose : {false, true}) {
      int success = 0;
      int total = 0;
      int searched = 0;
      std::vector<double> times, expanded, lengths, ratios;
      for (const State& s : starts) {
        for (std::size_t g = 0; g < goals.size(); ++g) {
          ++total;
          const auto goal =
              pose ? qel::utils::GoalConstraint<double>(qel::utils::GoalType::POSE,
                                                        std::vector<qel::Pose<double>>{poses[g]})
                   : jointGoal(goals[g]);
          std::cout.setstate(std::ios::failbit);
          std::cerr.setstate(std::ios::failbit);
          const auto t0 = std::chrono::steady_clock::now();
          qel::Trajectory t;
          try {
            t = pi.Plan(s, goal);
          } catch (const std::exception&) {
          }
          const double call =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          std::cout.clear();
          std::cerr.clear();
          if (t.positions.empty()) continue;
          ++success;
          const PlannerStats stats = pi.getPlanningStats();
          times.push_back(stats.time * 1e3);
          expanded.push_back(stats.num_expanded);
          if (stats.num_expanded > 1) ++searched;
          lengths.push_back(qel::trajectory_processing::pathLength(t.positions));
          if (stats.time > 0) ratios.push_back(call / stats.time);
        }
      }
      std::printf("%-8s %-6s %5d/%-2d %9d %12.2f %12.0f %12.3f %10.2f\n", id,
                  pose ? "pose" : "joint", success, total, searched, median(times),
                  median(expanded), median(lengths), median(ratios));
    }
  }
  return 0;
}
