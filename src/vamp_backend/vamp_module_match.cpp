/*
 * Decides whether a VAMP robot module fits an articulation, so that the module's spheres can stand
 * in for the articulation's collision geometry. Candidate modules are tried in registry order, and
 * the first to pass is chosen. Each is compared by joint names, covered links and sphere positions
 * at sampled configurations, then by a proof that every link's geometry lies inside its spheres.
 * Failures travel as text, and an empty optional means a match. Proof results are cached under a
 * digest of module and geometry, guarded by one mutex. The checks move the articulation and put it
 * back, so nothing else may use it meanwhile.
 */
#include "vamp_backend/vamp_module_match.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <coal/BVH/BVH_model.h>
#include <coal/shape/convex.h>
#include <coal/shape/geometric_shapes.h>
#include <Eigen/Geometry>

#include "collision/coal_model.h"
#include "vamp/robots/cover_room.hh"
#include "kinematics/pin_model.h"
#include "vamp_backend/vamp_inner_containment.h"
#include "vamp_backend/vamp_robot_interface.h"
#include "vamp_backend/vamp_robot_registry.h"
#include "vamp_backend/vamp_sphere_containment.h"
#include "world/articulation.h"

namespace qel::vamp_backend {

namespace {

using Articulation = ArticulationTpl<double>;
using Bounds = std::array<double, 6>;

// Sphere centres agree with the articulation's link poses to this, and
// every level of a module's spheres must keep this much room inside them
// (the generator grows every radius by it, and by its kinematics' rounding).
// A model whose joints stand further off is another robot, and its spheres
// would miss its links by as much.
constexpr double kPoseTolerance = vamp::robots::pose_tolerance;
// The first sample is the middle of the joint ranges, the other five are random.
constexpr int kPoseSamples = 6;
// A link's placement in its spheres' frame is the same at every
// configuration to this (it moves with no planned joint).
constexpr double kRigidTolerance = 1e-6;
// Proofs kept; past this many the cache starts over.
constexpr std::size_t kProofCacheSize = 256;
// As in the proof: the module's float constants may fall this short.
constexpr double kFloatSlack = 1e-6;

// Entries 0 to 2 hold the minimum and 3 to 5 the maximum. The caller has to start from an inverted
// box, or the starting values would remain part of the result.
void grow(Bounds& b, const Eigen::Vector3d& p) {
  for (int k = 0; k < 3; ++k) {
    b[k] = std::min(b[k], p[k]);
    b[3 + k] = std::max(b[3 + k], p[k]);
  }
}

// Extent of one shape placed by `t`, exact for the shapes URDFs hold.
void growByShape(Bounds& b, const coal::CollisionGeometry& g, const Eigen::Isometry3d& t) {
  // Meshes are told apart by object type, before the switch on node types. Their triangles lie
  // within the hull of the vertices, so the vertices alone give the exact extent.
  if (g.getObjectType() == coal::OT_BVH) {
    const auto& m = static_cast<const coal::BVHModelBase&>(g);
    if (m.vertices)
      for (unsigned i = 0; i < m.num_vertices; ++i) grow(b, t * (*m.vertices)[i]);
    return;
  }
  // Half extent along world axis k of a cylinder around its local z axis, where `a` is that axis's
  // component along k. An upright cylinder has a = 1 in z, giving the half length, and a = 0 in x,
  // giving the radius. The max guards the root against rounding that takes a * a just above 1.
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
      // The bits of `corner` pick the signs: corner 5, binary 101, is +x, -y, +z.
      const auto& h = static_cast<const coal::Box&>(g).halfSide;
      for (int corner = 0; corner < 8; ++corner)
        grow(b, t * Eigen::Vector3d((corner & 1 ? 1 : -1) * h[0], (corner & 2 ? 1 : -1) * h[1],
                                    (corner & 4 ? 1 : -1) * h[2]));
      return;
    }
    case coal::GEOM_SPHERE: {
      // A sphere looks the same in any orientation, so only the translation counts.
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
      // A capsule is a segment widened by its radius in all directions, so the radius is added in
      // full on each axis. Upright with radius 0.1 and half length 0.5, it reaches 0.6 in z where
      // the cylinder reaches 0.5.
      Eigen::Vector3d e;
      for (int k = 0; k < 3; ++k)
        e[k] = capsule ? h * std::fabs(t.linear()(k, 2)) + r : axisExtent(r, h, k);
      grow(b, t.translation() - e);
      grow(b, t.translation() + e);
      return;
    }
    default: {
      // For other shapes the corners of the local bounding box are used, so the result can be
      // larger than the shape itself.
      const auto& box = g.aabb_local;
      for (int corner = 0; corner < 8; ++corner)
        grow(b, t * Eigen::Vector3d(corner & 1 ? box.max_[0] : box.min_[0],
                                    corner & 2 ? box.max_[1] : box.min_[1],
                                    corner & 4 ? box.max_[2] : box.min_[2]));
    }
  }
}

std::string vectorText(const Eigen::VectorXd& q) {
  std::ostringstream s;
  s << std::setprecision(4) << "[";
  for (Eigen::Index i = 0; i < q.size(); ++i) s << (i ? ", " : "") << q[i];
  return s.str() + "]";
}

// Collision links of the articulation (user names), in the coal model's order.
std::vector<std::string> collisionLinks(const Articulation& art) {
  std::vector<std::string> out;
  const auto& model = *art.getCOALModel();
  const auto& objects = model.getCollisionObjects();
  const auto& user_index = model.getCollisionLinkUserIndices();
  // The object list and the index list run in parallel. Objects without shapes are left out, so
  // links that cannot collide need no cover.
  for (std::size_t i = 0; i < objects.size() && i < user_index.size(); ++i)
    if (objects[i] && !objects[i]->shapes.empty())
      out.push_back(art.getUserLinkNames()[user_index[i]]);
  return out;
}

class Mismatch {
 public:
  // Both names are put into the prefix once, so the checks word just their reason. Cached reasons
  // are stored without this prefix.
  Mismatch(const std::string& articulation, const std::string& key)
      : prefix_("VAMP robot module '" + key + "' does not match articulation '" + articulation +
                "': ") {}
  std::string operator()(const std::string& why) const { return prefix_ + why; }

 private:
  std::string prefix_;
};

std::optional<std::string> jointMismatch(const Articulation& art, const VampRobotInterface& robot,
                                         const Mismatch& fail) {
  // Configurations are handed to the module as plain vectors, so the joints must agree in order as
  // well as in name.
  const auto planned = art.getMoveGroupJointNames();
  const auto module_joints = robot.jointNames();
  if (planned.size() != module_joints.size())
    return fail("the articulation plans " + std::to_string(planned.size()) +
                " joints, the module " + std::to_string(module_joints.size()) + ".");
  for (std::size_t j = 0; j < planned.size(); ++j)
    if (planned[j] != module_joints[j])
      return fail("planned joint " + std::to_string(j) + " is '" + planned[j] +
                  "', the module's is '" + std::string(module_joints[j]) + "'.");
  return std::nullopt;
}

std::optional<std::string> linkMismatch(const Articulation& art, const VampRobotInterface& robot,
                                        const Mismatch& fail) {
  // Compared in both directions: a link the module does not know would go without spheres, and a
  // covered link without geometry shows that the module was made for a different model.
  const auto& cover = robot.cover();
  const auto links = collisionLinks(art);
  for (const auto& name : links)
    if (std::find(cover.link_names.begin(), cover.link_names.end(), name) == cover.link_names.end())
      return fail("link '" + name + "' has collision geometry that the module does not cover.");
  for (const auto& name : cover.link_names)
    if (std::find(links.begin(), links.end(), std::string(name)) == links.end())
      return fail("the module covers link '" + std::string(name) +
                  "', which has no collision geometry in the articulation.");
  return std::nullopt;
}

std::optional<std::string> poseMismatch(Articulation& art, const VampRobotInterface& robot,
                                        const Mismatch& fail) {
  const auto& cover = robot.cover();
  const auto& pin = *art.getPinocchioModel();
  // One entry per sphere, parallel to the cover's local centres, so the sampling loop can index
  // both with i.
  std::vector<int> frame_index;
  frame_index.reserve(cover.sphere_frame_links.size());
  for (const auto& name : cover.sphere_frame_links) {
    // A failed lookup throws; keeping -1 turns it into an ordinary refusal, so that the next
    // module can still be tried.
    int index = -1;
    try {
      index = pin.getLinkIndex(art.getPrefixedLinkName(std::string(name)), true);
    } catch (const std::runtime_error&) {
    }
    if (index < 0)
      return fail("the module places spheres in link '" + std::string(name) + "', which it lacks.");
    frame_index.push_back(index);
  }
  const std::size_t n = robot.dimension();
  const auto limits = pin.getJointsPositionLimits(true);
  const auto& joints = art.getMoveGroupJointIndices();
  std::vector<std::pair<double, double>> range;
  for (const std::size_t j : joints) {
    if (j >= limits.size() || limits[j].rows() == 0)
      return fail("a planned joint has no position limits.");
    // Cutting the limits to one turn keeps the sampling range finite: -6.28 to 6.28 becomes -3.14
    // to 3.14.
    const double lo = std::max(double(limits[j](0, 0)), -M_PI),
                 hi = std::min(double(limits[j](0, 1)), M_PI);
    // Limits that lie wholly beyond pi would come out inverted: 4 to 5 gives lo = 4 and hi = 3.14.
    // The max turns this into the single value 4, as the random distribution needs a range that is
    // not reversed.
    range.emplace_back(lo, std::max(lo, hi));
  }
  // From here on the ranges are indexed by the module's dimension, so the counts must agree.
  if (range.size() != n)
    return fail("the move group has " + std::to_string(range.size()) + " joints.");

  const Eigen::VectorXd saved = art.getCurrQpos();
  // The fixed seed makes repeated checks test the same configurations and reach the same verdict.
  std::mt19937 rng(7);
  std::optional<std::string> why;
  for (int sample = 0; sample < kPoseSamples && !why; ++sample) {
    Eigen::VectorXd q(static_cast<Eigen::Index>(n));
    for (std::size_t j = 0; j < n; ++j)
      q[static_cast<Eigen::Index>(j)] = sample == 0 ? 0.5 * (range[j].first + range[j].second)
                                                    : std::uniform_real_distribution<double>(
                                                          range[j].first, range[j].second)(rng);
    art.setQpos(q, false);
    const auto spheres = robot.sphereFk(std::vector<double>(q.data(), q.data() + q.size()));
    for (std::size_t i = 0; i < spheres.size() && i < frame_index.size(); ++i) {
      const auto& local = cover.sphere_local[i];
      // Where the articulation puts the sphere's centre: its fixed position in the link's frame,
      // carried along by the link's pose. This is compared with the module's own kinematics at the
      // same joint values.
      const Eigen::Vector3d want = pin.getLinkPose(static_cast<std::size_t>(frame_index[i])) *
                                   Eigen::Vector3d(local[0], local[1], local[2]);
      const double error =
          (want - Eigen::Vector3d(spheres[i].x, spheres[i].y, spheres[i].z)).norm();
      // The error is in metres and the message in millimetres, so 0.002 is reported as 2 mm.
      if (error > kPoseTolerance) {
        std::ostringstream s;
        s << std::setprecision(3) << "link '" << cover.sphere_frame_links[i] << "' stands "
          << error * 1000.0 << " mm from where the module puts it at " << vectorText(q) << ".";
        why = fail(s.str());
        break;
      }
    }
  }
  // The loop keeps its reason and ends, where a return would leave the articulation at the sampled
  // configuration.
  art.setQpos(saved, true);
  return why;
}

// ------------------------------------------------------------ containment

// A 128-bit digest of the data a proof depends on.
class Digest {
 public:
  // Each byte enters two running values that are mixed differently, so data that collide in one
  // are unlikely to collide in the other as well. The result depends on the order of the bytes,
  // and callers must feed their data in a fixed order.
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      a_ = (a_ ^ p[i]) * 0x100000001b3ull;
      b_ = (b_ ^ p[i]) * 0x00000100000001b3ull + 0x9e3779b97f4a7c15ull;
      b_ ^= b_ >> 29;
    }
  }
  // The length goes in first, so that the texts ab, c and a, bc do not give the same bytes.
  void text(const std::string& s) {
    const std::size_t n = s.size();
    bytes(&n, sizeof n);
    bytes(s.data(), n);
  }
  // Takes the bit pattern, so 0.0 and -0.0 count as different. That costs no more than a repeated
  // proof.
  void number(double v) { bytes(&v, sizeof v); }
  void isometry(const Eigen::Isometry3d& t) {
    // The last row of an isometry is constant and adds nothing.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) number(t.matrix()(r, c));
  }
  void geometry(const coal::CollisionGeometry& g) {
    // The type is hashed before the data, so that shapes of different types with equal numbers
    // stay distinct.
    const int type = int(g.getObjectType()) * 100 + int(g.getNodeType());
    bytes(&type, sizeof type);
    if (g.getObjectType() == coal::OT_BVH) {
      const auto& m = static_cast<const coal::BVHModelBase&>(g);
      if (m.vertices) bytes(m.vertices->data(), m.vertices->size() * sizeof(coal::Vec3s));
      if (m.tri_indices)
        bytes(m.tri_indices->data(), m.tri_indices->size() * sizeof(coal::Triangle));
      return;
    }
    switch (g.getNodeType()) {
      case coal::GEOM_BOX: {
        const auto& h = static_cast<const coal::Box&>(g).halfSide;
        for (int k = 0; k < 3; ++k) number(h[k]);
        return;
      }
      case coal::GEOM_SPHERE:
        number(static_cast<const coal::Sphere&>(g).radius);
        return;
      case coal::GEOM_CYLINDER:
        number(static_cast<const coal::Cylinder&>(g).radius);
        number(static_cast<const coal::Cylinder&>(g).halfLength);
        return;
      case coal::GEOM_CONVEX: {
        const auto* c = dynamic_cast<const coal::Convex<coal::Triangle>*>(&g);
        if (c && c->points) bytes(c->points->data(), c->points->size() * sizeof(coal::Vec3s));
        if (c && c->polygons)
          bytes(c->polygons->data(), c->polygons->size() * sizeof(coal::Triangle));
        return;
      }
      default:
        return;  // not proven: the proof refuses it whatever its data
    }
  }
  std::pair<std::uint64_t, std::uint64_t> value() const { return {a_, b_}; }

 private:
  std::uint64_t a_ = 0xcbf29ce484222325ull, b_ = 0x84222325cbf29ce4ull;
};

// One link's geometry in the frame of its spheres, with those spheres.
struct LinkProblem {
  std::string link;
  std::string frame_link;  // the link whose frame holds its spheres
  // Geometry pointers borrowed from the articulation's coal model, with their poses. They are not
  // owned, so the model must outlive the problem.
  std::vector<PlacedShape> shapes;
  std::vector<CoverBall> balls;
  std::vector<CoverBall> fine_balls;  // the finer level, empty without one
};

using ProofKey = std::pair<std::uint64_t, std::uint64_t>;

// One mutex serves both proof caches. As a local static it is created on first use.
std::mutex& proofMutex() {
  static std::mutex m;
  return m;
}

// Per module and geometry: why containment fails (empty when it holds).
std::map<ProofKey, std::string>& proofCache() {
  // The text is kept without the articulation's name, so another articulation with the same
  // geometry can reuse it under its own prefix.
  static std::map<ProofKey, std::string> cache;
  return cache;
}

std::string millimetres(double metres, int digits = 1) {
  // With the default single digit, 0.00234 m becomes 2.3; with three digits it becomes 2.340.
  std::ostringstream s;
  s << std::fixed << std::setprecision(digits) << metres * 1000.0;
  return s.str();
}

// Why the link's geometry is not proven inside `balls` (the module's
// spheres of one level, named by `spheres`), or empty.
std::string containmentFailure(const LinkProblem& p, const std::vector<CoverBall>& balls,
                               const std::string& spheres) {
  if (balls.empty()) return "the module has no sphere for link '" + p.link + "'.";
  // Fast refusal: the geometry's box leaves the spheres' box.
  Bounds geometry, box;
  // Starts as an inverted infinite box, so the first point sets all six values; the spheres' box
  // is copied from it before either grows.
  geometry.fill(std::numeric_limits<double>::infinity());
  for (int k = 3; k < 6; ++k) geometry[k] = -geometry[k];
  box = geometry;
  for (const auto& [g, pose] : p.shapes) growByShape(geometry, *g, pose);
  for (const auto& b : balls) {
    // The slack makes up for radii and centres that were rounded to float, which could otherwise
    // cause a refusal by a hair.
    grow(box, b.centre - Eigen::Vector3d::Constant(b.radius + kFloatSlack));
    grow(box, b.centre + Eigen::Vector3d::Constant(b.radius + kFloatSlack));
  }
  double beyond = 0.0;
  // The largest overhang over the six faces. Geometry reaching x = 0.105 against a box ending at
  // 0.100 gives 0.005, reported as 5.0 mm. It is a lower bound, since the spheres do not fill
  // their box.
  for (int k = 0; k < 3; ++k)
    beyond = std::max({beyond, box[k] - geometry[k], geometry[3 + k] - box[3 + k]});
  const std::string of_link = "the collision geometry of link '" + p.link + "'";
  if (beyond > 0.0)
    return of_link + " sticks out at least " + millimetres(beyond) + " mm beyond " + spheres +
           " for it.";
  // Staying within the box proves nothing yet, as there can be gaps between the spheres. This is
  // the actual proof, with the pose tolerance as the room to keep.
  const Containment c = proveContained(p.shapes, balls, kPoseTolerance);
  if (c.contained) return "";
  if (!c.unsupported.empty())
    return "link '" + p.link + "' has a shape of type " + c.unsupported +
           ", whose containment in " + spheres + " cannot be proven.";
  // Running out of budget is given as the reason only if no protrusion was found; a protrusion
  // settles the matter even when the proof was cut short.
  if (c.exhausted && c.protrusion <= 0.0)
    return "the proof that the collision geometry of link '" + p.link + "' lies inside " + spheres +
           " did not close within its budget of triangles.";
  // Below 0.1 mm three digits are shown, so that 0.00004 m reads 0.040 and not 0.0.
  if (c.protrusion > 0.0)
    return of_link + " sticks out " + millimetres(c.protrusion, c.protrusion < 1e-4 ? 3 : 1) +
           " mm beyond " + spheres +
           " for it.";
  // What remains is geometry for which no protrusion was found but which keeps too little distance
  // from the surface.
  return of_link + " comes closer than " + millimetres(kPoseTolerance, 3) + " mm to the surface of " +
         spheres + " for it: they keep no room for a robot placed up to that far from the module.";
}

// Why the link's geometry is not proven inside every level of its spheres, or empty.
std::string containmentFailure(const LinkProblem& p) {
  std::string why = containmentFailure(p, p.balls, "the module's spheres");
  // Both levels have to hold, but a module without finer spheres is judged on the first level
  // alone.
  if (why.empty() && !p.fine_balls.empty())
    why = containmentFailure(p, p.fine_balls, "the module's finer spheres");
  return why;
}

// Each covered link's shapes placed in the frame of its spheres, as the
// articulation puts them (fixed joints, gripper values). Fails when a link
// moves relative to that frame with a planned joint.
std::optional<std::string> linkProblems(Articulation& art, const VampRobotInterface& robot,
                                        const Mismatch& fail, std::vector<LinkProblem>& out) {
  const auto& cover = robot.cover();
  const auto& pin = *art.getPinocchioModel();
  const auto sphere_links = robot.sphereLinks();
  // Only the radii are taken from this call, so any configuration would do; the centres come from
  // the cover in link coordinates.
  const auto radii = robot.sphereFk(std::vector<double>(robot.dimension(), 0.0));
  const auto& model = *art.getCOALModel();
  const auto& objects = model.getCollisionObjects();
  const auto& user_index = model.getCollisionLinkUserIndices();
  auto linkIndex = [&](const std::string& name) {
    try {
      return pin.getLinkIndex(art.getPrefixedLinkName(name), true);
    } catch (const std::runtime_error&) {
      return -1;
    }
  };
  struct Placement {
    std::size_t object;
    int link, frame;
  };
  std::vector<Placement> placements;
  for (std::size_t i = 0; i < objects.size() && i < user_index.size(); ++i) {
    if (!objects[i] || objects[i]->shapes.empty()) continue;
    LinkProblem p;
    p.link = art.getUserLinkNames()[user_index[i]];
    std::string frame;
    for (std::size_t s = 0; s < sphere_links.size() && s < radii.size(); ++s) {
      if (sphere_links[s] != p.link) continue;
      // The frame of the last matching sphere is kept, so the spheres of one link are taken to
      // share a frame.
      frame = std::string(cover.sphere_frame_links[s]);
      const auto& c = cover.sphere_local[s];
      p.balls.push_back({Eigen::Vector3d(c[0], c[1], c[2]), double(radii[s].r)});
    }
    for (std::size_t s = 0; s < cover.fine_sphere_links.size(); ++s) {
      if (cover.fine_sphere_links[s] != p.link) continue;
      const auto& c = cover.fine_sphere_local[s];
      p.fine_balls.push_back({Eigen::Vector3d(c[0], c[1], c[2]), double(c[3])});
    }
    // A link without spheres falls back to its own frame. It stays in the list, and the
    // containment check then refuses it for having no spheres.
    p.frame_link = frame.empty() ? p.link : frame;
    const int link = linkIndex(p.link), frame_index = frame.empty() ? link : linkIndex(frame);
    if (link < 0 || frame_index < 0)
      return fail("the module places the spheres of link '" + p.link + "' in link '" + frame +
                  "', which the articulation lacks.");
    // Appended together with the problem, so entry k of both lists belongs to the same link.
    placements.push_back({i, link, frame_index});
    out.push_back(std::move(p));
  }
  // The link's pose seen from the frame of its spheres; it is the identity when the two are the
  // same link.
  auto relative = [&](const Placement& pl) {
    return Eigen::Isometry3d(pin.getLinkPose(std::size_t(pl.frame)).inverse() *
                             pin.getLinkPose(std::size_t(pl.link)));
  };
  // Taken at the articulation's present configuration, before it is moved, and used again below
  // for placing the shapes.
  std::vector<Eigen::Isometry3d> here;
  for (const auto& pl : placements) here.push_back(relative(pl));
  // The same placements at another configuration.
  const Eigen::VectorXd saved = art.getCurrQpos();
  const auto limits = pin.getJointsPositionLimits(true);
  Eigen::VectorXd q(Eigen::Index(art.getMoveGroupJointIndices().size()));
  for (Eigen::Index j = 0; j < q.size(); ++j) {
    const std::size_t joint = art.getMoveGroupJointIndices()[std::size_t(j)];
    const bool limited = joint < limits.size() && limits[joint].rows() > 0;
    const double lo = limited ? std::max(double(limits[joint](0, 0)), -M_PI) : -M_PI;
    const double hi = limited ? std::min(double(limits[joint](0, 1)), M_PI) : M_PI;
    // Moves all planned joints at once, to 37 % of their range. For -3.14 to 3.14 that is -3.14 +
    // 0.37 * 6.28, about -0.82. A joint without limits is given the full turn.
    q[j] = lo + 0.37 * std::max(0.0, hi - lo);
  }
  art.setQpos(q, false);
  std::optional<std::string> why;
  // A placement that differs between the two configurations depends on a planned joint, so a proof
  // made at one would not hold at the other. The loop ends without returning, so that the
  // configuration is restored first.
  for (std::size_t k = 0; k < placements.size() && !why; ++k)
    if (!relative(placements[k]).isApprox(here[k], kRigidTolerance))
      why = fail("link '" + out[k].link + "' moves against the link its spheres are fixed in.");
  art.setQpos(saved, true);
  if (why) return why;
  for (std::size_t k = 0; k < placements.size(); ++k) {
    // Shapes are added after the rigidity test, because a single placement stands for all
    // configurations only once that has passed.
    const auto& object = *objects[placements[k].object];
    for (std::size_t s = 0; s < object.shapes.size(); ++s)
      if (object.shapes[s] && object.shapes[s]->collisionGeometry())
        out[k].shapes.emplace_back(object.shapes[s]->collisionGeometry().get(),
                                   here[k] * object.shape_poses[s]);
  }
  return std::nullopt;
}

// What a proof depends on: the module and each link's shapes and poses.
ProofKey proofKeyOf(const std::string& tag, const std::vector<LinkProblem>& problems) {
  // The spheres themselves are not hashed: the tag has to identify the module they come from.
  // Shape poses are included, so a changed gripper value leads to a new key and a new proof.
  Digest digest;
  digest.text(tag);
  for (const auto& p : problems) {
    digest.text(p.link);
    for (const auto& [g, pose] : p.shapes) {
      digest.geometry(*g);
      digest.isometry(pose);
    }
  }
  return digest.value();
}

std::optional<std::string> containmentMismatch(Articulation& art, const VampRobotInterface& robot,
                                               const std::string& module_key,
                                               const Mismatch& fail) {
  std::vector<LinkProblem> problems;
  // Needed even when the answer is cached, because the key is made from the placed shapes.
  if (auto why = linkProblems(art, robot, fail, problems)) return why;
  const ProofKey key = proofKeyOf(module_key, problems);
  {
    // The lock is released before the proof, which can take long. Two threads may then prove the
    // same case, and both store the same result.
    const std::lock_guard<std::mutex> lock(proofMutex());
    const auto it = proofCache().find(key);
    if (it != proofCache().end())
      return it->second.empty() ? std::nullopt : std::optional(fail(it->second));
  }
  std::string failure;
  for (const auto& p : problems) {
    // The first link that fails settles the answer, so the cached text names one link even if
    // several fail.
    failure = containmentFailure(p);
    if (!failure.empty()) break;
  }
  {
    const std::lock_guard<std::mutex> lock(proofMutex());
    // Emptying the whole cache keeps it bounded without tracking use; dropped entries are simply
    // proven again. Failures are stored as well as successes.
    if (proofCache().size() >= kProofCacheSize) proofCache().clear();
    proofCache()[key] = failure;
  }
  return failure.empty() ? std::nullopt : std::optional(fail(failure));
}

// Per module and geometry: the links whose inner spheres are proven inside.
std::map<ProofKey, std::uint64_t>& innerProofCache() {
  // The value is a bit mask over the module's link names, as built in `innerProvenLinks`.
  static std::map<ProofKey, std::uint64_t> cache;
  return cache;
}

}  // namespace

// Returns a mask in which bit l stands for entry l of the module's link names. Zero covers a
// module without inner spheres and one whose links cannot be placed, as well as the case where no
// link is proven, so callers can treat a clear bit as not usable.
std::uint64_t innerProvenLinks(ArticulationTpl<double>& articulation,
                               const VampRobotInterface& robot, const std::string& module_key) {
  const auto inner = robot.innerSpheres();
  if (inner.empty()) return 0;
  std::vector<LinkProblem> problems;
  if (linkProblems(articulation, robot, Mismatch(articulation.getName(), module_key), problems))
    return 0;
  const ProofKey key = proofKeyOf(module_key + "/inner", problems);
  {
    const std::lock_guard<std::mutex> lock(proofMutex());
    const auto it = innerProofCache().find(key);
    if (it != innerProofCache().end()) return it->second;
  }
  const auto& names = robot.cover().link_names;
  std::uint64_t proven = 0;
  // The mask has 64 bits, so links past the 64th are left out and count as unproven.
  for (std::size_t l = 0; l < names.size() && l < 64; ++l) {
    std::vector<CoverBall> balls;
    for (const auto& s : inner)
      if (s.link == names[l])
        balls.push_back({Eigen::Vector3d(s.local[0], s.local[1], s.local[2]), double(s.local[3])});
    // Without this a link that has no inner spheres would pass, since `all_of` is true for an
    // empty list.
    if (balls.empty()) continue;
    const auto it = std::find_if(problems.begin(), problems.end(),
                                 [&](const LinkProblem& p) { return p.link == names[l]; });
    if (it == problems.end()) continue;
    // A link takes part only when every one of its inner spheres is proven,
    // with the room a robot placed up to kPoseTolerance off needs.
    for (auto& b : balls) b.radius += kPoseTolerance;
    const auto inside = provenInside(it->shapes, balls);
    // Links 0 and 2 proven give 1 + 4 = 5. The 1 is widened before the shift, as a plain int has
    // too few bits for the higher links.
    if (std::all_of(inside.begin(), inside.end(), [](bool b) { return b; }))
      proven |= std::uint64_t(1) << l;
  }
  {
    const std::lock_guard<std::mutex> lock(proofMutex());
    if (innerProofCache().size() >= kProofCacheSize) innerProofCache().clear();
    innerProofCache()[key] = proven;
  }
  return proven;
}

std::vector<LinkShapes> linkShapesInSphereFrames(ArticulationTpl<double>& articulation,
                                                const VampRobotInterface& robot,
                                                const std::string& module_key) {
  std::vector<LinkProblem> problems;
  // A failure gives an empty list, so callers get no reason for it here.
  if (linkProblems(articulation, robot, Mismatch(articulation.getName(), module_key), problems))
    return {};
  std::vector<LinkShapes> out;
  // The shapes still point into the articulation's collision model, which has to outlive the
  // returned list.
  for (auto& p : problems) out.push_back({p.link, p.frame_link, std::move(p.shapes)});
  return out;
}

std::optional<std::string> moduleMismatch(Articulation& articulation,
                                          const VampRobotInterface& robot,
                                          const std::string& module_key) {
  const Mismatch fail(articulation.getName(), module_key);
  // The order matters: joint names come first because the later checks pass joint values by
  // position, and containment comes last because it rests on the sphere frames being where the
  // module puts them.
  if (auto why = jointMismatch(articulation, robot, fail)) return why;
  if (auto why = linkMismatch(articulation, robot, fail)) return why;
  if (auto why = poseMismatch(articulation, robot, fail)) return why;
  return containmentMismatch(articulation, robot, module_key, fail);
}

ModuleChoice chooseRobotModule(Articulation& articulation, const std::string& robot_name) {
  const auto& registry = VampRobotRegistry::instance();
  ModuleChoice choice;
  std::vector<std::string> keys;
  // A name the registry cannot resolve becomes a refusal text, so the caller handles it like a
  // module that does not fit.
  try {
    keys = registry.moduleKeys(registry.resolve(robot_name));
  } catch (const std::runtime_error& e) {
    choice.refusal = e.what();
    return choice;
  }
  std::string reasons;
  for (const auto& key : keys) {
    const auto robot = registry.create(key);
    std::optional<std::string> why;
    // Tested before the comparison, which sets the articulation to configurations of the module's
    // dimension.
    if (robot->dimension() != articulation.getQposDim())
      why = "VAMP robot '" + std::string(robot->name()) + "' has dimension " +
            std::to_string(robot->dimension()) + " but articulation '" + articulation.getName() +
            "' has " + std::to_string(articulation.getQposDim()) + " DoF.";
    else
      why = moduleMismatch(articulation, *robot, key);
    if (!why) {
      // The refusal text stays unset on success, and reasons collected from earlier modules are
      // dropped.
      choice.key = key;
      return choice;
    }
    // The modules of one robot share its dimension: that reason is given once.
    if (reasons.find(*why) == std::string::npos) reasons += (reasons.empty() ? "" : " ") + *why;
  }
  // Reached when no module was accepted; the text joins the differing reasons in the order the
  // modules were tried.
  choice.refusal = reasons;
  return choice;
}

}  // namespace qel::vamp_backend
