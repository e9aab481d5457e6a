// The backend's entries for callers of the library: its forward kinematics
// as a heuristic's pose function, the RRT-Connect planner's parameter
// record, and the batch motion validator over the backend. The Panda among
// boxes; answers are re-checked with the coal checker.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "action_space/action_space_motion_validator.h"
#include "action_space/manipulation_action_space.h"
#include "action_space/validity/coal_validity_checker.h"
#include "grid/grid_config.h"
#include "heuristics/bfs_heuristic.h"
#include "planner_interface/planner_interface.h"
#include "planners/single_agent_planning_configuration.h"
#include "support/robots.h"
#include "trajectory_processing/motion_validator.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_backend/vamp_facade.h"
#include "vamp_backend/vamp_forward_kinematics.h"
#include "vamp_backend/vamp_rrtc_params.h"
#include "vamp_backend/vamp_rrtc_planner.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel::vamp_backend {
namespace {

using State = std::vector<double>;
using Motion = trajectory_processing::MotionValidator::Motion;
const std::string kPanda = qel::test::robotsDir() + "/panda_description";

// The two states differ only in the first joint, -1.2 against 1.2, so the straight motion between
// them swings the arm about its base through 0, where it reaches forward over the post.
const State kStart{-1.2, 0.3, 0.0, -1.8, 0.0, 2.0, 0.785};
const State kGoal{1.2, 0.3, 0.0, -1.8, 0.0, 2.0, 0.785};

// The Panda on a table with a post between kStart and kGoal, planned with
// `id` on the VAMP backend.
std::shared_ptr<PlannerInterface> pandaWith(const std::string& id) {
  // Set before addArticulation below, which loads the robot whose mesh files are looked up through
  // the package path.
  qel::test::usePandaPackagePath();
  dova::GridConfig grid;
  // With the origins below, the grid spans -1 to 1 in x and y and -0.1 to 1.4 in z: 40 x 40 x 30
  // cells of 5 cm.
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
  pi->addBox("table", Eigen::Vector3d(1.2, 1.6, 0.04), at(0.3, 0.0, -0.15));
  pi->addBox("post", Eigen::Vector3d(0.1, 0.1, 0.8), at(0.5, 0.0, 0.4));
  std::vector<std::string> names{"panda"};
  PlannerContext context{{"planner_id", id},
                         {"validity_backend", "vamp"},
                         {"mprim_path", std::string(QEL_CONFIG_DIR) + "/manip_7dof_mprim.yaml"},
                         {"time_limit", "10"}};
  // gtest allows one stdout capture at a time, so the capture is closed on both ways out; left
  // open by a throw, it would abort the next test that starts one.
  testing::internal::CaptureStdout();
  try {
    pi->makePlanner(names, context);
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  testing::internal::GetCapturedStdout();
  return pi;
}

// Needs makePlanner to have run, since that fills the cache. The cast gives null for an action
// space of another type.
std::shared_ptr<ManipulationActionSpace> spaceOf(const PlannerInterface& pi) {
  return std::dynamic_pointer_cast<ManipulationActionSpace>(pi.getSingleAgentCache()->action_space);
}

// Draws all joints from the same range without regard to their limits or to collisions; forward
// kinematics needs neither.
State randomState(std::mt19937& rng) {
  State q(7);
  for (auto& v : q) v = std::uniform_real_distribution<double>(-1.5, 1.5)(rng);
  return q;
}

// Compares one pose from three sources, with a tolerance for each: 1e-12 against the backend
// itself, 1e-9 through the heuristic, and 1e-4 against the articulation's separate kinematics.
// isApprox is relative to the matrix norm, which is at least 2 for a pose.
TEST(VampEntries, ForwardKinematicsIsTheBackendsAndTheArticulations) {
  auto pi = pandaWith("wAstar");
  const auto backend = vampBackendOf(spaceOf(*pi)->validity().validityChecker());
  ASSERT_NE(backend, nullptr);
  const BFSHeuristic::EEPoseFunction fk = vampForwardKinematics(backend);
  const auto arm = pi->getPlanningWorld()->getArticulation("panda");
  BFSHeuristic& bfs = *pi->getSingleAgentCache()->bfs_heuristic;
  std::mt19937 rng(3);
  for (int i = 0; i < 5; ++i) {
    const State q = randomState(rng);
    const Eigen::Matrix4d pose = fk(q);
    EXPECT_TRUE(pose.isApprox(backend->endEffectorPose(q), 1e-12));
    // The heuristic of a VAMP planner uses the same kinematics.
    EXPECT_TRUE(bfs.computeEEPose(q).matrix().isApprox(pose, 1e-9)) << i;
    // getCurrEEPose reads the articulation's current state, so q has to be set first.
    arm->setQpos(Eigen::Map<const Eigen::VectorXd>(q.data(), 7));
    EXPECT_TRUE(pose.isApprox(arm->getCurrEEPose().matrix(), 1e-4)) << i;
  }
  // A null backend is refused when the function is made, not at its first call.
  EXPECT_THROW(vampForwardKinematics(nullptr), std::invalid_argument);
}

TEST(VampEntries, RrtcPlannerFromItsParameterRecord) {
  VampRrtcParams params;
  // Compared with the library's own defaults instead of literals, so the record cannot drift from
  // them unnoticed.
  const vamp::planning::RRTCSettings defaults;
  EXPECT_EQ(params.range, defaults.range);
  EXPECT_EQ(params.max_iterations, defaults.max_iterations);
  EXPECT_EQ(params.max_samples, defaults.max_samples);
  EXPECT_EQ(params.simplify, defaults.simplify);

  params.time_limit = 30.0;
  params.range = 1.5f;
  // The two limits differ so that a mix-up between them in either conversion would show.
  params.max_iterations = 5000;
  params.max_samples = 4000;
  params.simplify = false;
  const vamp::planning::RRTCSettings settings = params.settings();
  const VampRrtcParams back = VampRrtcParams::fromSettings(settings);
  EXPECT_EQ(back.time_limit, 30.0);
  EXPECT_EQ(back.range, 1.5f);
  EXPECT_EQ(back.max_iterations, 5000u);
  EXPECT_EQ(back.max_samples, 4000u);
  EXPECT_FALSE(back.simplify);
  // The record's round trip does not cover this setting; settings() has to leave it at the
  // library's default.
  EXPECT_EQ(settings.dynamic_domain, defaults.dynamic_domain);

  // A planner made from the record plans over the space the factory built.
  auto pi = pandaWith("vamp_rrtc");
  // Only the two budgets are raised for the real query; the range of 1.5, the 30 s limit and the
  // disabled simplification carry over from above.
  params.max_iterations = 100000;
  params.max_samples = 100000;
  VampRrtcPlanner planner(params);
  EXPECT_EQ(planner.params().range, 1.5f);
  EXPECT_FALSE(planner.params().simplify);
  planner.initializePlanner(pi->getSingleAgentCache()->action_space, kStart, kGoal);
  std::vector<State> path;
  testing::internal::CaptureStdout();
  const bool found = planner.plan(path);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(found);
  ASSERT_GE(path.size(), 2u);
  // The tolerance leaves room for single precision, where 1.2 is stored as about 1.20000005.
  for (std::size_t j = 0; j < 7; ++j) {
    EXPECT_NEAR(path.front()[j], kStart[j], 1e-6);
    EXPECT_NEAR(path.back()[j], kGoal[j], 1e-6);
  }
  // Coal checks the waypoints and the motions between them in the same world, independently of the
  // backend that planned them.
  CoalValidityChecker coal(pi->getPlanningWorld(), "panda");
  for (std::size_t i = 0; i < path.size(); ++i) {
    ASSERT_TRUE(coal.isStateValid(path[i])) << i;
    if (i > 0) {
      ASSERT_TRUE(coal.isMotionValid(path[i - 1], path[i])) << i;
    }
  }
}

TEST(VampEntries, BatchMotionValidatorOverTheBackend) {
  auto pi = pandaWith("wAstar");
  const auto space = spaceOf(*pi);
  const auto backend = vampBackendOf(space->validity().validityChecker());
  ASSERT_NE(backend, nullptr);
  const auto& limits = space->arm().jointLimits();
  // The validator is given four functions: one checks a single motion, one a batch, one cuts a
  // state to its seven joint values, and one tests the joint limits. The shared pointers are
  // captured by value, which keeps the space and the backend alive as long as the validator.
  const trajectory_processing::VampBatchMotionValidator validator(
      [space](const State& a, const State& b) { return space->isStateToStateValid(a, b); },
      [backend](const std::vector<Motion>& motions) { return backend->areMotionsValid(motions); },
      [](const State& q) { return State(q.begin(), q.begin() + 7); },
      [limits](const State& q) {
        for (std::size_t i = 0; i < limits.size() && i < q.size(); ++i) {
          // Both ends of the range are allowed. Written as a negated test, it also refuses NaN,
          // for which both comparisons are false.
          if (!(limits[i].first <= q[i] && q[i] <= limits[i].second)) return false;
        }
        return true;
      });

  State high = kStart;
  // The excess is far below what a float can resolve at this size, so it is noticed only if the
  // limits are tested in double.
  high[0] = limits[0].second + 1e-9;
  State timed = kStart;
  // An eighth value after the joints, which must be cut off before the state reaches the backend.
  timed.push_back(1.5);
  const State clear{-1.2, 0.3, 0.0, -1.8, 0.4, 2.0, 0.785};
  const std::vector<Motion> motions = {
      {kStart, clear}, {kStart, kGoal}, {kStart, high}, {timed, clear}};
  // Reset so that the counts below come from this validator's calls alone.
  backend->motion_checks = 0;
  EXPECT_TRUE(validator.areMotionsValid({}).empty());
  EXPECT_EQ(backend->motion_checks.load(), 0u);
  const std::vector<bool> batch = validator.areMotionsValid(motions);
  EXPECT_EQ(backend->motion_checks.load(), 3u);  // the one beyond the limit is not sent
  // Answers keep the order of the motions although the third was left out of the batch: free,
  // blocked by the post, beyond the limit, free.
  EXPECT_EQ(batch, (std::vector<bool>{true, false, false, true}));
  // The same answers as the space's own validator, and coal's where VAMP
  // clears the motion.
  EXPECT_EQ(batch, makeActionSpaceValidator(space)->areMotionsValid(motions));
  CoalValidityChecker coal(pi->getPlanningWorld(), "panda");
  EXPECT_TRUE(coal.isMotionValid(kStart, clear));
  EXPECT_EQ(validator.isMotionValid(kStart, clear), true);
}

}  // namespace
}  // namespace qel::vamp_backend
