// Sphere and end-effector kinematics of the generated modules against
// pinocchio's on the URDFs they were generated from.
#include <gtest/gtest.h>

#include <pinocchio/algorithm/frames.hpp>
#include <pinocchio/algorithm/kinematics.hpp>
#include <random>
#include <string>

#include "vamp_source_models.h"
#include "vamp_test_util.h"

namespace vamp {
namespace {

template <typename Robot>
void expectMatchesPinocchio(unsigned seed) {
  SCOPED_TRACE(Robot::name);
  pinocchio::Model model;
  pinocchio::GeometryModel geoms;
  if (!test::loadSource<Robot>(model, geoms))
    GTEST_SKIP() << "robot data not found: " << test::sourceModel<Robot>().urdf;
  pinocchio::Data data(model);
  const auto ee = model.getFrameId(Robot::end_effector);
  ASSERT_LT(ee, model.frames.size());
  // The module's frame is the URDF root, which pinocchio places at the origin.
  ASSERT_EQ(model.frames[model.getFrameId(Robot::base_link)].placement, pinocchio::SE3::Identity());

  std::mt19937 gen(seed);
  double worst = 0.0;
  for (int k = 0; k < 50; ++k) {
    const auto q = test::randomConfiguration<Robot>(gen);
    const Eigen::VectorXd qp =
        test::pinocchioConfiguration<Robot>(model, q, test::randomWithinLimits(gen));
    pinocchio::framesForwardKinematics(model, data, qp);

    const auto spheres = Robot::sphere_fk(q);
    for (std::size_t i = 0; i < Robot::n_spheres; ++i) {
      const char* frame_link = Robot::frame_links[Robot::centre_frame[i]];
      const auto frame = model.getFrameId(frame_link);
      ASSERT_LT(frame, model.frames.size()) << frame_link;
      const auto& local = Robot::centre_local[i];
      const Eigen::Vector3d c = data.oMf[frame].act(Eigen::Vector3d(local[0], local[1], local[2]));
      const double err = (c - Eigen::Vector3d(spheres[i].x, spheres[i].y, spheres[i].z)).norm();
      worst = std::max(worst, err);
      EXPECT_LT(err, 2e-5) << "sphere " << i << " of " << Robot::sphere_links[i];
      EXPECT_EQ(Robot::link_names[Robot::sphere_link_index[i]],
                std::string(Robot::sphere_links[i]));
    }
    const Eigen::Matrix4d expected = data.oMf[ee].toHomogeneousMatrix();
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
