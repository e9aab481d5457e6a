// Surface points that prove contact: what they refuse coal refuses, they
// agree with coal within millimetres of contact on both sides, and they come
// from the meshes the robot loaded, never from the module's own data.
#include "vamp_backend/vamp_surface_contact.h"

#include <gtest/gtest.h>

#include <coal/BVH/BVH_model.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "action_space/validity/coal_validity_checker.h"
#include "collision/coal_model.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_test_robots.h"

namespace qel::vamp_backend {
namespace {

using State = std::vector<double>;

// The world corners of the triangles of each link's meshes at q, by the
// articulation's own kinematics, with each corner's link.
struct Corner {
  std::string link;
  Eigen::Vector3d at;
};
std::vector<Corner> meshCorners(Articulation& art, const State& q) {
  art.setQpos(Eigen::Map<const Eigen::VectorXd>(q.data(), Eigen::Index(q.size())), false);
  std::vector<Corner> out;
  const auto& objects = art.getCOALModel()->getCollisionObjects();
  const auto& user_index = art.getCOALModel()->getCollisionLinkUserIndices();
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const auto& object = objects[i];
    const std::string& link = art.getUserLinkNames()[user_index[i]];
    for (std::size_t s = 0; s < object->shapes.size(); ++s) {
      const auto* m = dynamic_cast<const coal::BVHModelBase*>(
          object->shapes[s]->collisionGeometry().get());
      if (!m || !m->vertices || !m->tri_indices) continue;
      const Eigen::Isometry3d pose = object->pose * object->shape_poses[s];
      for (unsigned t = 0; t < m->num_tris; ++t)
        for (int k = 0; k < 3; ++k)
          out.push_back({link, pose * (*m->vertices)[(*m->tri_indices)[t][k]]});
    }
  }
  return out;
}

// A large box filling the half space u.x >= level.
void putHalfSpace(PlanningWorld& world, const Eigen::Vector3d& u, double level) {
  constexpr double kHalf = 2.0;
  if (world.hasObject("slab")) world.removeObject("slab");
  const Eigen::Quaterniond turn = Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), u);
  world.addBox("slab", Eigen::Vector3d(2 * kHalf, 2 * kHalf, 2 * kHalf),
               Pose<double>(u * (level + kHalf), turn));
}

struct Probe {
  State q;
  Eigen::Vector3d u;
  double top = 0.0;      // the arm's farthest corner along u
  double next = 0.0;     // the farthest corner of any other link along u
  std::string link;      // the link of the farthest corner
};

// Seeded states that `coal` calls free, and directions in which `link`
// alone reaches farthest, by at least `lead` beyond every other link.
std::vector<Probe> probesFor(Articulation& art, CoalValidityChecker& coal, const std::string& link,
                             double lead, int want, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Probe> out;
  for (int attempt = 0; attempt < 2000 && int(out.size()) < want; ++attempt) {
    State q(7);
    for (auto& v : q) v = 1.5 * unit(rng);
    q[3] = -1.5 + 0.8 * unit(rng);
    // Outwards from the link's middle through one of its corners.
    const auto corners = meshCorners(art, q);
    std::vector<Eigen::Vector3d> own;
    for (const auto& c : corners)
      if (c.link == link) own.push_back(c.at);
    if (own.empty()) return out;
    Eigen::Vector3d middle = Eigen::Vector3d::Zero();
    for (const auto& c : own) middle += c / double(own.size());
    const auto& through = own[std::size_t(0.5 * (1.0 + unit(rng)) * double(own.size() - 1))];
    const Eigen::Vector3d u = (through - middle).normalized();
    Probe p{q, u, -1e9, -1e9, ""};
    for (const auto& c : corners) {
      const double h = u.dot(c.at);
      if (c.link == link)
        p.top = std::max(p.top, h);
      else
        p.next = std::max(p.next, h);
    }
    if (p.top > p.next + lead && coal.isStateValid(q)) {
      p.link = link;
      out.push_back(p);
    }
  }
  return out;
}

std::shared_ptr<PlanningWorld> pandaWorld(const std::shared_ptr<Articulation>& art) {
  auto world = std::make_shared<PlanningWorld>();
  world->addArticulation(art, true);
  return world;
}

// Within millimetres of contact on both sides of the Panda's open link6 (no
// inner spheres there): a half space that the link's farthest corner enters
// by more than the margin is refused without coal, and coal refuses it too;
// one the whole arm stays out of is free for coal and for the backend, and
// the surface points prove nothing there.
TEST(VampSurfaceContact, AgreesWithCoalWithinMillimetresOfContact) {
  QEL_SKIP_WITHOUT_FILES("panda_mbm");
  auto art = test::makeRobot("panda_mbm", "panda");
  auto world = pandaWorld(art);
  auto backend = VampBackend::create(world, "panda", "panda");
  const auto& robot = backend->robotInterface();
  CoalValidityChecker coal(world, "panda");
  const auto probes = probesFor(*art, coal, "panda_link6", 0.005, 6, 5);
  ASSERT_GE(probes.size(), 4u);
  SurfaceContactProof proof;
  proof.setSurfaces(*art, robot, backend->robotKey());
  ASSERT_GT(proof.surfaceCount(), 0u);
  for (const auto& p : probes) {
    for (const double depth : {0.003, 0.001, 0.0003, -0.0003, -0.001, -0.003}) {
      SCOPED_TRACE("depth " + std::to_string(depth));
      putHalfSpace(*world, p.u, p.top - depth);
      backend->refreshIfStale();
      proof.setObstacles(*world, "panda");
      const bool coal_free = coal.isStateValid(p.q);
      EXPECT_EQ(coal_free, depth < 0.0);
      const auto asked = backend->coal_confirmations.load();
      EXPECT_EQ(backend->isStateValid(p.q), coal_free);
      const bool proven = !proof.provenLink(robot, p.q).empty();
      EXPECT_EQ(proven, depth > SurfaceContactProof::kMargin);
      if (proven) {
        EXPECT_EQ(proof.provenLink(robot, p.q), "panda_link6");
        EXPECT_EQ(backend->coal_confirmations.load(), asked);
      }
    }
  }
}

// Random thin plates through random corners of random links, at seeded
// states: whatever the surface points refuse, coal refuses too; a plate the
// collision rules let the arm touch is never refused by them.
TEST(VampSurfaceContact, WhatSurfacePointsRefuseCoalRefuses) {
  QEL_SKIP_WITHOUT_FILES("panda_mbm");
  auto art = test::makeRobot("panda_mbm", "panda");
  auto world = pandaWorld(art);
  auto backend = VampBackend::create(world, "panda", "panda");
  const auto& robot = backend->robotInterface();
  CoalValidityChecker coal(world, "panda");
  SurfaceContactProof proof;
  proof.setSurfaces(*art, robot, backend->robotKey());
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int refused = 0;
  for (int k = 0; k < 60; ++k) {
    State q(7);
    for (auto& v : q) v = 1.5 * unit(rng);
    q[3] = -1.5 + 0.8 * unit(rng);
    const auto corners = meshCorners(*art, q);
    const auto& c = corners[std::size_t(0.5 * (1.0 + unit(rng)) * double(corners.size() - 1))];
    const Eigen::Quaterniond turn(Eigen::AngleAxisd(3.0 * unit(rng), Eigen::Vector3d::UnitX()) *
                                  Eigen::AngleAxisd(3.0 * unit(rng), Eigen::Vector3d::UnitY()));
    const Eigen::Vector3d centre = c.at + 0.004 * Eigen::Vector3d(unit(rng), unit(rng), unit(rng));
    if (world->hasObject("plate")) world->removeObject("plate");
    world->addBox("plate", Eigen::Vector3d(0.3, 0.3, 0.002 + 0.004 * (1.0 + unit(rng))),
                  Pose<double>(centre, turn));
    proof.setObstacles(*world, "panda");
    if (proof.provenLink(robot, q).empty()) continue;
    ++refused;
    EXPECT_FALSE(coal.isStateValid(q)) << "state " << k;
  }
  EXPECT_GT(refused, 15);

  for (const auto& link : art->getCOALModel()->getCollisionObjects())
    world->getAllowedCollisionMatrix()->setEntry(link->name, "plate", true);
  proof.setObstacles(*world, "panda");
  EXPECT_EQ(proof.obstacleCount(), 0u);
}

// A cut through link6's mesh near a probe's farthest corner: in the mesh's
// own frame, the direction and the level beyond which triangles go.
struct Cut {
  Eigen::Vector3d u;
  double level = 0.0;
};

// A copy of the shared Panda whose link6 mesh lacks every triangle with a
// corner beyond one of the cuts (its corners stay in the file, unused).
// With `moved_joint6`, that joint's origin lies that far off the module's.
std::string cutPanda(const std::vector<Cut>& cuts, double moved_joint6 = 0.0) {
  namespace fs = std::filesystem;
  const fs::path from = test::sharedRobotsDir() + "/panda";
  const fs::path to = fs::temp_directory_path() / ("qel_cut_panda_" + std::to_string(getpid()));
  fs::remove_all(to);
  fs::create_directories(to / "meshes" / "collision");
  fs::copy_file(from / "panda.srdf", to / "panda.srdf");
  for (const auto& entry : fs::directory_iterator(from / "meshes" / "collision"))
    if (entry.path().filename() != "link6.obj")
      fs::copy_file(entry.path(), to / "meshes" / "collision" / entry.path().filename());
  {
    std::ifstream urdf(from / "panda.urdf");
    std::ofstream moved(to / "panda.urdf");
    bool in_joint6 = false;
    for (std::string line; std::getline(urdf, line);) {
      if (line.find("<joint name=\"panda_joint6\"") != std::string::npos) in_joint6 = true;
      const auto at = line.find("xyz=\"0 0 0\"");
      if (in_joint6 && at != std::string::npos && line.find("<origin") != std::string::npos) {
        line.replace(at, 11, "xyz=\"" + std::to_string(moved_joint6) + " 0 0\"");
        in_joint6 = false;
      }
      moved << line << "\n";
    }
  }
  std::ifstream in(from / "meshes" / "collision" / "link6.obj");
  std::ofstream out(to / "meshes" / "collision" / "link6.obj");
  std::vector<Eigen::Vector3d> corners;
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line.substr(std::min<std::size_t>(2, line.size())));
    if (line.rfind("v ", 0) == 0) {
      Eigen::Vector3d v;
      s >> v.x() >> v.y() >> v.z();
      corners.push_back(v);
    } else if (line.rfind("f ", 0) == 0) {
      bool beyond = false;
      for (std::string token; s >> token;) {
        const auto& v = corners.at(std::size_t(std::stol(token)) - 1);
        for (const auto& c : cuts) beyond = beyond || c.u.dot(v) > c.level;
      }
      if (beyond) continue;
    }
    out << line << "\n";
  }
  return to.string();
}

// A robot whose link6 mesh is not the module's gets its proof from the mesh
// it loaded: where the module's robot reaches 1 mm into the half space and
// is refused without coal, the cut one stays out (its corners there are
// still in the file, used by no triangle), and neither the proof nor the
// backend refuses it (coal calls it free).
TEST(VampSurfaceContact, ProofComesFromTheLoadedMesh) {
  QEL_SKIP_WITHOUT_FILES("panda_mbm");
  auto original = test::makeRobot("panda_mbm", "panda");
  auto model_world = pandaWorld(original);
  auto model_backend = VampBackend::create(model_world, "panda", "panda");
  CoalValidityChecker model_coal(model_world, "panda");
  const auto probes = probesFor(*original, model_coal, "panda_link6", 0.004, 3, 7);
  ASSERT_GE(probes.size(), 2u);
  std::vector<Cut> cuts;
  for (const auto& p : probes) {
    meshCorners(*original, p.q);  // places the links at p.q
    const auto& objects = original->getCOALModel()->getCollisionObjects();
    const auto& user_index = original->getCOALModel()->getCollisionLinkUserIndices();
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (original->getUserLinkNames()[user_index[i]] != "panda_link6") continue;
      const Eigen::Isometry3d pose = objects[i]->pose * objects[i]->shape_poses[0];
      cuts.push_back(
          {pose.linear().transpose() * p.u, p.top - 0.002 - p.u.dot(pose.translation())});
    }
  }
  ASSERT_EQ(cuts.size(), probes.size());

  const std::string dir = cutPanda(cuts);
  setenv("ROS_PACKAGE_PATH", dir.c_str(), 1);
  auto cut = std::make_shared<Articulation>(dir + "/panda.urdf", dir + "/panda.srdf", "panda");
  cut->setMoveGroup("panda_hand");
  auto world = pandaWorld(cut);
  auto backend = VampBackend::create(world, "panda", "panda");
  CoalValidityChecker coal(world, "panda");
  for (const auto& p : probes) {
    const double level = p.top - 0.001;
    putHalfSpace(*model_world, p.u, level);
    const auto model_asked = model_backend->coal_confirmations.load();
    EXPECT_FALSE(model_backend->isStateValid(p.q));
    EXPECT_EQ(model_backend->coal_confirmations.load(), model_asked);

    putHalfSpace(*world, p.u, level);
    EXPECT_TRUE(coal.isStateValid(p.q));
    EXPECT_TRUE(backend->isStateValid(p.q));
  }
  std::filesystem::remove_all(dir);
}

// A robot whose kinematics the module only nearly matches (joint 6 moved by
// 0.3 mm, far below a cover's tolerance) is another robot: the module's
// spheres would miss its links by as much, so no module stands for it, and
// the refusal names the link and how far off it stands.
TEST(VampSurfaceContact, AModulePlacingLinksElsewhereIsRefused) {
  QEL_SKIP_WITHOUT_FILES("panda_mbm");
  const std::string dir = cutPanda({}, 0.0003);
  setenv("ROS_PACKAGE_PATH", dir.c_str(), 1);
  auto moved = std::make_shared<Articulation>(dir + "/panda.urdf", dir + "/panda.srdf", "panda");
  moved->setMoveGroup("panda_hand");
  auto world = pandaWorld(moved);
  try {
    VampBackend::create(world, "panda", "panda");
    ADD_FAILURE() << "a module was attached to a Panda whose joint 6 stands 0.3 mm off";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("link 'panda_link6' stands 0.3 mm from where the module "
                                         "puts it"),
              std::string::npos)
        << e.what();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qel::vamp_backend
