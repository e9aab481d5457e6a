// A module stands for a robot only where its spheres provably hold the
// robot's own collision surfaces: the proof on exact shapes, and on the
// Panda of the shared robots, whose fingers leave the spheres of the module
// made from example-robot-data's Panda.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include <coal/BVH/BVH_model.h>
#include <coal/shape/geometric_shapes.h>

#include "vamp/robots/ridgeback_ur10e.hh"
#include "vamp_backend/vamp_module_match.h"
#include "vamp_backend/vamp_robot_registry.h"
#include "vamp_backend/vamp_sphere_containment.h"
#include "collision/coal_model.h"
#include "vamp/robots/cover_room.hh"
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
  // With room, every point must lie that far inside: a sphere covered by
  // itself (an exact link's cover before it kept room) is refused, measured
  // as lying inside by less than the room.
  struct RoomCase {
    const char* what;
    const coal::CollisionGeometry* shape;
    double ball, room;
    bool contained;
  };
  const std::vector<RoomCase> room_cases = {
      {"sphere in its own ball", &sphere, 0.05, 1e-5, false},
      {"sphere in its ball grown by the room", &sphere, 0.05 + 1.2e-5, 1e-5, true},
      {"box short of the room", &box, corner + 5e-6, 1e-5, false},
      {"box with the room", &box, corner + 1.2e-5, 1e-5, true},
  };
  for (const auto& c : room_cases) {
    SCOPED_TRACE(c.what);
    const Containment r = proveContained({{c.shape, turned}}, {{turned.translation(), c.ball}}, c.room);
    EXPECT_EQ(r.contained, c.contained);
    if (!c.contained) {
      EXPECT_LE(r.protrusion, 0.0);
      EXPECT_GE(r.protrusion, -c.room);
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

// A module as another one, the spheres of `link` shrunk by `by` on its first
// level (`coarse`) or its finer one.
class ShrunkLink final : public VampRobotInterface {
 public:
  ShrunkLink(std::unique_ptr<VampRobotInterface> inner, std::string_view link, float by, bool coarse)
      : inner_(std::move(inner)), record_(inner_->cover()), link_(link), coarse_by_(coarse ? by : 0.0f) {
    for (std::size_t i = 0; i < record_.fine_sphere_links.size() && !coarse; ++i)
      if (record_.fine_sphere_links[i] == link) record_.fine_sphere_local[i][3] -= by;
  }
  const CoverRecord& cover() const override { return record_; }
  std::size_t dimension() const override { return inner_->dimension(); }
  std::size_t resolution() const override { return inner_->resolution(); }
  std::size_t laneCount() const override { return inner_->laneCount(); }
  float minRadius() const override { return inner_->minRadius(); }
  float maxRadius() const override { return inner_->maxRadius(); }
  float pointcloudQueryRadius() const override { return inner_->pointcloudQueryRadius(); }
  std::size_t numSpheres() const override { return inner_->numSpheres(); }
  std::string_view name() const override { return inner_->name(); }
  bool withinBounds(const State& q) const override { return inner_->withinBounds(q); }
  bool isStateValid(const State& q) const override { return inner_->isStateValid(q); }
  BatchResult areStatesValid(const std::vector<State>& s) const override {
    return inner_->areStatesValid(s);
  }
  bool isMotionValid(const State& a, const State& b) const override {
    return inner_->isMotionValid(a, b);
  }
  BatchResult areMotionsValid(const std::vector<std::pair<State, State>>& m) const override {
    return inner_->areMotionsValid(m);
  }
  MotionVerdict undecidedMotion(const State& a, const State& b) const override {
    return inner_->undecidedMotion(a, b);
  }
  void setEnvironment(const vamp::collision::Environment<float>& env) override {
    inner_->setEnvironment(env);
  }
  vamp::collision::Frame endEffectorFk(const State& q) const override {
    return inner_->endEffectorFk(q);
  }
  RrtConnectResult planRrtConnect(const State& s, const State& g,
                                  const RrtConnectOptions& o) const override {
    return inner_->planRrtConnect(s, g, o);
  }
  std::vector<vamp::collision::Sphere<float>> sphereFk(const State& q) const override {
    auto spheres = inner_->sphereFk(q);
    const auto links = inner_->sphereLinks();
    for (std::size_t i = 0; i < spheres.size(); ++i)
      if (links[i] == link_) spheres[i].r -= coarse_by_;
    return spheres;
  }
  std::vector<std::string_view> sphereLinks() const override { return inner_->sphereLinks(); }
  std::vector<std::string_view> jointNames() const override { return inner_->jointNames(); }
  std::vector<SelfPairCandidate> selfPairCandidates() const override {
    return inner_->selfPairCandidates();
  }

 private:
  std::unique_ptr<VampRobotInterface> inner_;
  CoverRecord record_;
  std::string link_;
  float coarse_by_;
};

// Every level is proven: a module whose coarse spheres hold a link but whose
// finer ones miss a piece of it does not stand for the robot.
TEST(VampContainment, AModuleWhoseFinerLevelMissesAPieceOfALinkIsRefused) {
  QEL_SKIP_WITHOUT_FILES("panda_mbm");
  auto art = test::makeRobot("panda_mbm", "panda");
  const auto& registry = VampRobotRegistry::instance();
  const auto module = registry.create("panda_mbm");
  ASSERT_FALSE(module->cover().fine_sphere_links.empty()) << "the module has no finer level";
  EXPECT_FALSE(moduleMismatch(*art, *module, "panda_mbm"));
  const ShrunkLink shrunk(registry.create("panda_mbm"), "panda_hand", 0.004f, false);
  const auto why = moduleMismatch(*art, shrunk, "panda_with_a_shrunk_hand");
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("link 'panda_hand'"), std::string::npos) << *why;
  EXPECT_NE(why->find(" beyond the module's finer spheres for it."), std::string::npos) << *why;
}

// The Ridgeback's links are spheres, each covered by itself: only the room
// the generator adds lets them stand for a robot placed slightly off. The
// same module with one link's spheres keeping less than the match's
// tolerance of it is refused, naming the link.
TEST(VampContainment, ACoverWithoutRoomForTheMatchsToleranceIsRefused) {
  using vamp::robots::RidgebackUR10e;
  auto art = test::makeRobot("ridgeback_ur10e", "ridgeback_ur10e");
  const auto& registry = VampRobotRegistry::instance();
  EXPECT_FALSE(moduleMismatch(*art, *registry.create("ridgeback_ur10e"), "ridgeback_ur10e"));
  const float by = RidgebackUR10e::room - 0.5f * float(vamp::robots::pose_tolerance);
  const ShrunkLink shrunk(registry.create("ridgeback_ur10e"), "ur_forearm_link", by, true);
  const auto why = moduleMismatch(*art, shrunk, "ridgeback_with_no_room_at_the_forearm");
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("link 'ur_forearm_link' comes closer than 0.010 mm to the surface of the "
                      "module's spheres for it"),
            std::string::npos)
      << *why;
}

// The shared Panda with joint 6 moved by `offset` along x.
std::string movedPanda(double offset) {
  namespace fs = std::filesystem;
  const fs::path from = test::sharedRobotsDir() + "/panda";
  const fs::path to = fs::temp_directory_path() / ("qel_moved_panda_" + std::to_string(getpid()));
  fs::remove_all(to);
  fs::create_directories(to);
  fs::copy_file(from / "panda.srdf", to / "panda.srdf");
  fs::create_directory_symlink(from / "meshes", to / "meshes");
  std::ifstream urdf(from / "panda.urdf");
  std::ofstream moved(to / "panda.urdf");
  bool in_joint6 = false, done = false;
  for (std::string line; std::getline(urdf, line);) {
    if (line.find("<joint name=\"panda_joint6\"") != std::string::npos) in_joint6 = true;
    const auto at = line.find("xyz=\"0 0 0\"");
    if (in_joint6 && at != std::string::npos && line.find("<origin") != std::string::npos) {
      line.replace(at, 11, "xyz=\"" + std::to_string(offset) + " 0 0\"");
      in_joint6 = false;
      done = true;
    }
    moved << line << "\n";
  }
  EXPECT_TRUE(done) << "no origin of panda_joint6 to move";
  return to.string();
}

// A Panda whose joint 6 stands 5 um off, within the match's tolerance, gets
// the module, and its meshes, placed by its own kinematics, lie inside the
// module's spheres of their links.
TEST(VampContainment, ARobotPlacedWithinTheToleranceMatchesAndStaysInside) {
  QEL_SKIP_WITHOUT_FILES("panda_mbm");
  const std::string dir = movedPanda(5e-6);
  setenv("ROS_PACKAGE_PATH", dir.c_str(), 1);
  auto art = std::make_shared<Articulation>(dir + "/panda.urdf", dir + "/panda.srdf", "panda");
  art->setMoveGroup("panda_hand");
  const auto choice = chooseRobotModule(*art, "panda");
  ASSERT_EQ(choice.key, "panda_mbm") << choice.refusal.value_or("");
  const auto robot = VampRobotRegistry::instance().create("panda_mbm");
  const auto sphere_links = robot->sphereLinks();
  const std::vector<std::vector<double>> states = {{0, 0, 0, -1.5, 0, 1.5, 0.8},
                                                   {0.5, -0.3, 0.2, -2.0, 0.4, 2.0, -0.5},
                                                   {-1.0, 0.6, -0.4, -1.0, -0.8, 1.0, 1.2}};
  for (const auto& q : states) {
    art->setQpos(Eigen::Map<const Eigen::VectorXd>(q.data(), Eigen::Index(q.size())), false);
    const auto spheres = robot->sphereFk(q);
    const auto& model = *art->getCOALModel();
    const auto& objects = model.getCollisionObjects();
    const auto& user_index = model.getCollisionLinkUserIndices();
    std::size_t corners = 0, outside = 0;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const std::string& link = art->getUserLinkNames()[user_index[i]];
      for (std::size_t s = 0; s < objects[i]->shapes.size(); ++s) {
        const auto* m = dynamic_cast<const coal::BVHModelBase*>(
            objects[i]->shapes[s]->collisionGeometry().get());
        if (!m || !m->vertices) continue;
        const Eigen::Isometry3d pose = objects[i]->pose * objects[i]->shape_poses[s];
        for (unsigned v = 0; v < m->num_vertices; ++v, ++corners) {
          const Eigen::Vector3d p = pose * (*m->vertices)[v];
          bool held = false;
          for (std::size_t k = 0; k < spheres.size() && !held; ++k)
            held = sphere_links[k] == link &&
                   (p - Eigen::Vector3d(spheres[k].x, spheres[k].y, spheres[k].z)).norm() <=
                       spheres[k].r;
          outside += held ? 0 : 1;
        }
      }
    }
    EXPECT_GT(corners, 1000u);
    EXPECT_EQ(outside, 0u) << "of " << corners << " mesh corners";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qel::vamp_backend
