// Kinematic queries of the facade against pinocchio on the same URDF.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "planner_interface/planner_interface.h"
#include "planner_interface_fixtures.h"
#include "support/reference_robot.h"

namespace qel_pi_test {
namespace {

using Twist = qel::test::reference::RobotModel::Twist;

// Wraps the independent model so that it takes joint values in the same order as the interface. It
// knows nothing of a base pose: its results are in the arm's base frame, and a test has to apply
// the base itself.
struct Reference {
  qel::test::reference::RobotModel model{dataPath("pi_arm.urdf")};
  // q over (j1, j2, j3, finger): j1 is continuous (cos, sin) in pinocchio.
  Eigen::VectorXd q(const std::vector<double>& v) const {
    // Three joint values become five entries, because j1 takes two: (0.4, -0.6, 0.9) is stored as
    // cos 0.4, sin 0.4, -0.6, 0.9 and 0 for the finger. Eigen's comma initializer asserts if the
    // model's size differs from the number of values.
    Eigen::VectorXd out(model.nq());
    out << std::cos(v[0]), std::sin(v[0]), v[1], v[2], v.size() > 3 ? v[3] : 0.0;
    return out;
  }
  std::size_t frameId(const std::string& name) const {
    // An unknown name comes back as a marker value, not an error, so it is caught here before it
    // can be used as an index.
    const std::size_t id = model.frameIndex(name);
    if (id == model.kNoFrame) throw std::out_of_range("reference model has no frame " + name);
    return id;
  }
  Eigen::Isometry3d frame(const std::vector<double>& v, const std::string& name) {
    // The frames must be placed for q before a pose is read; without this the pose would belong to
    // an earlier configuration.
    model.placeFrames(q(v));
    return model.framePose(frameId(name));
  }
  Eigen::MatrixXd jacobian(const std::vector<double>& v, const std::string& name, Twist twist) {
    return model.frameJacobian(q(v), frameId(name), twist);
  }
};

// Turned and shifted, so that a result given in the wrong frame cannot pass for the right one.
const qel::Pose<double> kBase(Eigen::Vector3d(0.2, -0.1, 0.3),
                              Eigen::Quaterniond(Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitZ())));

TEST(PlannerInterfaceKinematicsTest, ForwardKinematicsLinkPosesAndJacobians) {
  auto pi = makeArmInterface();
  pi->setBasePose("arm", kBase);
  Reference ref;
  const std::vector<double> q = {0.4, -0.6, 0.9};
  // computeFK also moves the articulation to q. The pose and Jacobian queries below take no joint
  // values and depend on that, as the getQpos check confirms.
  const qel::Pose<double> ee = pi->computeFK("arm", Eigen::Vector3d(q[0], q[1], q[2]));
  const Eigen::Isometry3d base = kBase.toIsometry();
  const Eigen::Isometry3d expected = ref.frame(q, "ee");
  EXPECT_TRUE(ee.toIsometry().isApprox(base * expected, 1e-9));
  EXPECT_TRUE(
      pi->getLinkPose("arm", "link2").toIsometry().isApprox(base * ref.frame(q, "link2"), 1e-9));
  EXPECT_EQ(pi->getQpos("arm"), q);

  // World-frame Jacobian: the base-frame one rotated by the base.
  const Eigen::MatrixXd aligned = ref.jacobian(q, "ee", Twist::kWorld);
  // Turning the base rotates the upper and lower three rows alike. Its offset of (0.2, -0.1, 0.3)
  // has no part in the expected matrix.
  Eigen::MatrixXd world = aligned;
  const Eigen::Matrix3d R = base.linear();
  world.topRows(3) = R * aligned.topRows(3);
  world.bottomRows(3) = R * aligned.bottomRows(3);
  const Eigen::MatrixXd full = pi->getJacobian("arm", "ee", false, false);
  ASSERT_EQ(full.cols(), 4);  // three arm joints and the finger
  EXPECT_TRUE(full.isApprox(world, 1e-9));
  // The last flag keeps only the columns of the planned joints: three, without the finger.
  const Eigen::MatrixXd mg = pi->getJacobian("arm", "ee", false, true);
  ASSERT_EQ(mg.cols(), 3);
  EXPECT_TRUE(mg.isApprox(world.leftCols(3), 1e-9));
  // In the link's own frame the base drops out, so the reference is compared without the rotation
  // R.
  EXPECT_TRUE(pi->getJacobian("arm", "ee", true, true)
                  .isApprox(ref.jacobian(q, "ee", Twist::kLocal).leftCols(3), 1e-9));

  // At another configuration without moving the articulation.
  const std::vector<double> other = {-0.3, 0.2, 0.4};
  const Eigen::MatrixXd at_other =
      pi->computeJacobian("arm", Eigen::Vector3d(other[0], other[1], other[2]), "ee", true, true);
  EXPECT_TRUE(at_other.isApprox(ref.jacobian(other, "ee", Twist::kLocal).leftCols(3), 1e-9));
  // Both the joint values and the link pose must still be those of q, so the computation may leave
  // no trace of the other configuration.
  EXPECT_EQ(pi->getQpos("arm"), q);
  EXPECT_TRUE(pi->getLinkPose("arm", "ee").toIsometry().isApprox(ee.toIsometry(), 1e-9));
  try {
    pi->computeJacobian("arm", Eigen::Vector2d(0, 0), "ee", false, true);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Length of provided qpos 2 =/= dimension of move_group qpos: 3");
  }
  try {
    // Links are known by their plain URDF names: "ee" is found, the same name with the
    // articulation in front is not.
    pi->getJacobian("arm", "arm_ee", false, true);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Link 'arm_ee' not found on articulation 'arm'");
  }
}

TEST(PlannerInterfaceKinematicsTest, VelocitiesManipulabilityAndLimits) {
  auto pi = makeArmInterface();
  pi->computeFK("arm", Eigen::Vector3d(0.3, 0.5, -0.7));
  const Eigen::MatrixXd J = pi->getJacobian("arm", "ee", false, true);
  Eigen::Matrix<double, 6, 1> twist;
  twist << 0.1, -0.05, 0.02, 0.0, 0.3, 0.1;
  // Six twist components face three joints, so in general no exact solution exists. With 0.0 as
  // the fourth argument the result must match the least-squares solution of smallest norm, which
  // the decomposition below gives.
  const Eigen::VectorXd qd = pi->computeJointVelocities("arm", "ee", twist, 0.0, false);
  EXPECT_TRUE(qd.isApprox(J.completeOrthogonalDecomposition().solve(twist), 1e-8));
  // Stretched out (j2 = j3 = 0) the arm is singular: no huge velocities.
  pi->computeFK("arm", Eigen::Vector3d(0.0, 0.0, 0.0));
  const Eigen::VectorXd singular = pi->computeJointVelocities("arm", "ee", twist, 0.0, false);
  EXPECT_TRUE(singular.allFinite());
  // A plain inverse would blow up near the singular pose. The bound of 10 is far looser than a
  // sound result needs, but it catches velocities that grow without limit.
  EXPECT_LT(singular.norm(), 10.0);
  EXPECT_GT(pi->computeJointVelocities("arm", "ee", twist, 0.1, false).norm(), 0.0);
  // Three joints cannot span six directions.
  EXPECT_NEAR(pi->getManipulability("arm", "ee"), 0.0, 1e-9);

  const Eigen::MatrixXd limits = pi->getMoveGroupJointLimits("arm");
  ASSERT_EQ(limits.rows(), 3);
  // The continuous joint reports this twelve-digit constant, not M_PI: the two differ by about
  // 2e-13, which EXPECT_DOUBLE_EQ would already reject.
  EXPECT_DOUBLE_EQ(limits(0, 0), -3.14159265359);  // continuous
  EXPECT_DOUBLE_EQ(limits(0, 1), 3.14159265359);
  EXPECT_DOUBLE_EQ(limits(1, 1), 2.0);
  EXPECT_DOUBLE_EQ(limits(2, 0), -2.5);
  EXPECT_EQ(pi->getMoveGroupJointNames("arm"), (std::vector<std::string>{"j1", "j2", "j3"}));
  // The active joints include the finger, which the planned group leaves out; hence four names
  // here and three above.
  EXPECT_EQ(pi->getActiveJointNames("arm").size(), 4u);
  EXPECT_EQ(pi->getLinkNames("arm").front(), "base");
  EXPECT_THROW(pi->getQpos("ghost"), std::runtime_error);
  try {
    pi->getLinkNames("ghost");
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Articulation 'ghost' not found");
  }
}

// The target comes from the reference model and so is relative to the base. The base is then moved
// away from the origin, so a solver that read the target as a world pose would miss it.
TEST(PlannerInterfaceKinematicsTest, InverseKinematicsInTheBaseFrame) {
  auto pi = makeArmInterface();
  Reference ref;
  const std::vector<double> q = {0.5, -0.4, 0.8};
  const Eigen::Isometry3d target = ref.frame(q, "ee");
  const qel::Pose<double> pose(Eigen::Vector3d(target.translation()),
                               Eigen::Quaterniond(target.linear()));
  pi->setBasePose("arm", kBase);
  // Parks the arm away from both seed and target, so the later getQpos check can tell whether the
  // solver moved it.
  pi->computeFK("arm", Eigen::Vector3d(0.1, 0.1, 0.1));
  std::vector<double> solution;
  ASSERT_TRUE(pi->computeIK("arm", pose, {0.4, -0.3, 0.7}, solution));
  ASSERT_EQ(solution.size(), 3u);  // the seed's length, not the model's four
  // The solution is checked by the position it reaches, not against q, since other joint values
  // may reach the same point.
  const Eigen::Isometry3d reached = ref.frame(solution, "ee");
  EXPECT_LT((reached.translation() - target.translation()).norm(), 1e-4);
  // The articulation keeps its configuration.
  EXPECT_EQ(pi->getQpos("arm"), (std::vector<double>{0.1, 0.1, 0.1}));

  // The list form with the same roll, pitch and yaw agrees.
  const Eigen::Vector3d rpy = target.linear().eulerAngles(2, 1, 0);
  std::vector<double> from_list;
  // eulerAngles(2, 1, 0) returns yaw, pitch and roll in that order, while the list wants roll
  // first, so the indices run backwards.
  ASSERT_TRUE(pi->computeIK("arm",
                            std::vector<double>{target.translation().x(), target.translation().y(),
                                                target.translation().z(), rpy[2], rpy[1], rpy[0]},
                            {0.4, -0.3, 0.7}, from_list));
  EXPECT_LT((ref.frame(from_list, "ee").translation() - target.translation()).norm(), 1e-4);

  // Out of reach: false, and the output is left as it was.
  std::vector<double> untouched;
  EXPECT_FALSE(pi->computeIK("arm", std::vector<double>{5.0, 0, 0, 0, 0, 0}, {0, 0, 0}, untouched));
  EXPECT_TRUE(untouched.empty());
  // A list of three numbers is a malformed request and throws, unlike an unreachable pose, which
  // only returns false.
  EXPECT_THROW(pi->computeIK("arm", std::vector<double>{0, 0, 0}, {0, 0, 0}, untouched),
               std::runtime_error);
}

}  // namespace
}  // namespace qel_pi_test
