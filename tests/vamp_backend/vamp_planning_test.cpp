// The backend behind the planner interface: "auto" and "vamp", RRT-Connect
// through its factory, the batch motion validator and the VAMP counters,
// on the Panda among boxes. Answers are re-checked with the coal checker.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "action_space/action_space_motion_validator.h"
#include "action_space/edge/manipulation_edge_action_space.h"
#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_arm_space.h"
#include "action_space/validity/coal_validity_checker.h"
#include "grid/grid_config.h"
#include "heuristics/bfs_heuristic.h"
#include "planner_interface/goal_constraint.h"
#include "planner_interface/planner_interface.h"
#include "planners/plan_space.h"
#include "planners/single_agent_planning_configuration.h"
#include "search/planners/planner.h"
#include "support/robots.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_backend/vamp_facade.h"
#include "vamp_backend/vamp_multi_arm_validity_checker.h"
#include "vamp_backend/vamp_rrtc_planner.h"
#include "world/planning_world.h"

namespace qel::vamp_backend {
namespace {

using State = std::vector<double>;
const std::string kPanda = qel::test::robotsDir() + "/panda_description";
const std::string kConfig = QEL_CONFIG_DIR;

// The two ends differ only in the first joint, -1.2 against 1.2, so the straight motion between
// them swings the arm across the post. The tests count on that: the direct motion must be refused
// and a planner has to find a way round.
const State kStart{-1.2, 0.3, 0.0, -1.8, 0.0, 2.0, 0.785};
const State kGoal{1.2, 0.3, 0.0, -1.8, 0.0, 2.0, 0.785};

// Builds a fresh interface with one Panda, a table and a post, and no planner yet: a test must
// call make() before it asks for the cache, the planner or the active backend. The grid runs from
// -1 to 1 m in x and y and from -0.1 to 1.4 m in z.
std::shared_ptr<PlannerInterface> pandaAmongBoxes() {
  qel::test::usePandaPackagePath();
  dova::GridConfig grid;
  grid.size_x = 2.0;
  grid.size_y = 2.0;
  grid.size_z = 1.5;
  grid.resolution = 0.05;
  grid.origin_x = -1.0;
  grid.origin_y = -1.0;
  grid.origin_z = -0.1;
  auto pi = std::make_shared<PlannerInterface>(grid);
  pi->addArticulation("panda", "panda_hand", kPanda + "/urdf/panda.urdf",
                      kPanda + "/srdf/panda.srdf", {}, {}, Eigen::Vector3d::Zero(), true, {});
  auto at = [](double x, double y, double z) {
    return Pose<double>(Eigen::Vector3d(x, y, z), Eigen::Quaterniond::Identity());
  };
  // The top of the table is at -0.15 + 0.02 = -0.13 m, so it lies under the base without touching
  // the plane the arm stands on, and below the grid's lower edge of -0.1 m.
  pi->addBox("table", Eigen::Vector3d(1.2, 1.6, 0.04), at(0.3, 0.0, -0.15));
  // A post in front of the arm between start and goal.
  pi->addBox("post", Eigen::Vector3d(0.1, 0.1, 0.8), at(0.5, 0.0, 0.4));
  return pi;
}

// Settings shared by the tests, all given as strings. Tests that need other values change their
// own copy, adding or erasing keys before they call make().
PlannerContext context(const std::string& id, const std::string& backend) {
  return {{"planner_id", id},
          {"validity_backend", backend},
          {"mprim_path", kConfig + "/manip_7dof_mprim.yaml"},
          {"time_limit", "300"}};  // far beyond need: only a search gone wrong meets it
}

// Makes a planner and returns what was printed meanwhile, so tests can check the backend message.
// Names and context are both copies: whatever makePlanner does to them stays here, and a test can
// pass the same context again to ask for an identical planner.
std::string make(PlannerInterface& pi, const std::vector<std::string>& names, PlannerContext ctx) {
  std::vector<std::string> n = names;
  testing::internal::CaptureStdout();
  try {
    pi.makePlanner(n, ctx);
  } catch (...) {
    // The capture has to end on this path too: gtest allows one stdout capture at a time, and the
    // next CaptureStdout would abort the run. The text is dropped, so a test that wants the output
    // of a throwing call must capture it itself.
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

// The map only views q, but the vector stores an owning VectorXd, so the goal stays valid after q
// is gone.
utils::GoalConstraint<double> jointGoal(const State& q) {
  return {utils::GoalType::JOINTS,
          std::vector<Eigen::VectorXd>{Eigen::Map<const Eigen::VectorXd>(q.data(), q.size())}};
}

// Gives null when the cached space is of another type. The tests here use it after making wAstar;
// those for vamp_rrtc go through planSpaceOf or the cache instead.
std::shared_ptr<ManipulationActionSpace> spaceOf(const PlannerInterface& pi) {
  return std::dynamic_pointer_cast<ManipulationActionSpace>(pi.getSingleAgentCache()->action_space);
}

// What the plans ask of the cached space, of any kind.
PlanSpace& planSpaceOf(const PlannerInterface& pi) { return *pi.getSingleAgentCache()->plan_space; }

// Every waypoint and every motion free under the certified coal check.
void expectCoalFree(PlannerInterface& pi, const std::vector<State>& path) {
  // Built on the world the plan was made in, boxes included, so the verdict comes from coal and
  // not from the backend that produced the path.
  CoalValidityChecker coal(pi.getPlanningWorld(), "panda");
  // A failed ASSERT leaves only this helper, not the calling test, which carries on with its own
  // checks.
  ASSERT_FALSE(path.empty());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Only the seven joint values are compared; a waypoint may carry more behind them, but never
    // fewer.
    const State q(path[i].begin(), path[i].begin() + 7);
    ASSERT_TRUE(coal.isStateValid(q)) << "waypoint " << i;
    if (i > 0) {
      const State p(path[i - 1].begin(), path[i - 1].begin() + 7);
      ASSERT_TRUE(coal.isMotionValid(p, q)) << "motion into waypoint " << i;
    }
  }
}

// One interface is rebuilt several times, and the cache and the active backend describe the latest
// make, so each group of checks must stay right behind its own make.
TEST(VampPlanning, AutoPicksVampForThePandaAndCoalElsewhere) {
  auto pi = pandaAmongBoxes();
  EXPECT_TRUE(pi->isRobotVampSupported("panda"));
  const std::string out = make(*pi, {"panda"}, context("wAstar", "auto"));
  EXPECT_NE(out.find("Validity backend 'auto' resolved to 'vamp' for [panda].\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(pi->getActiveValidityBackend(), "vamp");
  // The cached context holds the backend that was chosen, not the word "auto" that was asked for.
  EXPECT_EQ(std::get<std::string>(pi->getSingleAgentCache()->context.at("validity_backend")),
            "vamp");
  const auto space = spaceOf(*pi);
  ASSERT_NE(vampBackendOf(space->validity().validityChecker()), nullptr);
  EXPECT_NE(
      std::dynamic_pointer_cast<VampMultiArmValidityChecker>(space->validity().multiArmChecker()),
      nullptr);
  EXPECT_TRUE(space->arm().endEffectorPoseFn());

  // The space's end-effector seam and the heuristic's kinematics agree with
  // the articulation.
  std::vector<double> vamp_pose, world_pose;
  // The last argument selects the kinematics: false goes through the space's end-effector
  // function, true through the world's articulation, which serves as the reference.
  space->forwardKinematics(kStart, vamp_pose, false);
  space->forwardKinematics(kStart, world_pose, true);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(vamp_pose[i], world_pose[i], 1e-4) << i;
  const auto bfs = pi->getSingleAgentCache()->bfs_heuristic;
  const Eigen::Isometry3d fk = bfs->computeEEPose(kStart);
  EXPECT_NEAR(fk.translation().x(), world_pose[0], 1e-4);

  // Back to coal: the coal checker and the world's kinematics.
  make(*pi, {"panda"}, context("wAstar", "coal"));
  EXPECT_EQ(pi->getActiveValidityBackend(), "coal");
  // Fetched from the cache again, because the pointer above was taken before this make.
  const auto coal_space = spaceOf(*pi);
  EXPECT_EQ(vampBackendOf(coal_space->validity().validityChecker()), nullptr);
  EXPECT_NE(dynamic_cast<CoalValidityChecker*>(coal_space->validity().validityChecker().get()),
            nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<VampMultiArmValidityChecker>(
                coal_space->validity().multiArmChecker()),
            nullptr);
  EXPECT_FALSE(coal_space->arm().endEffectorPoseFn());

  // A second arm: "auto" stays with coal for the pair.
  pi->addArticulation("panda1", "panda_hand", kPanda + "/urdf/panda.urdf",
                      kPanda + "/srdf/panda.srdf", {}, {}, Eigen::Vector3d::Zero(), false, {});
  PlannerContext ctx = context("Astar", "auto");
  std::vector<std::string> both{"panda", "panda1"};
  // Calls makePlanner directly, since make() throws the captured text away on an exception and
  // here both are needed. The message must appear although the call fails, so the backend is
  // resolved before the planner refuses the pair.
  testing::internal::CaptureStdout();
  EXPECT_THROW(pi->makePlanner(both, ctx), std::runtime_error);  // not a multi-agent planner
  const std::string pair_out = testing::internal::GetCapturedStdout();
  EXPECT_NE(pair_out.find("Validity backend 'auto' resolved to 'coal' for [panda, panda1].\n"),
            std::string::npos)
      << pair_out;

  // A robot no module is registered for: coal, and no error.
  pi->addArticulation("arm", "panda_hand", kPanda + "/urdf/panda.urdf", kPanda + "/srdf/panda.srdf",
                      {}, {}, Eigen::Vector3d::Zero(), false, {});
  // This arm uses the same URDF, SRDF and end effector as "panda"; only its name differs, so
  // support depends on the name it was added under.
  EXPECT_FALSE(pi->isRobotVampSupported("arm"));
  const std::string arm_out = make(*pi, {"arm"}, context("wAstar", "auto"));
  EXPECT_NE(arm_out.find("Validity backend 'auto' resolved to 'coal' for [arm].\n"),
            std::string::npos)
      << arm_out;
  EXPECT_EQ(pi->getActiveValidityBackend(), "coal");
}

TEST(VampPlanning, RrtConnectPlansThePandaCoalFreeAndReportsItsWork) {
  auto pi = pandaAmongBoxes();
  make(*pi, {"panda"}, context("vamp_rrtc", "vamp"));
  const Trajectory t = pi->Plan(kStart, jointGoal(kGoal));
  ASSERT_GE(t.positions.size(), 2u);
  for (std::size_t j = 0; j < 7; ++j) {
    // The tolerance is finer than single precision: 1.2 stored as a float becomes about
    // 1.2000000477, off by 5e-8, and would fail. The ends must therefore come back as the doubles
    // that were asked for.
    EXPECT_NEAR(t.positions.front()[j], kStart[j], 1e-9);
    EXPECT_NEAR(t.positions.back()[j], kGoal[j], 1e-9);
  }
  expectCoalFree(*pi, t.positions);

  PlannerStats stats = pi->getPlanningStats();
  auto& b = stats.bonus_stats;
  // Presence is tested with count before any operator[] below, because operator[] would insert a
  // missing key with the value 0 and hide its absence.
  for (const char* key : {"rrtc_iterations", "rrtc_raw_waypoints", "rrtc_waypoints",
                          "rrtc_solve_time", "rrtc_simplify_time"})
    EXPECT_EQ(b.count(key), 1u) << key;
  EXPECT_GT(b["rrtc_waypoints"], 1.0);
  // The path length is a number of waypoints, not a distance. There is one transition cost per
  // waypoint, and the last is 0 because no motion leaves the goal: three waypoints give two motion
  // costs and a final 0.
  EXPECT_EQ(stats.path_length, int(b["rrtc_waypoints"]));
  ASSERT_EQ(stats.transition_costs.size(), std::size_t(stats.path_length));
  EXPECT_EQ(stats.transition_costs.back(), 0.0);
  EXPECT_GT(stats.cost, 0.0);
  EXPECT_NEAR(stats.time, b["rrtc_solve_time"] + b["rrtc_simplify_time"], 1e-12);

  // The VAMP counters: motion checks split between search and
  // post-processing add up to the backend's total.
  const auto& backend = *vampBackendOf(planSpaceOf(*pi).validity().validityChecker());
  EXPECT_GE(b["vamp_config_checks"], 2.0);  // start and goal
  EXPECT_GT(b["postprocess_vamp_motion_checks"], 0.0);
  // The right side is the backend's own running counter, so a motion query sent to it outside the
  // plan before this point would break the equality.
  EXPECT_EQ(b["vamp_motion_checks"] + b["postprocess_vamp_motion_checks"],
            double(backend.motion_checks.load()));
  EXPECT_GT(b["vamp_kernel_blocks"], 0.0);
  EXPECT_GE(b["vamp_time"], 0.0);
}

TEST(VampPlanning, RrtcFactoryKeysAndCache) {
  auto pi = pandaAmongBoxes();
  PlannerContext ctx = context("vamp_rrtc", "vamp");
  ctx.erase("time_limit");
  // With a capital T the value leaves simplification off, as the check on params() below pins. The
  // comparison of raw and returned waypoints at the end of the test rests on this.
  ctx["rrtc_simplify"] = "True";
  const std::string out = make(*pi, {"panda"}, ctx);
  // A backend named outright prints nothing; the "resolved to" line belongs to "auto".
  EXPECT_EQ(out, "");
  auto planner = std::dynamic_pointer_cast<VampRrtcPlanner>(pi->getPlanner());
  ASSERT_NE(planner, nullptr);
  // With time_limit erased from the context, this is the factory's default, and so is the range of
  // 2 below.
  EXPECT_EQ(planner->params().time_limit, 60.0);
  EXPECT_FALSE(planner->params().simplify);
  EXPECT_EQ(planner->params().range, 2.0f);
  const auto cache = pi->getSingleAgentCache();
  // The test never sets a resolution; the key is filled in while the planner is made. No search
  // heuristics are built either, yet the BFS heuristic is still there.
  EXPECT_EQ(std::get<std::string>(cache->context.at("resolution")), "1");
  EXPECT_TRUE(cache->heuristics.empty());
  EXPECT_TRUE(cache->heuristic_names.empty());
  EXPECT_NE(cache->bfs_heuristic, nullptr);

  make(*pi, {"panda"}, ctx);  // identical: reused
  EXPECT_EQ(pi->getPlanner(), planner);
  ctx["rrtc_range"] = "1.5";
  make(*pi, {"panda"}, ctx);
  auto rebuilt = std::dynamic_pointer_cast<VampRrtcPlanner>(pi->getPlanner());
  // The old planner is still held by `planner`, so a new one cannot land on its address and the
  // pointer comparison is reliable.
  ASSERT_NE(rebuilt, planner);
  EXPECT_EQ(rebuilt->params().range, 1.5f);

  // Without simplification the returned waypoints are the raw ones.
  const Trajectory t = pi->Plan(kStart, jointGoal(kGoal));
  ASSERT_FALSE(t.positions.empty());
  auto stats = pi->getPlanningStats();
  EXPECT_EQ(stats.bonus_stats["rrtc_simplify_time"], 0.0);
  EXPECT_EQ(stats.bonus_stats["rrtc_waypoints"], stats.bonus_stats["rrtc_raw_waypoints"]);

  // Text that is not a number is refused while the planner is made, not when it first plans.
  ctx["rrtc_max_iterations"] = "many";
  EXPECT_THROW(make(*pi, {"panda"}, ctx), std::invalid_argument);
}

TEST(VampPlanning, RrtcPlannerRefusals) {
  auto pi = pandaAmongBoxes();
  make(*pi, {"panda"}, context("vamp_rrtc", "vamp"));
  auto planner = std::dynamic_pointer_cast<VampRrtcPlanner>(pi->getPlanner());
  auto space = pi->getSingleAgentCache()->action_space;
  std::vector<State> path;
  // Its space has no lattice: no actions, no successors.
  ASSERT_NE(std::dynamic_pointer_cast<ManipulationArmSpace>(space), nullptr);
  EXPECT_EQ(planSpaceOf(*pi).lattice(), nullptr);
  // Filled with a dummy entry on purpose: the empty check afterwards shows that getSuccessors
  // clears the list even when it returns false.
  std::vector<std::vector<int>> successors{{1}};
  std::vector<std::vector<double>> costs{{1.0}};
  EXPECT_FALSE(space->getSuccessors(space->getOrCreateRobotState(kStart), successors, costs));
  EXPECT_TRUE(successors.empty());

  // Turns a call into its exception text, or "no error" if nothing is thrown, so a missing refusal
  // shows up as a readable mismatch.
  auto message = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // The null pointer is typed so that the overload taking a condition is chosen; the refusal comes
  // before any use of the goal itself.
  EXPECT_EQ(
      message([&] { planner->initializePlanner(space, kStart, std::shared_ptr<Condition>()); }),
      "vamp_rrtc: only joint goals are supported (RRT-Connect samples towards a goal "
      "configuration; use a "
      "search-based planner, or solve IK first, for pose goals).");
  EXPECT_EQ(message([&] { planner->initializePlanner(space, State(6, 0.0), kGoal); }),
            "vamp_rrtc: start/goal shorter than the robot's dimension.");

  // A trailing value is kept by the space, cut for VAMP; the goal state is
  // recognised to 1e-9.
  State timed_goal = kGoal;
  timed_goal.push_back(3.0);
  planner->initializePlanner(space, kStart, timed_goal);
  const int goal_id = space->getOrCreateRobotState(timed_goal);
  EXPECT_TRUE(planner->isGoalState(goal_id));
  State near_goal = timed_goal;
  // Ten times the tolerance of 1e-9, so this state must not count as the goal.
  near_goal[2] += 1e-8;
  EXPECT_FALSE(planner->isGoalState(space->getOrCreateRobotState(near_goal)));

  // On a joint limit is fine; just beyond, nothing is planned.
  const auto& limits = planSpaceOf(*pi).arm().jointLimits();
  State on_limit = kStart;
  on_limit[3] = limits[3].first;
  planner->initializePlanner(space, on_limit, kGoal);
  testing::internal::CaptureStdout();
  planner->plan(path);
  // The result of plan is ignored because this pose may fail for other reasons; only a complaint
  // about joint limits would be wrong here.
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("joint limits"), std::string::npos);
  State beyond = on_limit;
  beyond[3] -= 1e-6;
  planner->initializePlanner(space, beyond, kGoal);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(planner->plan(path));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "vamp_rrtc: the start is outside the joint limits; not planning.\n");

  // A goal inside the post is in collision.
  State in_post{0.0, 0.9, 0.0, -1.2, 0.0, 2.0, 0.785};
  planner->initializePlanner(space, kStart, in_post);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(planner->plan(path));
  // The line names the end and what it touches.
  const std::string refused = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match only at the start, so a result of 0 means the line begins with
  // this text. The robot's part of the pair is left open.
  EXPECT_EQ(refused.rfind("vamp_rrtc: the goal is in collision ('", 0), 0u) << refused;
  EXPECT_NE(refused.find("'post')"), std::string::npos) << refused;

  // One iteration cannot get round the post: a failed search still reports.
  PlannerContext ctx = context("vamp_rrtc", "vamp");
  ctx["rrtc_max_iterations"] = "1";
  // The cap reaches the planner through the context, so a new planner is made, then fetched and
  // initialized again.
  make(*pi, {"panda"}, ctx);
  planner = std::dynamic_pointer_cast<VampRrtcPlanner>(pi->getPlanner());
  planner->initializePlanner(pi->getSingleAgentCache()->action_space, kStart, kGoal);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(planner->plan(path));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "vamp_rrtc: no path: the iteration cap of 1 was reached.\n");
  // The same vector went through the earlier plan calls and is not cleared here, so a failed plan
  // must itself leave it empty.
  EXPECT_TRUE(path.empty());
  const auto stats = planner->getStats();
  EXPECT_EQ(stats.bonus_stats.at("rrtc_waypoints"), 0.0);
  EXPECT_EQ(stats.bonus_stats.count("rrtc_iterations"), 1u);
  EXPECT_EQ(stats.bonus_stats.count("rrtc_solve_time"), 1u);
  EXPECT_TRUE(std::isinf(stats.cost));

  // Over coal the planner has no backend to plan with.
  make(*pi, {"panda"}, context("vamp_rrtc", "coal"));
  // Making vamp_rrtc over coal succeeds; the refusal comes only when the planner is initialized.
  // The make stays outside the lambda so that an error there is not mistaken for this one.
  EXPECT_EQ(message([&] {
              pi->getPlanner()->initializePlanner(pi->getSingleAgentCache()->action_space, kStart,
                                                  kGoal);
            }),
            "vamp_rrtc: the VAMP backend is not attached; plan with validity_backend=vamp (or auto "
            "on a robot "
            "with a Robot_Module).");
}

TEST(VampPlanning, RrtcStopsOnItsPlansToken) {
  // No straight motion gets round the post, so RRT-Connect must iterate;
  // a stopped token ends it at its first iteration as a failed plan.
  auto pi = pandaAmongBoxes();
  make(*pi, {"panda"}, context("vamp_rrtc", "vamp"));
  auto planner = std::dynamic_pointer_cast<VampRrtcPlanner>(pi->getPlanner());
  ASSERT_NE(planner, nullptr);
  // Requested before Plan is called, so the request has to survive the setup that Plan does before
  // the search starts.
  planner->stop().requestStop();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(pi->Plan(kStart, jointGoal(kGoal)).positions.empty());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(pi->getPlanningStats().bonus_stats.at("rrtc_iterations"), 1.0);

  // The token was the only cause: cleared, the same plan succeeds.
  planner->stop().clear();
  EXPECT_GE(pi->Plan(kStart, jointGoal(kGoal)).positions.size(), 2u);
}

TEST(VampPlanning, BatchValidatorTestsLimitsFirstAndProjects) {
  auto pi = pandaAmongBoxes();
  make(*pi, {"panda"}, context("wAstar", "vamp"));
  const auto space = spaceOf(*pi);
  auto& backend = *vampBackendOf(space->validity().validityChecker());
  const auto validator = makeActionSpaceValidator(space);
  ASSERT_NE(validator, nullptr);

  const auto& limits = space->arm().jointLimits();
  State high = kStart;
  // Even 1e-9 above the upper limit counts as outside, while the value exactly on the limit, used
  // below, is still sent to the backend.
  high[0] = limits[0].second + 1e-9;
  State at_limit = kStart;
  at_limit[0] = limits[0].second;
  State timed = kStart;
  // Eight values instead of seven: the trailing one has to be cut before the motion reaches the
  // backend, and the answer must match the untimed motion's.
  timed.push_back(1.5);
  // Differs from kStart only in the fifth joint, 0.0 against 0.4, so the arm stays on its side of
  // the post and the motion is free.
  const State clear{-1.2, 0.3, 0.0, -1.8, 0.4, 2.0, 0.785};
  const std::vector<trajectory_processing::MotionValidator::Motion> motions = {
      {kStart, clear}, {kStart, kGoal}, {kStart, high}, {timed, clear}, {kStart, at_limit}};

  // Set to zero so that the counts below cover only the validator's own requests, starting with
  // the empty batch, which must cost none.
  backend.motion_checks = 0;
  EXPECT_TRUE(validator->areMotionsValid({}).empty());
  EXPECT_EQ(backend.motion_checks.load(), 0u);
  const std::vector<bool> batch = validator->areMotionsValid(motions);
  EXPECT_EQ(backend.motion_checks.load(), 4u);  // the one beyond the limit is not sent
  // The last entry is compared with itself, since this test does not fix whether the motion to the
  // limit is free. The loop below checks it against the single-motion answer instead.
  EXPECT_EQ(batch, (std::vector<bool>{true, false, false, true, batch[4]}));
  for (std::size_t i = 0; i < motions.size(); ++i) {
    if (i == 2) continue;
    EXPECT_EQ(batch[i], validator->isMotionValid(motions[i].first, motions[i].second)) << i;
  }

  // Over coal the validator asks the space one motion at a time.
  make(*pi, {"panda"}, context("wAstar", "coal"));
  const auto coal = makeActionSpaceValidator(space);
  EXPECT_EQ(coal->areMotionsValid({{kStart, clear}, {kStart, kGoal}}),
            (std::vector<bool>{true, false}));
  EXPECT_EQ(makeActionSpaceValidator(nullptr), nullptr);
}

TEST(VampPlanning, EdgeSpaceBatchesGoToTheBackendOfItsArm) {
  auto pi = pandaAmongBoxes();
  make(*pi, {"panda"}, context("wPASE", "vamp"));
  const auto edge = std::dynamic_pointer_cast<ManipulationEdgeActionSpace>(
      pi->getSingleAgentCache()->action_space);
  ASSERT_NE(edge, nullptr);
  // The edge space has no checker of its own to ask here; the backend is reached through the
  // manipulation space it wraps.
  auto& backend = *vampBackendOf(edge->manipulationSpace()->validity().validityChecker());
  const auto validator = makeActionSpaceValidator(edge);
  ASSERT_NE(validator, nullptr);

  State high = kStart;
  high[0] = edge->joint_limits_[0].second + 1e-9;
  const State clear{-1.2, 0.3, 0.0, -1.8, 0.4, 2.0, 0.785};
  const std::vector<trajectory_processing::MotionValidator::Motion> motions = {
      {kStart, clear}, {kStart, kGoal}, {kStart, high}};
  backend.motion_checks = 0;
  const std::vector<bool> batch = validator->areMotionsValid(motions);
  // Two of the three motions are counted, yet the batch still has three answers in the order
  // asked, with false in the place of the one held back.
  EXPECT_EQ(backend.motion_checks.load(), 2u);  // the one beyond the limit is not sent
  EXPECT_EQ(batch, (std::vector<bool>{true, false, false}));
  // The single-motion queries come after the counter has been read, so they cannot disturb the
  // count.
  EXPECT_EQ(batch[0], validator->isMotionValid(kStart, clear));
  EXPECT_EQ(batch[1], validator->isMotionValid(kStart, kGoal));
}

}  // namespace
}  // namespace qel::vamp_backend
