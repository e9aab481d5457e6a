// A module stands for a robot only where its spheres provably hold the
// robot's own collision surfaces: the proof on exact shapes, and on the
// Panda of the shared robots, whose fingers leave the spheres of the module
// made from example-robot-data's Panda.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <coal/shape/geometric_shapes.h>

#include "vamp_backend/vamp_module_match.h"
#include "vamp_backend/vamp_robot_registry.h"
#include "vamp_backend/vamp_sphere_containment.h"
#include "vamp_test_robots.h"

namespace qel::vamp_backend {
namespace {

Eigen::Isometry3d placed(double x, double y, double z, double angle = 0.0,
                         const Eigen::Vector3d& axis = Eigen::Vector3d::UnitZ()) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.translate(Eigen::Vector3d(x, y, z));
  t.rotate(Eigen::AngleAxisd(angle, axis.normalized()));
  return t;
}

TEST(VampContainment, ExactShapesAreProvenInsideOrMeasuredOutside) {
  const coal::Box box(0.2, 0.2, 0.2);        // corners sqrt(3) * 0.1 from the centre
  const coal::Cylinder cylinder(0.05, 0.1);  // rims sqrt(2) * 0.05 from the centre
  const coal::Sphere sphere(0.05);
  const double corner = std::sqrt(3.0) * 0.1, rim = std::sqrt(2.0) * 0.05;
  const Eigen::Isometry3d turned = placed(0.3, -0.2, 0.1, 0.7, Eigen::Vector3d(1, 2, 3));
  struct Case {
    const char* what;
    const coal::CollisionGeometry* shape;
    Eigen::Isometry3d pose;
    std::vector<CoverBall> balls;
    bool contained;
    double protrusion;  // when not contained
  };
  const std::vector<Case> cases = {
      {"box in one ball", &box, turned, {{turned.translation(), corner + 1e-6}}, true, 0.0},
      {"box corners out", &box, turned, {{turned.translation(), corner - 0.003}}, false, 0.003},
      // Each half of the box fits one ball, the whole box neither.
      {"box in two balls",
       &box,
       Eigen::Isometry3d::Identity(),
       {{Eigen::Vector3d(-0.05, 0, 0), std::sqrt(0.05 * 0.05 + 0.02) + 1e-3},
        {Eigen::Vector3d(0.05, 0, 0), std::sqrt(0.05 * 0.05 + 0.02) + 1e-3}},
       true,
       0.0},
      {"box with a gap between two balls",
       &box,
       Eigen::Isometry3d::Identity(),
       {{Eigen::Vector3d(-0.1, 0, 0), std::sqrt(0.02) + 0.001},
        {Eigen::Vector3d(0.1, 0, 0), std::sqrt(0.02) + 0.001}},
       false,
       std::sqrt(0.03) - std::sqrt(0.02) - 0.001},
      {"cylinder in one ball", &cylinder, turned, {{turned.translation(), rim + 1e-4}}, true, 0.0},
      // The rims reach past the ball all round, not only at the prism's corners.
      {"cylinder rims out", &cylinder, turned, {{turned.translation(), rim - 0.002}}, false, 0.002},
      {"sphere in its own ball", &sphere, turned, {{turned.translation(), 0.05}}, true, 0.0},
      {"sphere in a smaller ball", &sphere, turned, {{turned.translation(), 0.049}}, false, 0.001},
      {"sphere in two balls",
       &sphere,
       Eigen::Isometry3d::Identity(),
       {{Eigen::Vector3d(0, 0, -0.03), 0.07}, {Eigen::Vector3d(0, 0, 0.03), 0.07}},
       true,
       0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Containment r = proveContained({{c.shape, c.pose}}, c.balls);
    EXPECT_EQ(r.contained, c.contained);
    EXPECT_TRUE(r.unsupported.empty());
    // Measured at the corners of ever finer triangles: to a twentieth.
    if (!c.contained) {
      EXPECT_NEAR(r.protrusion, c.protrusion, std::max(2e-4, 0.05 * c.protrusion));
    }
  }
  const coal::Capsule capsule(0.05, 0.1);
  const Containment r =
      proveContained({{&capsule, Eigen::Isometry3d::Identity()}}, {{Eigen::Vector3d::Zero(), 1.0}});
  EXPECT_FALSE(r.contained);
  EXPECT_EQ(r.unsupported, "coal::Capsule");
}

TEST(VampContainment, TheSharedPandaIsHeldOnlyByTheModuleMadeFromIt) {
  QEL_SKIP_WITHOUT_FILES("panda_mbm");
  auto art = test::makeRobot("panda_mbm", "panda");
  const auto& registry = VampRobotRegistry::instance();
  ASSERT_EQ(registry.moduleKeys("panda"), (std::vector<std::string>{"panda", "panda_mbm"}));
  const auto why = moduleMismatch(*art, *registry.create("panda"), "panda");
  ASSERT_TRUE(why);
  // Its fingers are fixed 6.5 cm out, past the 4 cm the module sweeps them
  // over. (Its link6 mesh reaches beyond example-robot-data's, but stays
  // inside that mesh's spheres.)
  EXPECT_EQ(why->rfind("VAMP robot module 'panda' does not match articulation 'panda': the "
                       "collision geometry of "
                       "link 'panda_leftfinger' sticks out at least 1",
                       0),
            0u)
      << *why;
  EXPECT_NE(why->find(" mm beyond the module's spheres for it."), std::string::npos) << *why;
  EXPECT_FALSE(moduleMismatch(*art, *registry.create("panda_mbm"), "panda_mbm"));
  EXPECT_EQ(chooseRobotModule(*art, "panda").key, "panda_mbm");

  // And the other way round: example-robot-data's Panda, swept fingers and
  // all, is not held by the shared Panda's spheres; the proof cache keeps
  // the two apart.
  qel::test::usePandaPackagePath();
  auto erd = test::makeRobot("panda", "panda");
  EXPECT_TRUE(moduleMismatch(*erd, *registry.create("panda_mbm"), "panda_mbm"));
  EXPECT_EQ(chooseRobotModule(*erd, "panda").key, "panda");
  EXPECT_EQ(chooseRobotModule(*art, "panda").key, "panda_mbm");
}

}  // namespace
}  // namespace qel::vamp_backend
