/*
 * Tests Pose, a position with a unit quaternion, by converting results to Eigen isometries and
 * comparing them with the same operation done there. The second half covers the utils helpers:
 * conversions between angles and rotations, the visiting order of bisection, state interpolation,
 * joint type names and vector printing. Random rotations are seeded, so a failure can be repeated.
 * Because q and -q are the same rotation, some checks compare matrices or absolute values instead
 * of quaternion components.
 */
#include "kinematics/pose.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kinematics/utils.h"

namespace qel {
namespace {

using Posed = Pose<double>;

// Eigen's Random draws from std::rand, so the seed fixes the result. Reseeding also restarts the
// sequence for later Random calls in the same test.
Eigen::Quaterniond randomUnitQuaternion(int seed) {
  std::srand(static_cast<unsigned>(seed));
  return Eigen::Quaterniond(Eigen::Vector4d::Random()).normalized();
}

// Compares signed components, so q and -q count as different here. A tolerance of 0 asks for equal
// values.
void expectQuatNear(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double tol = 1e-12) {
  EXPECT_NEAR(a.x(), b.x(), tol);
  EXPECT_NEAR(a.y(), b.y(), tol);
  EXPECT_NEAR(a.z(), b.z(), tol);
  EXPECT_NEAR(a.w(), b.w(), tol);
}

TEST(PoseTest, DefaultIsIdentity) {
  const Posed pose;
  EXPECT_EQ(pose.p, Eigen::Vector3d::Zero());
  expectQuatNear(pose.q, Eigen::Quaterniond::Identity(), 0);
  EXPECT_TRUE(pose.toIsometry().isApprox(Eigen::Isometry3d::Identity()));
}

TEST(PoseTest, ConstructorNormalisesButKeepsZeroQuaternion) {
  // This Eigen constructor takes w first, so the input is twice the identity and normalising must
  // bring it back to length 1.
  const Posed pose(Eigen::Vector3d(1, 2, 3), Eigen::Quaterniond(2, 0, 0, 0));
  expectQuatNear(pose.q, Eigen::Quaterniond::Identity());
  const Posed zero(Eigen::Vector3d::Zero(), Eigen::Quaterniond(0, 0, 0, 0));
  // A zero quaternion has no direction and dividing by its norm would give NaN, so it has to come
  // through unchanged.
  EXPECT_EQ(zero.q.coeffs(), Eigen::Vector4d::Zero());
}

TEST(PoseTest, IsometryConstructorBranches) {
  const Posed identity{Eigen::Isometry3d::Identity()};
  EXPECT_EQ(identity.p, Eigen::Vector3d::Zero());
  // coeffs() is ordered x, y, z, w, which puts the 1 of the identity last.
  EXPECT_EQ(identity.q.coeffs(), Eigen::Vector4d(0, 0, 0, 1));

  // Trace -1: the diagonal branch must pick x.
  Eigen::Isometry3d flip = Eigen::Isometry3d::Identity();
  // A half turn about x has the diagonal (1, -1, -1). The usual formula divides by a root of trace
  // + 1, which is 0 here, so the largest diagonal entry must be used instead.
  flip.linear() = Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitX()).toRotationMatrix();
  flip.translation() << 0.5, -1, 2;
  const Posed f(flip);
  EXPECT_NEAR(f.q.x(), 1, 1e-12);
  EXPECT_NEAR(f.q.w(), 0, 1e-12);
  EXPECT_EQ(f.p, Eigen::Vector3d(0.5, -1, 2));

  // Rotations near pi about y and z exercise the other two diagonal picks.
  for (int i = 0; i < 20; ++i) {
    Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
    // Odd i tilts the axis towards y and even i towards z. For the first ten, an angle of 3.0
    // gives the trace 1 + 2 * cos(3), about -0.98, so the trace branch is not taken. The other ten
    // are random rotations.
    const Eigen::Vector3d axis = i % 2 ? Eigen::Vector3d(0.1, 1, 0.2).normalized()
                                       : Eigen::Vector3d(0.2, 0.1, 1).normalized();
    T.linear() =
        (i < 10 ? Eigen::AngleAxisd(3.0, axis) : Eigen::AngleAxisd(randomUnitQuaternion(i)))
            .toRotationMatrix();
    T.translation() = Eigen::Vector3d::Random();
    const Posed pose(T);
    EXPECT_NEAR(pose.q.norm(), 1, 1e-12);
    EXPECT_TRUE(pose.toIsometry().isApprox(T, 1e-12)) << i;
  }
}

TEST(PoseTest, InverseAndComposition) {
  const Posed identity;
  const Posed inv_identity = identity.inv();
  EXPECT_EQ(inv_identity.p, Eigen::Vector3d::Zero());
  // Inverting the identity involves no rounding, so the comparison is exact.
  expectQuatNear(inv_identity.q, Eigen::Quaterniond::Identity(), 0);

  const Posed a(Eigen::Vector3d(0.3, -0.2, 1.1), randomUnitQuaternion(3));
  const Posed b(Eigen::Vector3d(-1, 0.5, 0.25), randomUnitQuaternion(4));
  const Posed round = a * a.inv();
  EXPECT_LT(round.p.norm(), 1e-12);
  // Either sign of w stands for the identity rotation, hence the absolute value.
  EXPECT_NEAR(std::abs(round.q.w()), 1, 1e-12);

  const Posed ab = a * b;
  EXPECT_TRUE(ab.toIsometry().isApprox(a.toIsometry() * b.toIsometry(), 1e-12));
  EXPECT_TRUE(a.inv().toIsometry().isApprox(a.toIsometry().inverse(), 1e-12));
  EXPECT_NEAR(ab.q.norm(), 1, 1e-15);

  Posed c = a;
  c *= b;
  // The in-place product must give exactly the numbers of the plain one, so no tolerance is
  // allowed.
  EXPECT_EQ(c.p, ab.p);
  EXPECT_EQ(c.q.coeffs(), ab.q.coeffs());

  const Eigen::Vector3d v(0.7, -0.1, 2.0);
  EXPECT_TRUE((a * v).isApprox(a.toIsometry() * v, 1e-12));
}

TEST(PoseTest, DistanceTreatsNegatedQuaternionAsSame) {
  const Eigen::Quaterniond q = randomUnitQuaternion(7);
  const Posed a(Eigen::Vector3d(1, 2, 3), q);
  const Posed b(Eigen::Vector3d(1, 2, 3), Eigen::Quaterniond(-q.coeffs()));
  EXPECT_NEAR(a.distance(b), 0, 1e-15);
  // Same rotation and a shift of 1 along z, so the rotation must add nothing to the distance of 1.
  const Posed c(Eigen::Vector3d(1, 2, 4), q);
  EXPECT_NEAR(a.distance(c), 1, 1e-15);
}

TEST(PoseTest, StreamFormat) {
  std::ostringstream out;
  out << Posed(Eigen::Vector3d(1, 2.5, -3), Eigen::Quaterniond(1, 0, 0, 0));
  // The quaternion is printed with w first, as in the constructor. Eigen's storage order would
  // print [0, 0, 0, 1].
  EXPECT_EQ(out.str(), "Pose([1, 2.5, -3], [1, 0, 0, 0])");
}

TEST(UtilsTest, YawPitchRollToQuaternion) {
  expectQuatNear(utils::yawPitchRollToQuaternion(0, 0, 0), Eigen::Quaterniond::Identity(), 0);
  const Eigen::Quaterniond yaw = utils::yawPitchRollToQuaternion(M_PI / 2, 0, 0);
  // A quaternion holds the half angle, so a yaw of pi/2 gives sin(pi/4) in z and cos(pi/4) in w.
  EXPECT_NEAR(yaw.z(), std::sin(M_PI / 4), 1e-15);
  EXPECT_NEAR(yaw.w(), std::cos(M_PI / 4), 1e-15);
  EXPECT_NEAR(yaw.x(), 0, 1e-15);
  EXPECT_NEAR(yaw.y(), 0, 1e-15);

  const double y = 0.4, p = -1.1, r = 2.3;
  // The order is Rz * Ry * Rx: applied to a vector, roll acts first and yaw last.
  const Eigen::Matrix3d expected = (Eigen::AngleAxisd(y, Eigen::Vector3d::UnitZ()) *
                                    Eigen::AngleAxisd(p, Eigen::Vector3d::UnitY()) *
                                    Eigen::AngleAxisd(r, Eigen::Vector3d::UnitX()))
                                       .toRotationMatrix();
  const Eigen::Quaterniond q = utils::yawPitchRollToQuaternion(y, p, r);
  EXPECT_TRUE(q.toRotationMatrix().isApprox(expected, 1e-12));
  EXPECT_GT(q.w(), 0);  // positive trace branch
}

TEST(UtilsTest, RollPitchYawOfRotation) {
  // {roll, pitch, yaw}; pitch inside (-pi/2, pi/2), roll and yaw inside (-pi, pi].
  const std::vector<Eigen::Vector3d> cases = {
      {0, 0, 0}, {2.3, -1.1, 0.4}, {-3.0, 1.5, 3.1}, {0.1, -1.5707, -2.9}, {-3.1, 0.2, -0.7}};
  for (const Eigen::Vector3d& rpy : cases) {
    // The cases list roll first but the function takes yaw first, hence the reversed indices. One
    // pitch, -1.5707, lies within 0.0001 of -pi/2, where roll and yaw become hard to separate.
    const Eigen::Quaterniond q = utils::yawPitchRollToQuaternion(rpy[2], rpy[1], rpy[0]);
    const Eigen::Vector3d from_matrix = utils::rotationToRollPitchYaw(q.toRotationMatrix());
    EXPECT_TRUE(from_matrix.isApprox(rpy, 1e-9)) << from_matrix.transpose();
    // Both forms of the rotation, and both signs of the quaternion, agree.
    EXPECT_TRUE(utils::rotationToRollPitchYaw(q).isApprox(from_matrix, 1e-9));
    const Eigen::Quaterniond minus_q(-q.w(), -q.x(), -q.y(), -q.z());
    EXPECT_TRUE(utils::rotationToRollPitchYaw(minus_q).isApprox(from_matrix, 1e-9));

    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.topLeftCorner<3, 3>() = q.toRotationMatrix();
    t.topRightCorner<3, 1>() = Eigen::Vector3d(1.5, -2, 0.25);
    // Starts with one stray element to show that the call replaces the contents and does not
    // append to them.
    std::vector<double> pose{9.0};
    utils::poseVectorOf(t, pose);
    ASSERT_EQ(pose.size(), 6u);
    EXPECT_EQ(pose[0], 1.5);
    EXPECT_EQ(pose[1], -2);
    EXPECT_EQ(pose[2], 0.25);
    // Entries 3 to 5 are roll, pitch and yaw, equal to the last bit to those computed from the
    // matrix alone.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(pose[3 + k], from_matrix[k]);
  }
}

// The interior is visited from its middle outwards and the two ends come last. For n = 5 the
// interior is 1 to 3, so 2 comes first, then 1 and 3, then the ends 0 and 4. An even interior
// takes the lower middle: n = 4 starts with 1.
TEST(UtilsTest, BisectionOrder) {
  const std::vector<std::vector<size_t>> expected = {
      {}, {0}, {0, 1}, {1, 0, 2}, {1, 2, 0, 3}, {2, 1, 3, 0, 4}, {2, 1, 3, 4, 0, 5}};
  for (size_t n = 0; n < expected.size(); ++n) EXPECT_EQ(utils::bisectionOrder(n), expected[n]);
  for (size_t n = 7; n < 70; ++n) {
    std::vector<size_t> order = utils::bisectionOrder(n);
    ASSERT_EQ(order.size(), n);
    EXPECT_EQ(order[n - 2], 0u);
    EXPECT_EQ(order[n - 1], n - 1);
    // Sorting must give 0 to n - 1, which proves that each index occurs exactly once.
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(order[i], i) << "n = " << n;
  }
}

TEST(UtilsTest, InterpolateStates) {
  // b is one element longer than a, which shows whose length each result takes.
  const std::vector<double> a{0, 1, -2}, b{1, 3, 2, 9};
  EXPECT_TRUE(utils::interpolateStates(a, b, 0).empty());
  EXPECT_TRUE(utils::interpolateStates(a, b, -3).empty());
  // A single state is the goal itself, copied whole with its fourth element.
  EXPECT_EQ(utils::interpolateStates(a, b, 1), std::vector<std::vector<double>>{b});

  const auto two = utils::interpolateStates(a, b, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], a);
  EXPECT_EQ(two[1], (std::vector<double>{1, 3, 2}));  // length of a, not a copy of b

  const auto three = utils::interpolateStates(a, b, 3);
  ASSERT_EQ(three.size(), 3u);
  // The middle state lies halfway: 0 + 0.5, 1 + 1 and -2 + 2.
  EXPECT_EQ(three[1], (std::vector<double>{0.5, 2, 0}));
}

TEST(UtilsTest, JointTypeNames) {
  for (const char* t : {"JointModelPX", "JointModelPZ", "JointModelPrismaticUnaligned"})
    EXPECT_TRUE(utils::isPrismaticJointType(t)) << t;
  // The planar name also begins with "JointModelP", so testing for that prefix alone would wrongly
  // accept it.
  for (const char* t : {"JointModelPlanar", "JointModelRZ", "JointModelRUBX", ""})
    EXPECT_FALSE(utils::isPrismaticJointType(t)) << t;
  for (const char* t : {"JointModelRUBX", "JointModelRUBZ", "JointModelRevoluteUnboundedUnaligned"})
    EXPECT_TRUE(utils::isContinuousJointType(t)) << t;
  // The bounded unaligned name differs from the continuous one only by the missing "Unbounded", so
  // "Revolute" or "Unaligned" cannot decide the matter.
  for (const char* t : {"JointModelRZ", "JointModelRevoluteUnaligned", "JointModelPX", ""})
    EXPECT_FALSE(utils::isContinuousJointType(t)) << t;
}

TEST(UtilsTest, VectorPrinters) {
  auto str = [](const auto& v) {
    std::ostringstream out;
    out << v;
    return out.str();
  };
  EXPECT_EQ(str(std::vector<int>{}), "[]");
  EXPECT_EQ(str(std::vector<int>{7}), "[7]");
  // Elements of vector<bool> are proxies and not real bools, yet they must print as 1 and 0 with
  // the same separators.
  EXPECT_EQ(str(std::vector<bool>{true, false, true}), "[1, 0, 1]");
  EXPECT_EQ(str(std::vector<double>{0.5, -2}), "[0.5, -2]");
  EXPECT_EQ(str(std::vector<double>{}), "[]");
}

}  // namespace
}  // namespace qel
