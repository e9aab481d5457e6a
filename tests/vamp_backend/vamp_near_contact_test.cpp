// Near contact the finer level decides: a board raised under the robot to
// its first contact with the meshes (bisected with coal), then set 0.01 to
// 3 mm past it, where the spheres refuse every state, and 4.5 mm to 4 cm
// short of it, where they call the states free once the finer level has
// its say. A table 1 mm below (or into) the base is told apart as coal
// tells it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "action_space/validity/coal_validity_checker.h"
#include "kinematics/pin_model.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_test_robots.h"

namespace qel::vamp_backend {
namespace {

using State = std::vector<double>;

Pose<double> at(double x, double y, double z) {
  return Pose<double>(Eigen::Vector3d(x, y, z), Eigen::Quaterniond::Identity());
}

State randomState(std::mt19937& gen, const Articulation& art) {
  const auto limits = art.getPinocchioModel()->getJointsPositionLimits(true);
  State q;
  for (const std::size_t j : art.getMoveGroupJointIndices()) {
    const double lo = std::max(double(limits[j](0, 0)), -M_PI);
    const double hi = std::min(double(limits[j](0, 1)), M_PI);
    q.push_back(std::uniform_real_distribution<double>(lo, hi)(gen));
  }
  return q;
}

class VampNearContact : public ::testing::TestWithParam<const char*> {};

TEST_P(VampNearContact, TheFinerLevelDecidesStatesMillimetresFromABoard) {
  const std::string which = GetParam();
  QEL_SKIP_WITHOUT_FILES(which);
  auto world = std::make_shared<PlanningWorld>();
  const std::string name = test::robotFiles(which).vamp_name;
  auto arm = test::makeRobot(which, name);
  world->addArticulation(arm, true);
  auto backend = VampBackend::create(world, name, name);
  ASSERT_EQ(backend->robotKey(), which);
  const auto& cover = backend->robotInterface().cover();
  ASSERT_FALSE(cover.fine_sphere_links.empty()) << which << " has no finer level";
  const std::set<std::string> fine(cover.fine_sphere_links.begin(), cover.fine_sphere_links.end());
  CoalValidityChecker coal(world, name);

  // A 1 cm board whose top is `top` high, `side` square about (x, y).
  auto board = [&](double x, double y, double side, double top) {
    if (world->hasObject("board")) world->removeObject("board");
    world->addBox("board", Eigen::Vector3d(side, side, 0.01), at(x, y, top - 0.005));
  };
  auto clear = [&]() {
    if (world->hasObject("board")) world->removeObject("board");
  };
  // The board's height at the first contact with the robot at q between a
  // free height and a colliding one (bisected with coal to 0.01 mm); the
  // robot's link there, or empty when the ends do not bracket a contact.
  struct Contact {
    double free_top = 0.0, hit_top = 0.0;
    std::string link;
  };
  auto firstContact = [&](const State& q, double x, double y, double side, double lo, double hi) {
    Contact c{lo, hi, ""};
    board(x, y, side, lo);
    if (!coal.isStateValid(q)) return c;
    board(x, y, side, hi);
    if (coal.isStateValid(q)) return c;
    while (c.hit_top - c.free_top > 1e-5) {
      const double mid = 0.5 * (c.free_top + c.hit_top);
      board(x, y, side, mid);
      (coal.isStateValid(q) ? c.free_top : c.hit_top) = mid;
    }
    board(x, y, side, c.hit_top);
    if (const auto pair = coal.findContact(q))
      c.link = pair->first == "board" ? pair->second : pair->first;
    return c;
  };

  std::mt19937 gen(7);
  const std::vector<double> inside = {0.00001, 0.0001, 0.001, 0.003};
  const std::vector<double> outside = {0.0045, 0.01, 0.02, 0.04};
  int cases = 0, decided_free = 0, asked_free = 0;
  for (int tries = 0; tries < 600 && cases < 12; ++tries) {
    const State q = randomState(gen, *arm);
    clear();
    if (!coal.isStateValid(q)) continue;
    const Eigen::Matrix4d ee = backend->endEffectorPose(q);
    const double x = ee(0, 3), y = ee(1, 3), z = ee(2, 3);
    // Hands over a board well clear of the base.
    if (z < 0.3 || z > 1.0 || std::hypot(x, y) < (which == "fetch" ? 0.7 : 0.45)) continue;
    const Contact c = firstContact(q, x, y, 0.25, z - 0.25, z);
    if (!fine.count(c.link)) continue;
    ++cases;
    for (const double d : inside) {
      board(x, y, 0.25, c.hit_top + d);
      ASSERT_FALSE(coal.isStateValid(q));
      EXPECT_FALSE(backend->isStateValidOnSpheres(q))
          << which << ": spheres call free a state " << d * 1000 << " mm into a board";
    }
    for (const double d : outside) {
      board(x, y, 0.25, c.free_top - d);
      if (!coal.isStateValid(q)) continue;
      ++asked_free;
      decided_free += backend->isStateValidOnSpheres(q);
    }
  }
  EXPECT_GE(cases, 6) << which << ": too few hands over the board";
  // Within 10 mm of the board the coarse cover alone would refuse them.
  EXPECT_GE(decided_free, asked_free * 9 / 10)
      << which << ": " << decided_free << " of " << asked_free << " free states decided";

  // A table 1 mm below the base: free, as coal finds it (the base is
  // decided against it once, or by its finer level where that can).
  int tables = 0;
  for (int k = 0; k < 60 && tables < 10; ++k) {
    const State q = randomState(gen, *arm);
    clear();
    if (!coal.isStateValid(q)) continue;
    const Contact c = firstContact(q, 0.0, 0.0, 1.2, -0.2, 0.02);
    if (c.link.empty()) continue;
    board(0.0, 0.0, 1.2, c.free_top - 0.001);
    ASSERT_TRUE(coal.isStateValid(q));
    ++tables;
    EXPECT_TRUE(backend->isStateValid(q)) << which << ": a state 1 mm over a table refused";
    board(0.0, 0.0, 1.2, c.hit_top + 0.001);
    EXPECT_FALSE(backend->isStateValid(q)) << which << ": a state 1 mm into a table called free";
  }
  EXPECT_GT(tables, 0) << which;
}

// The robots whose modules have a finer level.
INSTANTIATE_TEST_SUITE_P(Robots, VampNearContact, ::testing::Values("panda_mbm", "fetch"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace qel::vamp_backend
