/*
 * Checks pose and Jacobian queries of PinModel against two independent references: Pinocchio's own
 * frame placements and central differences of the link pose. The parameterized suite runs both
 * checks on three robots, and the plain tests after it pin down column order, error texts, copying
 * and collision pairs on one small robot. Getters read what the last compute call stored:
 * getLinkPose follows computeForwardKinematics and getLinkJacobian follows computeJacobian, so
 * each test must call them in that order. computeLinkJacobian takes the joint vector itself and
 * serves as a second route to the same matrix.
 */
#include "kinematics/pin_model.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pinocchio/algorithm/frames.hpp"
#include "pinocchio/algorithm/kinematics.hpp"
#include "pinocchio/geometry.hpp"
#include "test_robots.h"

namespace qel {
namespace {

using pin::PinModel;
using test::loadData;

// Reads the vector out of the skew-symmetric part of m. Halving the difference of mirrored entries
// cancels the small symmetric residue that finite differences leave. For w = (0, 0, 2) the matrix
// has m(1, 0) = 2 and m(0, 1) = -2, so the z entry is 0.5 * 4 = 2.
Eigen::Vector3d unskew(const Eigen::Matrix3d& m) {
  return 0.5 * Eigen::Vector3d(m(2, 1) - m(1, 2), m(0, 2) - m(2, 0), m(1, 0) - m(0, 1));
}

// Central differences of the link pose over the user vector, in the world
// convention (linear part: velocity of the point at the world origin) or the
// link's local frame.
Eigen::MatrixXd numericJacobian(PinModel& model, const Eigen::VectorXd& q, size_t link,
                                bool local) {
  // The truncation error of a central difference shrinks with h squared, while rounding error
  // grows as h gets smaller. This step keeps both below the 1e-6 tolerance used by the caller.
  const double h = 1e-6;
  // The unperturbed pose has to be taken before the loop, because each later call overwrites the
  // stored placements.
  model.computeForwardKinematics(q);
  const Eigen::Isometry3d T = model.getLinkPose(link);
  Eigen::MatrixXd J(6, q.size());
  for (Eigen::Index k = 0; k < q.size(); ++k) {
    Eigen::VectorXd qp = q, qm = q;
    qp[k] += h;
    qm[k] -= h;
    model.computeForwardKinematics(qp);
    const Eigen::Isometry3d Tp = model.getLinkPose(link);
    model.computeForwardKinematics(qm);
    const Eigen::Isometry3d Tm = model.getLinkPose(link);
    const Eigen::Vector3d dp = (Tp.translation() - Tm.translation()) / (2 * h);
    const Eigen::Matrix3d dR = (Tp.linear() - Tm.linear()) / (2 * h);
    const Eigen::Matrix3d R = T.linear();
    if (local) {
      // With R constant, R^T * dR is the skew matrix of the angular velocity in link axes, and R^T
      // * dp turns the velocity of the link origin into the same axes.
      J.col(k) << R.transpose() * dp, unskew(R.transpose() * dR);
    } else {
      const Eigen::Vector3d w = unskew(dR * R.transpose());
      // The body point now at the world origin moves with dp + w x (0 - t), which is dp - w x t.
      // For a unit turn about z with the link at (0.35, 0, 0), dp and w x t are both (0, 0.35, 0),
      // so the linear part is zero.
      J.col(k) << dp - w.cross(T.translation()), w;
    }
  }
  // The model is left at the last perturbed vector, not at q, so a caller must recompute before it
  // reads stored results.
  return J;
}

struct RobotCase {
  const char* name;
  std::function<PinModel()> load;
};

class PinModelRobotTest : public ::testing::TestWithParam<RobotCase> {};

TEST_P(PinModelRobotTest, ForwardKinematicsMatchesPinocchio) {
  PinModel model = GetParam().load();
  auto& pm = model.model();
  pinocchio::Data reference(pm);
  for (unsigned seed = 1; seed <= 5; ++seed) {
    const Eigen::VectorXd q = test::randomQpos(model, seed);
    model.computeForwardKinematics(q);
    // Pinocchio needs its own configuration layout, which can be longer than the user vector,
    // hence the conversion first.
    pinocchio::framesForwardKinematics(pm, reference, model.qposUser2Pinocchio(q));
    const auto links = model.getLinkNames(true);
    for (size_t i = 0; i < links.size(); ++i) {
      // The reference frame is looked up by name and restricted to bodies, so the check does not
      // depend on link i and Pinocchio frame i being the same.
      const auto& oMf = reference.oMf[pm.getFrameId(links[i], pinocchio::BODY)];
      const Eigen::Isometry3d T = model.getLinkPose(i);
      EXPECT_TRUE(T.matrix().isApprox(oMf.toHomogeneousMatrix(), 1e-12)) << links[i];
      EXPECT_EQ(T.matrix().row(3), Eigen::RowVector4d(0, 0, 0, 1));
    }
    const auto joints = model.getJointNames(true);
    for (size_t i = 0; i < joints.size(); ++i)
      EXPECT_TRUE(model.getJointPose(i).matrix().isApprox(
          reference.oMi[pm.getJointId(joints[i])].toHomogeneousMatrix(), 1e-12));
  }
}

TEST_P(PinModelRobotTest, JacobiansMatchFiniteDifferences) {
  PinModel model = GetParam().load();
  const size_t n_links = model.getLinkNames(true).size();
  for (unsigned seed = 11; seed <= 13; ++seed) {
    const Eigen::VectorXd q = test::randomQpos(model, seed);
    for (bool local : {false, true}) {
      for (size_t link = 0; link < n_links; ++link) {
        const Eigen::MatrixXd numeric = numericJacobian(model, q, link, local);
        // Needed after numericJacobian, which moved the model away from q.
        model.computeJacobian(q);
        const Eigen::MatrixXd stored = model.getLinkJacobian(link, local);
        const Eigen::MatrixXd direct = model.computeLinkJacobian(q, link, local);
        ASSERT_EQ(stored.rows(), 6);
        ASSERT_EQ(stored.cols(), q.size());
        EXPECT_LT((stored - numeric).cwiseAbs().maxCoeff(), 1e-6)
            << "link " << link << " local " << local;
        // Both sides are analytic here, so the tolerance is far tighter than in the comparison
        // with finite differences.
        EXPECT_LT((direct - stored).cwiseAbs().maxCoeff(), 1e-12)
            << "link " << link << " local " << local;
      }
    }
  }
}

// Each case holds a loader instead of a model, so every test body builds its own instance and
// cannot see state left by another. The last argument turns the case name into the test name
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Robots, PinModelRobotTest,
    ::testing::Values(RobotCase{"mixed", [] { return loadData("mixed_joints.urdf"); }},
                      RobotCase{"panda", [] { return test::loadRobot(test::pandaUrdf()); }},
                      RobotCase{"ur5", [] { return test::loadRobot(test::ur5Urdf()); }}),
    [](const ::testing::TestParamInfo<RobotCase>& info) { return std::string(info.param.name); });

// A point on a rotation axis does not move, so the world convention, which looks at the point at
// the world origin, must give a zero linear part. The local convention looks at the link origin
// instead and gives its distance from the axis.
TEST(PinModelQueryTest, AxisThroughOriginHasNoWorldLinearPart) {
  PinModel model = loadData("mixed_joints.urdf");
  Eigen::VectorXd q(5);
  q << 0.4, 0.15, 0.3, -0.7, 1.0;
  const size_t link2 = static_cast<size_t>(model.getLinkIndex("link2", true));
  model.computeJacobian(q);
  // j_rev turns about the world z axis.
  for (size_t link = 1; link < 8; ++link)
    EXPECT_LT(model.getLinkJacobian(link, false).col(0).head<3>().norm(), 1e-12) << link;
  // link2 sits 0.2 + 0.15 from that axis.
  EXPECT_NEAR(model.getLinkJacobian(link2, true).col(0).head<3>().norm(), 0.35, 1e-12);
}

// Writes one physical configuration in two joint orders and expects the same Jacobian with its
// columns permuted.
TEST(PinModelQueryTest, ColumnsFollowUserJointOrder) {
  PinModel model = loadData("mixed_joints.urdf");
  Eigen::VectorXd q(5);
  q << 0.4, 0.15, 0.3, -0.7, 1.0;
  const size_t tool = 7;
  model.computeJacobian(q);
  const Eigen::MatrixXd before = model.getLinkJacobian(tool, true);

  model.setJointOrder({"j_rev", "j_wrap", "j_cont", "j_cont_unaligned", "j_pris"});
  Eigen::VectorXd q_swapped = q;
  // The new order exchanges positions 1 and 4, so q becomes (0.4, 1.0, 0.3, -0.7, 0.15) and the
  // robot stands exactly as before.
  std::swap(q_swapped[1], q_swapped[4]);
  model.computeJacobian(q_swapped);
  const Eigen::MatrixXd after = model.getLinkJacobian(tool, true);
  const Eigen::MatrixXd direct = model.computeLinkJacobian(q_swapped, tool, true);
  Eigen::MatrixXd expected = before;
  expected.col(1).swap(expected.col(4));
  EXPECT_TRUE(after.isApprox(expected, 1e-14));
  EXPECT_TRUE(direct.isApprox(expected, 1e-12));
}

TEST(PinModelQueryTest, IndexAndSizeErrors) {
  PinModel model = loadData("mixed_joints.urdf");
  const Eigen::VectorXd q = Eigen::VectorXd::Zero(5);
  model.computeForwardKinematics(q);
  // Compares the whole text. An exception that is not a runtime_error escapes the lambda and fails
  // the test.
  auto expectMessage = [](const std::function<void()>& fn, const std::string& message) {
    try {
      fn();
      ADD_FAILURE() << "no exception, expected " << message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  // The robot has 8 links and 5 joints, so 8 and 5 are the first indices past the end.
  expectMessage([&] { model.getLinkPose(8); }, "The link index is out of bound!");
  expectMessage([&] { model.getJointPose(5); }, "The joint index is out of bound!");
  expectMessage([&] { model.computeJacobian(Eigen::VectorXd::Zero(6)); }, "qpos size mismatch");
  expectMessage([&] { model.getLinkJacobian(8, false); }, "link index out of bound");
  // The index is tested before the size.
  expectMessage([&] { model.computeLinkJacobian(Eigen::VectorXd::Zero(2), 8, false); },
                "link index out of bound");
  // Link 1 is valid, so this call gets past the index test and reaches the size test.
  expectMessage([&] { model.computeLinkJacobian(Eigen::VectorXd::Zero(2), 1, false); },
                "qpos size mismatch");
  // Failed calls left the stored placements alone.
  const Eigen::Isometry3d at_zero = model.getLinkPose(7);
  EXPECT_ANY_THROW(model.computeForwardKinematics(Eigen::VectorXd::Ones(4)));
  // A tolerance of 0 demands equal numbers, so even a partial update by the failed call would
  // show.
  EXPECT_TRUE(model.getLinkPose(7).isApprox(at_zero, 0));
}

TEST(PinModelQueryTest, CopiesHaveOwnWorkData) {
  PinModel model = loadData("mixed_joints.urdf");
  model.computeForwardKinematics(Eigen::VectorXd::Zero(5));
  const Eigen::Isometry3d at_zero = model.getLinkPose(7);
  PinModel copy(model);
  // Moving the copy must leave the original's stored pose untouched, and the copy's own pose must
  // really have changed, or the first check would prove nothing.
  copy.computeForwardKinematics(Eigen::VectorXd::Constant(5, 0.3));
  EXPECT_TRUE(model.getLinkPose(7).isApprox(at_zero, 0));
  EXPECT_FALSE(copy.getLinkPose(7).isApprox(at_zero, 1e-6));
  EXPECT_EQ(copy.geomModel().collisionPairs.size(), model.geomModel().collisionPairs.size());
}

TEST(PinModelQueryTest, UpdateCollisionModelDropsSrdfPairs) {
  PinModel model = loadData("mixed_joints.urdf");
  const size_t before = model.geomModel().collisionPairs.size();
  model.updateCollisionModel(test::dataPath("mixed_joints.srdf"));
  EXPECT_EQ(model.geomModel().collisionPairs.size(), before - 1);
  // The geometry data keeps one active flag per collision pair, so it has to shrink together with
  // the pair list.
  EXPECT_EQ(model.geomData().activeCollisionPairs.size(), before - 1);
  EXPECT_ANY_THROW(model.updateCollisionModel(test::dataPath("missing.srdf")));
  // A file that cannot be loaded must leave the flags at the count of the last successful update.
  EXPECT_EQ(model.geomData().activeCollisionPairs.size(), before - 1);
}

}  // namespace
}  // namespace qel
