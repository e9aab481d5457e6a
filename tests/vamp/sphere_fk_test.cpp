// Sphere and end-effector kinematics of the generated modules against
// pinocchio's on the URDFs they were generated from.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vamp_source_models.h"
#include "vamp_test_util.h"

namespace vamp {
namespace {

template <typename Robot>
void expectMatchesPinocchio(unsigned seed) {
  SCOPED_TRACE(Robot::name);
  const auto model = test::loadSource<Robot>();
  if (!model) GTEST_SKIP() << "robot data not found: " << test::sourceModel<Robot>().urdf;
  const auto ee = model->frameIndex(Robot::end_effector);
  ASSERT_NE(ee, test::SourceRobot::kNoFrame);
  // The module's frame is the URDF root, which pinocchio places at the origin.
  const auto base = model->frameIndex(Robot::base_link);
  ASSERT_NE(base, test::SourceRobot::kNoFrame);
  ASSERT_TRUE(model->frameOffset(base).matrix() == Eigen::Matrix4d::Identity());

  std::mt19937 gen(seed);
  double worst = 0.0;
  for (int k = 0; k < 50; ++k) {
    const auto q = test::randomConfiguration<Robot>(gen);
    const Eigen::VectorXd qp =
        test::pinocchioConfiguration<Robot>(*model, q, test::randomWithinLimits(gen));
    model->placeFrames(qp);

    const auto spheres = Robot::sphere_fk(q);
    for (std::size_t i = 0; i < Robot::n_spheres; ++i) {
      const char* frame_link = Robot::frame_links[Robot::centre_frame[i]];
      const auto frame = model->frameIndex(frame_link);
      ASSERT_NE(frame, test::SourceRobot::kNoFrame) << frame_link;
      const auto& local = Robot::centre_local[i];
      const Eigen::Vector3d c =
          model->framePose(frame) * Eigen::Vector3d(local[0], local[1], local[2]);
      const double err = (c - Eigen::Vector3d(spheres[i].x, spheres[i].y, spheres[i].z)).norm();
      worst = std::max(worst, err);
      // The rounding bound the generator derived, and the room the covers keep for it.
      EXPECT_LE(err, Robot::fk_error_bound) << "sphere " << i << " of " << Robot::sphere_links[i];
      EXPECT_EQ(Robot::link_names[Robot::sphere_link_index[i]],
                std::string(Robot::sphere_links[i]));
    }
    const Eigen::Matrix4d expected = model->framePose(ee).matrix();
    EXPECT_LT(
        (test::eigen(Robot::eefk(q)).template cast<double>() - expected).cwiseAbs().maxCoeff(),
        2e-5);
  }
  EXPECT_GT(worst, 0.0);
}

TEST(SphereFkTest, PandaMatchesPinocchio) { expectMatchesPinocchio<robots::Panda>(1); }
TEST(SphereFkTest, UR5MatchesPinocchio) { expectMatchesPinocchio<robots::UR5>(2); }
TEST(SphereFkTest, FetchMatchesPinocchio) { expectMatchesPinocchio<robots::Fetch>(3); }
TEST(SphereFkTest, RidgebackUR10eMatchesPinocchio) {
  expectMatchesPinocchio<robots::RidgebackUR10e>(4);
}

}  // namespace
}  // namespace vamp
