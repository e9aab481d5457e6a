/*
 * Tests two iterative inverse-kinematics solvers of PinModel, one that keeps joints within bounds
 * and one that takes a joint mask. Targets mostly come from forward kinematics at a known
 * configuration, so a solution is known to exist, and each result is confirmed by running forward
 * kinematics on the returned vector. The solvers and linkPose share the model's work data, so the
 * order of calls matters when link poses are read directly. Single-joint models then pin down how
 * a step over a bound is wrapped or clamped, and the remaining tests cover stopping rules and
 * argument errors.
 */
#include "kinematics/pin_model.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_robots.h"

namespace qel {
namespace {

using pin::PinModel;
using test::loadData;

// Overwrites the model's work data with the pose of q. The result is returned by value, so a
// target stays fixed while later solver calls move the model.
Pose<double> linkPose(PinModel& model, const Eigen::VectorXd& q, size_t link) {
  model.computeForwardKinematics(q);
  return Pose<double>(model.getLinkPose(link));
}

// Reads only the first row of each limit matrix, column 0 as lower and column 1 as upper, so it
// fits models whose joints each have one limit row.
std::pair<Eigen::VectorXd, Eigen::VectorXd> urdfBounds(const PinModel& model) {
  const auto limits = model.getJointsPositionLimits(true);
  Eigen::VectorXd lo(static_cast<Eigen::Index>(limits.size())), hi(lo.size());
  for (size_t i = 0; i < limits.size(); ++i) {
    lo[static_cast<Eigen::Index>(i)] = limits[i](0, 0);
    hi[static_cast<Eigen::Index>(i)] = limits[i](0, 1);
  }
  return {lo, hi};
}

Eigen::VectorXd one(double v) { return Eigen::VectorXd::Constant(1, v); }

struct ArmCase {
  const char* name;
  // A factory instead of a model, so the robot is loaded inside the running test and not while the
  // suite is being registered.
  std::function<PinModel()> load;
  const char* link;
};

class IKRoundTripTest : public ::testing::TestWithParam<ArmCase> {};

TEST_P(IKRoundTripTest, ReachesPosesOfKnownConfigurations) {
  PinModel model = GetParam().load();
  const size_t link = static_cast<size_t>(model.getLinkIndex(GetParam().link, true));
  const auto [lo, hi] = urdfBounds(model);
  int solved = 0;
  for (unsigned seed = 1; seed <= 10; ++seed) {
    const Eigen::VectorXd q_goal = test::randomQpos(model, seed);
    const Pose<double> target = linkPose(model, q_goal, link);
    // Eigen's Random draws from std::rand, so seeding it here makes the starting offset repeatable
    // for each seed.
    std::srand(seed + 100);
    // The start is at most 0.2 away from the goal on each joint, then pulled back inside the
    // limits.
    const Eigen::VectorXd q_init =
        (q_goal + 0.2 * Eigen::VectorXd::Random(q_goal.size())).cwiseMax(lo).cwiseMin(hi);
    // The solver must overwrite this: a count below 0 afterwards means that the pointer was never
    // written.
    int iterations = -1;
    const auto [q, success, err] =
        model.computeIKCLIKJL(link, target, q_init, lo, hi, 1e-5, 1000, 0.1, 1e-12, &iterations);
    // Fatal on purpose: the elementwise comparisons below need vectors of equal size.
    ASSERT_EQ(q.size(), q_goal.size());
    EXPECT_GE(iterations, 0);
    EXPECT_TRUE(((q.array() >= lo.array()) && (q.array() <= hi.array())).all());
    // The bounds hold for failed runs too and are checked above. Accuracy is asked only of
    // converged runs, and the count after the loop stops this skip from hiding a solver that
    // rarely converges.
    if (!success) continue;
    ++solved;
    EXPECT_LT(err.norm(), 1e-5);
    // The work data hold the returned vector.
    EXPECT_LT(Pose<double>(model.getLinkPose(link)).distance(target), 1e-4);
    // linkPose recomputes the kinematics, so this check must come after the one that reads the
    // solver's leftover work data.
    EXPECT_LT(linkPose(model, q, link).distance(target), 1e-4);
  }
  // Starts near a solution: nearly every run converges.
  EXPECT_GE(solved, 8);

  // The unbounded solver from the same kind of start.
  const Eigen::VectorXd q_goal = test::randomQpos(model, 42);
  const Pose<double> target = linkPose(model, q_goal, link);
  // The empty mask freezes no joint. No limits are passed in this form, so the result is not
  // compared with lo and hi.
  const auto [q, success, err] = model.computeIKCLIK(
      link, target, q_goal + Eigen::VectorXd::Constant(q_goal.size(), 0.05), {}, 1e-5, 2000);
  EXPECT_TRUE(success);
  EXPECT_LT(linkPose(model, q, link).distance(target), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Arms, IKRoundTripTest,
    ::testing::Values(ArmCase{"panda", [] { return test::loadRobot(test::pandaUrdf()); },
                              "panda_hand"},
                      ArmCase{"ur5", [] { return test::loadRobot(test::ur5Urdf()); }, "tool0"},
                      ArmCase{"mixed", [] { return loadData("mixed_joints.urdf"); }, "link6"}),
    [](const ::testing::TestParamInfo<ArmCase>& info) { return std::string(info.param.name); });

// The error is evaluated before the iteration budget is consulted, so a start already at the
// target succeeds with zero updates even when the maximum is 0.
TEST(IKTest, TargetAtStartSucceedsWithoutUpdates) {
  PinModel model = test::loadRobot(test::pandaUrdf());
  const auto [lo, hi] = urdfBounds(model);
  const Eigen::VectorXd q0 = test::randomQpos(model, 3);
  const Pose<double> target = linkPose(model, q0, 8);
  for (int max_iter : {1000, 0}) {
    int iterations = -1;
    const auto [q, success, err] =
        model.computeIKCLIKJL(8, target, q0, lo, hi, 1e-5, max_iter, 0.1, 1e-12, &iterations);
    EXPECT_TRUE(success);
    EXPECT_EQ(iterations, 0);
    EXPECT_LT((q - q0).norm(), 1e-12);
  }
  // A maximum of 0 (or less) only evaluates the start.
  const Pose<double> other = linkPose(model, test::randomQpos(model, 4), 8);
  for (int max_iter : {0, -5}) {
    int iterations = -1;
    const auto [q, success, err] =
        model.computeIKCLIKJL(8, other, q0, lo, hi, 1e-5, max_iter, 0.1, 1e-12, &iterations);
    EXPECT_FALSE(success);
    EXPECT_EQ(iterations, 0);
    // A failed evaluation still returns the true error of the start, not a zero or unset vector.
    EXPECT_GT(err.norm(), 1e-3);
    EXPECT_LT((q - q0).norm(), 1e-12);
  }
}

TEST(IKTest, UnreachableTargetStopsAtAStallCheck) {
  PinModel model = test::loadRobot(test::ur5Urdf());
  const auto [lo, hi] = urdfBounds(model);
  // 5 m is far beyond the reach of a UR5, so the position part of the error cannot fall below 3 m
  // whatever the joints do.
  const Pose<double> far(Eigen::Vector3d(5, 0, 0), Eigen::Quaterniond::Identity());
  int iterations = -1;
  const auto [q, success, err] = model.computeIKCLIKJL(
      7, far, Eigen::VectorXd::Constant(6, 0.3), lo, hi, 1e-5, 10000, 0.1, 1e-12, &iterations);
  EXPECT_FALSE(success);
  EXPECT_GT(iterations, 0);
  EXPECT_LT(iterations, 10000);
  // The early stop lands on a multiple of 10, because progress is judged only at every tenth
  // iteration. Changing that interval breaks this line.
  EXPECT_EQ(iterations % 10, 0);
  EXPECT_GT(err.head<3>().norm(), 3.0);
  // Without the iteration pointer the result is the same.
  const auto [q2, success2, err2] = model.computeIKCLIKJL(7, far, Eigen::VectorXd::Constant(6, 0.3),
                                                          lo, hi, 1e-5, 10000, 0.1, 1e-12);
  // Compared exactly: the calculation is deterministic, and asking for the count must not alter
  // it.
  EXPECT_EQ(q2, q);
  EXPECT_EQ(err2, err);
}

// One joint about x (or an unaligned axis), driven from `start` towards the
// pose of angle `goal` under bounds (lo, hi).
struct BoundCase {
  const char* name;
  const char* urdf;
  // goal only produces the target pose and may lie outside [lo, hi]. With 2.5 against an upper
  // bound of 2, the joint must stop at 2 and report failure.
  double start, goal, lo, hi;
  bool success;
  double expected;  // final joint value
  int max_iter;
};

class IKBoundTest : public ::testing::TestWithParam<BoundCase> {};

// The wrap cases start at -3.0 and aim for 2.9. Going up is 5.9 rad, but going down through -pi is
// only about 0.38, so the solver steps over the lower bound and has to re-enter at the top. With
// narrower bounds the same step is clamped, and the joint stays at the edge without success.
TEST_P(IKBoundTest, BoundStep) {
  const BoundCase& c = GetParam();
  PinModel model = loadData(c.urdf);
  const Pose<double> target = linkPose(model, one(c.goal), 2);
  int iterations = -1;
  const auto [q, success, err] = model.computeIKCLIKJL(
      2, target, one(c.start), one(c.lo), one(c.hi), 1e-6, c.max_iter, 0.1, 1e-12, &iterations);
  EXPECT_EQ(success, c.success) << "iterations " << iterations << " q " << q[0];
  EXPECT_NEAR(q[0], c.expected, 1e-4);
  // The LowerThenUpper case passes crossed bounds, 1.0 and 0.5, which no value can satisfy. Its
  // single step is raised to 1.0 and then cut to 0.5; the opposite order would end at 1.0.
  if (c.lo <= c.hi) {
    EXPECT_GE(q[0], c.lo);
    EXPECT_LE(q[0], c.hi);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Joints, IKBoundTest,
    ::testing::Values(
        // About (-pi, pi): leaving below re-enters from 3.1415926, above from -3.1415926.
        BoundCase{"WrapBelow", "single_revolute.urdf", -3.0, 2.9, -3.1416, 3.1416, true, 2.9, 1000},
        BoundCase{"WrapAbove", "single_revolute.urdf", 3.0, -2.9, -3.1416, 3.1416, true, -2.9,
                  1000},
        // Other ranges clamp.
        BoundCase{"ClampUpper", "single_revolute.urdf", 1.8, 2.5, -2, 2, false, 2, 1000},
        BoundCase{"ClampLower", "single_revolute.urdf", -1.8, -2.5, -2, 2, false, -2, 1000},
        // Bounds near pi but inside +-3.1415926: the wrap would leave them, so clamp.
        BoundCase{"NarrowNearPi", "single_revolute.urdf", -3.0, 2.9, -3.14159, 3.14159, false,
                  -3.14159, 1000},
        // Continuous joints with the default limits pass through +-pi freely...
        BoundCase{"ContinuousAcrossPi", "single_continuous.urdf", 3.0, -2.9, -3.14159265359,
                  3.14159265359, true, -2.9, 1000},
        BoundCase{"UnalignedContinuousAcrossPi", "single_continuous_unaligned.urdf", -3.0, 2.9,
                  -3.14159265359, 3.14159265359, true, 2.9, 1000},
        BoundCase{"ContinuousInside", "single_continuous.urdf", 0.2, 1.2, -3.14159265359,
                  3.14159265359, true, 1.2, 1000},
        // ...and are bounded by angle when narrower bounds are given.
        BoundCase{"ContinuousClamped", "single_continuous.urdf", 0.5, 1.5, -1, 1, false, 1, 1000},
        BoundCase{"UnalignedContinuousClamped", "single_continuous_unaligned.urdf", -0.5, -1.5, -1,
                  1, false, -1, 1000},
        // The lower bound is applied first, then the upper one.
        BoundCase{"LowerThenUpper", "single_revolute.urdf", 0.7, 0.8, 1.0, 0.5, false, 0.5, 1}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

TEST(IKTest, LinkIndexErrors) {
  PinModel model = test::loadRobot(test::pandaUrdf());
  // Seven links leave 0 to 6 as valid indices, so 7 is the first one out of range. The joint
  // vectors keep their 9 entries.
  model.setLinkOrder({"panda_link0", "panda_link1", "panda_link2", "panda_link3", "panda_link4",
                      "panda_link5", "panda_link6"});
  const Eigen::VectorXd q = Eigen::VectorXd::Zero(9);
  const Pose<double> target;
  try {
    model.computeIKCLIKJL(7, target, q, q, q);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "link index out of bound: 7");
  }
  try {
    model.computeIKCLIK(7, target, q, {});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    // This solver's text does not include the index, unlike the bounded one above.
    EXPECT_EQ(std::string(e.what()), "link index out of bound");
  }
  // Wrong vector sizes surface as conversion errors.
  EXPECT_THROW(model.computeIKCLIKJL(6, target, q, Eigen::VectorXd::Zero(8), q),
               std::runtime_error);
  // Link 6 is valid, so the call gets past the index check and fails on the 10 entries given for 9
  // joints.
  EXPECT_THROW(model.computeIKCLIK(6, target, Eigen::VectorXd::Zero(10), {}), std::runtime_error);
}

TEST(IKTest, JointMask) {
  PinModel model = test::loadRobot(test::pandaUrdf());
  const Eigen::VectorXd q0 = test::randomQpos(model, 5);
  const Pose<double> target = linkPose(model, test::randomQpos(model, 6), 8);

  // Every joint frozen: nothing moves and the run ends at the limit.
  const auto [q_all, success_all, err_all] =
      model.computeIKCLIK(8, target, q0, std::vector<bool>(9, true), 1e-5, 50);
  EXPECT_FALSE(success_all);
  EXPECT_LT((q_all - q0).norm(), 1e-12);

  // One joint frozen: it keeps its value while the rest move.
  std::vector<bool> mask(4, false);
  mask[3] = true;
  const Pose<double> near = linkPose(model, q0 + Eigen::VectorXd::Constant(9, 0.05), 8);
  const auto [q, success, err] = model.computeIKCLIK(8, near, q0, mask, 1e-5, 200);
  // Exact equality, since a frozen joint must receive no update at all. Success is not asserted,
  // because the target was made by shifting joint 3 as well.
  EXPECT_EQ(q[3], q0[3]);
  EXPECT_GT((q - q0).norm(), 1e-3);

  // A mask longer than the joint list is rejected instead of read past.
  try {
    model.computeIKCLIK(8, target, q0, std::vector<bool>(10, true));
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "computeIKCLIK: joint mask has 10 entries but the model has 9 joints");
  }
}

}  // namespace
}  // namespace qel
