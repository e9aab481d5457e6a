// Plans the Panda on a table of boxes through the facade and checks every
// trajectory with pinocchio and coal directly: collision-free waypoints and
// densely sampled motions, joint, velocity and acceleration limits, start
// and goal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <coal/collision.h>
#include <coal/shape/geometric_shapes.h>

#include "planner_interface/planner_interface.h"
#include "planner_interface_fixtures.h"
#include "planners/single_agent_planning_configuration.h"
#include "search/planners/planner.h"
#include "support/reference_robot.h"

namespace qel_pi_test {
namespace {

using qel::PlannerInterface;
using State = std::vector<double>;

// An axis-aligned box with full edge lengths, in the frame of the Panda's base, which is also the
// world frame as no base pose is set here.
struct Box {
  Eigen::Vector3d size;
  Eigen::Vector3d centre;
};

// The table top lies just below the Panda's base; the planner sees every
// box grown by a margin, because its transition checks sample motions at
// 0.1 rad while the checks here sample at 0.01 rad.
const std::vector<Box> kBoxes = {
    {{1.2, 1.2, 0.05}, {0.3, 0.0, -0.06}},
    {{0.12, 0.12, 0.3}, {0.55, 0.35, 0.15}},
    {{0.12, 0.12, 0.25}, {0.55, -0.35, 0.125}},
    {{0.1, 0.1, 0.2}, {-0.45, 0.3, 0.1}},
};
// Added on every side, so edges grow by twice this. The table's top rises from -0.06 + 0.025 =
// -0.035 to -0.015 and still stays under the base at z = 0.
constexpr double kMargin = 0.02;

// Start and goal differ in all seven joints. The test asserts that both are free of contact before
// it plans, so a failed plan cannot be blamed on them.
const State kStart = {0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785};
const State kGoal = {0.6, -0.3, 0.1, -1.9, 0.1, 1.7, 0.6};

// Judges states with the true box sizes and its own robot model. Its members are public because
// checkTrajectory also takes the joint limits from model_.
class IndependentChecker {
 public:
  IndependentChecker()
      : model_(kPandaUrdf, std::vector<std::string>{qel::test::robotsPackageDir()}),
        hand_(model_.frameIndex("panda_hand")) {}

  // Pads a seven-value arm state to the model's full length, leaving the remaining coordinates at
  // zero.
  Eigen::VectorXd full(const State& q) const {
    Eigen::VectorXd out = Eigen::VectorXd::Zero(model_.nq());
    for (std::size_t i = 0; i < q.size(); ++i) out[static_cast<Eigen::Index>(i)] = q[i];
    return out;
  }

  // Tests the robot against the boxes only, not against itself, and stops at the first contact. It
  // is not const because placing the geometry updates the poses kept in model_.
  bool collides(const State& q) {
    model_.placeGeometry(full(q));
    for (std::size_t g = 0; g < model_.geometries().size(); ++g) {
      const auto& object = model_.geometries()[g];
      const Eigen::Isometry3d pose = model_.geometryPose(g);
      const coal::Transform3s tf(pose.linear(), pose.translation());
      for (const Box& box : kBoxes) {
        // The base link sits on the table by design.
        if (object.joint == 0) continue;
        // coal::Box takes full side lengths, as kBoxes gives them; the margin is left out on
        // purpose, so a plan has to stay clear of the real box and not of the grown one.
        coal::Box shape(box.size.x(), box.size.y(), box.size.z());
        coal::CollisionRequest request;
        coal::CollisionResult result;
        coal::collide(object.shape.get(), tf, &shape,
                      coal::Transform3s(Eigen::Matrix3d::Identity(), box.centre), request, result);
        if (result.isCollision()) return true;
      }
    }
    return false;
  }

  // The hand's pose by pinocchio's kinematics, used to judge a pose goal without the facade's own
  // computeFK.
  Eigen::Isometry3d handPose(const State& q) {
    model_.placeFrames(full(q));
    return model_.framePose(hand_);
  }

  // Must stay declared before hand_: members are initialised in declaration order, and hand_ asks
  // this model for its frame index.
  qel::test::reference::RobotModel model_;
  std::size_t hand_;
};

std::shared_ptr<PlannerInterface> makePandaScene() {
  usePandaPackagePath();
  dova::GridConfig grid = smallGrid();
  // Lowers the grid's floor below the top of the grown table, which lies at z = -0.015.
  grid.origin_z = -0.1;
  auto pi = std::make_shared<PlannerInterface>(grid);
  pi->addArticulation("panda", "panda_hand", kPandaUrdf, kPandaSrdf, {}, {},
                      Eigen::Vector3d::Zero(), true, {});
  for (std::size_t i = 0; i < kBoxes.size(); ++i) {
    const Box& b = kBoxes[i];
    // Twice the margin on each edge turns the 0.12 wide boxes into 0.16 wide ones with the same
    // centre.
    pi->addBox("box" + std::to_string(i), b.size + Eigen::Vector3d::Constant(2 * kMargin),
               at(b.centre.x(), b.centre.y(), b.centre.z()));
  }
  return pi;
}

qel::PlannerContext pandaContext(const std::string& id) {
  return {{"planner_id", id},
          {"mprim_path", configPath("manip_7dof_mprim.yaml")},
          {"time_limit", "300"}};  // far beyond need: only a search gone wrong meets it
}

qel::utils::GoalConstraint<double> jointGoal(const State& q) {
  return {qel::utils::GoalType::JOINTS,
          std::vector<Eigen::VectorXd>{Eigen::Map<const Eigen::VectorXd>(q.data(), q.size())}};
}

// The ASSERT lines leave only this function, so the calling test goes on to its own checks. The
// size checks come first because the loop indexes all four lists together.
void checkTrajectory(IndependentChecker& checker, const qel::Trajectory& t, const State& start) {
  ASSERT_GE(t.positions.size(), 2u);
  ASSERT_EQ(t.velocities.size(), t.positions.size());
  ASSERT_EQ(t.accelerations.size(), t.positions.size());
  ASSERT_EQ(t.times.size(), t.positions.size());
  // Much tighter than a lattice step: the trajectory has to begin at the requested start and not
  // at its rounded neighbour.
  for (std::size_t j = 0; j < start.size(); ++j)
    EXPECT_NEAR(t.positions.front()[j], start[j], 1e-12);
  const auto& m = checker.model_;
  for (std::size_t i = 0; i < t.positions.size(); ++i) {
    const State& q = t.positions[i];
    ASSERT_EQ(q.size(), 7u);
    for (Eigen::Index j = 0; j < 7; ++j) {
      const auto k = static_cast<std::size_t>(j);
      EXPECT_GE(q[k], m.lowerLimits()[j] - 1e-9) << "waypoint " << i << " joint " << j;
      EXPECT_LE(q[k], m.upperLimits()[j] + 1e-9) << "waypoint " << i << " joint " << j;
      // The trajectory may use 90 percent of the URDF's velocity limit, and the acceleration bound
      // is 8 times that. A limit of 2 rad/s would allow 1.8 rad/s and 14.4 rad/s².
      const double v_max = 0.9 * m.velocityLimits()[j];
      EXPECT_LE(std::abs(t.velocities[i][k]), v_max * (1 + 1e-6));
      EXPECT_LE(std::abs(t.accelerations[i][k]), 8.0 * v_max * (1 + 1e-6));
      if (i > 0) {
        // The mean speed between waypoints is worked out from positions and times, so a trajectory
        // that reports small velocities but moves too fast still fails. The positive dt also keeps
        // the division valid.
        const double dt = t.times[i] - t.times[i - 1];
        ASSERT_GT(dt, 0.0);
        EXPECT_LE(std::abs(q[k] - t.positions[i - 1][k]) / dt, v_max * (1 + 1e-6));
      }
    }
    ASSERT_FALSE(checker.collides(q)) << "waypoint " << i;
    if (i == 0) continue;
    // Dense samples of the straight motion from the previous waypoint.
    const State& p = t.positions[i - 1];
    double span = 0.0;
    for (std::size_t k = 0; k < 7; ++k) span = std::max(span, std::abs(q[k] - p[k]));
    // Keeps any joint from moving more than 0.01 rad between samples. A span of 0.034 gives 4
    // pieces and so 3 inner samples; the ends are waypoints, tested on their own. A span of zero
    // gives 1 piece and no inner sample.
    const int samples = std::max(1, static_cast<int>(std::ceil(span / 0.01)));
    for (int s = 1; s < samples; ++s) {
      State x(7);
      for (std::size_t k = 0; k < 7; ++k) x[k] = p[k] + (q[k] - p[k]) * s / samples;
      ASSERT_FALSE(checker.collides(x)) << "motion into waypoint " << i << " sample " << s;
    }
  }
}

class PandaPlanTest : public testing::TestWithParam<const char*> {};

// Plans to a joint goal and then to the hand pose of that same goal, which is therefore known to
// be reachable.
TEST_P(PandaPlanTest, ReachesJointAndPoseGoalsSafely) {
  auto pi = makePandaScene();
  IndependentChecker checker;
  ASSERT_FALSE(checker.collides(kStart));
  ASSERT_FALSE(checker.collides(kGoal));
  makeQuietly(*pi, {"panda"}, pandaContext(GetParam()));
  const double step = 3.141592653589793 / 180.0;  // the default 1 degree

  testing::internal::CaptureStdout();
  const qel::Trajectory to_joints = pi->Plan(kStart, jointGoal(kGoal));
  testing::internal::GetCapturedStdout();
  {
    SCOPED_TRACE("joint goal");
    checkTrajectory(checker, to_joints, kStart);
    for (std::size_t k = 0; k < 7; ++k) {
      // Half a lattice step is the most a joint value can be off after rounding to the nearest
      // step.
      EXPECT_NEAR(to_joints.positions.back()[k], kGoal[k], 0.5 * step + 1e-9);
    }
  }

  // The pose of the joint goal's hand, reached within the region tolerance.
  const qel::Pose<double> target =
      pi->computeFK("panda", Eigen::Map<const Eigen::VectorXd>(kGoal.data(), 7));
  qel::utils::GoalConstraint<double> pose_goal(qel::utils::GoalType::POSE,
                                               std::vector<qel::Pose<double>>{target});
  if (std::string(GetParam()) == "MHAstar") {
    // Its default anchor is a joint-space heuristic, which cannot take a pose
    // goal: refused at once, before any search, naming one that can.
    const auto before = pi->getPlanningStats();
    try {
      pi->Plan(kStart, pose_goal);
      ADD_FAILURE() << "a pose goal under the joint-space anchor was not refused";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "PlanningInterface::plan: the heuristic 'joint_euclidean' of the MHAstar planner "
                "measures joint distances and cannot take a pose goal; call make_planner() with "
                "\"heuristic\" set to one that can, such as \"bfs\".");
    }
    // An unchanged expansion count shows that the refusal came before any search.
    EXPECT_EQ(pi->getPlanningStats().num_expanded, before.num_expanded);
    // Makes the planner again with a heuristic that accepts poses, so the pose goal below is
    // planned for this planner too.
    qel::PlannerContext context = pandaContext(GetParam());
    context["heuristic"] = "bfs";
    makeQuietly(*pi, {"panda"}, context);
  }
  testing::internal::CaptureStdout();
  const qel::Trajectory to_pose = pi->Plan(kStart, pose_goal);
  testing::internal::GetCapturedStdout();
  {
    SCOPED_TRACE("pose goal");
    checkTrajectory(checker, to_pose, kStart);
    const Eigen::Isometry3d reached = checker.handPose(to_pose.positions.back());
    const qel::Pose<double> got(Eigen::Vector3d(reached.translation()),
                                Eigen::Quaterniond(reached.linear()));
    // The planner aims for a region round the target, so the hand only has to come within 0.05 of
    // it by the pose distance.
    EXPECT_LE(got.distance(target), 0.05 + 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(SearchPlanners, PandaPlanTest,
                         testing::Values("Astar", "wAstar", "ARAstar", "MHAstar"));

TEST(PlanRequestTest, RefusesRequestsItCannotServe) {
  auto pi = makeArmInterface();
  // Needs an interface without a planner, so it comes before makeQuietly. The request is valid
  // otherwise.
  EXPECT_THROW(pi->Plan({0, 0, 0}, jointGoal({0.1, 0, 0})), std::runtime_error);
  makeQuietly(*pi, {"arm"}, armContext("wAstar"));
  auto message = [&](const qel::utils::GoalConstraint<double>& goal) {
    try {
      pi->Plan({0, 0, 0}, goal);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("<no error>");
  };
  // A goal list must hold exactly one entry: here two joint goals are refused, and below an empty
  // list of poses.
  qel::utils::GoalConstraint<double> two = jointGoal({0.1, 0, 0});
  two.joints.push_back(two.joints.front());
  EXPECT_EQ(message(two), "PlanningInterface::plan: Goal joints size is not 1.");
  EXPECT_EQ(message(qel::utils::GoalConstraint<double>(qel::utils::GoalType::POSE,
                                                       std::vector<qel::Pose<double>>{})),
            "PlanningInterface::plan: Goal pose size is not 1.");
  EXPECT_EQ(message(qel::utils::GoalConstraint<double>(
                qel::utils::GoalType::POSITION,
                std::vector<Eigen::Vector3d>{Eigen::Vector3d(0.3, 0, 0.5)})),
            "PlanningInterface::plan: Goal type not supported at the moment.");
  EXPECT_NE(message(jointGoal({0.1, 0})).find("the goal state has 2 values"), std::string::npos);
  // setGrid drops the planner.
  pi->setGrid(smallGrid());
  // The same request failed at the top for want of a planner, and it fails again now that the
  // planner is gone.
  EXPECT_THROW(pi->Plan({0, 0, 0}, jointGoal({0.1, 0, 0})), std::runtime_error);
}

// A joint-distance heuristic past the first is refused under a pose goal by
// the setting that names it in its planner: its own key in wPA*SE, the list
// in MHA* (also for the second name of the list).
TEST(PlanRequestTest, APoseGoalRefusalNamesTheHeuristicsSetting) {
  const std::vector<std::string> joint_distance = {"bfs", "joint_euclidean"};
  // `extra` is laid over the basic context, and `setting` is the key the message must tell the
  // caller to change. In each case bfs or the named setting decides which heuristic is at fault,
  // not the planner's defaults.
  const struct {
    const char* planner;
    qel::PlannerContext extra;
    const char* setting;
  } cases[] = {
      {"wAstar", {{"heuristic", "joint_euclidean"}}, "heuristic"},
      {"wPASE", {{"heuristic", "bfs"}, {"i_heuristic", "joint_euclidean"}}, "i_heuristic"},
      {"MHAstar",
       {{"heuristic", "bfs"}, {"inadmissible_heuristics", joint_distance}},
       "inadmissible_heuristics"},
  };
  const qel::utils::GoalConstraint<double> pose_goal(
      qel::utils::GoalType::POSE, std::vector<qel::Pose<double>>{at(0.3, 0.0, 0.4)});
  for (const auto& c : cases) {
    // A new interface for each case, so no planner from the case before can take part.
    auto pi = makeArmInterface();
    qel::PlannerContext context = armContext(c.planner);
    for (const auto& [key, value] : c.extra) context[key] = value;
    makeQuietly(*pi, {"arm"}, context);
    try {
      pi->Plan({0, 0, 0}, pose_goal);
      ADD_FAILURE() << c.planner << ": not refused";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("PlanningInterface::plan: the heuristic 'joint_euclidean' of the ") +
                    c.planner +
                    " planner measures joint distances and cannot take a pose goal; call "
                    "make_planner() with \"" +
                    c.setting + "\" set to one that can, such as \"bfs\".");
    }
  }
}

// The search starts from the start snapped onto the lattice; the trajectory
// still begins exactly at the requested start.
TEST(PlanRequestTest, SnapsTheStartAndSplicesTheRequestedOne) {
  auto pi = makeArmInterface();
  qel::PlannerContext context = armContext("wAstar");
  context["resolution"] = "10";  // 10 degree steps
  makeQuietly(*pi, {"arm"}, context);
  const double step = 10.0 * 3.141592653589793 / 180.0;
  // In steps of 10 degrees these are 0.74, 1.5 and -1.5. They round to 1, 2 and -2, with halves
  // going away from zero, as the path check below expects.
  const State start = {0.74 * step, 1.5 * step, -1.5 * step};
  testing::internal::CaptureStdout();
  const qel::Trajectory t = pi->Plan(start, jointGoal({6 * step, -3 * step, 4 * step}));
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(t.positions.empty());
  // Exact equality, because the requested start is put in front unchanged and not recomputed.
  EXPECT_EQ(t.positions.front(), start);
  std::vector<State> path;
  // The planner's own path holds the lattice states as searched, before the requested start is
  // added, so the rounding can be seen here.
  ASSERT_TRUE(pi->getSingleAgentCache()->planner->reconstructPath(path));
  ASSERT_FALSE(path.empty());
  EXPECT_NEAR(path.front()[0], step, 1e-12);
  EXPECT_NEAR(path.front()[1], 2 * step, 1e-12);
  EXPECT_NEAR(path.front()[2], -2 * step, 1e-12);
  // Zero means that the short motion from the requested start onto the lattice was found valid.
  EXPECT_EQ(pi->getPlanningStats().bonus_stats.at("postprocess_start_edge_invalid"), 0.0);
}

// j2 is limited to [-2, 2]; at 1 degree steps 1.999 rounds to 2.007, so the
// start and goal take the lattice value below the limit instead. Ends that
// are themselves outside are refused with the start and goal messages.
TEST(PlanRequestTest, EndsNearALimitSnapInsideIt) {
  auto pi = makeArmInterface();
  makeQuietly(*pi, {"arm"}, armContext("wAstar"));
  const double step = 3.141592653589793 / 180.0;
  // 1.999 rad is 114.53 steps. The nearest, 115, is 2.007 and over the limit, so 114 is used,
  // which is 1.990.
  const State start = {0.0, 1.999, 0.0};
  const State goal = {0.2, -1.999, 0.1};
  testing::internal::CaptureStdout();
  const qel::Trajectory t = pi->Plan(start, jointGoal(goal));
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(t.positions.empty());
  EXPECT_EQ(t.positions.front(), start);
  // The trajectory ends at the requested goal itself, although the lattice path ends at -114
  // steps, about 0.009 rad away.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(t.positions.back()[k], goal[k], 1e-9);
  std::vector<State> path;
  ASSERT_TRUE(pi->getSingleAgentCache()->planner->reconstructPath(path));
  EXPECT_NEAR(path.front()[1], 114 * step, 1e-12);
  EXPECT_NEAR(path.back()[1], -114 * step, 1e-12);

  // Each pair has just one bad end, the start in the first and the goal in the second, in the
  // order of the expected messages.
  const std::vector<std::pair<State, State>> outside = {{{0.0, 2.001, 0.0}, goal},
                                                        {start, {0.2, -2.001, 0.1}}};
  const std::vector<std::string> expected = {
      "PlanningInterface::plan: the start state is outside the limits of joint 'j2'",
      "PlanningInterface::plan: the goal state is outside the limits of joint 'j2'"};
  for (std::size_t i = 0; i < outside.size(); ++i) {
    try {
      pi->Plan(outside[i].first, jointGoal(outside[i].second));
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      // Matches the beginning only, so the values and limits that follow the joint's name may
      // vary.
      EXPECT_EQ(std::string(e.what()).rfind(expected[i], 0), 0u) << e.what();
    }
  }
}

TEST(PlanRequestTest, WithoutPostProcessingTheStartIsStillSpliced) {
  auto pi = makeArmInterface();
  qel::PlannerContext context = armContext("Astar");
  context["postprocess_enable"] = "false";
  makeQuietly(*pi, {"arm"}, context);
  // 0.001 rad is far less than half a degree and rounds to 0, so finding it in the result proves
  // that the requested start was put back.
  const State start = {0.001, 0.0, 0.0};
  testing::internal::CaptureStdout();
  const qel::Trajectory t = pi->Plan(start, jointGoal({0.3, 0.2, -0.2}));
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(t.positions.empty());
  EXPECT_EQ(t.positions.front(), start);
  EXPECT_EQ(t.velocities.front(), State(3, 0.0));

  // A bad option is reported after the search.
  context["postprocess_timeout"] = "-1";
  // The context still has post-processing switched off. Making the planner succeeds, and it is
  // Plan that throws, so the option is checked even when it would not be used.
  makeQuietly(*pi, {"arm"}, context);
  testing::internal::CaptureStdout();
  EXPECT_THROW(pi->Plan(start, jointGoal({0.3, 0.2, -0.2})), std::invalid_argument);
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace qel_pi_test
