// The backend against the planning world: counters, re-sync, end-effector
// poses and attachments.
#include "vamp_backend/vamp_backend.h"
#include "collision/coal_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <coal/BVH/BVH_model.h>
#include <coal/shape/geometric_shapes.h>

#include "action_space/validity/coal_validity_checker.h"
#include "vamp_backend/vamp_robot_registry.h"
#include "vamp_test_robots.h"

namespace qel::vamp_backend {
namespace {

using State = std::vector<double>;

Pose<double> at(double x, double y, double z) {
  return Pose<double>(Eigen::Vector3d(x, y, z), Eigen::Quaterniond::Identity());
}

struct Scene {
  std::shared_ptr<PlanningWorld> world = std::make_shared<PlanningWorld>();
  std::shared_ptr<Articulation> art;
  std::string name;
  Scene(const std::string& which, const std::string& name_) : name(name_) {
    art = test::makeRobot(which, name);
    world->addArticulation(art, true);
  }
};

const State kReady{0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785};

TEST(VampBackend, SupportReasons) {
  Scene s("panda", "panda0");
  EXPECT_FALSE(VampBackend::supportReason(s.world, "panda0", "panda0"));
  EXPECT_EQ(*VampBackend::supportReason(nullptr, "panda0", "panda0"),
            "VAMP backend: planning world is null.");
  EXPECT_EQ(*VampBackend::supportReason(s.world, "kuka", "panda"),
            "VAMP backend: articulation 'kuka' is not in the planning world.");
  EXPECT_EQ(VampBackend::supportReason(s.world, "panda0", "kuka")
                ->rfind("VAMP robot registry: no Robot_Module registered for robot 'kuka'. "
                        "Registered robots: 'fetch',",
                        0),
            0u);
  EXPECT_EQ(*VampBackend::supportReason(s.world, "panda0", "ur5"),
            "VAMP robot 'ur5' has dimension 6 but articulation 'panda0' has 7 DoF.");
}

TEST(VampBackend, CountsItsWorkAndChecksAPathsFirstState) {
  Scene s("panda", "panda");
  auto b = VampBackend::create(s.world, "panda", "panda");
  EXPECT_EQ(b->motionKernelBlocks(kReady, kReady), 1u);
  State half = kReady;
  half[0] += 0.5;
  // 16 samples, in blocks of the kernels' lanes.
  EXPECT_EQ(b->motionKernelBlocks(kReady, half),
            VampRobotRegistry::automaticIsa() == VampIsa::avx2 ? 2u : 4u);
  EXPECT_TRUE(b->isStateValid(kReady));
  EXPECT_TRUE(b->isMotionValid(kReady, half));
  b->areStatesValid({kReady, kReady, kReady, kReady, kReady});
  b->areMotionsValid({{kReady, half}, {half, kReady}});
  EXPECT_EQ(b->state_checks.load(), 6u);
  EXPECT_EQ(b->motion_checks.load(), 3u);
  // One state, two motions of 16 samples and one estimated, five states.
  const std::size_t lanes = b->robotInterface().laneCount();
  EXPECT_GE(b->kernel_blocks.load(), 1u + 3 * 16 / lanes + (5 + lanes - 1) / lanes);
  EXPECT_GT(b->validity_seconds.load(), 0.0);
  EXPECT_EQ(b->counters().state_checks, 6u);

  const auto before = b->motion_checks.load();
  EXPECT_TRUE(b->isPathValid({}));
  EXPECT_TRUE(b->isPathValid({kReady}));
  EXPECT_EQ(b->motion_checks.load(), before);
  // A box at the flange: a path starting there is refused, whatever follows.
  const Eigen::Matrix4d ee = b->endEffectorPose(kReady);
  s.world->addBox("box", Eigen::Vector3d(0.1, 0.1, 0.1), at(ee(0, 3), ee(1, 3), ee(2, 3)));
  State away = kReady;
  away[0] = 1.5;
  EXPECT_FALSE(b->isPathValid({kReady, away}));
  EXPECT_FALSE(b->isPathValid({away, kReady, away}));
  // The first path stops at its first state, the second at its first motion.
  EXPECT_EQ(b->motion_checks.load(), before + 1);
  b->planRrtConnect(away, away, {});
  EXPECT_EQ(b->motion_checks.load(), before + 1);

  State nan = kReady;
  nan[2] = std::nan("");
  EXPECT_THROW(b->isStateValid(nan), std::runtime_error);
  EXPECT_THROW(b->isStateValid(State(3, 0.0)), std::runtime_error);
  EXPECT_EQ(b->state_checks.load(), 6u);
}

// A box between the hand's mesh and its spheres' outline: the spheres refuse
// the state, coal frees it, and the backend answers coal's way unless its
// refusals are not to be confirmed (post-processing asks so).
TEST(VampBackend, RefusalsAreConfirmedByCoalUnlessTurnedOff) {
  Scene s("panda", "panda");
  auto b = VampBackend::create(s.world, "panda", "panda");
  CoalValidityChecker coal(s.world, "panda");
  const Eigen::Matrix4d ee = b->endEffectorPose(kReady);
  auto boxAt = [&](double lift) {
    if (s.world->hasObject("box")) s.world->removeObject("box");
    s.world->addBox("box", Eigen::Vector3d(0.3, 0.3, 0.01),
                    at(ee(0, 3), ee(1, 3), ee(2, 3) - 0.12 - lift));
  };
  // Lowered until coal finds it touching, then raised into the margin.
  double free = 0.2, touching = -0.2;
  for (int i = 0; i < 40; ++i) {
    const double mid = 0.5 * (free + touching);
    boxAt(mid);
    (coal.isStateValid(kReady) ? free : touching) = mid;
  }
  boxAt(free + 0.002);
  ASSERT_TRUE(coal.isStateValid(kReady));
  ASSERT_FALSE(b->isStateValidOnSpheres(kReady)) << "the spheres' margin is thinner than 2 mm";
  State near = kReady;
  near[6] += 0.01;
  EXPECT_TRUE(b->isStateValid(kReady));
  qel::ValidityRequest unconfirmed;
  unconfirmed.confirm_refusals = false;
  EXPECT_FALSE(b->isStateValid(kReady, unconfirmed));
  EXPECT_FALSE(b->areMotionsValid({{kReady, near}}, unconfirmed).front());
  EXPECT_TRUE(b->isStateValid(kReady));  // the request changed no setting
  EXPECT_EQ(b->areMotionsValid({{kReady, near}}).front(), coal.isMotionValid(kReady, near));
  // A backend set not to confirm is asked to by a request.
  b->confirm_collisions_with_coal = false;
  EXPECT_FALSE(b->isStateValid(kReady));
  qel::ValidityRequest confirmed;
  confirmed.confirm_refusals = true;
  EXPECT_TRUE(b->isStateValid(kReady, confirmed));
  b->confirm_collisions_with_coal = true;
}

// A table just below the base: the base's spheres reach through its top,
// its mesh does not. No planned joint moves the base, so coal decides it
// once and the spheres of the moving links answer the rest. Raised into the
// base's mesh, the table is refused again.
TEST(VampBackend, AnUnmovedLinkTheMeshesKeepFreeIsLeftOutOfTheSphereChecks) {
  Scene s("panda", "panda");
  const double gap = 0.005;
  s.world->addBox("table", Eigen::Vector3d(1.2, 1.2, 0.02), at(0.2, 0.0, -gap - 0.01));
  auto b = VampBackend::create(s.world, "panda", "panda");
  CoalValidityChecker coal(s.world, "panda");
  const auto& robot = b->robotInterface();
  const auto spheres = robot.sphereFk(kReady);
  const auto links = robot.sphereLinks();
  float lowest_base = 1.0f;
  for (std::size_t i = 0; i < spheres.size(); ++i)
    if (links[i] == "panda_link0") lowest_base = std::min(lowest_base, spheres[i].z - spheres[i].r);
  ASSERT_LT(lowest_base, -gap) << "the base's spheres stay above the table";
  ASSERT_TRUE(coal.isStateValid(kReady));
  EXPECT_TRUE(b->isStateValidOnSpheres(kReady));
  State down = kReady;
  down[1] = 1.6;  // the hand reaches down into the table
  ASSERT_FALSE(coal.isStateValid(down));
  EXPECT_FALSE(b->isStateValidOnSpheres(down));
  EXPECT_FALSE(b->isMotionValid(kReady, down));

  s.world->removeObject("table");
  s.world->addBox("table", Eigen::Vector3d(1.2, 1.2, 0.02), at(0.2, 0.0, 0.01));
  ASSERT_FALSE(coal.isStateValid(kReady));
  EXPECT_FALSE(b->isStateValidOnSpheres(kReady));
  EXPECT_FALSE(b->isStateValid(kReady));
}

TEST(VampBackend, EndEffectorPoseMatchesTheArticulationAndFollowsTheBase) {
  Scene s("panda", "panda");
  s.art->setBasePose(at(0.3, -0.2, 0.1));
  auto b = VampBackend::create(s.world, "panda", "panda");
  std::mt19937 gen(5);
  for (int i = 0; i < 5; ++i) {
    State q(7);
    for (auto& v : q) v = std::uniform_real_distribution<double>(-1.5, 1.5)(gen);
    s.art->setQpos(Eigen::Map<const Eigen::VectorXd>(q.data(), 7));
    EXPECT_TRUE(b->endEffectorPose(q).isApprox(s.art->getCurrEEPose().matrix(), 1e-4));
  }
  // The mirror follows a base move the scene version does not see.
  const Eigen::Matrix4d ee = b->endEffectorPose(kReady);
  s.world->addBox("box", Eigen::Vector3d(0.1, 0.1, 0.1), at(ee(0, 3), ee(1, 3), ee(2, 3)));
  EXPECT_FALSE(b->isStateValid(kReady));
  const auto version = s.world->sceneVersion();
  s.art->setBasePose(at(2.0, 0.0, 0.0));
  ASSERT_EQ(s.world->sceneVersion(), version);
  EXPECT_TRUE(b->isStateValid(kReady));
}

TEST(VampBackend, AttachedBoxIsCheckedAtTheEndEffector) {
  Scene s("panda", "panda");
  auto b = VampBackend::create(s.world, "panda", "panda");
  const int hand =
      s.art->getPinocchioModel()->getLinkIndex(s.art->getPrefixedLinkName("panda_hand"));
  // A long rod along the hand's z axis, 0.3 m ahead of the hand.
  s.world->attachBox(Eigen::Vector3d(0.02, 0.02, 0.2), "panda", hand, at(0, 0, 0.3));
  ASSERT_TRUE(b->syncedAttachment());
  // An obstacle where the rod is, clear of the arm.
  s.art->setQpos(Eigen::Map<const Eigen::VectorXd>(kReady.data(), 7));
  const Eigen::Isometry3d tip =
      s.world->getAttachedObject("panda_" + std::to_string(hand) + "_box")->getGlobalPose();
  EXPECT_TRUE(b->isStateValid(kReady));
  s.world->addSphere("ball", 0.03,
                     at(tip.translation().x(), tip.translation().y(), tip.translation().z()));
  EXPECT_FALSE(b->isStateValid(kReady));
  s.world->detachObject("panda_" + std::to_string(hand) + "_box", true);
  EXPECT_FALSE(b->syncedAttachment());
  EXPECT_TRUE(b->isStateValid(kReady));
}

}  // namespace
}  // namespace qel::vamp_backend
