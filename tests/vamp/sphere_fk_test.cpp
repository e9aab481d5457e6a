// Sphere and end-effector kinematics of the generated modules against
// pinocchio's on the URDFs they were generated from.
#include <gtest/gtest.h>

#include <filesystem>
#include <pinocchio/algorithm/frames.hpp>
#include <pinocchio/algorithm/geometry.hpp>
#include <pinocchio/algorithm/kinematics.hpp>
#include <pinocchio/multibody/geometry.hpp>
#include <pinocchio/parsers/urdf.hpp>
#include <random>
#include <string>

#include "vamp/robots/fetch.hh"
#include "vamp/robots/panda.hh"
#include "vamp/robots/ridgeback_ur10e.hh"
#include "vamp/robots/ur5.hh"
#include "vamp_test_util.h"

namespace vamp {
namespace {

template <typename Robot>
void expectMatchesPinocchio(const std::string& urdf, unsigned seed) {
  SCOPED_TRACE(Robot::name);
  if (!std::filesystem::exists(urdf)) GTEST_SKIP() << "robot data not found: " << urdf;
  pinocchio::Model model;
  pinocchio::urdf::buildModel(urdf, model);
  pinocchio::GeometryModel geoms;
  pinocchio::urdf::buildGeom(model, urdf, pinocchio::COLLISION, geoms);
  ASSERT_EQ(static_cast<std::size_t>(model.nq), Robot::dimension) << "every other joint is fixed";
  pinocchio::Data data(model);
  pinocchio::GeometryData gdata(geoms);
  const auto ee = model.getFrameId(Robot::end_effector);
  ASSERT_LT(ee, model.frames.size());

  std::mt19937 gen(seed);
  double worst = 0.0;
  for (int k = 0; k < 50; ++k) {
    const auto q = test::randomConfiguration<Robot>(gen);
    Eigen::VectorXd qp(model.nq);
    for (std::size_t j = 0; j < Robot::dimension; ++j)
      qp[model.joints[model.getJointId(Robot::joint_names[j])].idx_q()] = q[j];
    pinocchio::framesForwardKinematics(model, data, qp);
    pinocchio::updateGeometryPlacements(model, data, geoms, gdata);
    // The module answers in its base link's frame, which need not be the URDF root.
    const pinocchio::SE3 base_inv = data.oMf[model.getFrameId(Robot::base_link)].inverse();

    const auto spheres = Robot::sphere_fk(q);
    for (std::size_t i = 0; i < Robot::n_spheres; ++i) {
      const std::string name = std::string(Robot::sphere_links[i]) + "_" + std::to_string(Robot::sphere_link_element[i]);
      ASSERT_TRUE(geoms.existGeometryName(name)) << name;
      const auto g = geoms.getGeometryId(name);
      const Eigen::Vector3d c = (base_inv * gdata.oMg[g]).translation();
      const double err = (c - Eigen::Vector3d(spheres[i].x, spheres[i].y, spheres[i].z)).norm();
      worst = std::max(worst, err);
      EXPECT_LT(err, 2e-5) << name;
      const auto* shape = dynamic_cast<const coal::Sphere*>(geoms.geometryObjects[g].geometry.get());
      ASSERT_NE(shape, nullptr) << name;
      EXPECT_FLOAT_EQ(spheres[i].r, static_cast<float>(shape->radius)) << name;
    }
    const Eigen::Matrix4d expected = (base_inv * data.oMf[ee]).toHomogeneousMatrix();
    EXPECT_LT((Robot::eefk(q).template cast<double>() - expected).cwiseAbs().maxCoeff(), 2e-5);
  }
  EXPECT_GT(worst, 0.0);
}

const std::string kRobots = VAMP_SHARED_ROBOTS_DIR;

TEST(SphereFkTest, PandaMatchesPinocchio) {
  expectMatchesPinocchio<robots::Panda>(kRobots + "/panda/panda_spherized.urdf", 1);
}
TEST(SphereFkTest, UR5MatchesPinocchio) {
  expectMatchesPinocchio<robots::UR5>(kRobots + "/ur5/ur5_spherized.urdf", 2);
}
TEST(SphereFkTest, FetchMatchesPinocchio) {
  expectMatchesPinocchio<robots::Fetch>(kRobots + "/fetch/fetch_spherized.urdf", 3);
}
TEST(SphereFkTest, RidgebackUR10eMatchesPinocchio) {
  expectMatchesPinocchio<robots::RidgebackUR10e>(std::string(VAMP_TEST_DATA_DIR) + "/ridgeback_ur10e_spherized.urdf", 4);
}

}  // namespace
}  // namespace vamp
