// Inner spheres: proven inside each module's link solids on the robot loaded
// from its files, refused where they leave a solid or the mesh is not
// closed, and a state they refuse is refused by coal too.
#include "vamp_backend/vamp_inner_containment.h"

#include <gtest/gtest.h>

#include <coal/BVH/BVH_model.h>
#include <coal/shape/geometric_shapes.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "action_space/validity/coal_validity_checker.h"
#include "collision/coal_model.h"
#include "kinematics/pin_model.h"
#include "vamp/robots/fetch.hh"
#include "vamp/robots/panda.hh"
#include "vamp/robots/ur5.hh"
#include "vamp_backend/vamp_backend.h"
#include "vamp_backend/vamp_module_match.h"
#include "vamp_backend/vamp_robot_registry.h"
#include "vamp_test_robots.h"

namespace qel::vamp_backend {
namespace {

using State = std::vector<double>;

// Links of the module that have inner spheres, as bits.
std::uint64_t linksWithInner(const VampRobotInterface& robot) {
  std::uint64_t out = 0;
  const auto& names = robot.cover().link_names;
  for (const auto& s : robot.innerSpheres())
    for (std::size_t l = 0; l < names.size(); ++l)
      if (names[l] == s.link) out |= std::uint64_t(1) << l;
  return out;
}

// Every module's inner spheres are proven inside the solids of the robot its
// files load (exact distances to every triangle and the winding number),
// the UR5's finger tips too, whose mesh closes only where corners that
// differ in their last bits are joined.
TEST(VampInnerSpheres, ProvenInsideEveryModulesRobot) {
  for (const char* key : {"panda", "panda_mbm", "ur5", "fetch"}) {
    SCOPED_TRACE(key);
    if (!test::missingFiles(key).empty()) continue;
    auto art = test::makeRobot(key, "robot");
    const auto robot = VampRobotRegistry::instance().create(key);
    const std::uint64_t expected = linksWithInner(*robot);
    EXPECT_NE(expected, 0u);
    EXPECT_EQ(innerProvenLinks(*art, *robot, key), expected);
  }
}

// A cube of triangles; with `split_corner`, the last triangle's corner 5 is
// a copy of it that far away, as mesh files write one corner twice; with
// `fin`, two sliver triangles back to back run from corner 0 (and a copy of
// it within rounding) to the centre, which joining corners flattens away.
std::shared_ptr<coal::BVHModel<coal::OBBRSS>> cubeMesh(double half, bool drop_one,
                                                       double split_corner = 0.0,
                                                       bool fin = false) {
  std::vector<coal::Vec3s> v;
  for (int k = 0; k < 8; ++k)
    v.emplace_back(k & 1 ? half : -half, k & 2 ? half : -half, k & 4 ? half : -half);
  // Two triangles per face, turned outwards.
  std::vector<coal::Triangle> t = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6},
                                   {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7},
                                   {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  if (drop_one) t.pop_back();
  if (split_corner != 0.0) {
    v.push_back(v[5] + coal::Vec3s(0.0, split_corner, 0.0));
    t.back() = {3, 7, 8};
  }
  if (fin) {
    const auto copy = static_cast<unsigned>(v.size());
    v.push_back(v[0] + coal::Vec3s(1e-13, 0.0, 0.0));
    v.emplace_back(0.0, 0.0, 0.0);
    t.push_back({0, copy, copy + 1});
    t.push_back({copy, 0, copy + 1});
  }
  auto m = std::make_shared<coal::BVHModel<coal::OBBRSS>>();
  m->beginModel();
  m->addSubModel(v, t);
  m->endModel();
  return m;
}

// A ball inside a solid is proven; one that pokes out of it, or lies in a
// mesh with a triangle missing or with a corner written twice a micrometre
// apart, is not. A corner written twice within rounding closes the mesh, and
// a sliver that joining corners flattens still keeps balls out.
TEST(VampInnerSpheres, ProofRefusesBallsOutsideAndOpenMeshes) {
  const coal::Box box(0.2, 0.1, 0.1);
  const coal::Cylinder cylinder(0.05, 0.2);
  const coal::Sphere sphere(0.05);
  const auto closed = cubeMesh(0.05, false), open = cubeMesh(0.05, true);
  const auto rounded = cubeMesh(0.05, false, 1e-15), gap = cubeMesh(0.05, false, 1e-6);
  const auto fin = cubeMesh(0.05, false, 0.0, true);
  const Eigen::Isometry3d moved(Eigen::Translation3d(0.3, 0.0, 0.0));
  struct Case {
    const char* what;
    const coal::CollisionGeometry* shape;
    Eigen::Vector3d centre;
    double radius;
    bool inside;
  };
  const Case cases[] = {
      {"box, deep", &box, {0.3, 0.0, 0.0}, 0.04, true},
      {"box, pokes out of a side", &box, {0.3, 0.0, 0.02}, 0.04, false},
      {"box, long axis", &box, {0.38, 0.0, 0.0}, 0.019, true},
      {"cylinder, inside", &cylinder, {0.3, 0.0, 0.05}, 0.045, true},
      {"cylinder, past the cap", &cylinder, {0.3, 0.0, 0.07}, 0.045, false},
      {"sphere, inside", &sphere, {0.31, 0.0, 0.0}, 0.035, true},
      {"sphere, out", &sphere, {0.31, 0.0, 0.0}, 0.045, false},
      {"closed mesh, inside", closed.get(), {0.3, 0.0, 0.0}, 0.045, true},
      {"closed mesh, pokes out", closed.get(), {0.3, 0.0, 0.0}, 0.055, false},
      {"closed mesh, centre outside", closed.get(), {0.5, 0.0, 0.0}, 0.01, false},
      {"mesh missing a triangle", open.get(), {0.3, 0.0, 0.0}, 0.01, false},
      {"corner written twice within rounding", rounded.get(), {0.3, 0.0, 0.0}, 0.045, true},
      {"corner written twice 1 um apart", gap.get(), {0.3, 0.0, 0.0}, 0.01, false},
      {"sliver that joining corners flattens, through the ball", fin.get(), {0.3, 0.0, 0.0}, 0.01,
       false},
      {"sliver that joining corners flattens, clear of the ball", fin.get(), {0.32, 0.0, 0.03},
       0.01, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto inside = provenInside({{c.shape, moved}}, {{c.centre, c.radius}});
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0], c.inside);
  }
}

// The world position of inner sphere i of `robot` at q, by pinocchio.
Eigen::Vector3d innerCentre(Articulation& art, const VampRobotInterface& robot, std::size_t i,
                            const State& q) {
  art.setQpos(Eigen::Map<const Eigen::VectorXd>(q.data(), Eigen::Index(q.size())), false);
  const auto s = robot.innerSpheres()[i];
  const auto& pin = *art.getPinocchioModel();
  const Eigen::Isometry3d pose(pin.getLinkPose(
      std::size_t(pin.getLinkIndex(art.getPrefixedLinkName(std::string(s.link)), true))));
  return art.getBaseIsometry() * (pose * Eigen::Vector3d(s.local[0], s.local[1], s.local[2]));
}

// Thin plates through the Panda's links near their inner spheres, at seeded
// configurations: each state the inner spheres refuse, coal refuses too, and
// the backend refuses it without asking coal.
TEST(VampInnerSpheres, WhatInnerSpheresRefuseCoalRefuses) {
  auto world = std::make_shared<PlanningWorld>();
  world->addArticulation(test::makeRobot("panda", "panda"), true);
  auto backend = VampBackend::create(world, "panda", "panda");
  const auto& robot = backend->robotInterface();
  auto art = world->getArticulation("panda");
  CoalValidityChecker coal(world, "panda");
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::size_t n_inner = robot.innerSpheres().size();
  ASSERT_GT(n_inner, 0u);
  int refused_by_inner = 0;
  for (int k = 0; k < 24; ++k) {
    State q(7);
    for (std::size_t j = 0; j < q.size(); ++j) q[j] = -1.5 + 3.0 * unit(rng);
    q[3] = -2.5 + 2.0 * unit(rng);
    const std::size_t i = std::size_t(unit(rng) * double(n_inner)) % n_inner;
    const Eigen::Vector3d at = innerCentre(*art, robot, i, q);
    // Offset by up to the sphere's radius: deep through the link, or grazing it.
    const double r = double(robot.innerSpheres()[i].local[3]);
    const Eigen::Vector3d centre =
        at + Eigen::Vector3d(0.0, 0.0, (2.0 * unit(rng) - 1.0) * 1.2 * r);
    if (world->hasObject("plate")) world->removeObject("plate");
    world->addBox("plate", Eigen::Vector3d(0.5, 0.5, 0.002),
                  Pose<double>(centre, Eigen::Quaterniond::Identity()));
    backend->refreshIfStale();
    const bool coal_free = coal.isStateValid(q);
    if (robot.innerContact(q).link.empty()) continue;
    ++refused_by_inner;
    EXPECT_FALSE(coal_free) << "state " << k;
    const auto asked = backend->coal_confirmations.load();
    EXPECT_FALSE(backend->isStateValid(q));
    EXPECT_EQ(backend->coal_confirmations.load(), asked);
  }
  EXPECT_GT(refused_by_inner, 4);
}

// A link the collision rules let touch an obstacle never refuses on it.
TEST(VampInnerSpheres, AllowedContactIsNotRefused) {
  auto world = std::make_shared<PlanningWorld>();
  world->addArticulation(test::makeRobot("panda", "panda"), true);
  auto backend = VampBackend::create(world, "panda", "panda");
  const auto& robot = backend->robotInterface();
  auto art = world->getArticulation("panda");
  const State q{0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785};
  std::size_t hand = 0;
  while (robot.innerSpheres()[hand].link != "panda_hand") ++hand;
  world->addBox("plate", Eigen::Vector3d(0.5, 0.5, 0.002),
                Pose<double>(innerCentre(*art, robot, hand, q), Eigen::Quaterniond::Identity()));
  backend->refreshIfStale();
  ASSERT_FALSE(robot.innerContact(q).link.empty());
  for (const auto& link : art->getCOALModel()->getCollisionObjects())
    world->getAllowedCollisionMatrix()->setEntry(link->name, "plate", true);
  backend->refreshIfStale();
  EXPECT_TRUE(robot.innerContact(q).link.empty());
  EXPECT_TRUE(backend->isStateValid(q));
}

// The pre-filters of the inner-sphere test (only links whose coarse spheres
// touch an obstacle, or the other link of a pair, are placed; each is tried
// against what the ball round its inner spheres meets) change no answer: on
// random scenes of every primitive, at random states, with every link taking
// part or a random few, the filtered test (a link's spheres a block of
// lanes at a time) names the same sphere and partner as the one that places
// every link, walks every pair and tries one sphere at a time, and both find
// contacts with obstacles, between links, and none.
template <typename Robot>
void expectPrefilterAgrees(std::uint32_t seed) {
  using Env = vamp::collision::Environment<vamp::FloatVector<4>>;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_int_distribution<std::uint64_t> bits;
  int with_obstacle = 0, between_links = 0, none = 0;
  for (int scene = 0; scene < 20; ++scene) {
    vamp::collision::Environment<float> raw;
    for (int k = 0; k < 6; ++k) {
      raw.cuboids.emplace_back(0.8f * u(gen), 0.8f * u(gen), 0.6f + 0.6f * u(gen), 1, 0, 0, 0, 1, 0,
                               0, 0, 1, 0.02f + 0.1f * std::fabs(u(gen)),
                               0.02f + 0.1f * std::fabs(u(gen)), 0.01f + 0.05f * std::fabs(u(gen)));
      raw.spheres.emplace_back(0.8f * u(gen), 0.8f * u(gen), 0.6f + 0.6f * u(gen),
                               0.02f + 0.08f * std::fabs(u(gen)));
      raw.capsules.emplace_back(0.8f * u(gen), 0.8f * u(gen), 0.6f + 0.6f * u(gen), 0.8f * u(gen),
                                0.8f * u(gen), 0.6f + 0.6f * u(gen),
                                0.01f + 0.04f * std::fabs(u(gen)));
    }
    // Every other scene: a capsule of no length and a patch of cloud too.
    if (scene % 2 == 1) {
      const float cx = 0.8f * u(gen), cy = 0.8f * u(gen), cz = 0.6f + 0.6f * u(gen);
      raw.capsules.emplace_back(cx, cy, cz, cx, cy, cz, 0.05f);
      std::vector<vamp::collision::PointCloud::Point> points(200);
      for (auto& p : points) p = {cx + 0.15f * u(gen), cy + 0.15f * u(gen), cz + 0.02f * u(gen)};
      raw.pointclouds.emplace_back(points, 0.0f, 0.5f, 0.005f);
    }
    const Env env(raw);
    for (int k = 0; k < 100; ++k) {
      typename Robot::Configuration q;
      for (std::size_t j = 0; j < q.size(); ++j)
        q[j] = Robot::lower_bounds[j] +
               (Robot::upper_bounds[j] - Robot::lower_bounds[j]) * 0.5f * (1.0f + u(gen));
      const bool some = k % 4 == 3;
      const std::uint64_t env_links = some ? bits(gen) : ~0ull, proven = some ? bits(gen) : ~0ull;
      const auto filtered = Robot::template inner_contact<4, true>(env, q, env_links, proven);
      const auto walked = Robot::template inner_contact<4, false>(env, q, env_links, proven);
      ASSERT_EQ(filtered.sphere, walked.sphere) << "scene " << scene << ", state " << k;
      ASSERT_EQ(filtered.other, walked.other) << "scene " << scene << ", state " << k;
      with_obstacle += walked.sphere >= 0 && walked.other < 0;
      between_links += walked.other >= 0;
      none += walked.sphere < 0;
    }
  }
  EXPECT_GT(with_obstacle, 50);
  EXPECT_GT(between_links, 5);
  EXPECT_GT(none, 50);
}

TEST(VampInnerSpheres, PrefiltersChangeNoAnswer) {
  expectPrefilterAgrees<vamp::robots::Panda>(3);
  expectPrefilterAgrees<vamp::robots::UR5>(5);
  expectPrefilterAgrees<vamp::robots::Fetch>(7);
}

}  // namespace
}  // namespace qel::vamp_backend
