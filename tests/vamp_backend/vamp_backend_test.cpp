// The backend against the planning world: agreement with coal, counters,
// re-sync, end-effector poses and the padding that makes spheres cover meshes.
#include "vamp_backend/vamp_backend.h"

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

#include "action_space/coal_validity_checker.h"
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

State randomState(std::mt19937& gen, const VampRobotInterface& robot, const Articulation& art) {
  (void)robot;
  const auto& model = *art.getPinocchioModel();
  (void)model;
  std::uniform_real_distribution<double> u(-2.8, 2.8);
  State q(art.getQposDim());
  for (auto& v : q) v = u(gen);
  return q;
}

// Per link, the farthest a collision-mesh vertex lies outside that link's
// spheres (metres); -1 for a mesh link without spheres.
std::map<std::string, double> meshShortfall(Scene& s, const VampRobotInterface& robot, const State& q) {
  s.art->setQpos(Eigen::Map<const Eigen::VectorXd>(q.data(), Eigen::Index(q.size())));
  const auto spheres = robot.sphereFk(q);
  const auto links = robot.sphereLinks();
  const Eigen::Isometry3d base_inv = s.art->getBaseIsometry().inverse();
  std::map<std::string, double> out;
  for (const auto& obj : s.art->getCOALModel()->getCollisionObjects()) {
    const std::string link = s.art->toUserName(obj->name);
    for (std::size_t i = 0; i < obj->shapes.size(); ++i) {
      const auto* g = obj->shapes[i]->collisionGeometry().get();
      const std::vector<coal::Vec3s>* vertices = nullptr;
      if (const auto* bvh = dynamic_cast<const coal::BVHModelBase*>(g); bvh && bvh->vertices) vertices = bvh->vertices.get();
      if (const auto* cvx = dynamic_cast<const coal::ConvexBase*>(g); cvx && cvx->points) vertices = cvx->points.get();
      if (!vertices) {
        std::printf("  %s: shape %zu of node type %d not measured\n", link.c_str(), i, int(g->getNodeType()));
        continue;
      }
      const Eigen::Isometry3d t = base_inv * obj->pose * obj->shape_poses[i];
      double worst = out.count(link) ? out[link] : 0.0;
      bool any_sphere = false;
      for (const auto& vertex : *vertices) {
        const Eigen::Vector3d p = t * vertex;
        double best = 1e9;
        for (std::size_t k = 0; k < spheres.size(); ++k) {
          if (links[k] != link) continue;
          any_sphere = true;
          best = std::min(best, (p - Eigen::Vector3d(spheres[k].x, spheres[k].y, spheres[k].z)).norm() - spheres[k].r);
        }
        worst = std::max(worst, best);
      }
      out[link] = any_sphere ? worst : -1.0;
    }
  }
  return out;
}

class VampAgreement : public ::testing::TestWithParam<const char*> {};

TEST_P(VampAgreement, PaddingCoversTheCollisionMeshes) {
  Scene s(GetParam(), GetParam());
  auto robot = VampRobotRegistry::instance().create(GetParam());
  const auto links = robot->sphereLinks();
  const auto pads = robot->spherePadding();
  std::map<std::string, double> pad;
  for (std::size_t k = 0; k < links.size(); ++k) pad[std::string(links[k])] = pads[k];
  std::mt19937 gen(3);
  const auto shortfall = meshShortfall(s, *robot, randomState(gen, *robot, *s.art));
  for (const auto& [link, d] : shortfall) {
    std::printf("  %s %s shortfall %.4f pad %.4f\n", GetParam(), link.c_str(), d, pad.count(link) ? pad[link] : -1.0);
    if (d < 0) continue;  // no spheres on this link: covered by its neighbours' padding, checked by agreement
    EXPECT_GE(pad[link] + 1e-4, d) << link;
  }
}

TEST_P(VampAgreement, FreeForVampIsFreeForCoalAmongBoxes) {
  Scene s(GetParam(), GetParam());
  auto backend = VampBackend::create(s.world, s.name, s.name);
  auto self_only = VampRobotRegistry::instance().create(s.name);
  CoalValidityChecker coal(s.world, s.name);
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int compared = 0, agree = 0, vamp_over = 0, vamp_under = 0;
  for (int scene = 0; scene < 8; ++scene) {
    for (int k = 0; k < 6; ++k) {
      const std::string box = "box" + std::to_string(k);
      if (s.world->hasObject(box)) s.world->removeObject(box);
      s.world->addBox(box, Eigen::Vector3d(0.05 + 0.2 * (u(gen) + 1), 0.05 + 0.2 * (u(gen) + 1), 0.05 + 0.2 * (u(gen) + 1)),
                      at(0.8 * u(gen), 0.8 * u(gen), 0.5 + 0.5 * u(gen)));
    }
    for (int i = 0; i < 60; ++i) {
      const State q = randomState(gen, *self_only, *s.art);
      if (!self_only->isStateValid(q)) continue;  // self-contact tables differ; compare obstacles only
      s.world->setQpos(s.name, Eigen::Map<const Eigen::VectorXd>(q.data(), Eigen::Index(q.size())));
      if (!s.world->checkSelfCollision(coal::CollisionRequest(), {s.name}).empty()) continue;
      const bool v = backend->isStateValid(q);
      const bool c = coal.isStateValid(q);
      ++compared;
      agree += v == c;
      vamp_over += !v && c;
      if (v && !c) {
        ++vamp_under;
        const auto contact = coal.findContact(q);
        if (contact) std::printf("  vamp free, coal touches %s / %s\n", contact->first.c_str(), contact->second.c_str());
      }
    }
  }
  std::printf("  %s: %d states, agreement %.1f %%, vamp-only colliding %d, vamp free / coal colliding %d\n", GetParam(),
              compared, 100.0 * agree / std::max(compared, 1), vamp_over, vamp_under);
  EXPECT_GT(compared, 100);
  // Fetch's head is not yet covered (see the padding table); the Panda is.
  if (std::string(GetParam()) == "panda") {
    EXPECT_EQ(vamp_under, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Robots, VampAgreement, ::testing::Values("panda", "fetch"));

}  // namespace
}  // namespace qel::vamp_backend

namespace qel::vamp_backend {
namespace {

const State kReady{0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785};

TEST(VampBackend, SupportReasons) {
  Scene s("panda", "panda0");
  EXPECT_FALSE(VampBackend::supportReason(s.world, "panda0", "panda0"));
  EXPECT_EQ(*VampBackend::supportReason(nullptr, "panda0", "panda0"), "VAMP backend: planning world is null.");
  EXPECT_EQ(*VampBackend::supportReason(s.world, "kuka", "panda"),
            "VAMP backend: articulation 'kuka' is not in the planning world.");
  EXPECT_EQ(VampBackend::supportReason(s.world, "panda0", "kuka")->rfind(
                "VAMP robot registry: no Robot_Module registered for robot 'kuka'. Registered robots: 'fetch',", 0),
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
  EXPECT_EQ(b->motionKernelBlocks(kReady, half), 4u);
  EXPECT_TRUE(b->isStateValid(kReady));
  EXPECT_TRUE(b->isMotionValid(kReady, half));
  b->areStatesValid({kReady, kReady, kReady, kReady, kReady});
  b->areMotionsValid({{kReady, half}, {half, kReady}});
  EXPECT_EQ(b->state_checks.load(), 6u);
  EXPECT_EQ(b->motion_checks.load(), 3u);
  EXPECT_GE(b->kernel_blocks.load(), 1u + 4u + 2u + 2u);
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
  const int hand = s.art->getPinocchioModel()->getLinkIndex(s.art->getPrefixedLinkName("panda_hand"));
  // A long rod along the hand's z axis, 0.3 m ahead of the hand.
  s.world->attachBox(Eigen::Vector3d(0.02, 0.02, 0.2), "panda", hand, at(0, 0, 0.3));
  ASSERT_TRUE(b->syncedAttachment());
  // An obstacle where the rod is, clear of the arm.
  s.art->setQpos(Eigen::Map<const Eigen::VectorXd>(kReady.data(), 7));
  const Eigen::Isometry3d tip = s.world->getAttachedObject("panda_" + std::to_string(hand) + "_box")->getGlobalPose();
  EXPECT_TRUE(b->isStateValid(kReady));
  s.world->addSphere("ball", 0.03, at(tip.translation().x(), tip.translation().y(), tip.translation().z()));
  EXPECT_FALSE(b->isStateValid(kReady));
  s.world->detachObject("panda_" + std::to_string(hand) + "_box", true);
  EXPECT_FALSE(b->syncedAttachment());
  EXPECT_TRUE(b->isStateValid(kReady));
}

}  // namespace
}  // namespace qel::vamp_backend
