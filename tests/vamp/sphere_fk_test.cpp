// Sphere and end-effector kinematics of the generated modules against
// pinocchio's on the URDFs they were generated from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>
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

// The candidate group pairs the module shows apart over every state stay
// apart by pinocchio's kinematics: at random states (each joint over its
// URDF range, a continuous joint a full turn, so beyond the module's limits
// too), and where a descent from the closest of them over the joints takes
// the pairs that came closest. Returns how many pairs it shows apart.
template <typename Robot>
std::size_t expectPairsShownApartStayApart(unsigned seed) {
  SCOPED_TRACE(Robot::name);
  const auto model = test::loadSource<Robot>();
  if (!model) return 0;
  const auto apart = Robot::candidate_pairs_apart();
  std::vector<std::size_t> shown;
  for (std::size_t k = 0; k < apart.size(); ++k)
    if (apart[k]) shown.push_back(k);
  std::vector<std::size_t> frame_of(Robot::n_frames);
  for (std::size_t f = 0; f < Robot::n_frames; ++f) {
    frame_of[f] = model->frameIndex(Robot::frame_links[f]);
    EXPECT_NE(frame_of[f], test::SourceRobot::kNoFrame) << Robot::frame_links[f];
  }
  // Distance between the two group bounds less their radii, at qp.
  auto gaps = [&](const Eigen::VectorXd& qp, const std::vector<std::size_t>& which) {
    model->placeFrames(qp);
    std::vector<double> out;
    for (const std::size_t k : which) {
      const auto& p = Robot::candidate_group_pairs[k];
      Eigen::Vector3d c[2];
      for (int s = 0; s < 2; ++s) {
        const std::size_t i = Robot::n_spheres + (s == 0 ? p.a : p.b);
        const auto& local = Robot::centre_local[i];
        c[s] = model->framePose(frame_of[Robot::centre_frame[i]]) *
               Eigen::Vector3d(local[0], local[1], local[2]);
      }
      out.push_back((c[0] - c[1]).norm() - Robot::radii[Robot::n_spheres + p.a] -
                    Robot::radii[Robot::n_spheres + p.b]);
    }
    return out;
  };
  std::mt19937 gen(seed);
  auto within = test::randomWithinLimits(gen);
  std::vector<double> closest(shown.size(), INFINITY);
  std::vector<Eigen::VectorXd> where(shown.size());
  for (int n = 0; n < 2000 && !shown.empty(); ++n) {
    const typename Robot::Configuration none{};
    Eigen::VectorXd qp = test::pinocchioConfiguration<Robot>(*model, none, within);
    for (std::size_t j = 0; j < Robot::dimension; ++j) {
      const auto& joint = model->joints()[model->jointIndex(Robot::joint_names[j])];
      test::setJoint(joint, qp, within(*model, joint));
    }
    const auto g = gaps(qp, shown);
    for (std::size_t i = 0; i < shown.size(); ++i)
      if (g[i] < closest[i]) closest[i] = g[i], where[i] = qp;
  }
  std::vector<std::size_t> order(shown.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](auto x, auto y) { return closest[x] < closest[y]; });
  order.resize(std::min<std::size_t>(order.size(), 40));
  for (const std::size_t i : order) {
    // Coordinate descent on the joint values, steps shrinking from 0.2 rad.
    std::vector<double> q(Robot::dimension);
    std::vector<const test::SourceRobot::Joint*> joints;
    for (std::size_t j = 0; j < Robot::dimension; ++j) {
      joints.push_back(&model->joints()[model->jointIndex(Robot::joint_names[j])]);
      const auto& jt = *joints.back();
      q[j] = jt.nq == 1 ? where[i][jt.idx_q] : std::atan2(where[i][jt.idx_q + 1], where[i][jt.idx_q]);
    }
    Eigen::VectorXd qp = where[i];
    double best = closest[i];
    for (double step = 0.2; step > 1e-4; step *= 0.5)
      for (bool better = true; better;) {
        better = false;
        for (std::size_t j = 0; j < Robot::dimension; ++j)
          for (const double d : {step, -step}) {
            Eigen::VectorXd trial = qp;
            test::setJoint(*joints[j], trial, q[j] + d);
            const double g = gaps(trial, {shown[i]})[0];
            if (g < best) best = g, qp = trial, q[j] += d, better = true;
          }
      }
    const auto& p = Robot::candidate_group_pairs[shown[i]];
    EXPECT_GT(best, 0.0) << "groups " << p.a << " / " << p.b << " of "
                         << Robot::link_names[Robot::sphere_link_index[Robot::groups[p.a].first]]
                         << " / "
                         << Robot::link_names[Robot::sphere_link_index[Robot::groups[p.b].first]];
  }
  return shown.size();
}

TEST(SphereFkTest, GroupPairsShownApartStayApart) {
  // The UR5's joints turn a full turn: its base and upper arm, which always
  // stand close at the shoulder, keep most of their group pairs apart.
  const auto ur5 = expectPairsShownApartStayApart<robots::UR5>(6);
  if (test::loadSource<robots::UR5>()) {
    EXPECT_GT(ur5, 0u);
  }
  expectPairsShownApartStayApart<robots::Panda>(7);
  expectPairsShownApartStayApart<robots::Fetch>(8);
  expectPairsShownApartStayApart<robots::RidgebackUR10e>(9);
}

TEST(SphereFkTest, PandaMatchesPinocchio) { expectMatchesPinocchio<robots::Panda>(1); }
TEST(SphereFkTest, UR5MatchesPinocchio) { expectMatchesPinocchio<robots::UR5>(2); }
TEST(SphereFkTest, FetchMatchesPinocchio) { expectMatchesPinocchio<robots::Fetch>(3); }
TEST(SphereFkTest, RidgebackUR10eMatchesPinocchio) {
  expectMatchesPinocchio<robots::RidgebackUR10e>(4);
}

}  // namespace
}  // namespace vamp
