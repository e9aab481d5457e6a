// The backend against the planning world: agreement with coal, counters,
// re-sync, end-effector poses and the padding that makes spheres cover meshes.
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

// Points of a triangle at most `step` apart (the corners included).
void sampleTriangle(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c, double step,
                    std::vector<Eigen::Vector3d>& out) {
  const double longest = std::max({(b - a).norm(), (c - b).norm(), (a - c).norm()});
  const int n = std::max(1, int(std::ceil(longest / step)));
  for (int i = 0; i <= n; ++i)
    for (int j = 0; i + j <= n; ++j) out.push_back(a + (b - a) * (double(i) / n) + (c - a) * (double(j) / n));
}

// The surface of a collision shape, sampled 2 mm apart, in its own frame;
// false for a kind not handled here.
bool surfacePoints(const coal::CollisionGeometry* g, std::vector<Eigen::Vector3d>& out) {
  constexpr double kStep = 0.002;
  if (const auto* bvh = dynamic_cast<const coal::BVHModelBase*>(g); bvh && bvh->vertices && bvh->tri_indices) {
    const auto& v = *bvh->vertices;
    for (const auto& t : *bvh->tri_indices) sampleTriangle(v[t[0]], v[t[1]], v[t[2]], kStep, out);
    return true;
  }
  if (const auto* box = dynamic_cast<const coal::Box*>(g)) {
    const Eigen::Vector3d h = box->halfSide;
    for (int axis = 0; axis < 3; ++axis)
      for (double side : {-1.0, 1.0}) {
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        auto corner = [&](double su, double sw) {
          Eigen::Vector3d p;
          p[axis] = side * h[axis];
          p[u] = su * h[u];
          p[w] = sw * h[w];
          return p;
        };
        sampleTriangle(corner(-1, -1), corner(1, -1), corner(1, 1), kStep, out);
        sampleTriangle(corner(-1, -1), corner(1, 1), corner(-1, 1), kStep, out);
      }
    return true;
  }
  return false;
}

// Per link, the farthest a point of its collision surface lies outside that
// link's spheres (metres); -1 for a link with geometry but no spheres. A
// collision sphere counts as covered once one grown sphere holds it whole.
std::map<std::string, double> meshShortfall(Scene& s, const VampRobotInterface& robot, const State& q) {
  s.art->setQpos(Eigen::Map<const Eigen::VectorXd>(q.data(), Eigen::Index(q.size())));
  const auto spheres = robot.sphereFk(q);
  const auto links = robot.sphereLinks();
  const Eigen::Isometry3d base_inv = s.art->getBaseIsometry().inverse();
  std::map<std::string, double> out;
  for (const auto& obj : s.art->getCOALModel()->getCollisionObjects()) {
    const std::string link = s.art->toUserName(obj->name);
    bool any_sphere = false;
    for (std::size_t k = 0; k < spheres.size(); ++k) any_sphere = any_sphere || links[k] == link;
    for (std::size_t i = 0; i < obj->shapes.size(); ++i) {
      const auto* g = obj->shapes[i]->collisionGeometry().get();
      const Eigen::Isometry3d t = base_inv * obj->pose * obj->shape_poses[i];
      double worst = out.count(link) ? out[link] : 0.0;
      if (!any_sphere) {
        out[link] = -1.0;
        continue;
      }
      if (const auto* ball = dynamic_cast<const coal::Sphere*>(g)) {
        double best = 1e9;
        for (std::size_t k = 0; k < spheres.size(); ++k) {
          if (links[k] != link) continue;
          const Eigen::Vector3d c(spheres[k].x, spheres[k].y, spheres[k].z);
          best = std::min(best, (t.translation() - c).norm() + ball->radius - spheres[k].r);
        }
        out[link] = std::max(worst, best);
        continue;
      }
      std::vector<Eigen::Vector3d> points;
      if (!surfacePoints(g, points)) {
        std::printf("  %s: shape %zu of node type %d not measured\n", link.c_str(), i, int(g->getNodeType()));
        ADD_FAILURE() << link << ": a collision shape this test cannot measure";
        continue;
      }
      for (const auto& local : points) {
        const Eigen::Vector3d p = t * local;
        double best = 1e9;
        for (std::size_t k = 0; k < spheres.size(); ++k) {
          if (links[k] != link) continue;
          best = std::min(best, (p - Eigen::Vector3d(spheres[k].x, spheres[k].y, spheres[k].z)).norm() - spheres[k].r);
        }
        worst = std::max(worst, best);
      }
      out[link] = worst;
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

// The padded spheres: what they find free coal finds free.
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
      const bool v = backend->isStateValidOnSpheres(q);
      const bool c = coal.isStateValid(q);
      // With coal's second opinion the backend answers as coal does.
      EXPECT_EQ(backend->isStateValid(q), c);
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
  EXPECT_EQ(vamp_under, 0);
}

INSTANTIATE_TEST_SUITE_P(Robots, VampAgreement, ::testing::Values("panda", "ur5", "fetch"));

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
