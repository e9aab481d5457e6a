/*
 * Collects points on the surfaces of an articulation's links and looks for one lying deep inside
 * an obstacle, which proves that a configuration collides. Surfaces are built first, in the robot
 * module's frames, and those whose placement disagrees with the articulation's own kinematics are
 * dropped. Obstacles follow, in the base frame, each with indices into the surface list, so they
 * must be set again after the surfaces change. A query places the surfaces it needs and narrows
 * from whole-surface balls to cluster balls to single points. An empty answer means only that no
 * proof was found, not that the state is free.
 */
#include "vamp_backend/vamp_surface_contact.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>

#include <coal/BVH/BVH_model.h>
#include <coal/shape/convex.h>
#include <coal/shape/geometric_shapes.h>

#include "collision/allowed_collision_matrix.h"
#include "collision/coal_model.h"
#include "kinematics/pin_model.h"
#include "vamp_backend/vamp_module_match.h"
#include "vamp_backend/vamp_robot_interface.h"
#include "world/planning_world.h"

namespace qel::vamp_backend {

namespace {

using Vec = Eigen::Vector3d;

// Points on the surface of one shape, placed by `pose`: the corners of the
// triangles of a mesh (a corner no triangle uses is not on the surface), the
// corners of a box, the poles of a sphere, points of a cylinder's rims.
void appendSurfacePoints(const coal::CollisionGeometry& g, const Eigen::Isometry3d& pose,
                         std::vector<Vec>& out) {
  // Meshes are told by object type because their node type varies with the bounding volume they
  // were built on. A mesh without vertices or triangles adds no points.
  if (g.getObjectType() == coal::OT_BVH) {
    const auto& m = static_cast<const coal::BVHModelBase&>(g);
    if (!m.vertices || !m.tri_indices) return;
    for (unsigned i = 0; i < m.num_tris; ++i)
      for (int k = 0; k < 3; ++k) out.push_back(pose * (*m.vertices)[(*m.tri_indices)[i][k]]);
    return;
  }
  // Only convexes with triangular faces match this cast. Others go on to the switch, where they
  // add nothing, which can lose a proof but cannot make a wrong one.
  if (const auto* convex = dynamic_cast<const coal::Convex<coal::Triangle>*>(&g)) {
    if (!convex->points || !convex->polygons) return;
    for (unsigned i = 0; i < convex->num_polygons; ++i)
      for (int k = 0; k < 3; ++k)
        out.push_back(pose * (*convex->points)[(*convex->polygons)[i][k]]);
    return;
  }
  switch (g.getNodeType()) {
    case coal::GEOM_BOX: {
      const Vec h = static_cast<const coal::Box&>(g).halfSide;
      // The three low bits of k choose the signs: k = 5 (binary 101) gives (+x, -y, +z).
      for (int k = 0; k < 8; ++k)
        out.push_back(pose * Vec(k & 1 ? h.x() : -h.x(), k & 2 ? h.y() : -h.y(),
                                 k & 4 ? h.z() : -h.z()));
      break;
    }
    case coal::GEOM_SPHERE: {
      const double r = static_cast<const coal::Sphere&>(g).radius;
      for (int axis = 0; axis < 3; ++axis)
        for (const double s : {-r, r}) out.push_back(pose * Vec(Vec::Unit(axis) * s));
      break;
    }
    case coal::GEOM_CYLINDER: {
      const auto& c = static_cast<const coal::Cylinder&>(g);
      // Sixteen angles, 22.5 degrees apart, on both rims give 32 points. The shape's axis is its
      // local z.
      constexpr int kRim = 16;
      for (int k = 0; k < kRim; ++k) {
        const double a = 2.0 * M_PI * k / kRim;
        for (const double z : {-c.halfLength, c.halfLength})
          out.push_back(pose * Vec(c.radius * std::cos(a), c.radius * std::sin(a), z));
      }
      break;
    }
    default:
      break;
  }
}

struct Ball {
  Vec centre;
  double radius = 0.0;
};

// A ball about the middle of the points' box that holds them all.
Ball ballOf(std::vector<Vec>::const_iterator begin, std::vector<Vec>::const_iterator end) {
  // The box starts empty and grows with each point, so the range must hold at least one point for
  // its centre to mean anything. Both callers see to that.
  Eigen::AlignedBox3d box;
  for (auto it = begin; it != end; ++it) box.extend(*it);
  // The ball is simple to find rather than the smallest possible: (0,0,0) and (2,0,0) give centre
  // (1,0,0) and radius 1.
  Ball b{box.center(), 0.0};
  for (auto it = begin; it != end; ++it) b.radius = std::max(b.radius, (*it - b.centre).norm());
  return b;
}

// Reorders the points into runs of at most kLeaf neighbours (halving along
// the longest side of their box), each run with a ball holding it: an
// obstacle that no ball reaches holds no point of the run.
template <typename Cluster>
void cluster(std::vector<Vec>& points, std::size_t begin, std::size_t end,
             std::vector<Cluster>& out) {
  // Small enough that testing a run point by point stays cheap. Since only longer runs are halved,
  // no half is ever empty; 40 points split into 20 and 20, then into four runs of 10.
  constexpr std::size_t kLeaf = 16;
  if (end - begin <= kLeaf) {
    const Ball b =
        ballOf(points.begin() + std::ptrdiff_t(begin), points.begin() + std::ptrdiff_t(end));
    // The bounds refer to the order of the points at this moment. Later splits work on other
    // ranges, so the run stays intact.
    out.push_back({b.centre, b.radius, Eigen::Index(begin), Eigen::Index(end)});
    return;
  }
  Eigen::AlignedBox3d box;
  for (std::size_t i = begin; i < end; ++i) box.extend(points[i]);
  int axis = 0;
  box.sizes().maxCoeff(&axis);
  // The split is by count, not by coordinate, so the recursion ends even when many points share
  // the same value along the axis.
  const std::size_t mid = begin + (end - begin) / 2;
  std::nth_element(points.begin() + std::ptrdiff_t(begin), points.begin() + std::ptrdiff_t(mid),
                   points.begin() + std::ptrdiff_t(end),
                   [axis](const Vec& a, const Vec& b) { return a[axis] < b[axis]; });
  // Taking the left half first makes the runs come out in ascending order and cover the points
  // without gaps.
  cluster(points, begin, mid, out);
  cluster(points, mid, end, out);
}

// How far, at most, the module's frame poses put a point of the ball
// (centre, radius) of each surface from where the articulation's own
// kinematics puts it, over a few seeded configurations within the limits.
std::vector<double> frameDisagreement(ArticulationTpl<double>& art, const VampRobotInterface& robot,
                                      const std::vector<std::string>& frame_links,
                                      const std::vector<std::size_t>& frames,
                                      const std::vector<Vec>& centres,
                                      const std::vector<double>& radii) {
  constexpr int kSamples = 6;
  // Infinity stands for "not comparable". Returned untouched when the joint counts differ, it
  // makes the caller drop every surface.
  std::vector<double> worst(frames.size(), std::numeric_limits<double>::infinity());
  const auto& pin = *art.getPinocchioModel();
  std::vector<int> index;
  for (const auto& name : frame_links) {
    try {
      index.push_back(pin.getLinkIndex(art.getPrefixedLinkName(name), true));
    } catch (const std::runtime_error&) {
      // A frame link the articulation does not know keeps its place in the list as -1, so that
      // index f still matches pose f below.
      index.push_back(-1);
    }
  }
  const auto limits = pin.getJointsPositionLimits(true);
  const auto& joints = art.getMoveGroupJointIndices();
  if (joints.size() != robot.dimension()) return worst;
  std::fill(worst.begin(), worst.end(), 0.0);
  // Sampling moves the articulation itself, so its full joint vector is kept here and put back
  // after the loop.
  const Eigen::VectorXd saved = art.getCurrQpos();
  // The fixed seed gives the same samples on each call, so the same links are kept from run to
  // run.
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int sample = 0; sample < kSamples; ++sample) {
    std::vector<double> q(joints.size());
    for (std::size_t j = 0; j < q.size(); ++j) {
      // Joints without limits, or with limits wider than a turn, are sampled within -pi to pi:
      // limits of -6 to 6 become about -3.14 to 3.14.
      const bool limited = joints[j] < limits.size() && limits[joints[j]].rows() > 0;
      const double lo = limited ? std::max(double(limits[joints[j]](0, 0)), -M_PI) : -M_PI;
      const double hi = limited ? std::min(double(limits[joints[j]](0, 1)), M_PI) : M_PI;
      // If clipping turns the range around, as limits 4 to 5 do (lo 4, hi pi), the width counts as
      // zero and the joint stays at lo.
      q[j] = lo + unit(rng) * std::max(0.0, hi - lo);
    }
    // With false, only the move group's joints are written; the others keep their current values.
    art.setQpos(Eigen::Map<const Eigen::VectorXd>(q.data(), Eigen::Index(q.size())), false);
    const auto poses = robot.framePoses(q);
    for (std::size_t s = 0; s < frames.size(); ++s) {
      const std::size_t f = frames[s];
      // One sample that cannot be compared is enough to rule the surface out, as the maximum taken
      // in later samples stays infinite.
      if (f >= poses.size() || f >= index.size() || index[f] < 0) {
        worst[s] = std::numeric_limits<double>::infinity();
        continue;
      }
      Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
      // A frame pose is twelve numbers, column by column: entry 3 * c + k is row k of column c, so
      // entries 9 to 11 are the translation.
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 3; ++k) m(k, c) = double(poses[f][std::size_t(3 * c + k)]);
      // This pose leaves out the articulation's base pose, so both sides of the comparison are
      // relative to the base.
      const Eigen::Matrix4d want = pin.getLinkPose(std::size_t(index[f])).matrix();
      const Eigen::Matrix3d dr = m.topLeftCorner<3, 3>() - want.topLeftCorner<3, 3>();
      // The error at a point is the error at the ball's centre plus the rotation error times the
      // offset from it. With 2e-6 at the centre, a rotation error of 1e-5 and a radius of 0.5, the
      // bound is 7e-6, within the tolerance of 1e-5.
      const Vec dc = dr * centres[s] + (m.topRightCorner<3, 1>() - want.topRightCorner<3, 1>());
      // The Frobenius norm bounds how far the rotation's error moves a point.
      worst[s] = std::max(worst[s], dc.norm() + dr.norm() * radii[s]);
    }
  }
  art.setQpos(saved, true);
  return worst;
}

}  // namespace

// Reorders the caller's points in place; the clusters index that new order, so the points must be
// stored only afterwards.
std::vector<SurfaceContactProof::Cluster> SurfaceContactProof::clustered(
    std::vector<Eigen::Vector3d>& points) {
  std::vector<Cluster> out;
  if (!points.empty()) cluster(points, 0, points.size(), out);
  return out;
}

void SurfaceContactProof::setSurfaces(ArticulationTpl<double>& articulation,
                                      const VampRobotInterface& robot,
                                      const std::string& module_key) {
  // Obstacles hold indices into the surfaces, so both lists are emptied together. Until
  // setObstacles runs again, provenLink finds nothing.
  surfaces_.clear();
  obstacles_.clear();
  const auto frames = robot.frameLinks();
  const auto& model = *articulation.getCOALModel();
  const auto& objects = model.getCollisionObjects();
  const auto& user_index = model.getCollisionLinkUserIndices();
  const auto& user_links = articulation.getUserLinkNames();
  // Maps a link's user name to its collision object's name, the one looked up in the allowed
  // collision matrix.
  std::map<std::string, std::string> object_of_link;
  for (std::size_t i = 0; i < objects.size() && i < user_index.size(); ++i)
    if (objects[i]) object_of_link[user_links[user_index[i]]] = objects[i]->name;
  for (const auto& link : linkShapesInSphereFrames(articulation, robot, module_key)) {
    const auto frame = std::find(frames.begin(), frames.end(), link.frame_link);
    const auto object = object_of_link.find(link.link);
    // A link without a module frame or a collision object cannot be placed or checked against the
    // rules, so it is passed over.
    if (frame == frames.end() || object == object_of_link.end()) continue;
    std::vector<Vec> points;
    for (const auto& [geometry, pose] : link.shapes)
      if (geometry) appendSurfacePoints(*geometry, pose, points);
    // Meshes list a corner once per triangle that uses it.
    std::sort(points.begin(), points.end(), [](const Vec& a, const Vec& b) {
      // Ordering by x, then y, then z puts equal points next to each other, which std::unique
      // relies on.
      return std::lexicographical_compare(a.data(), a.data() + 3, b.data(), b.data() + 3);
    });
    // Only exactly equal points are merged; corners that differ by rounding both stay.
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.empty()) continue;
    Surface s;
    s.link = link.link;
    s.object_name = object->second;
    s.frame = std::size_t(frame - frames.begin());
    // Must come before the copy into s.points, because clustering changes the order the cluster
    // bounds refer to.
    s.clusters = clustered(points);
    s.points.resize(3, Eigen::Index(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i) s.points.col(Eigen::Index(i)) = points[i];
    const Ball all = ballOf(points.begin(), points.end());
    s.centre = all.centre;
    s.radius = all.radius;
    surfaces_.push_back(std::move(s));
  }
  // A link the module places elsewhere than the articulation does (to more
  // than a small part of the margin) proves nothing.
  std::vector<std::string> frame_links(frames.begin(), frames.end());
  // These three lists run parallel to surfaces_, so the result for entry s belongs to surface s.
  std::vector<std::size_t> frame_of;
  std::vector<Vec> centres;
  std::vector<double> radii;
  for (const auto& s : surfaces_) {
    frame_of.push_back(s.frame);
    centres.push_back(s.centre);
    radii.push_back(s.radius);
  }
  const auto off =
      frameDisagreement(articulation, robot, frame_links, frame_of, centres, radii);
  // Indices shift when surfaces are dropped. That is harmless here because the obstacle list is
  // empty at this point.
  std::vector<Surface> kept;
  for (std::size_t s = 0; s < surfaces_.size(); ++s)
    if (off[s] <= kPlacementTolerance) kept.push_back(std::move(surfaces_[s]));
  surfaces_ = std::move(kept);
}

void SurfaceContactProof::setObstacles(const PlanningWorldTpl<double>& world,
                                       const std::string& articulation_name) {
  // Cleared before the early returns, so a missing articulation or an empty surface list leaves no
  // stale obstacles.
  obstacles_.clear();
  if (surfaces_.empty()) return;
  const auto planned = world.getArticulation(articulation_name);
  if (!planned) return;
  // The module's frames are relative to the base, so obstacles are brought there once instead of
  // moving every surface to the world at each query. A moved base or object makes these poses
  // outdated until the next call.
  const Eigen::Isometry3d base_inv = planned->getBaseIsometry().inverse();
  const auto& acm = *world.getAllowedCollisionMatrix();
  for (const auto& name : world.getObjectNames()) {
    Eigen::Isometry3d pose;
    PlanningWorldTpl<double>::COALObjectPtr object;
    if (world.isObjectAttached(name)) {
      // What the planned articulation holds is part of it.
      const auto body = world.getAttachedObject(name);
      if (!body || !body->getAttachedArticulation() ||
          body->getAttachedArticulation()->getName() == articulation_name)
        continue;
      object = body->getObject();
      pose = body->getGlobalPose();
    } else {
      object = world.getObject(name);
      if (object) pose = object->pose;
    }
    if (!object) continue;
    std::vector<std::size_t> forbidden;
    for (std::size_t s = 0; s < surfaces_.size(); ++s) {
      // A pair without an entry in the matrix counts as forbidden; only an explicit ALLOWED takes
      // the surface off the list.
      const auto permission = acm.getAllowedCollision(surfaces_[s].object_name, name);
      if (!(permission && *permission == collision_detection::CollisionPermission::ALLOWED))
        forbidden.push_back(s);
    }
    if (forbidden.empty()) continue;
    // Each shape of a compound object becomes an obstacle of its own, with the same list of
    // forbidden surfaces.
    for (std::size_t i = 0; i < object->shapes.size() && i < object->shape_poses.size(); ++i) {
      if (!object->shapes[i] || !object->shapes[i]->collisionGeometry()) continue;
      const auto& g = *object->shapes[i]->collisionGeometry();
      Obstacle o;
      switch (g.getNodeType()) {
        case coal::GEOM_BOX:
          o.kind = Kind::kBox;
          o.size = static_cast<const coal::Box&>(g).halfSide;
          break;
        case coal::GEOM_SPHERE:
          o.kind = Kind::kSphere;
          o.size = Vec::Constant(static_cast<const coal::Sphere&>(g).radius);
          break;
        case coal::GEOM_CYLINDER: {
          const auto& c = static_cast<const coal::Cylinder&>(g);
          o.kind = Kind::kCylinder;
          o.size = Vec(c.radius, c.halfLength, 0.0);
          break;
        }
        default:
          continue;
      }
      // Read from right to left: shape to object, object to world, world to base.
      const Eigen::Isometry3d to_base = base_inv * pose * object->shape_poses[i];
      o.from_base = to_base.inverse();
      o.centre = to_base.translation();
      // The radius about the shape's centre that reaches its farthest point: a cylinder of radius
      // 0.3 and half length 0.4 gets 0.5.
      o.reach = o.kind == Kind::kBox      ? o.size.norm()
                : o.kind == Kind::kSphere ? o.size.x()
                                          : std::hypot(o.size.x(), o.size.y());
      o.forbidden = forbidden;
      obstacles_.push_back(std::move(o));
    }
  }
}

// Whether the ball about c (in the shape's frame) reaches into the shape.
bool SurfaceContactProof::ballMeets(const Obstacle& o, const Eigen::Vector3d& c, double radius) {
  // Compares the distance from c to the shape with the radius; a centre inside the box or cylinder
  // has distance 0. For half sides (1,1,1), c = (2,0,0) and radius 0.5 the distance is 1, so the
  // ball stays clear.
  switch (o.kind) {
    case Kind::kBox:
      return (c.cwiseAbs() - o.size).cwiseMax(0.0).norm() < radius;
    case Kind::kSphere:
      return c.norm() < o.size.x() + radius;
    case Kind::kCylinder:
      return Eigen::Vector2d(std::max(std::hypot(c.x(), c.y()) - o.size.x(), 0.0),
                             std::max(std::fabs(c.z()) - o.size.y(), 0.0))
                 .norm() < radius;
  }
  return true;
}

bool SurfaceContactProof::deepInside(const Obstacle& o, const Eigen::Isometry3d& to_shape,
                                     const Eigen::Matrix3Xd& points, Eigen::Index begin,
                                     Eigen::Index end) {
  const Eigen::Matrix3d r = to_shape.linear();
  const Vec t = to_shape.translation();
  // Shrinks the shape by the margin, so a half side of 0.05 becomes 0.0499. A box thinner than the
  // margin allows gets a negative bound, which no absolute value is below.
  const Vec deep = o.size - Vec::Constant(kMargin);
  for (Eigen::Index i = begin; i < end; ++i) {
    const Vec c = r * points.col(i) + t;
    switch (o.kind) {
      case Kind::kBox:
        if ((c.cwiseAbs().array() < deep.array()).all()) return true;
        break;
      case Kind::kSphere:
        // The sign is tested first because squaring would hide it: a radius of 5e-5 gives -5e-5,
        // whose square would still admit points near the centre.
        if (deep.x() > 0.0 && c.squaredNorm() < deep.x() * deep.x()) return true;
        break;
      case Kind::kCylinder:
        if (deep.x() > 0.0 && c.x() * c.x() + c.y() * c.y() < deep.x() * deep.x() &&
            std::fabs(c.z()) < deep.y())
          return true;
        break;
    }
  }
  return false;
}

// Returns the first link found, in obstacle order, though others may collide too. The view points
// into the stored surface and ends with the next setSurfaces.
std::string_view SurfaceContactProof::provenLink(const VampRobotInterface& robot,
                                                 const std::vector<double>& q) const {
  if (obstacles_.empty()) return {};
  const auto frames = robot.framePoses(q);
  // Placements are worked out when first needed and reused for later obstacles. They are local to
  // the call, so parallel queries share nothing they write.
  std::vector<Eigen::Isometry3d> placed(surfaces_.size());
  std::vector<Vec> centre(surfaces_.size());
  std::vector<bool> have(surfaces_.size(), false);
  for (const auto& o : obstacles_) {
    for (const std::size_t s : o.forbidden) {
      const Surface& surface = surfaces_[s];
      if (surface.frame >= frames.size()) continue;
      if (!have[s]) {
        const auto& f = frames[surface.frame];
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        for (int c = 0; c < 4; ++c)
          for (int k = 0; k < 3; ++k) m(k, c) = double(f[std::size_t(3 * c + k)]);
        placed[s].matrix() = m;
        centre[s] = placed[s] * surface.centre;
        have[s] = true;
      }
      // Balls apart by more than any rounding: the shape's test would fail.
      constexpr double kSlack = 1e-9;
      // Two balls whose centres are farther apart than this cannot meet; comparing squares saves a
      // root for each pair.
      const double apart = o.reach + surface.radius + kSlack;
      if ((centre[s] - o.centre).squaredNorm() > apart * apart) continue;
      if (!ballMeets(o, o.from_base * centre[s], surface.radius)) continue;
      // Takes a point from the link's frame through the base frame into the shape's own frame,
      // where the tests are simple comparisons.
      const Eigen::Isometry3d to_shape = o.from_base * placed[s];
      for (const auto& cluster : surface.clusters) {
        if (!ballMeets(o, to_shape * cluster.centre, cluster.radius)) continue;
        if (deepInside(o, to_shape, surface.points, cluster.begin, cluster.end))
          return surface.link;
      }
    }
  }
  return {};
}

}  // namespace qel::vamp_backend
