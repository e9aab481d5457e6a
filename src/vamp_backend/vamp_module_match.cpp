#include "vamp_backend/vamp_module_match.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <Eigen/Geometry>
#include <coal/BVH/BVH_model.h>
#include <coal/shape/convex.h>
#include <coal/shape/geometric_shapes.h>

#include "collision/coal_model.h"
#include "kinematics/pin_model.h"
#include "vamp_backend/vamp_robot_interface.h"
#include "world/articulation.h"

namespace qel::vamp_backend {

namespace {

using Articulation = ArticulationTpl<double>;
using Bounds = std::array<double, 6>;

// Two extents of one geometry agree to this (the module stores floats).
constexpr double kBoundsTolerance = 0.002;
// Sphere centres agree with the articulation's link poses to this.
constexpr double kPoseTolerance = 0.001;
constexpr int kPoseSamples = 6;

void grow(Bounds& b, const Eigen::Vector3d& p) {
  for (int k = 0; k < 3; ++k) {
    b[k] = std::min(b[k], p[k]);
    b[3 + k] = std::max(b[3 + k], p[k]);
  }
}

// Extent of one shape placed by `t`, exact for the shapes URDFs hold.
void growByShape(Bounds& b, const coal::CollisionGeometry& g, const Eigen::Isometry3d& t) {
  if (g.getObjectType() == coal::OT_BVH) {
    const auto& m = static_cast<const coal::BVHModelBase&>(g);
    if (m.vertices)
      for (unsigned i = 0; i < m.num_vertices; ++i) grow(b, t * (*m.vertices)[i]);
    return;
  }
  const auto axisExtent = [&t](double radius, double half_length, int k) {
    const double a = t.linear()(k, 2);
    return half_length * std::fabs(a) + radius * std::sqrt(std::max(0.0, 1.0 - a * a));
  };
  switch (g.getNodeType()) {
    case coal::GEOM_CONVEX: {
      const auto& c = static_cast<const coal::ConvexBase&>(g);
      if (c.points)
        for (unsigned i = 0; i < c.num_points; ++i) grow(b, t * (*c.points)[i]);
      return;
    }
    case coal::GEOM_BOX: {
      const auto& h = static_cast<const coal::Box&>(g).halfSide;
      for (int corner = 0; corner < 8; ++corner)
        grow(b, t * Eigen::Vector3d((corner & 1 ? 1 : -1) * h[0], (corner & 2 ? 1 : -1) * h[1],
                                    (corner & 4 ? 1 : -1) * h[2]));
      return;
    }
    case coal::GEOM_SPHERE: {
      const double r = static_cast<const coal::Sphere&>(g).radius;
      grow(b, t.translation() - Eigen::Vector3d::Constant(r));
      grow(b, t.translation() + Eigen::Vector3d::Constant(r));
      return;
    }
    case coal::GEOM_CYLINDER:
    case coal::GEOM_CAPSULE: {
      const bool capsule = g.getNodeType() == coal::GEOM_CAPSULE;
      const double r = capsule ? static_cast<const coal::Capsule&>(g).radius
                               : static_cast<const coal::Cylinder&>(g).radius;
      const double h = capsule ? static_cast<const coal::Capsule&>(g).halfLength
                               : static_cast<const coal::Cylinder&>(g).halfLength;
      Eigen::Vector3d e;
      for (int k = 0; k < 3; ++k) e[k] = capsule ? h * std::fabs(t.linear()(k, 2)) + r : axisExtent(r, h, k);
      grow(b, t.translation() - e);
      grow(b, t.translation() + e);
      return;
    }
    default: {
      const auto& box = g.aabb_local;
      for (int corner = 0; corner < 8; ++corner)
        grow(b, t * Eigen::Vector3d(corner & 1 ? box.max_[0] : box.min_[0], corner & 2 ? box.max_[1] : box.min_[1],
                                    corner & 4 ? box.max_[2] : box.min_[2]));
    }
  }
}

std::string boundsText(const Bounds& b) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(4) << "[" << b[0] << ", " << b[1] << ", " << b[2] << "] to [" << b[3]
    << ", " << b[4] << ", " << b[5] << "]";
  return s.str();
}

std::string vectorText(const Eigen::VectorXd& q) {
  std::ostringstream s;
  s << std::setprecision(4) << "[";
  for (Eigen::Index i = 0; i < q.size(); ++i) s << (i ? ", " : "") << q[i];
  return s.str() + "]";
}

// Collision links of the articulation (user names) with the extent of their geometry.
std::map<std::string, Bounds> articulationLinkBounds(const Articulation& art) {
  std::map<std::string, Bounds> out;
  const auto& model = *art.getCOALModel();
  const auto& objects = model.getCollisionObjects();
  const auto& user_index = model.getCollisionLinkUserIndices();
  for (std::size_t i = 0; i < objects.size() && i < user_index.size(); ++i) {
    const auto& object = objects[i];
    if (!object || object->shapes.empty()) continue;
    Bounds b;
    b.fill(std::numeric_limits<double>::infinity());
    for (int k = 3; k < 6; ++k) b[k] = -b[k];
    for (std::size_t s = 0; s < object->shapes.size(); ++s)
      if (object->shapes[s] && object->shapes[s]->collisionGeometry())
        growByShape(b, *object->shapes[s]->collisionGeometry(), object->shape_poses[s]);
    out[art.getUserLinkNames()[user_index[i]]] = b;
  }
  return out;
}

class Mismatch {
 public:
  Mismatch(const std::string& articulation, const std::string& key)
      : prefix_("VAMP robot module '" + key + "' does not match articulation '" + articulation + "': ") {}
  std::string operator()(const std::string& why) const { return prefix_ + why; }

 private:
  std::string prefix_;
};

std::optional<std::string> jointMismatch(const Articulation& art, const VampRobotInterface& robot,
                                         const Mismatch& fail) {
  const auto planned = art.getMoveGroupJointNames();
  const auto module_joints = robot.jointNames();
  if (planned.size() != module_joints.size())
    return fail("the articulation plans " + std::to_string(planned.size()) + " joints, the module " +
                std::to_string(module_joints.size()) + ".");
  for (std::size_t j = 0; j < planned.size(); ++j)
    if (planned[j] != module_joints[j])
      return fail("planned joint " + std::to_string(j) + " is '" + planned[j] + "', the module's is '" +
                  std::string(module_joints[j]) + "'.");
  return std::nullopt;
}

std::optional<std::string> linkMismatch(const Articulation& art, const VampRobotInterface& robot,
                                        const Mismatch& fail) {
  const auto& cover = robot.cover();
  const auto links = articulationLinkBounds(art);
  for (const auto& [name, bounds] : links) {
    const auto it = std::find(cover.link_names.begin(), cover.link_names.end(), name);
    if (it == cover.link_names.end())
      return fail("link '" + name + "' has collision geometry that the module does not cover.");
    const auto& mine = cover.link_bounds[static_cast<std::size_t>(it - cover.link_names.begin())];
    for (int k = 0; k < 6; ++k)
      if (std::fabs(double(mine[k]) - bounds[k]) > kBoundsTolerance) {
        Bounds module_bounds;
        for (int m = 0; m < 6; ++m) module_bounds[m] = mine[m];
        return fail("the collision geometry of link '" + name + "' spans " + boundsText(bounds) +
                    " in the link's frame, the module's " + boundsText(module_bounds) + ".");
      }
  }
  for (const auto& name : cover.link_names)
    if (!links.count(std::string(name)))
      return fail("the module covers link '" + std::string(name) +
                  "', which has no collision geometry in the articulation.");
  return std::nullopt;
}

std::optional<std::string> poseMismatch(Articulation& art, const VampRobotInterface& robot, const Mismatch& fail) {
  const auto& cover = robot.cover();
  const auto& pin = *art.getPinocchioModel();
  std::vector<int> frame_index;
  frame_index.reserve(cover.sphere_frame_links.size());
  for (const auto& name : cover.sphere_frame_links) {
    int index = -1;
    try {
      index = pin.getLinkIndex(art.getPrefixedLinkName(std::string(name)), true);
    } catch (const std::runtime_error&) {
    }
    if (index < 0) return fail("the module places spheres in link '" + std::string(name) + "', which it lacks.");
    frame_index.push_back(index);
  }
  const std::size_t n = robot.dimension();
  const auto limits = pin.getJointsPositionLimits(true);
  const auto& joints = art.getMoveGroupJointIndices();
  std::vector<std::pair<double, double>> range;
  for (const std::size_t j : joints) {
    if (j >= limits.size() || limits[j].rows() == 0) return fail("a planned joint has no position limits.");
    const double lo = std::max(double(limits[j](0, 0)), -M_PI), hi = std::min(double(limits[j](0, 1)), M_PI);
    range.emplace_back(lo, std::max(lo, hi));
  }
  if (range.size() != n) return fail("the move group has " + std::to_string(range.size()) + " joints.");

  const Eigen::VectorXd saved = art.getCurrQpos();
  std::mt19937 rng(7);
  std::optional<std::string> why;
  for (int sample = 0; sample < kPoseSamples && !why; ++sample) {
    Eigen::VectorXd q(static_cast<Eigen::Index>(n));
    for (std::size_t j = 0; j < n; ++j)
      q[static_cast<Eigen::Index>(j)] =
          sample == 0 ? 0.5 * (range[j].first + range[j].second)
                      : std::uniform_real_distribution<double>(range[j].first, range[j].second)(rng);
    art.setQpos(q, false);
    const auto spheres = robot.sphereFk(std::vector<double>(q.data(), q.data() + q.size()));
    for (std::size_t i = 0; i < spheres.size() && i < frame_index.size(); ++i) {
      const auto& local = cover.sphere_local[i];
      const Eigen::Vector3d want =
          pin.getLinkPose(static_cast<std::size_t>(frame_index[i])) * Eigen::Vector3d(local[0], local[1], local[2]);
      const double error = (want - Eigen::Vector3d(spheres[i].x, spheres[i].y, spheres[i].z)).norm();
      if (error > kPoseTolerance) {
        std::ostringstream s;
        s << std::setprecision(3) << "link '" << cover.sphere_frame_links[i] << "' stands " << error * 1000.0
          << " mm from where the module puts it at " << vectorText(q) << ".";
        why = fail(s.str());
        break;
      }
    }
  }
  art.setQpos(saved, true);
  return why;
}

}  // namespace

std::optional<std::string> moduleMismatch(Articulation& articulation, const VampRobotInterface& robot,
                                          const std::string& module_key) {
  const Mismatch fail(articulation.getName(), module_key);
  if (auto why = jointMismatch(articulation, robot, fail)) return why;
  if (auto why = linkMismatch(articulation, robot, fail)) return why;
  return poseMismatch(articulation, robot, fail);
}

}  // namespace qel::vamp_backend
