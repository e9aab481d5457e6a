// Starts and goals a rounding error outside the Panda's joint limits: planned
// from and to the limits with a notice, refused beyond the tolerance with
// numbers that show the difference, and a bad tolerance refused at once.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "action_space/manipulation_action_space.h"
#include "planner_interface_fixtures.h"
#include "planners/single_agent_planning_configuration.h"

namespace qel_pi_test {
namespace {

using State = std::vector<double>;

// Start and goal differ in joint 0 alone, and both lie inside the limits until a test pushes a
// joint out.
const State kStart = {0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785};
const State kGoal = {1.2, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785};

// The map only views q; storing it as a VectorXd copies the values, so the goal may outlive the
// state.
qel::utils::GoalConstraint<double> jointGoal(const State& q) {
  return {qel::utils::GoalType::JOINTS,
          std::vector<Eigen::VectorXd>{Eigen::Map<const Eigen::VectorXd>(q.data(), q.size())}};
}

// The context is taken by value and the planner settings are filled in here, so a caller passes
// only what it varies, such as joint_limit_tolerance. A planner_id set by the caller would be
// overwritten.
std::shared_ptr<qel::PlannerInterface> makePanda(qel::PlannerContext context) {
  usePandaPackagePath();
  auto pi = std::make_shared<qel::PlannerInterface>(smallGrid());
  pi->addArticulation("panda", "panda_hand", kPandaUrdf, kPandaSrdf, {}, {},
                      Eigen::Vector3d::Zero(), true, {});
  context["planner_id"] = "wAstar";
  context["mprim_path"] = configPath("manip_7dof_mprim.yaml");
  context["heuristic"] = "bfs";
  context["time_limit"] = "300";  // far beyond need: only a search gone wrong meets it
  makeQuietly(*pi, {"panda"}, context);
  return pi;
}

// Reads the bounds from the planner's own action space, so they can be compared exactly with the
// clamped values. A planner must have been made before; joints count from 0.
std::pair<double, double> limitsOf(const qel::PlannerInterface& pi, std::size_t joint) {
  auto space = std::dynamic_pointer_cast<qel::ManipulationActionSpace>(
      pi.getSingleAgentCache()->action_space);
  return space->arm().jointLimits().at(joint);
}

// Both streams are captured, but only stderr is handed back, since the clamping notices are looked
// for there.
qel::Trajectory planQuietly(qel::PlannerInterface& pi, const State& start, const State& goal,
                            std::string& err) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  qel::Trajectory t = pi.Plan(start, jointGoal(goal));
  err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  return t;
}

TEST(JointLimitToleranceTest, EndsJustOutsideArePlannedFromAndToTheLimits) {
  auto pi = makePanda({});
  const double upper0 = limitsOf(*pi, 0).second;  // panda_joint1
  const double lower3 = limitsOf(*pi, 3).first;   // panda_joint4
  State start = kStart, goal = kGoal;
  // 5e-5 is within the default tolerance, while the 2e-4 of the next test is beyond it.
  start[0] = upper0 + 5e-5;
  goal[3] = lower3 - 5e-5;
  std::string err;
  const qel::Trajectory t = planQuietly(*pi, start, goal, err);
  ASSERT_GE(t.positions.size(), 2u) << err;
  State clamped_start = start, clamped_goal = goal;
  clamped_start[0] = upper0;
  clamped_goal[3] = lower3;
  EXPECT_EQ(t.positions.front(), clamped_start);  // the other joints as given
  for (std::size_t k = 0; k < 7; ++k) EXPECT_NEAR(t.positions.back()[k], clamped_goal[k], 1e-9);
  // The other joints may be off by 1e-9, but this one must equal the limit exactly: a value one
  // rounding step lower would be outside again.
  EXPECT_EQ(t.positions.back()[3], lower3);
  // The text includes the escape sequence for yellow, so the colour of the notice is checked too.
  EXPECT_NE(err.find("\33[33m[KOVA]: the start state lies 5e-05 beyond the upper limit of joint "
                     "'panda_joint1'"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("the trajectory begins there instead of at the given value."),
            std::string::npos);
  EXPECT_NE(
      err.find("[KOVA]: the goal state lies 5e-05 beyond the lower limit of joint 'panda_joint4'"),
      std::string::npos)
      << err;
  EXPECT_NE(err.find("the trajectory ends there instead of at the given value."),
            std::string::npos);
}

// Under the default tolerance 2.8973 + 2e-4 is refused and prints as 2.8975. A tolerance of 0
// refuses even 2e-7, and then the message needs eight digits, 2.8973002, because fewer would print
// the limit itself.
TEST(JointLimitToleranceTest, FurtherOutIsRefusedWithDigitsThatShowTheDifference) {
  struct Case {
    double beyond;
    const char* tolerance;  // nullptr: the default
    const char* shown;      // the given value as the message prints it
  };
  for (const Case& c : {Case{2e-4, nullptr, "2.8975 is not in [-2.8973, 2.8973]"},
                        Case{2e-7, "0", "2.8973002 is not in [-2.8973, 2.8973]"}}) {
    SCOPED_TRACE(c.shown);
    qel::PlannerContext context;
    // Without a tolerance the key is left out, so the planner falls back on its default.
    if (c.tolerance) context["joint_limit_tolerance"] = std::string(c.tolerance);
    auto pi = makePanda(context);
    // The expected messages spell this limit out, so a changed model stops the test here and not
    // at a puzzling text mismatch.
    ASSERT_EQ(limitsOf(*pi, 0).second, 2.8973);
    State start = kStart;
    start[0] = 2.8973 + c.beyond;
    testing::internal::CaptureStderr();
    try {
      pi->Plan(start, jointGoal(kGoal));
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "PlanningInterface::plan: the start state is outside the limits of joint "
                "'panda_joint1': " +
                    std::string(c.shown) + ".");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // A refused start must not be announced as moved to the limit as well.
    EXPECT_EQ(err.find("beyond the upper limit"), std::string::npos) << err;
  }
}

TEST(JointLimitToleranceTest, ABadToleranceIsRefusedAndThePlannerKept) {
  auto pi = makePanda({});
  const auto cache = pi->getSingleAgentCache();
  for (const char* bad : {"-1e-4", "nan", "inf", "wide"}) {
    SCOPED_TRACE(bad);
    // Copied from the working planner, so the tolerance is the only bad entry.
    qel::PlannerContext context = pi->getSingleAgentCache()->context;
    context["joint_limit_tolerance"] = std::string(bad);
    try {
      makeQuietly(*pi, {"panda"}, context);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "Planner context: 'joint_limit_tolerance' must be a finite number of at least 0, "
                "got '" +
                    std::string(bad) + "'.");
    }
    // Compares pointers: the failed call must leave the very same cache in place, not an equal new
    // one.
    EXPECT_EQ(pi->getSingleAgentCache(), cache);
  }
  // The kept planner must still plan, not merely exist.
  std::string err;
  EXPECT_GE(planQuietly(*pi, kStart, kGoal, err).positions.size(), 2u);
}

}  // namespace
}  // namespace qel_pi_test
