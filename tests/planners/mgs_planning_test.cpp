// Plans the Panda into a bookshelf and a cage with the multi-graph planner
// through the facade, on 1, 2 and 4 worker threads, and re-checks every
// answer densely with the world's own collision query. The two problems are
// from the planning bench's families (mgs_scenes/), ones that weighted A*
// leaves unsolved there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../planner_interface/planner_interface_fixtures.h"
#include "action_space/mgs/manipulation_mgs_action_space.h"
#include "heuristics/ee_region_condition.h"
#include "planner_interface/planner_interface.h"
#include "planners/single_agent_planning_configuration.h"
#include "search/planners/planner.h"
#include "world/planning_world.h"

namespace qel_pi_test {
namespace {

using State = std::vector<double>;

// One planning query: the obstacle boxes plus the start and goal joint values.
struct Problem {
  struct Box {
    std::string name;
    Eigen::Vector3d size;
    Eigen::Vector3d position;
    Eigen::Quaterniond rotation;
  };
  std::vector<Box> boxes;
  State start, goal;
};

// The bench's problem files: "box name sx sy sz px py pz qw qx qy qz",
// "start q...", "goal q...".
Problem readProblem(const std::string& name) {
  std::ifstream in(std::string(QEL_MGS_SCENES_DIR) + "/" + name + ".txt");
  // Without this a missing file would read as an empty scene with empty states, and the failure
  // would surface far from its cause.
  if (!in) throw std::runtime_error("readProblem: cannot open " + name);
  Problem p;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "box") {
      Problem::Box b;
      double w, x, y, z;
      // The quaternion is read into named variables because the file and Eigen's constructor both
      // put w first, while Eigen stores the coefficients as x, y, z, w.
      words >> b.name >> b.size.x() >> b.size.y() >> b.size.z() >> b.position.x() >>
          b.position.y() >> b.position.z() >> w >> x >> y >> z;
      // Values written as decimal text are rarely of exactly unit length, and a rotation needs a
      // unit quaternion.
      b.rotation = Eigen::Quaterniond(w, x, y, z).normalized();
      p.boxes.push_back(b);
    } else if (kind == "start" || kind == "goal") {
      State& q = kind == "start" ? p.start : p.goal;
      // Reads until the line runs out, so the joint count comes from the file and is not checked
      // here. Lines of any other kind are skipped.
      for (double v; words >> v;) q.push_back(v);
    }
  }
  return p;
}

std::shared_ptr<qel::PlannerInterface> makeScene(const Problem& p) {
  usePandaPackagePath();
  auto pi = std::make_shared<qel::PlannerInterface>(smallGrid());
  pi->addArticulation("panda", "panda_hand", kPandaUrdf, kPandaSrdf, {}, {},
                      Eigen::Vector3d::Zero(), true, {});
  for (const auto& b : p.boxes)
    pi->addBox(b.name, b.size, qel::Pose<double>(b.position, b.rotation));
  return pi;
}

// The plans take about a second here; the limit only ends a search that
// went wrong, on any machine.
qel::PlannerContext mgsContext(int threads) {
  // Root IK threads are capped at 2, so 1, 2 and 4 workers give 1, 2 and 2. The thread count is
  // the one setting that differs between the parameterized runs.
  return {{"planner_id", "MGS"},
          {"mprim_path", configPath("manip_7dof_mprim.yaml")},
          {"time_limit", "600"},
          {"expansion_threads", std::to_string(threads)},
          {"root_ik_threads", std::to_string(std::min(threads, 2))}};
}

// The map only views q's storage; building the VectorXd copies the values, so the goal does not
// depend on q staying alive.
qel::utils::GoalConstraint<double> jointGoal(const State& q) {
  return {qel::utils::GoalType::JOINTS,
          std::vector<Eigen::VectorXd>{Eigen::Map<const Eigen::VectorXd>(q.data(), q.size())}};
}

// Every waypoint and every 0.005 rad along each motion, in a copy of the
// facade's world, by the world's collision query.
void expectCollisionFree(const qel::PlannerInterface& pi, const std::vector<State>& path) {
  // Setting joint positions for the checks must not move the robot in the world the planner uses.
  qel::PlanningWorldTpl<double> world(*pi.getPlanningWorld());
  auto colliding = [&](const State& q) {
    world.setQpos("panda", Eigen::Map<const Eigen::VectorXd>(q.data(), q.size()));
    return world.isStateColliding("panda");
  };
  // One row per joint, with the lower limit in column 0 and the upper in column 1.
  const Eigen::MatrixXd limits = pi.getMoveGroupJointLimits("panda");
  for (std::size_t i = 0; i < path.size(); ++i) {
    const State& q = path[i];
    for (std::size_t j = 0; j < q.size(); ++j) {
      // The slack of 1e-9 absorbs rounding for joints resting on a limit. A failed ASSERT leaves
      // this helper but not the calling test, which carries on already marked as failed.
      ASSERT_GE(q[j], limits(j, 0) - 1e-9) << "waypoint " << i << " joint " << j;
      ASSERT_LE(q[j], limits(j, 1) + 1e-9) << "waypoint " << i << " joint " << j;
    }
    ASSERT_FALSE(colliding(q)) << "waypoint " << i;
    // The first waypoint has no motion leading into it.
    if (i == 0) continue;
    const State& a = path[i - 1];
    double span = 0.0;
    for (std::size_t k = 0; k < q.size(); ++k) span = std::max(span, std::abs(q[k] - a[k]));
    // The joint that moves furthest sets the step count, so no joint moves more than 0.005 between
    // samples. A span of 0.012 gives n = 3 with steps of 0.004. The floor of 1 keeps n positive
    // for two equal waypoints.
    const int n = std::max(1, static_cast<int>(std::ceil(span / 0.005)));
    // Samples run from 1 to n - 1, as both ends are waypoints and are checked on their own.
    for (int s = 1; s < n; ++s) {
      State x(q.size());
      // All joints advance by the same fraction s / n, a straight line in joint space.
      for (std::size_t k = 0; k < q.size(); ++k) x[k] = a[k] + (q[k] - a[k]) * s / n;
      ASSERT_FALSE(colliding(x)) << "motion into waypoint " << i << " sample " << s;
    }
  }
}

// The size check comes first because front() and back() need a non-empty path. The start, the goal
// and the waypoints must share one joint count, as the loop runs over the start's.
void expectEnds(const std::vector<State>& path, const State& start, const State& goal) {
  ASSERT_GE(path.size(), 2u);
  for (std::size_t j = 0; j < start.size(); ++j) {
    EXPECT_NEAR(path.front()[j], start[j], 1e-6);
    EXPECT_NEAR(path.back()[j], goal[j], 1e-6);
  }
}

struct Case {
  const char* scene;
  int threads;
};

class MGSPlanningTest : public testing::TestWithParam<Case> {};

TEST_P(MGSPlanningTest, ReachesIntoTheSceneWithoutTouchingIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Returns from the test at once, so under these sanitizers nothing is loaded or planned.
  GTEST_SKIP() << "a hard scene: planned in the plain build only";
#endif
  const Problem p = readProblem(GetParam().scene);
  auto pi = makeScene(p);
  makeQuietly(*pi, {"panda"}, mgsContext(GetParam().threads));
  testing::internal::CaptureStdout();
  const qel::Trajectory t = pi->Plan(p.start, jointGoal(p.goal));
  testing::internal::GetCapturedStdout();
  // An empty trajectory is how a failed plan shows; stop here, since the checks below need
  // waypoints.
  ASSERT_FALSE(t.positions.empty()) << "no path";
  expectEnds(t.positions, p.start, p.goal);
  expectCollisionFree(*pi, t.positions);

  const PlannerStats stats = pi->getPlanningStats();
  RecordProperty("expanded", stats.num_expanded);
  // at() throws if the planner did not report this statistic, which fails the test.
  RecordProperty("graphs", static_cast<int>(stats.bonus_stats.at("mgs_graphs")));
  for (const char* key :
       {"root_clearance_mean", "root_clearance_min", "roots_below_clearance", "root_ik_solves"}) {
    EXPECT_TRUE(stats.bonus_stats.count(key)) << key;
  }
  const auto space = std::dynamic_pointer_cast<qel::ManipulationMGSActionSpace>(
      pi->getSingleAgentCache()->action_space);
  ASSERT_TRUE(space);
  // One fewer worker than threads: 4 gives 3, 2 gives 1, and a single thread gives none.
  EXPECT_EQ(space->expansionWorkers(), GetParam().threads > 1 ? GetParam().threads - 1 : 0);
  pi->finishBackgroundWork();
}

INSTANTIATE_TEST_SUITE_P(ShelfAndCage, MGSPlanningTest,
                         testing::Values(Case{"panda_bookshelf_001", 1},
                                         Case{"panda_bookshelf_001", 2},
                                         Case{"panda_bookshelf_001", 4}, Case{"panda_cage_000", 1},
                                         Case{"panda_cage_000", 2}, Case{"panda_cage_000", 4}),
                         [](const testing::TestParamInfo<Case>& info) {
                           // Drops the six characters of "panda_", giving names such as
                           // bookshelf_001_4_threads. GoogleTest accepts only letters, digits and
                           // underscores here, and the names must be unique within the suite.
                           return std::string(info.param.scene).substr(6) + "_" +
                                  std::to_string(info.param.threads) + "_threads";
                         });

// Each run builds its own interface, so no cached roots carry over. The comparison is exact, down
// to the last bit of each joint value, and uses two threads so that results depending on thread
// timing would show.
TEST(MGSPlanningRepeatTest, SameInputsGiveTheSamePath) {
  const Problem p = readProblem("panda_bookshelf_001");
  std::vector<std::vector<State>> paths;
  for (int run = 0; run < 2; ++run) {
    auto pi = makeScene(p);
    makeQuietly(*pi, {"panda"}, mgsContext(2));
    testing::internal::CaptureStdout();
    const qel::Trajectory t = pi->Plan(p.start, jointGoal(p.goal));
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(t.positions.empty());
    paths.push_back(t.positions);
  }
  EXPECT_EQ(paths[0], paths[1]);
}

TEST(MGSPlanningRootsTest, RootGraphsJoinAndTheirRootsAreKeptForTheNextPlan) {
  const Problem p = readProblem("panda_cage_000");
  for (const char* nonblocking : {"false", "true"}) {
    SCOPED_TRACE(nonblocking);
    auto pi = makeScene(p);
    // Five graphs leave room for three besides those of the start and the goal.
    qel::PlannerContext context = mgsContext(2);
    context["g_num"] = "5";
    context["graph_growth"] = "upfront";
    context["root_selection"] = "sequential";
    context["nonblocking_roots"] = nonblocking;
    makeQuietly(*pi, {"panda"}, context);
    const auto space = std::dynamic_pointer_cast<qel::ManipulationMGSActionSpace>(
        pi->getSingleAgentCache()->action_space);
    ASSERT_TRUE(space);
    std::vector<State> previous;
    // Both runs use one interface, because what is tested is whether roots survive from one plan
    // to the next.
    for (int run = 0; run < 2; ++run) {
      testing::internal::CaptureStdout();
      const qel::Trajectory t = pi->Plan(p.start, jointGoal(p.goal));
      testing::internal::GetCapturedStdout();
      ASSERT_FALSE(t.positions.empty()) << "run " << run;
      expectEnds(t.positions, p.start, p.goal);
      expectCollisionFree(*pi, t.positions);
      // Waits before the cache and the statistics are read, so that work still running cannot
      // change them during the checks.
      pi->finishBackgroundWork();
      // One start, goal and scene: one cache entry across both plans.
      EXPECT_EQ(space->rootCacheSize(), 1u);
      const PlannerStats stats = pi->getPlanningStats();
      // These counts are asserted for blocking roots alone; with nonblocking roots the test
      // requires a valid path and a single cache entry. More than 2.0 graphs means at least one
      // was added to the start and goal graphs.
      if (std::string(nonblocking) == "false") {
        EXPECT_GT(stats.bonus_stats.at("mgs_graphs"), 2.0) << "run " << run;
        EXPECT_GE(space->roots_handed_out_, 1);
        if (run == 1) {
          // The second plan starts from the roots of the first.
          EXPECT_EQ(stats.bonus_stats.at("root_ik_solves"), 0.0);
        }
      }
    }
  }
}

TEST(MGSPlanningPoseTest, APoseGoalRootsTheGoalGraphAtIKSolutions) {
  // The planner directly, with the goal region the facade makes of a pose.
  const Problem p = readProblem("panda_cage_000");
  auto pi = makeScene(p);
  qel::PlannerContext context = mgsContext(2);
  context["goal_roots"] = "3";
  makeQuietly(*pi, {"panda"}, context);
  const auto cache = pi->getSingleAgentCache();
  const auto space =
      std::dynamic_pointer_cast<qel::ManipulationMGSActionSpace>(cache->action_space);
  ASSERT_TRUE(space);
  // The pose is computed from the known goal state, so at least one joint solution for it exists.
  std::vector<double> pose;
  space->forwardKinematics(p.goal, pose, true);
  const auto region = std::make_shared<qel::EERegionCondition>(pose, 0.05, 0.05);
  // Both the space and the planner are cleared before the planner is initialized with the new
  // start and region; plan() comes last.
  space->resetPlanningData();
  cache->planner->resetPlanningData();
  testing::internal::CaptureStdout();
  cache->planner->initializePlanner(cache->action_space, p.start, region);
  std::vector<State> path;
  const bool found = cache->planner->plan(path);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(found);
  // At least one valid IK solution has to be counted for the goal graph, which ties the success to
  // rooting at the pose.
  EXPECT_GE(space->arm().workCounters().goal_root_ik_valid_, 1);
  expectCollisionFree(*pi, path);
  std::vector<double> end;
  space->forwardKinematics(path.back(), end, true);
  // The path may end in a different arm configuration than p.goal, so the end is compared by hand
  // position, within the region's 0.05, and not joint by joint.
  EXPECT_LE(Eigen::Vector3d(end[0] - pose[0], end[1] - pose[1], end[2] - pose[2]).norm(), 0.05);
  pi->finishBackgroundWork();
}

}  // namespace
}  // namespace qel_pi_test
