// Near contact the checker's answers are the meshes': states a hair either
// side of contact, and motions that stop short of it or run into it, against
// plain coal calls on the link meshes of the same robot loaded apart from the
// world. The cases are the ones where the convex hulls overlap and only the
// meshes can say: a hand round the cube it holds, a wrist folded into its
// forearm. The robots live in ../shared/robots; without them the cases skip.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <coal/collision.h>
#include <coal/distance.h>
#include <coal/shape/geometric_shapes.h>

#include "action_space/validity/coal_validity_checker.h"
#include "aspace_fixtures.h"
#include "collision/coal_model.h"
#include "kinematics/pin_model.h"

namespace qel_aspace_test {
namespace {

using qel::CoalValidityChecker;

std::string robotFile(const std::string& robot, const std::string& extension) {
  return std::string(QEL_SHARED_ROBOTS_DIR) + "/" + robot + "/" + robot + extension;
}

std::shared_ptr<Articulation> loadShared(const std::string& robot, const std::string& name) {
  setenv("ROS_PACKAGE_PATH", (std::string(QEL_SHARED_ROBOTS_DIR) + "/" + robot).c_str(), 1);
  auto arm = std::make_shared<Articulation>(robotFile(robot, ".urdf"), robotFile(robot, ".srdf"),
                                            name);
  arm->setMoveGroup(robot == "panda" ? "panda_hand" : "ee_link");
  return arm;
}

// The robot loaded apart, its link meshes asked with plain coal calls: the
// model's checked link pairs, and every link against the obstacles.
struct Meshes {
  std::shared_ptr<Articulation> probe;
  std::vector<std::unique_ptr<coal::CollisionObject>> obstacles;

  void place(const State& q) {
    probe->setQpos(Eigen::Map<const Eigen::VectorXd>(q.data(), Eigen::Index(q.size())));
  }
  // Calls `pair` on every checked shape pair whose boxes stand within
  // `reach`, until it returns true.
  bool anyPair(const State& q, double reach,
               const std::function<bool(const coal::CollisionObject&, const coal::CollisionObject&)>&
                   pair) {
    place(q);
    const auto near = [&](const coal::CollisionObject& a, const coal::CollisionObject& b) {
      coal::AABB box = a.getAABB();
      box.expand(reach);
      return box.overlap(b.getAABB()) && pair(a, b);
    };
    const auto& model = *probe->getCOALModel();
    const auto& links = model.getCollisionObjects();
    for (const auto& [a, b] : model.getCollisionPairs())
      for (const auto& sa : links[a]->shapes)
        for (const auto& sb : links[b]->shapes)
          if (near(*sa, *sb)) return true;
    for (const auto& link : links)
      for (const auto& shape : link->shapes)
        for (const auto& obstacle : obstacles)
          if (near(*shape, *obstacle)) return true;
    return false;
  }
  bool touch(const State& q) {
    return anyPair(q, 0.0, [](const coal::CollisionObject& a, const coal::CollisionObject& b) {
      coal::CollisionResult result;
      return coal::collide(&a, &b, coal::CollisionRequest(), result) > 0;
    });
  }
  // The least distance of a checked pair, where it is below 1 cm.
  double distance(const State& q) {
    double least = std::numeric_limits<double>::infinity();
    anyPair(q, 0.01, [&](const coal::CollisionObject& a, const coal::CollisionObject& b) {
      coal::DistanceResult result;
      least = std::min(least, coal::distance(&a, &b, coal::DistanceRequest(), result));
      return false;
    });
    return least;
  }
  // The distance of two links, by the ends of their names.
  double linkDistance(const State& q, const std::string& a, const std::string& b) {
    place(q);
    const auto named = [](const std::string& name, const std::string& end) {
      return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    double least = std::numeric_limits<double>::infinity();
    for (const auto& la : probe->getCOALModel()->getCollisionObjects())
      for (const auto& lb : probe->getCOALModel()->getCollisionObjects())
        if (named(la->name, a) && named(lb->name, b))
          for (const auto& sa : la->shapes)
            for (const auto& sb : lb->shapes) {
              coal::DistanceResult result;
              least = std::min(least, coal::distance(sa.get(), sb.get(), coal::DistanceRequest(), result));
            }
    return least;
  }
  bool freeAtFineSteps(const State& a, const State& b) {
    double m = 0.0;
    for (std::size_t j = 0; j < a.size(); ++j) m = std::max(m, std::abs(b[j] - a[j]));
    const int n = std::max(1, static_cast<int>(std::ceil(m / 5e-4)));
    for (int i = 0; i <= n; ++i) {
      State q(a.size());
      for (std::size_t j = 0; j < a.size(); ++j) q[j] = a[j] + (b[j] - a[j]) * i / n;
      if (touch(q)) return false;
    }
    return true;
  }
};

State along(const State& from, const State& change, double s) {
  State q(from.size());
  for (std::size_t j = 0; j < q.size(); ++j) q[j] = from[j] + s * change[j];
  return q;
}

// Where along from + s change `inside` starts to hold, `inside` false at lo
// and true at hi.
double bisect(double lo, double hi, const std::function<bool(double)>& inside) {
  for (int i = 0; i < 40; ++i) {
    const double mid = 0.5 * (lo + hi);
    (inside(mid) ? hi : lo) = mid;
  }
  return hi;
}

// The least of `distance` along a -> b, and where: on 41 samples, then
// twice on 21 round the least.
std::pair<double, double> closestAlong(const std::function<double(const State&)>& distance,
                                       const State& a, const State& b) {
  State change(a.size());
  for (std::size_t j = 0; j < a.size(); ++j) change[j] = b[j] - a[j];
  double at = 0.0, least = std::numeric_limits<double>::infinity(), width = 1.0;
  for (int round = 0; round < 3; ++round) {
    const int n = round == 0 ? 40 : 20;
    const double lo = round == 0 ? 0.0 : std::max(0.0, at - width);
    const double hi = round == 0 ? 1.0 : std::min(1.0, at + width);
    for (int i = 0; i <= n; ++i) {
      const double s = lo + (hi - lo) * i / n;
      const double d = distance(along(a, change, s));
      if (d < least) least = d, at = s;
    }
    width = (hi - lo) / n;
  }
  return {least, at};
}

struct Case {
  const char* what;
  const char* robot;
  // Free; from + change touches, and the meshes close in along the way.
  State from, change;
  // Free at both ends, meeting the pair on the way.
  State across_from, across_to;
  // Where given, the crossing moved this way (a joint change per unit)
  // passes the pair without meeting it.
  State pass_shift;
  // The pair that meets, by link (or object) names.
  const char* link;
  const char* other;
  // Adds the obstacles to the world and to the meshes, given the probe at `from`.
  std::function<void(PlanningWorld&, Meshes&)> scene;
};

// A 1 cm cube held in the Panda's hand, inside the hand's hull and 2.6 mm
// from its mesh at the ready pose; the wrist joint turns the hand into it.
void cubeInTheHand(PlanningWorld& world, Meshes& meshes) {
  const auto pin = meshes.probe->getPinocchioModel();
  const State ready{0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785};
  pin->computeForwardKinematics(Eigen::Map<const Eigen::VectorXd>(ready.data(), 7));
  const Eigen::Isometry3d hand =
      pin->getLinkPose(static_cast<std::size_t>(pin->getLinkIndex("probe_panda_hand")));
  const Eigen::Vector3d centre = hand * Eigen::Vector3d(0.0, 0.0, 0.0583);
  const Eigen::Vector3d size = Eigen::Vector3d::Constant(0.01);
  world.addBox("cube", size, at(centre.x(), centre.y(), centre.z()));
  meshes.obstacles.push_back(std::make_unique<coal::CollisionObject>(
      std::make_shared<coal::Box>(size), coal::Transform3s(coal::Matrix3s::Identity(), centre)));
  meshes.obstacles.back()->computeAABB();
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {"the Panda's hand turning into the cube it holds", "panda",
       {0.0, -0.785, 0.0, -2.356, 0.0, 1.521, 0.785},
       {0.0, 0.0, 0.0, 0.0, 0.0, 0.1, 0.0},
       // The elbow sweeps a wall of the hand through the cube, between two
       // samples.
       {0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785},
       {0.0, -0.785, 0.0, -2.316, 0.0, 1.571, 0.785},
       {},
       "panda_hand",
       "cube",
       cubeInTheHand},
      {"the UR5's wrist folding into its forearm", "ur5",
       {0.0, -1.2, 2.5, 1.87, -1.15, 0.0},
       {0.0, 0.0, 0.0, 0.0, 0.07, 0.0},
       // Wrist 1 turns the folded wrist 2 past the forearm, a little too
       // close over a centimetre between two samples.
       {0.0, -1.2, 2.5, 1.78, -1.087, 0.0},
       {0.0, -1.2, 2.5, 1.99, -1.087, 0.0},
       {0.0, 0.0, 0.0, 0.0, -0.01, 0.0},
       "wrist_2_link",
       "forearm_link",
       [](PlanningWorld&, Meshes&) {}},
  };
  return all;
}

// One case's world, its meshes loaded apart and the checker; skips without
// the robot's files.
struct Loaded {
  std::shared_ptr<PlanningWorld> world = std::make_shared<PlanningWorld>();
  Meshes meshes;
  std::unique_ptr<CoalValidityChecker> checker;
  // Where along from + s change the meshes start to touch.
  double contact = 0.0;

  explicit Loaded(const Case& c) {
    world->addArticulation(loadShared(c.robot, "arm"), true);
    meshes.probe = loadShared(c.robot, "probe");
    c.scene(*world, meshes);
    checker = std::make_unique<CoalValidityChecker>(world, "arm");
    contact = bisect(0.0, 1.0, [&](double s) { return meshes.touch(along(c.from, c.change, s)); });
  }
};

#define SKIP_WITHOUT_FILES(c)                                        \
  if (!std::ifstream(robotFile((c).robot, ".urdf")).good()) {        \
    GTEST_SKIP() << "the files of '" << (c).robot << "' are not here"; \
  }

TEST(CoalNearContact, StatesAndMotionsUpToContactAreTheMeshes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    SKIP_WITHOUT_FILES(c);
    Loaded l(c);
    Meshes& meshes = l.meshes;
    CoalValidityChecker& checker = *l.checker;
    ASSERT_FALSE(meshes.touch(c.from));
    ASSERT_TRUE(meshes.touch(along(c.from, c.change, 1.0)));
    for (const double gap : {1e-3, 1e-4, 1e-5}) {
      SCOPED_TRACE(gap);
      // Short of contact by `gap` on the meshes, and as far past it.
      const double short_of = bisect(l.contact, 0.0, [&](double s) {
        return meshes.distance(along(c.from, c.change, s)) >= gap;
      });
      const State free = along(c.from, c.change, short_of);
      const State into = along(c.from, c.change, 2.0 * l.contact - short_of);
      ASSERT_FALSE(meshes.touch(free));
      ASSERT_TRUE(meshes.touch(into));
      EXPECT_TRUE(checker.isStateValid(free));
      EXPECT_FALSE(checker.isStateValid(into));
      const auto pair = checker.findContact(into);
      ASSERT_TRUE(pair.has_value());
      const std::string named = pair->first + " " + pair->second;
      EXPECT_NE(named.find(c.link), std::string::npos) << named;
      EXPECT_NE(named.find(c.other), std::string::npos) << named;
      // Into contact is refused from anywhere; up to it is certified while
      // the gap is above the certified clearance.
      EXPECT_FALSE(checker.isMotionValid(c.from, into));
      EXPECT_FALSE(checker.isMotionValid(into, c.from));
      EXPECT_FALSE(checker.isMotionValid(free, into));
      if (gap > CoalValidityChecker::kMinClearance) {
        EXPECT_TRUE(checker.isMotionValid(c.from, free));
        EXPECT_TRUE(checker.isMotionValid(free, c.from));
      }
    }
  }
}

TEST(CoalNearContact, MotionsPastContactAreTheMeshes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    SKIP_WITHOUT_FILES(c);
    Loaded l(c);
    Meshes& meshes = l.meshes;
    CoalValidityChecker& checker = *l.checker;
    ASSERT_FALSE(meshes.touch(c.across_from));
    ASSERT_FALSE(meshes.touch(c.across_to));
    ASSERT_FALSE(meshes.freeAtFineSteps(c.across_from, c.across_to));
    EXPECT_FALSE(checker.isMotionValid(c.across_from, c.across_to));
    EXPECT_FALSE(checker.isMotionValid(c.across_to, c.across_from));
    if (!c.pass_shift.empty()) {
      // Moved by `offset` along the shift, the crossing passes the pair
      // `gap` away on the meshes or meets it about as deep.
      const auto distance = [&](const State& q) { return meshes.linkDistance(q, c.link, c.other); };
      const auto pass = [&](double offset) {
        return std::make_pair(along(c.across_from, c.pass_shift, offset),
                              along(c.across_to, c.pass_shift, offset));
      };
      const auto least = [&](double offset) {
        const auto [a, b] = pass(offset);
        return closestAlong(distance, a, b).first;
      };
      ASSERT_GT(least(1.0), 1e-4);
      const double grazing = bisect(1.0, 0.0, [&](double o) { return least(o) <= 0.0; });
      for (const double gap : {1e-4, 2e-5}) {
        SCOPED_TRACE(gap);
        const double clear = bisect(grazing, 1.0, [&](double o) { return least(o) >= gap; });
        const auto [a, b] = pass(clear);
        const auto [in_a, in_b] = pass(2.0 * grazing - clear);
        const double where = closestAlong(distance, in_a, in_b).second;
        State deepest(in_a.size());
        for (std::size_t j = 0; j < deepest.size(); ++j)
          deepest[j] = in_a[j] + where * (in_b[j] - in_a[j]);
        ASSERT_TRUE(meshes.touch(deepest));
        EXPECT_TRUE(checker.isMotionValid(a, b));
        EXPECT_TRUE(checker.isMotionValid(b, a));
        EXPECT_FALSE(checker.isMotionValid(in_a, in_b));
        EXPECT_FALSE(checker.isMotionValid(in_b, in_a));
      }
    }
    // Short motions between free ends near the contact, towards it and away:
    // what the checker certifies is free at fine steps, and it certifies
    // some that end within a millimetre of it.
    const State centre = along(c.from, c.change, l.contact);
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> offset(-0.01, 0.01), towards(-0.4, 0.4);
    int certified_near = 0;
    for (int k = 0; k < 24; ++k) {
      State a = along(centre, c.change, towards(rng));
      for (double& value : a) value += offset(rng);
      State b = along(a, c.change, towards(rng));
      for (double& value : b) value += 0.1 * offset(rng);
      if (meshes.touch(a) || meshes.touch(b)) continue;
      const bool valid = checker.isMotionValid(a, b);
      EXPECT_TRUE(!valid || meshes.freeAtFineSteps(a, b)) << "motion " << k;
      if (valid && std::min(meshes.distance(a), meshes.distance(b)) < 1e-3) ++certified_near;
    }
    EXPECT_GT(certified_near, 1);
  }
}

}  // namespace
}  // namespace qel_aspace_test
