// Self-collision on the spheres: the link pairs a module leaves out of its
// tables are apart on the meshes; free motions of the UR5 in an empty scene
// pass; motions through self-contact and states just inside it are refused.
#include <gtest/gtest.h>

#include <coal/collision_data.h>
#include <coal/distance.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "action_space/validity/coal_validity_checker.h"
#include "collision/coal_model.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_backend/vamp_robot_registry.h"
#include "vamp_test_robots.h"

namespace qel::vamp_backend {
namespace {

using State = std::vector<double>;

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

State lerp(const State& a, const State& b, double t) {
  State m = a;
  for (std::size_t j = 0; j < m.size(); ++j) m[j] += (b[j] - a[j]) * t;
  return m;
}

// Free everywhere along a -> b by coal, every 0.005 rad.
bool freeOnMeshes(CoalValidityChecker& coal, const State& a, const State& b) {
  double longest = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j) longest = std::max(longest, std::fabs(b[j] - a[j]));
  const int steps = std::max(1, int(std::ceil(longest / 0.005)));
  for (int t = 0; t <= steps; ++t)
    if (!coal.isStateValid(lerp(a, b, double(t) / steps))) return false;
  return true;
}

class IsaOverride {
 public:
  explicit IsaOverride(const char* isa) { setenv("QEL_VAMP_ISA", isa, 1); }
  ~IsaOverride() { unsetenv("QEL_VAMP_ISA"); }
  IsaOverride(const IsaOverride&) = delete;
  IsaOverride& operator=(const IsaOverride&) = delete;
};

struct Fixture {
  std::shared_ptr<PlanningWorld> world = std::make_shared<PlanningWorld>();
  std::shared_ptr<Articulation> arm;
  std::shared_ptr<VampBackend> backend;
  std::unique_ptr<CoalValidityChecker> coal;
  explicit Fixture(const std::string& which) : arm(test::makeRobot(which, which)) {
    world->addArticulation(arm, true);
    backend = VampBackend::create(world, which, which);
    backend->confirm_collisions_with_coal = false;
    coal = std::make_unique<CoalValidityChecker>(world, which);
  }
};

// Link pairs of covered links that no candidate group pair joins were proved
// apart by the generator: no sampled configuration brings their meshes, or
// their spheres, into contact.
TEST(VampSelfPairs, LinkPairsLeftOutAreApartOnMeshesAndSpheres) {
  for (const char* which : {"panda", "ur5", "fetch", "ridgeback_ur10e"}) {
    SCOPED_TRACE(which);
    if (!test::missingFiles(which).empty()) continue;
    Fixture f(which);
    const auto& robot = f.backend->robotInterface();
    std::set<std::pair<std::string, std::string>> kept;
    for (const auto& c : robot.selfPairCandidates())
      kept.insert(std::minmax(std::string(c.link_a), std::string(c.link_b)));
    const auto sphere_links = robot.sphereLinks();
    std::vector<std::string> links;
    for (const auto& l : sphere_links)
      if (std::find(links.begin(), links.end(), std::string(l)) == links.end())
        links.emplace_back(l);
    std::vector<std::pair<std::string, std::string>> dropped;
    for (std::size_t a = 0; a < links.size(); ++a)
      for (std::size_t b = a + 1; b < links.size(); ++b)
        if (!kept.count(std::minmax(links[a], links[b]))) dropped.emplace_back(links[a], links[b]);
    if (std::string(which) == "ur5") {
      EXPECT_FALSE(dropped.empty());
    }

    const auto& model = *f.arm->getCOALModel();
    const auto& objects = model.getCollisionObjects();
    const auto& user_index = model.getCollisionLinkUserIndices();
    const auto& user_links = f.arm->getUserLinkNames();
    std::map<std::string, std::size_t> object_of;
    for (std::size_t i = 0; i < objects.size(); ++i) object_of[user_links[user_index[i]]] = i;
    auto meshDistance = [&](const std::string& a, const std::string& b) {
      double d = INFINITY;
      for (const auto& sa : objects[object_of.at(a)]->shapes)
        for (const auto& sb : objects[object_of.at(b)]->shapes) {
          ::coal::DistanceRequest req;
          ::coal::DistanceResult res;
          ::coal::distance(sa.get(), sb.get(), req, res);
          d = std::min(d, res.min_distance);
        }
      return d;
    };
    std::mt19937 gen(5);
    std::map<std::pair<std::string, std::string>, std::pair<double, double>>
        closest;  // mesh, spheres
    for (int k = 0; k < 120; ++k) {
      const State q = randomState(gen, *f.arm);
      f.arm->setQpos(Eigen::Map<const Eigen::VectorXd>(q.data(), Eigen::Index(q.size())));
      const auto spheres = robot.sphereFk(q);
      for (const auto& p : dropped) {
        if (!object_of.count(p.first) || !object_of.count(p.second)) continue;
        double s = INFINITY;
        for (std::size_t i = 0; i < spheres.size(); ++i) {
          if (sphere_links[i] != p.first) continue;
          for (std::size_t j = 0; j < spheres.size(); ++j) {
            if (sphere_links[j] != p.second) continue;
            const double dx = spheres[i].x - spheres[j].x, dy = spheres[i].y - spheres[j].y,
                         dz = spheres[i].z - spheres[j].z;
            s = std::min(s, std::sqrt(dx * dx + dy * dy + dz * dz) - spheres[i].r - spheres[j].r);
          }
        }
        auto& c = closest.try_emplace(p, INFINITY, INFINITY).first->second;
        c.first = std::min(c.first, meshDistance(p.first, p.second));
        c.second = std::min(c.second, s);
      }
    }
    for (const auto& [p, c] : closest) {
      EXPECT_GT(c.first, 0.0) << p.first << " / " << p.second << " touch on the meshes";
      EXPECT_GT(c.second, 0.0) << p.first << " / " << p.second << " touch on the spheres";
    }
    std::printf("  %s: %zu link pairs left out of the self check\n", which, dropped.size());
  }
}

// Short motions the meshes call free, in an empty scene: the relative travel
// of the UR5's forearm and wrist is small, so most whose ends the spheres
// call free pass.
TEST(VampSelfPairs, ShortFreeUr5MotionsPassOnSpheres) {
  QEL_SKIP_WITHOUT_FILES("ur5");
  Fixture f("ur5");
  std::mt19937 gen(3);
  std::normal_distribution<double> n(0.0, 1.0);
  std::vector<std::pair<State, State>> motions;
  while (motions.size() < 100) {
    const State a = randomState(gen, *f.arm);
    if (!f.coal->isStateValid(a)) continue;
    State dir(a.size());
    double norm = 0.0;
    for (auto& v : dir) {
      v = n(gen);
      norm += v * v;
    }
    State b = a;
    for (std::size_t j = 0; j < b.size(); ++j) b[j] += 0.3 * dir[j] / std::sqrt(norm);
    if (freeOnMeshes(*f.coal, a, b)) motions.emplace_back(a, b);
  }
  int single = 0, ends_free = 0;
  for (const auto& [a, b] : motions) {
    single += f.backend->robotInterface().isMotionValid(a, b);
    ends_free +=
        f.backend->robotInterface().isStateValid(a) && f.backend->robotInterface().isStateValid(b);
  }
  const auto batched = f.backend->areMotionsValid(motions);
  const int batch = int(std::count(batched.begin(), batched.end(), true));
  std::printf(
      "  UR5, empty scene: %d / %zu short free motions pass singly, %d batched; both ends free on "
      "spheres: %d\n",
      single, motions.size(), batch, ends_free);
  // Most motions whose ends the spheres call free pass; the rest of the
  // refusals are ends where the covers of the forearm and wrist, or of the
  // base and upper arm, overlap while the meshes stand a centimetre apart.
  EXPECT_GE(single, 30);
  EXPECT_GE(10 * single, 6 * ends_free);
  EXPECT_EQ(batch, single);
}

// Near self-contact on both sides, on each robot and instruction set: a state
// coal finds in self-contact is refused, and so is every motion into one.
class VampSelfContact : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(VampSelfContact, StatesAndMotionsIntoSelfContactAreRefused) {
  const std::string which = std::get<0>(GetParam());
  const std::string isa = std::get<1>(GetParam());
  QEL_SKIP_WITHOUT_FILES(which);
  if (isa == "avx2" && !VampRobotRegistry::avx2Available())
    GTEST_SKIP() << "no AVX2 and FMA on this CPU";
  const IsaOverride use(isa.c_str());
  Fixture f(which);
  const auto& robot = f.backend->robotInterface();
  std::mt19937 gen(17);
  int pairs = 0, through = 0, near_free_passing = 0;
  for (int tries = 0; tries < 4000 && pairs < 25; ++tries) {
    const State a = randomState(gen, *f.arm), b = randomState(gen, *f.arm);
    if (!f.coal->isStateValid(a) || f.coal->isStateValid(b)) continue;
    // Bisect to the first contact on the segment.
    double lo = 0.0, hi = 1.0;
    for (int k = 0; k < 30; ++k) {
      const double mid = (lo + hi) / 2;
      (f.coal->isStateValid(lerp(a, b, mid)) ? lo : hi) = mid;
    }
    // Inside by a little more than rounding: a module whose spheres are the
    // robot's own geometry meets coal exactly at the contact.
    const State inside = lerp(a, b, std::min(1.0, hi + 0.0005)), outside = lerp(a, b, lo);
    if (f.coal->isStateValid(inside)) continue;
    ++pairs;
    const auto contact = f.coal->findContact(inside);
    EXPECT_FALSE(robot.isStateValid(inside))
        << which << ": a state in self-contact is free on spheres: "
        << (contact ? contact->first + " / " + contact->second : std::string("?"));
    EXPECT_FALSE(robot.isMotionValid(outside, inside));
    EXPECT_FALSE(robot.isMotionValid(a, b));
    // Across the contact and out to free space on the far side, if there is one.
    for (double t = hi + 0.05; t <= 1.0; t += 0.05) {
      const State beyond = lerp(a, b, t);
      if (!f.coal->isStateValid(beyond)) continue;
      ++through;
      EXPECT_FALSE(robot.isMotionValid(outside, beyond))
          << which << ": a motion through self-contact passes";
      EXPECT_FALSE(f.backend->areMotionsValid({{outside, beyond}})[0]);
      break;
    }
    near_free_passing += robot.isStateValid(outside);
  }
  std::printf("  %s on %s: %d contacts bisected, %d crossed, %d free states at the contact pass\n",
              which.c_str(), isa.c_str(), pairs, through, near_free_passing);
  EXPECT_GE(pairs, 5);
}

INSTANTIATE_TEST_SUITE_P(Robots, VampSelfContact,
                         ::testing::Combine(::testing::Values("panda", "ur5", "fetch",
                                                              "ridgeback_ur10e"),
                                            ::testing::Values("sse", "avx2")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param);
                         });

}  // namespace
}  // namespace qel::vamp_backend
