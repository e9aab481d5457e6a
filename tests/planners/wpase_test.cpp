// The wPASE factory, and wPA*SE planning the Panda among boxes on 1 to 8
// threads: within the cost bound of weighted A*'s plan of the same problem,
// every returned motion re-checked densely with the world's own collision
// query.

#include "planners/wpase_factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../planner_interface/planner_interface_fixtures.h"
#include "action_space/edge/manipulation_edge_action_space.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/joint_angles_heuristic.h"
#include "planner_fixtures.h"
#include "planners/planner_registry.h"
#include "search/planners/pase.h"
#include "world/planning_world.h"

namespace {

using namespace qel_planners_test;
using qel::PlannerContext;
using Strings = std::vector<std::string>;
using State = std::vector<double>;

std::string yellow(const std::string& text) { return "\33[33m" + text + "\33[0m\n"; }

// Looks up the wPASE factory in the registry and runs it on the scene's world, grid and cache with
// stdout captured. The notices go to out when it is given. The result is null if the factory built
// something other than a Pase.
std::shared_ptr<qel::Pase> make(PlannerContext& context, Scene& scene, std::string* out = nullptr) {
  const qel::SingleAgentPlannerFactory factory = qel::findPlanner("wPASE")->make_single;
  testing::internal::CaptureStdout();
  std::shared_ptr<qel::Planner> planner;
  try {
    planner = factory(scene.name, context, scene.world, scene.grid, scene.cache);
  } catch (...) {
    // The capture has to end before the exception leaves: GoogleTest allows one stdout capture at
    // a time, and the next call of make() would abort.
    testing::internal::GetCapturedStdout();
    throw;
  }
  const std::string text = testing::internal::GetCapturedStdout();
  if (out) *out = text;
  return std::dynamic_pointer_cast<qel::Pase>(planner);
}

TEST(WPaseFactoryTest, DefaultsNoticesAndRecord) {
  Scene scene;
  PlannerContext context{{"mprim_path", dataPath("plan_2dof_mprim.yaml")}};
  std::string out;
  const auto planner = make(context, scene, &out);
  ASSERT_NE(planner, nullptr);
  EXPECT_EQ(out, yellow("No resolution specified. Using default: 1 degree") +
                     yellow("No weight specified. Using default: 50") +
                     yellow("No i_weight specified. Using default: 100") +
                     yellow("No time limit specified for wPASE. Using default: 10.0s") +
                     yellow("No number of threads specified for wPASE. Using default: 4"));
  // Defaults taken for missing settings are written to the record as text, so a later request can
  // be compared with them.
  const auto& cached = scene.cache->context;
  EXPECT_EQ(textAt(cached, "resolution"), "1");
  EXPECT_EQ(textAt(cached, "weight"), "50");
  EXPECT_EQ(textAt(cached, "i_weight"), "100.0");
  EXPECT_EQ(scene.cache->planner_name, "wPASE");
  // Neither heuristic was named in the request, so both fall back to the same name.
  EXPECT_EQ(scene.cache->heuristic_names, (Strings{"joint_euclidean", "joint_euclidean"}));
  const qel::ParallelSearchParams& p = planner->params();
  EXPECT_EQ(p.num_threads, 4);
  EXPECT_EQ(p.weight, 50.0);
  EXPECT_EQ(p.i_weight, 100.0);
  EXPECT_EQ(p.time_limit, 10.0);
  EXPECT_NE(std::dynamic_pointer_cast<qel::JointAnglesHeuristic>(p.heuristic), nullptr);
  // The search and the record share the heuristic objects: index 0 is the main one, index 1 the
  // one between states.
  EXPECT_EQ(p.heuristic, scene.cache->heuristics[0]);
  EXPECT_EQ(p.i_heuristic, scene.cache->heuristics[1]);
  auto space =
      std::dynamic_pointer_cast<qel::ManipulationEdgeActionSpace>(scene.cache->action_space);
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->bfs_heuristic_, scene.cache->bfs_heuristic);
  // The default resolution of 1 degree arrives in radians, one entry for each of the two joints.
  EXPECT_EQ(space->action_type_->state_discretization_, (State{kDegree, kDegree}));

  // Same context again: the same planner, reset, and no notices.
  PlannerContext again = cached;
  // The context copied from the record already holds the defaults, so no notice is due. Equal
  // pointers show that the planner was reused and not rebuilt.
  EXPECT_EQ(make(again, scene, &out), planner);
  EXPECT_EQ(out, "");
}

TEST(WPaseFactoryTest, SettingsAndRefusals) {
  Scene scene;
  // The thread count and weight are plain strings and are taken over. The time limit is a list,
  // which does not count as a setting: the notice still appears and the limit stays at 10 seconds,
  // not 3.
  PlannerContext context{{"mprim_path", dataPath("plan_2dof_mprim.yaml")},
                         {"num_threads", "8"},
                         {"weight", "5"},
                         {"time_limit", Strings{"3"}},
                         {"heuristic", "bfs"}};
  std::string out;
  const auto planner = make(context, scene, &out);
  EXPECT_EQ(out.find("number of threads"), std::string::npos);
  EXPECT_NE(out.find("No time limit specified for wPASE"), std::string::npos);
  EXPECT_EQ(planner->params().num_threads, 8);
  EXPECT_EQ(planner->params().weight, 5.0);
  EXPECT_EQ(planner->params().i_weight, 100.0);
  EXPECT_EQ(planner->params().time_limit, 10.0);
  // Naming "bfs" gives the search the very object the record holds as its BFS heuristic, not a
  // second instance.
  EXPECT_EQ(planner->params().heuristic.get(), scene.cache->bfs_heuristic.get());

  // Failures leave the previous record in place.
  const auto before = scene.cache;
  PlannerContext bad_heuristic{{"mprim_path", dataPath("plan_2dof_mprim.yaml")},
                               {"i_heuristic", "no_such_heuristic"}};
  // make() captures stdout only, so the error text on stderr needs a capture of its own around the
  // call.
  testing::internal::CaptureStderr();
  EXPECT_THROW(make(bad_heuristic, scene), std::runtime_error);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Could not find heuristic factory for no_such_heuristic"),
            std::string::npos);
  PlannerContext bad_threads{{"mprim_path", dataPath("plan_2dof_mprim.yaml")},
                             {"num_threads", "0"}};
  // A number out of range and a text that is no number both raise invalid_argument, while the
  // unknown heuristic name above raises runtime_error.
  EXPECT_THROW(make(bad_threads, scene), std::invalid_argument);
  PlannerContext bad_weight{{"mprim_path", dataPath("plan_2dof_mprim.yaml")}, {"weight", "heavy"}};
  EXPECT_THROW(make(bad_weight, scene), std::invalid_argument);
  EXPECT_EQ(scene.cache, before);
}

// ---- planning the Panda ----------------------------------------------------------

using qel_pi_test::at;
using qel_pi_test::configPath;
using qel_pi_test::kPandaSrdf;
using qel_pi_test::kPandaUrdf;

const State kStart = {0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785};
// The base turned by 1.2 rad: the straight swing runs through the post.
const State kGoal = {1.2, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785};

// Each planning test builds its own scene, so boxes added or planners made in one do not reach
// another.
std::shared_ptr<qel::PlannerInterface> makePandaScene() {
  qel_pi_test::usePandaPackagePath();
  auto pi = std::make_shared<qel::PlannerInterface>(qel_pi_test::smallGrid());
  pi->addArticulation("panda", "panda_hand", kPandaUrdf, kPandaSrdf, {}, {},
                      Eigen::Vector3d::Zero(), true, {});
  pi->addBox("table", {1.2, 1.2, 0.05}, at(0.3, 0.0, -0.06));
  pi->addBox("post", {0.08, 0.08, 0.55}, at(0.26, 0.18, 0.275));
  pi->addBox("post_b", {0.12, 0.12, 0.25}, at(0.55, -0.35, 0.125));
  pi->addBox("post_c", {0.1, 0.1, 0.2}, at(-0.45, 0.3, 0.1));
  return pi;
}

// Both planners get the same primitives, heuristics and weights from here, which makes their costs
// comparable. Tests overwrite single keys afterwards.
PlannerContext pandaContext(const std::string& id) {
  return {{"planner_id", id},   {"mprim_path", configPath("manip_7dof_mprim.yaml")},
          {"heuristic", "bfs"}, {"i_heuristic", "joint_steps"},
          {"weight", "5"},      {"i_weight", "5"},
          {"time_limit", "300"}};  // far beyond need: only a search gone wrong meets it
}

// The mapped values are copied into the vector, so the constraint does not depend on q staying
// alive.
qel::utils::GoalConstraint<double> jointGoal(const State& q) {
  return {qel::utils::GoalType::JOINTS,
          std::vector<Eigen::VectorXd>{Eigen::Map<const Eigen::VectorXd>(q.data(), q.size())}};
}

// Waypoints and the straight motions between them at 0.005 rad, through the
// planning world's collision query (not the planner's checker).
void expectFreeAtAFineStep(qel::PlanningWorld& world, const std::vector<State>& positions) {
  // Each query leaves the robot at the tested state; the world's joint values are not restored
  // afterwards.
  auto collides = [&world](const State& q) {
    world.setQpos("panda",
                  Eigen::Map<const Eigen::VectorXd>(q.data(), static_cast<Eigen::Index>(q.size())));
    return world.isStateColliding();
  };
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // A failed ASSERT leaves this helper only, and the calling test goes on.
    ASSERT_FALSE(collides(positions[i])) << "waypoint " << i;
    if (i == 0) continue;
    const State& p = positions[i - 1];
    const State& q = positions[i];
    double span = 0.0;
    // The joint that moves farthest sets the sample count, so no joint moves more than 0.005 rad
    // between samples.
    for (std::size_t k = 0; k < q.size(); ++k) span = std::max(span, std::abs(q[k] - p[k]));
    // A span of 0.0175 rad gives 3.5, rounded up to 4 samples, so the loop tests s = 1, 2 and 3.
    // Two equal waypoints give 1 sample and no inner test.
    const int samples = std::max(1, static_cast<int>(std::ceil(span / 0.005)));
    // Both ends are left out because the waypoints are tested on their own.
    for (int s = 1; s < samples; ++s) {
      State x(q.size());
      // The product with s is taken first and is a double, so dividing by samples does not
      // truncate.
      for (std::size_t k = 0; k < q.size(); ++k) x[k] = p[k] + (q[k] - p[k]) * s / samples;
      ASSERT_FALSE(collides(x)) << "motion into waypoint " << i << " sample " << s;
    }
  }
}

// Whether the straight motion from a to b touches anything, at the fine step.
bool straightMotionCollides(qel::PlanningWorld& world, const State& a, const State& b) {
  bool hit = false;
  // Tests 401 states, both ends included, and stops at the first hit. From kStart to kGoal the
  // base turns 1.2 rad, so a step is 0.003 rad.
  for (int s = 0; s <= 400 && !hit; ++s) {
    State x(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) x[k] = a[k] + (b[k] - a[k]) * s / 400.0;
    world.setQpos("panda", Eigen::Map<const Eigen::VectorXd>(x.data(), 7));
    hit = world.isStateColliding();
  }
  return hit;
}

TEST(WPasePlanTest, PandaAmongBoxesWithinTheBoundOfWeightedAStar) {
  auto pi = makePandaScene();
  // The direct way must be blocked, or the planners could answer with the straight swing and the
  // comparison would show little.
  ASSERT_TRUE(straightMotionCollides(*pi->getPlanningWorld(), kStart, kGoal));
  std::vector<std::string> names{"panda"};
  qel_pi_test::makeQuietly(*pi, names, pandaContext("wAstar"));
  testing::internal::CaptureStdout();
  const qel::Trajectory reference = pi->Plan(kStart, jointGoal(kGoal));
  testing::internal::GetCapturedStdout();
  ASSERT_GE(reference.positions.size(), 2u);
  // Saved before the loop, since the same interface plans again there and its statistics are then
  // those of the newer run.
  const double reference_cost = pi->getPlanningStats().cost;
  // An infinite reference would let any cost pass the bound below.
  ASSERT_TRUE(std::isfinite(reference_cost));

  // The edge space splits expansions: every thread count searches in the
  // one-threaded order and finds the same path.
  int one_thread_expansions = 0;
  double one_thread_cost = 0.0;
  // "1" has to come first: its expansions and cost are what the other thread counts are compared
  // with.
  for (const char* threads : {"1", "2", "4", "8"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    PlannerContext context = pandaContext("wPASE");
    context["num_threads"] = std::string(threads);
    qel_pi_test::makeQuietly(*pi, names, context);
    testing::internal::CaptureStdout();
    const qel::Trajectory t = pi->Plan(kStart, jointGoal(kGoal));
    testing::internal::GetCapturedStdout();
    ASSERT_GE(t.positions.size(), 2u);
    for (std::size_t k = 0; k < 7; ++k) {
      // The path must begin at the exact requested start and end at the goal itself, not at a
      // lattice state near it.
      EXPECT_NEAR(t.positions.front()[k], kStart[k], 1e-12);
      EXPECT_NEAR(t.positions.back()[k], kGoal[k], 1e-9);
    }
    const auto stats = pi->getPlanningStats();
    EXPECT_EQ(stats.suboptimality, 5.0);
    // At weight 5 the cost is at most 5 times the optimum, and the reference costs at least the
    // optimum. With a reference of 10, for instance, anything up to 50 passes.
    EXPECT_LE(stats.cost, 5.0 * reference_cost);
    EXPECT_GT(stats.num_expanded, 0);
    expectFreeAtAFineStep(*pi->getPlanningWorld(), t.positions);
    if (std::string(threads) == "1") {
      one_thread_expansions = stats.num_expanded;
      one_thread_cost = stats.cost;
    } else {
      // Compared exactly, without a tolerance, because the order of the search must not depend on
      // the number of threads.
      EXPECT_EQ(stats.num_expanded, one_thread_expansions);
      EXPECT_EQ(stats.cost, one_thread_cost);
    }
  }
}

TEST(WPasePlanTest, StatisticsCountTheWorkerThreads) {
  // The worker threads check on their own world copies and checker clones:
  // their work reaches the statistics, on VAMP too.
  // The manipulation space's goal-root and primitive-choice keys are not
  // reported.
  for (const std::string backend : {"coal", "vamp"}) {
    SCOPED_TRACE(backend);
    // A new scene for each backend keeps the planner and counters of the first run out of the
    // second.
    auto pi = makePandaScene();
    std::vector<std::string> names{"panda"};
    PlannerContext context = pandaContext("wPASE");
    context["num_threads"] = "4";
    context["validity_backend"] = backend;
    qel_pi_test::makeQuietly(*pi, names, context);
    testing::internal::CaptureStdout();
    const qel::Trajectory t = pi->Plan(kStart, jointGoal(kGoal));
    testing::internal::GetCapturedStdout();
    ASSERT_GE(t.positions.size(), 2u);
    auto stats = pi->getPlanningStats();
    // Refers to the local copy of the statistics. Reading a missing key with [] yields 0, so an
    // unreported counter fails the greater-than checks.
    auto& b = stats.bonus_stats;
    EXPECT_GT(b["action_space_fk_calls"], 0.0);
    EXPECT_GT(b["pase_actions_checked"], 0.0);
    for (const char* key : {"goal_root_ik_time", "goal_root_ik_attempts", "goal_root_ik_valid",
                            "short_prims_near_start"}) {
      // count() tells a missing key from one reported as zero, which [] could not.
      EXPECT_EQ(b.count(key), 0u) << key;
    }
    if (backend == "vamp") {
      // Each action the search checked needs at least one VAMP motion check. Fewer would mean that
      // work on the worker threads was not counted.
      EXPECT_GE(b["vamp_motion_checks"], b["pase_actions_checked"]);
      EXPECT_GT(b["vamp_time"], 0.0);
    } else {
      EXPECT_EQ(b["vamp_motion_checks"], 0.0);
    }
  }
}

TEST(WPasePlanTest, APlanAfterASceneEditSeesTheNewObstacle) {
  auto pi = makePandaScene();
  std::vector<std::string> names{"panda"};
  PlannerContext context = pandaContext("wPASE");
  context["num_threads"] = "4";
  qel_pi_test::makeQuietly(*pi, names, context);
  testing::internal::CaptureStdout();
  const qel::Trajectory first = pi->Plan(kStart, jointGoal(kGoal));
  testing::internal::GetCapturedStdout();
  // Needs at least one waypoint between start and goal, as the block is placed at one of those.
  ASSERT_GE(first.positions.size(), 3u);
  // A block where the hand passed on the way (start and goal stay free):
  // the first answer now collides, so a search on stale thread worlds would
  // hand it back.
  auto& world = *pi->getPlanningWorld();
  // Moves the robot in the planning world itself, so the world stays at the last state asked
  // about.
  auto collides = [&world](const State& q) {
    world.setQpos("panda", Eigen::Map<const Eigen::VectorXd>(q.data(), 7));
    return world.isStateColliding();
  };
  // Position of the hand at the given joint values, used to choose where the block goes.
  auto handAt = [&pi](const State& q) {
    return pi->computeFK("panda", Eigen::Map<const Eigen::VectorXd>(q.data(), 7)).p;
  };
  // Well away from the hand at both ends, so that the ends and their
  // lattice neighbours stay free.
  const Eigen::Vector3d hand_start = handAt(kStart), hand_goal = handAt(kGoal);
  bool placed = false;
  // Tries the inner waypoints in order and keeps the first block that meets the conditions.
  for (std::size_t i = 1; i + 1 < first.positions.size() && !placed; ++i) {
    const State& q = first.positions[i];
    const Eigen::Vector3d hand = handAt(q);
    // Skips a waypoint whose hand position is within 0.15 of the hand at either end.
    if ((hand - hand_start).norm() < 0.15 || (hand - hand_goal).norm() < 0.15) continue;
    pi->addBox("block", {0.04, 0.04, 0.04}, at(hand.x(), hand.y(), hand.z()));
    // The block must hit the robot at this waypoint, which spoils the first path, yet leave both
    // ends free so that the problem can still be solved.
    placed = collides(q) && !collides(kStart) && !collides(kGoal);
    // A rejected block is taken out at once, so the next candidate is judged alone and the name is
    // free again.
    if (!placed) pi->removeObject("block");
  }
  ASSERT_TRUE(placed);
  // Asks for the planner again with an unchanged context, so the scene is the only thing that
  // differs from the first plan.
  qel_pi_test::makeQuietly(*pi, names, context);
  testing::internal::CaptureStdout();
  const qel::Trajectory second = pi->Plan(kStart, jointGoal(kGoal));
  testing::internal::GetCapturedStdout();
  ASSERT_GE(second.positions.size(), 2u);
  // The world now contains the block, so this also fails if the first path is returned.
  expectFreeAtAFineStep(world, second.positions);
}

TEST(WPasePlanTest, EightThreadsExpandTogetherUnderAWeakHeuristic) {
  // Joint steps at weight 1 and a wide independence slack: all threads busy
  // at once, to several goals in turn. A stress for the per-thread worlds and
  // checkers.
  auto pi = makePandaScene();
  std::vector<std::string> names{"panda"};
  PlannerContext context = pandaContext("wPASE");
  context["heuristic"] = "joint_steps";
  context["weight"] = "1";
  // Far above the 5 used in the other plans. The cost is not compared with a reference in this
  // test.
  context["i_weight"] = "1000";
  context["num_threads"] = "8";
  // Short on purpose: a run may end without a path here, as the test is about threads working at
  // once.
  context["time_limit"] = "3";
  qel_pi_test::makeQuietly(*pi, names, context);
  double most_parallel = 0.0;
  // Only the base angle changes between the goals, and the same planner setup serves all three
  // runs.
  for (const double base : {1.2, -1.0, 2.0}) {
    State goal = kGoal;
    goal[0] = base;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const qel::Trajectory t = pi->Plan(kStart, jointGoal(goal));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    const auto stats = pi->getPlanningStats();
    EXPECT_GT(stats.num_expanded, 0);
    // Keeps the highest value of the three runs, so one run with overlapping work is enough. at()
    // throws if the key is not reported.
    most_parallel = std::max(most_parallel, stats.bonus_stats.at("pase_most_parallel"));
    // An empty result is accepted, but a path that is returned must be free of collisions.
    if (!t.positions.empty()) expectFreeAtAFineStep(*pi->getPlanningWorld(), t.positions);
  }
  // A value of 1 would mean that the threads never worked side by side, and the run would not have
  // stressed their separate worlds.
  EXPECT_GT(most_parallel, 1.0);
}

}  // namespace
