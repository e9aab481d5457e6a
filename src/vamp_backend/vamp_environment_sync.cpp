/*
 * Turns the planning world into a VAMP environment in the planned robot's base frame. `build`
 * walks the free objects and bodies held by other articulations, then those articulations' links,
 * and passes each shape to `translateShape`. Primitives become cuboids, spheres or capsules at
 * once, while samples of meshes and octree cells gather in a shared `PointList` that becomes one
 * point cloud at the end. `buildAttachment` covers the body held by the planned robot with
 * spheres, and it runs before the cloud is made because the cloud's reach depends on their radii.
 * A shape that cannot be expressed raises an error.
 */
#include "vamp_backend/vamp_environment_sync.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <coal/BVH/BVH_model.h>
#include <coal/octree.h>
#include <coal/shape/convex.h>
#include <coal/shape/geometric_shapes.h>
#include <Eigen/Geometry>

#include "collision/coal_model.h"
#include "vamp_backend/vamp_robot_frame.h"
#include "world/planning_world.h"

namespace qel::vamp_backend {

namespace {

using World = PlanningWorldTpl<double>;
using Point = std::array<float, 3>;
// Lower bound put under the divisor in the box and cylinder coverings, so that a cell size or
// radius of zero is not divided by.
constexpr float kSmallestNormal = 1.1754944e-38f;

// One list serves a whole `build`, and a cloud takes a single radius, so the largest radius asked
// for applies to all its points. With a mesh asking for 0.01 and an octree for 0.05, the mesh's
// points also get 0.05.
struct PointList {
  std::vector<Point> points;
  float radius = 0.0f;
};

// Used for error texts alone. The numbers follow coal's NODE_TYPE values, where 1 to 8 are the
// bounding volume kinds of a BVH; a code without an entry, such as 17, gets the default text.
std::string geometryTypeName(int node_type) {
  if (node_type >= 1 && node_type <= 8) return "coal::BVHModel (mesh)";
  switch (node_type) {
    case 9:
      return "coal::Box";
    case 10:
      return "coal::Sphere";
    case 11:
      return "coal::Capsule";
    case 12:
      return "coal::Cone";
    case 13:
      return "coal::Cylinder";
    case 14:
      return "coal convex mesh";
    case 15:
      return "coal::Plane";
    case 16:
      return "coal::Halfspace";
    case 18:
      return "coal::OcTree";
    case 19:
      return "coal::Ellipsoid";
    case 20:
    case 21:
      return "coal::HeightField";
    default:
      return "unknown coal geometry";
  }
}

// An index outside `names`, negative ones included, is given as the bare number, so that composing
// an error text does not read past the list.
std::string linkLabel(const std::vector<std::string>& names, long index) {
  if (index >= 0 && static_cast<std::size_t>(index) < names.size())
    return "'" + names[static_cast<std::size_t>(index)] + "' (index " + std::to_string(index) + ")";
  return "index " + std::to_string(index);
}

// A stream keeps small values readable: 1e-7 prints as 1e-07, where std::to_string would give
// 0.000000.
std::string number(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// Expects an affine `t`: the last row is not read. The vertex is rounded to float before it is
// rotated, so the whole sum is single precision.
Point apply(const Eigen::Matrix4f& t, const coal::Vec3s& v) {
  const Eigen::Vector3f p = t.topLeftCorner<3, 3>() * v.cast<float>() + t.topRightCorner<3, 1>();
  return {p.x(), p.y(), p.z()};
}

// Lays a regular grid over each triangle, corners and edges included, with neighbouring points
// along a side at most `step` apart. `step` must be positive. Points are appended to `out`, and
// triangles that share corners add them again; `sortUnique` removes such repeats later.
void sampleTriangles(const std::vector<coal::Vec3s>& vertices,
                     const std::vector<coal::Triangle>& triangles, std::size_t count,
                     const Eigen::Matrix4f& pose, std::vector<Point>& out, double step) {
  for (std::size_t t = 0; t < count; ++t) {
    const auto& tri = triangles[t];
    const Point c[3] = {apply(pose, vertices[tri[0]]), apply(pose, vertices[tri[1]]),
                        apply(pose, vertices[tri[2]])};
    auto len = [](const Point& a, const Point& b) {
      return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                       (a[2] - b[2]) * (a[2] - b[2]));
    };
    const double longest = std::max({len(c[0], c[1]), len(c[1], c[2]), len(c[2], c[0])});
    // The longest side sets the division for all three sides. A side of 0.05 at a step of 0.02
    // gives ceil(2.5) = 3 intervals and so 4 * 5 / 2 = 10 points. The minimum of 1 keeps a
    // triangle shrunk to a point from dividing by zero below.
    const int n = std::max(static_cast<int>(std::ceil(longest / step)), 1);
    for (int a = 0; a <= n; ++a)
      for (int b = 0; b <= n - a; ++b) {
        // The weights a, b and r add up to n, so p is a convex combination of the corners and
        // stays within the triangle.
        const int r = n - a - b;
        Point p;
        for (int k = 0; k < 3; ++k)
          p[k] = (float(a) * c[0][k] + float(b) * c[1][k] + float(r) * c[2][k]) / float(n);
        out.push_back(p);
      }
  }
}

// Sorts by x, then y, then z, which puts equal points side by side as std::unique needs. Only
// exactly equal coordinates merge; points that differ by rounding both stay.
void sortUnique(std::vector<Point>& points) {
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
}

// Points of a mesh (triangle or convex) moved by `pose`; false when the mesh
// holds nothing to sample, `bvh` telling which kind it was.
bool meshPoints(const coal::CollisionGeometry& g, const Eigen::Matrix4f& pose, double step,
                std::vector<Point>& out, bool& bvh) {
  // Set before the first return, because callers read it to word their error when the result is
  // false. `g` must have passed `isMesh`: the casts below are unchecked.
  bvh = g.getObjectType() == coal::OT_BVH;
  if (bvh) {
    const auto& m = static_cast<const coal::BVHModelBase&>(g);
    if (!m.vertices || !m.tri_indices || m.num_vertices == 0 || m.num_tris == 0) return false;
    sampleTriangles(*m.vertices, *m.tri_indices, m.num_tris, pose, out, step);
    return true;
  }
  const auto& c = static_cast<const coal::ConvexBase&>(g);
  if (!c.points || c.num_points == 0) return false;
  // A convex shape need not have triangular faces, hence the checked cast. Without them its
  // vertices alone are taken, and `step` plays no part.
  if (const auto* tri = dynamic_cast<const coal::Convex<coal::Triangle>*>(&c);
      tri && tri->polygons) {
    sampleTriangles(*c.points, *tri->polygons, tri->num_polygons, pose, out, step);
    return true;
  }
  for (unsigned i = 0; i < c.num_points; ++i) out.push_back(apply(pose, (*c.points)[i]));
  return true;
}

// A BVH is told by its object type because its node type varies with the kind of bounding volume;
// a convex shape has a node type of its own.
bool isMesh(const coal::CollisionGeometry& g) {
  return g.getObjectType() == coal::OT_BVH || g.getNodeType() == coal::GEOM_CONVEX;
}

// Every occupied leaf, whatever its depth, is covered: octomap merges eight
// occupied cells into one leaf twice their size, and a point of the
// resolution's radius at that leaf's centre would leave most of it bare.
// A merged leaf gives the centres of the resolution-size cells it spans, each
// covered by a point of radius resolution (a cell's corners lie
// resolution * sqrt(3) / 2 from its centre): one kd-tree keeps the check fast
// however the cloud's leaves fall, where a cuboid per leaf is scanned one by
// one. A leaf more than kMaxSplitSpan cells a side (a solid at least that
// large) becomes one exact cuboid, so that no leaf turns into millions of
// points.
void translateOctree(vamp::collision::Environment<float>& env, const coal::OcTree& geometry,
                     const Eigen::Matrix4f& t, PointList& points) {
  constexpr unsigned kMaxSplitSpan = 16;  // cells per side; 4096 points per leaf at most
  const octomap::OcTree& tree = *geometry.getTree();
  const double res = tree.getResolution();
  const unsigned depth_max = tree.getTreeDepth();
  for (auto it = tree.begin_leafs(), end = tree.end_leafs(); it != end; ++it) {
    // Free and unknown leaves are both passed over; the geometry's own occupancy threshold
    // decides, not the tree's.
    if (!geometry.isNodeOccupied(&*it)) continue;
    const auto key = it.getKey();
    const unsigned depth = it.getDepth();
    const coal::Vec3s centre(tree.keyToCoord(key[0], depth), tree.keyToCoord(key[1], depth),
                             tree.keyToCoord(key[2], depth));
    // Each level above the deepest doubles the side. In a tree of depth 16, a leaf at depth 14
    // spans 4 cells and is split into 64 points, while one at depth 11 spans 32 and becomes a
    // cuboid.
    const unsigned span = 1u << (depth_max - depth);
    if (span > kMaxSplitSpan) {
      const Eigen::Vector3f o =
          (t.topLeftCorner<3, 3>() * centre.cast<float>()) + t.topRightCorner<3, 1>();
      const float half = float(tree.getNodeSize(depth) / 2.0);
      env.cuboids.emplace_back(o.x(), o.y(), o.z(), t(0, 0), t(1, 0), t(2, 0), t(0, 1), t(1, 1),
                               t(2, 1), t(0, 2), t(1, 2), t(2, 2), half, half, half);
      continue;
    }
    // Offset from the leaf's centre to the first cell's centre. For a span of 4 at a resolution of
    // 0.02 it is (0.5 - 2) * 0.02 = -0.03, and the cells follow at -0.01, 0.01 and 0.03; for a
    // span of 1 it is 0.
    const double first = (0.5 - 0.5 * double(span)) * res;
    for (unsigned i = 0; i < span; ++i)
      for (unsigned j = 0; j < span; ++j)
        for (unsigned k = 0; k < span; ++k)
          points.points.push_back(
              apply(t, centre + coal::Vec3s(first + i * res, first + j * res, first + k * res)));
  }
  points.radius = std::max(points.radius, float(res));
}

// `t` places the shape in the planned robot's base frame. `step` and `point_radius` matter for
// meshes alone: an octree takes both spacing and radius from its resolution, and primitives are
// passed on without sampling. `label` appears only in errors.
void translateShape(vamp::collision::Environment<float>& env, const std::string& label,
                    const coal::CollisionGeometry& geometry, const Eigen::Matrix4f& t,
                    PointList& points, double step, float point_radius) {
  const Eigen::Vector3f o = t.topRightCorner<3, 1>();
  const int type = geometry.getNodeType();
  // Meshes are handled before the switch, since a BVH's node type names its bounding volume and
  // would end in the default error.
  if (isMesh(geometry)) {
    bool bvh = false;
    if (!meshPoints(geometry, t, step, points.points, bvh)) {
      if (bvh)
        throw std::runtime_error(
            "VAMP environment sync: object '" + label +
            "' has a BVH model without triangle data; only triangle meshes can be "
            "surface-sampled for the VAMP backend.");
      throw std::runtime_error(
          "VAMP environment sync: object '" + label +
          "' has a convex mesh without points; nothing to sample for the VAMP backend.");
    }
    points.radius = std::max(points.radius, point_radius);
    return;
  }
  switch (type) {
    case coal::GEOM_BOX: {
      const auto& b = static_cast<const coal::Box&>(geometry);
      // The argument order is centre, then the three box axes as the columns of the rotation, then
      // the half extents along those axes in the same order.
      env.cuboids.emplace_back(o.x(), o.y(), o.z(), t(0, 0), t(1, 0), t(2, 0), t(0, 1), t(1, 1),
                               t(2, 1), t(0, 2), t(1, 2), t(2, 2), float(b.halfSide[0]),
                               float(b.halfSide[1]), float(b.halfSide[2]));
      return;
    }
    case coal::GEOM_SPHERE:
      env.spheres.emplace_back(o.x(), o.y(), o.z(),
                               float(static_cast<const coal::Sphere&>(geometry).radius));
      return;
    case coal::GEOM_CYLINDER: {
      const auto& c = static_cast<const coal::Cylinder&>(geometry);
      // The third column of the rotation is the cylinder's own z axis, so `h` runs from its centre
      // to one end face.
      const Eigen::Vector3f h = float(c.halfLength) * t.block<3, 1>(0, 2);
      const Eigen::Vector3f a = o - h, b = o + h;
      // The capsule encloses the cylinder and adds a round cap beyond each end face. With a half
      // length of 0.1 and a radius of 0.05, the obstacle is 0.3 long instead of 0.2.
      env.capsules.emplace_back(a.x(), a.y(), a.z(), b.x(), b.y(), b.z(), float(c.radius));
      return;
    }
    case coal::GEOM_OCTREE:
      translateOctree(env, static_cast<const coal::OcTree&>(geometry), t, points);
      return;
    default:
      throw std::runtime_error(
          "VAMP environment sync: object '" + label + "' has a shape of type " +
          geometryTypeName(type) +
          " which has no VAMP translation yet. Supported obstacle geometries: coal::Box, "
          "coal::Sphere, "
          "coal::Cylinder, triangle meshes (BVH / convex), coal::OcTree pointclouds. Obstacles are "
          "never silently "
          "dropped; remove or convert the object to plan with the VAMP backend.");
  }
}

// The last row is written out, so that products of these matrices stay affine whatever the source
// held there.
Eigen::Matrix4f toFloat(const Eigen::Isometry3d& t) {
  Eigen::Matrix4f m = t.matrix().cast<float>();
  m.row(3) << 0, 0, 0, 1;
  return m;
}

}  // namespace

VampEnvironmentSync::VampEnvironmentSync(std::shared_ptr<World> world,
                                         std::string articulation_name,
                                         VampEnvironmentSyncOptions options)
    : world_(std::move(world)),
      articulation_name_(std::move(articulation_name)),
      options_(options) {
  // The member is tested, because the `world` parameter has already been moved from.
  if (!world_) throw std::runtime_error("VAMP environment sync: planning world is null.");
  if (!world_->getArticulation(articulation_name_))
    throw std::runtime_error("VAMP environment sync: planned articulation '" + articulation_name_ +
                             "' is not in the planning world.");
}

VampEnvironmentSync::~VampEnvironmentSync() = default;

// Takes a snapshot: poses are read once, so a later change in the world needs another call. The
// radii go to the point cloud alone; a `query_radius` that is not finite asks for a reach derived
// from the points.
vamp::collision::Environment<float> VampEnvironmentSync::build(float min_radius, float max_radius,
                                                               float query_radius) const {
  vamp::collision::Environment<float> env;
  PointList points;
  const auto planned = world_->getArticulation(articulation_name_);
  // Looked up again although the constructor checked it, as the shared world may have lost the
  // articulation since.
  if (!planned)
    throw std::runtime_error("VAMP environment sync: planned articulation '" + articulation_name_ +
                             "' is not in the planning world.");
  const Eigen::Isometry3d base_inv = planned->getBaseIsometry().inverse();

  // Bodies attached to another articulation are obstacles where that
  // articulation holds them.
  for (const auto& name : world_->getObjectNames()) {
    Eigen::Isometry3d pose;
    World::COALObjectPtr object;
    if (world_->isObjectAttached(name)) {
      const auto body = world_->getAttachedObject(name);
      // A body held by the planned robot moves with it and is no static obstacle;
      // `buildAttachment` takes it up further on.
      if (!body || !body->getAttachedArticulation() ||
          body->getAttachedArticulation()->getName() == articulation_name_)
        continue;
      object = body->getObject();
      pose = body->getGlobalPose();
    } else {
      object = world_->getObject(name);
      if (object) pose = object->pose;
    }
    if (!object) continue;
    for (std::size_t i = 0; i < object->shapes.size(); ++i) {
      const auto& shape = object->shapes[i];
      if (!shape) continue;
      if (!shape->collisionGeometry())
        throw std::runtime_error("VAMP environment sync: object '" + name + "' shape " +
                                 std::to_string(i) + " has no collision geometry.");
      // Read from right to left: shape to object, object to world, world to the planned robot's
      // base. The product is formed in double precision and rounded once at the end.
      const Eigen::Matrix4f t = toFloat(base_inv * pose * object->shape_poses[i]);
      translateShape(env, name, *shape->collisionGeometry(), t, points,
                     options_.mesh_sampling_resolution, float(options_.min_point_radius));
    }
  }

  // In a grid of triangles with sides of at most s, no point lies farther than s / sqrt(3) from
  // the nearest corner, so spheres of that radius leave no gap on a link's faces. A resolution of
  // 0.02 gives about 0.0115, unless the minimum radius is larger.
  const float link_radius = float(std::max(
      options_.articulation_sampling_resolution / std::sqrt(3.0), options_.min_point_radius));
  for (const auto& art_name : world_->getArticulationNames()) {
    if (art_name == articulation_name_) continue;
    const auto art = world_->getArticulation(art_name);
    if (!art) continue;
    const auto model = art->getCOALModel();
    if (!model)
      throw std::runtime_error(
          "VAMP environment sync: articulation '" + art_name +
          "' has no coal collision model; it cannot be decomposed into static obstacles.");
    for (const auto& link : model->getCollisionObjects()) {
      if (!link) continue;
      const std::string label = art_name + "/" + link->name;
      for (std::size_t i = 0; i < link->shapes.size(); ++i) {
        const auto& shape = link->shapes[i];
        if (!shape) continue;
        if (!shape->collisionGeometry())
          throw std::runtime_error("VAMP environment sync: articulation link '" + label +
                                   "' shape " + std::to_string(i) + " has no collision geometry.");
        // A link's pose is already a world pose, so no joint values are needed here: the link
        // stands where its collision object is at the time of the call.
        const Eigen::Matrix4f t = toFloat(base_inv * link->pose * link->shape_poses[i]);
        translateShape(env, label, *shape->collisionGeometry(), t, points,
                       options_.articulation_sampling_resolution, link_radius);
      }
    }
  }

  env.attachment = buildAttachment();
  // The largest attachment sphere. The cloud is queried with these spheres as well as the robot's
  // own, so its reach must not be smaller than this.
  float d = 0.0f;
  if (env.attachment)
    for (const auto& s : env.attachment->spheres) d = std::max(d, s.r);

  if (!points.points.empty()) {
    sortUnique(points.points);
    // The diagonal of the points' bounding box reaches from any point to any other: a cloud
    // measuring 0.3 by 0.4 by 1.2 gives 1.3. A single point gives 0, and the maximum taken below
    // then falls back on the other radii.
    if (!std::isfinite(query_radius)) {
      // The box starts inverted, with `lo` at plus and `hi` at minus infinity, so that the first
      // point sets both.
      Eigen::Vector3f lo = Eigen::Vector3f::Constant(std::numeric_limits<float>::infinity()),
                      hi = -lo;
      for (const auto& p : points.points) {
        lo = lo.cwiseMin(Eigen::Vector3f(p[0], p[1], p[2]));
        hi = hi.cwiseMax(Eigen::Vector3f(p[0], p[1], p[2]));
      }
      query_radius = (hi - lo).norm();
    }
    // Only the vector is moved out; `points.radius` is a separate float and can still be read in
    // the same call. Without points no cloud is added.
    env.pointclouds.emplace_back(std::move(points.points), min_radius,
                                 std::max({max_radius, query_radius, d}), points.radius);
  }
  return env;
}

namespace {

using Attachment = vamp::collision::Attachment<float>;

void addSphere(Attachment& att, const Eigen::Vector3f& c, float r) {
  att.spheres.emplace_back(c.x(), c.y(), c.z(), r);
}

// The one body attached to the articulation, or null; VAMP holds one.
World::AttachedBodyPtr soleAttachedBody(const World& world, const std::string& articulation) {
  // All matches are gathered before deciding, so that the error can give their number and name two
  // of them. Ownership is settled by the articulation's name, as in `build`.
  std::vector<World::AttachedBodyPtr> bodies;
  for (const auto& name : world.getObjectNames()) {
    if (!world.isObjectAttached(name)) continue;
    const auto body = world.getAttachedObject(name);
    if (body && body->getAttachedArticulation() &&
        body->getAttachedArticulation()->getName() == articulation)
      bodies.push_back(body);
  }
  if (bodies.empty()) return nullptr;
  if (bodies.size() > 1)
    throw std::runtime_error(
        "VAMP environment sync: planned articulation '" + articulation + "' has " +
        std::to_string(bodies.size()) + " attached bodies ('" + bodies.front()->getName() + "', '" +
        bodies.back()->getObject()->name +
        "', ...) but a VAMP environment holds exactly one attachment. Merge the bodies into a "
        "single attached object (one COALObject can hold several shapes) or plan with the coal "
        "backend.");
  return bodies.front();
}

// VAMP poses an attachment at the module's end-effector frame only.
void refuseOffEndEffector(const World& world, const std::string& articulation,
                          const World::AttachedBodyPtr& body) {
  const auto art = world.getArticulation(articulation);
  // If the move group has several end effectors, the first one is the only link accepted.
  const auto& ees = art->getMoveGroupEndEffectors();
  if (ees.empty())
    throw std::runtime_error(
        "VAMP environment sync: planned articulation '" + articulation +
        "' has no move-group end effector, so an attached body's link cannot be validated. Call "
        "setMoveGroup() before attaching bodies.");
  const auto& user_links = art->getUserLinkNames();
  const long ee_index =
      art->getPinocchioModel()->getLinkIndex(art->getPrefixedLinkName(ees.front()));
  if (body->getAttachedLinkId() != ee_index)
    throw std::runtime_error(
        "VAMP backend supports attachments only at the end-effector link " +
        linkLabel(user_links, ee_index) + " of articulation '" + articulation + "'; body '" +
        body->getName() + "' is attached to link " +
        linkLabel(user_links, body->getAttachedLinkId()) +
        ". VAMP re-poses the attachment at the Robot_Module's compiled end-effector frame and "
        "cannot express any "
        "other link; re-attach at the end effector or plan with the coal backend.");
}

// A mesh's sample points at `res`, each a sphere of that radius.
void addMeshSpheres(Attachment& att, const coal::CollisionGeometry& g, const Eigen::Matrix4f& s,
                    double res, std::size_t budget, const std::string& bname) {
  // Sampled in the attached body's frame. A sphere of radius `res` on a grid spaced by at most
  // `res` overlaps its neighbours, so a mesh with triangles has its surface covered, not its
  // interior.
  std::vector<Point> pts;
  bool bvh = false;
  if (!meshPoints(g, s, res, pts, bvh)) {
    if (bvh)
      throw std::runtime_error(
          "VAMP environment sync: attached body '" + bname +
          "' has a BVH model without triangle data; only triangle meshes can be spherized "
          "for a VAMP attachment.");
    throw std::runtime_error(
        "VAMP environment sync: attached body '" + bname +
        "' has a convex mesh without points; nothing to spherize for the VAMP attachment.");
  }
  sortUnique(pts);
  // Counted after duplicates are gone, so a corner shared by several triangles costs one sphere.
  // `buildAttachment` passes the full budget for each shape; it is not a running total over the
  // body. Unlike a box or cylinder, a mesh over budget is refused rather than coarsened.
  if (pts.size() > budget)
    throw std::runtime_error(
        "VAMP environment sync: attached body '" + bname + "' spherizes to " +
        std::to_string(pts.size()) + " spheres at a mesh_sampling_resolution of " + number(res) +
        " m, above the " + std::to_string(budget) +
        "-sphere attachment budget. Every attachment sphere is tested on every validity "
        "query; raise mesh_sampling_resolution, raise attachment_max_spheres, or attach a "
        "simplified primitive instead.");
  for (const auto& p : pts) addSphere(att, Eigen::Vector3f(p[0], p[1], p[2]), float(res));
}

Eigen::Vector3f moved(const Eigen::Matrix4f& s, double x, double y, double z) {
  return s.topLeftCorner<3, 3>() * Eigen::Vector3f(float(x), float(y), float(z)) +
         s.topRightCorner<3, 1>();
}

// A box as a grid of equal cells, each within its circumscribed sphere; the
// cells grow until the grid fits the budget.
void addBoxSpheres(Attachment& att, const coal::Box& box, const Eigen::Matrix4f& s,
                   double cell_size, std::size_t budget) {
  const auto& h = box.halfSide;
  double cell = std::max(cell_size, double(kSmallestNormal));
  std::size_t n[3];
  // Doubles the cell size until the count fits. Half sides of 0.1, 0.1 and 0.2 with cells of 0.05
  // need 4 * 4 * 8 = 128 spheres; under a budget of 64, cells of 0.1 bring that to 2 * 2 * 4 = 16.
  for (;;) {
    bool all_one = true;
    for (int k = 0; k < 3; ++k) {
      const double c = std::ceil(2.0 * h[k] / cell);
      // A side of zero length still gets one cell, which keeps the count and the divisions below
      // from being zero.
      n[k] = std::max<std::size_t>(static_cast<std::size_t>(c), 1);
      all_one = all_one && c <= 1.0;
    }
    // One cell per side is the coarsest grid there is, so the loop must also end there; with a
    // budget of 0 it would otherwise not stop.
    if (n[0] * n[1] * n[2] <= budget || all_one) break;
    cell *= 2.0;
  }
  // Half the size of a cell along each axis. Counts are rounded up, so cells may be smaller than
  // `cell` but fill the box exactly. In the example each half size is 0.05, the radius is 0.05 *
  // sqrt(3), about 0.087, and the centres along x are -0.05 and 0.05.
  const double hx = h[0] / double(n[0]), hy = h[1] / double(n[1]), hz = h[2] / double(n[2]);
  const float r = float(std::sqrt(hx * hx + hy * hy + hz * hz));
  for (std::size_t a = 0; a < n[0]; ++a)
    for (std::size_t b = 0; b < n[1]; ++b)
      for (std::size_t c = 0; c < n[2]; ++c)
        addSphere(att,
                  moved(s, -h[0] + double(2 * a + 1) * hx, -h[1] + double(2 * b + 1) * hy,
                        -h[2] + double(2 * c + 1) * hz),
                  r);
}

// A cylinder as spheres along its axis, each covering its slice.
void addCylinderSpheres(Attachment& att, const coal::Cylinder& c, const Eigen::Matrix4f& s,
                        std::size_t budget) {
  const double r = c.radius, h = c.halfLength;
  // Aims at slices no longer than the radius, capped by the budget but never below one sphere,
  // even for a flat disc or a budget of 0.
  const std::size_t n = std::min<std::size_t>(
      std::max<std::size_t>(budget, 1),
      std::max<std::size_t>(
          static_cast<std::size_t>(std::ceil(2.0 * h / std::max(r, double(kSmallestNormal)))), 1));
  // A slice's rim lies sqrt(r^2 + (h/n)^2) from its centre. While the budget does not bind, h/n is
  // at most r/2 and the first term is larger. With r = 0.05, h = 0.5 and a budget of 4, h/n is
  // 0.125 and the second term wins with about 0.135.
  const float radius =
      float(std::max(r * 1.4142135, std::sqrt(r * r + (h / double(n)) * (h / double(n)))));
  // The centres are the middles of the n slices: for h = 0.5 and n = 4 they are -0.375, -0.125,
  // 0.125 and 0.375 along the axis.
  for (std::size_t k = 0; k < n; ++k)
    addSphere(att, moved(s, 0, 0, -h + double(2 * k + 1) * h / double(n)), radius);
}

}  // namespace

// Gives nullopt only when the planned robot holds nothing; a body that is held but cannot be
// represented raises an error, so the two cases stay apart.
std::optional<vamp::collision::Attachment<float>> VampEnvironmentSync::buildAttachment() const {
  const auto body = soleAttachedBody(*world_, articulation_name_);
  if (!body) return std::nullopt;
  refuseOffEndEffector(*world_, articulation_name_, body);

  const std::string& bname = body->getName();
  // The body's pose is applied first, then `ee_correction_`. The sphere centres added below stay
  // in the body's own frame and include only the shape poses, so this offset must not be applied
  // to them again.
  Attachment att(toFrame(ee_correction_ * toFloat(body->getPose())));
  const auto& object = body->getObject();
  if (!object)
    throw std::runtime_error("VAMP environment sync: attached body '" + bname +
                             "' has no collision object to spherize.");
  const double res = options_.mesh_sampling_resolution;
  const std::size_t budget = options_.attachment_max_spheres;
  for (std::size_t i = 0; i < object->shapes.size(); ++i) {
    const auto& shape = object->shapes[i];
    if (!shape) continue;
    const auto* g = shape->collisionGeometry().get();
    if (!g)
      throw std::runtime_error("VAMP environment sync: attached body '" + bname + "' shape " +
                               std::to_string(i) + " has no collision geometry.");
    const Eigen::Matrix4f s = toFloat(object->shape_poses[i]);
    if (isMesh(*g)) {
      addMeshSpheres(att, *g, s, res, budget, bname);
      continue;
    }
    // The set of shapes differs from that of obstacles: an octree is accepted there but refused
    // here, and a cylinder becomes a row of spheres instead of a capsule.
    switch (g->getNodeType()) {
      case coal::GEOM_BOX:
        addBoxSpheres(att, *static_cast<const coal::Box*>(g), s, options_.attachment_cell_size,
                      budget);
        break;
      case coal::GEOM_SPHERE:
        addSphere(att, s.topRightCorner<3, 1>(),
                  float(static_cast<const coal::Sphere*>(g)->radius));
        break;
      case coal::GEOM_CYLINDER:
        addCylinderSpheres(att, *static_cast<const coal::Cylinder*>(g), s, budget);
        break;
      default:
        throw std::runtime_error("VAMP environment sync: attached body '" + bname +
                                 "' has a shape of type " + geometryTypeName(g->getNodeType()) +
                                 " which has no VAMP spherization yet. Supported attachment "
                                 "geometries: coal::Box, coal::Sphere, "
                                 "coal::Cylinder, triangle meshes (BVH / convex). Attached "
                                 "geometry is never silently dropped; remove or "
                                 "convert the body to plan with the VAMP backend.");
    }
  }
  // Reached when the object's shape list is empty or holds null entries only, since those are
  // skipped above without an error.
  if (att.spheres.empty())
    throw std::runtime_error(
        "VAMP environment sync: attached body '" + bname +
        "' spherized to zero spheres, which would silently drop the attachment from collision "
        "checking.");
  return att;
}

}  // namespace qel::vamp_backend
