#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include <coal/BV/OBBRSS.h>
#include <coal/BVH/BVH_model.h>
#include <coal/collision.h>
#include <coal/collision_object.h>
#include <coal/distance.h>
#include <coal/shape/convex.h>

#include "action_space/inter_arm_placement.h"
#include "action_space/manipulation_arm_validity.h"
#include "action_space/motion_reach.h"
#include "collision/coal_model.h"
#include "collision/coal_utils.h"
#include "search/experiences/experiences_collective.h"
#include "world/articulation_lookup.h"
#include "world/planning_world.h"

namespace qel {

namespace {

// Pieces shorter than this (metres of combined travel) that are still not
// shown clear count as touching.
constexpr double kMinTravel = 1e-5;
constexpr int kMaxDepth = 24;
// Metres: far beyond the convex solver's tolerance, far below any clearance
// that matters.
constexpr double kHullMargin = 1e-4;

double aabbGap(const ::coal::AABB& a, const ::coal::AABB& b) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double gap = std::max({0.0, a.min_[k] - b.max_[k], b.min_[k] - a.max_[k]});
    sum += gap * gap;
  }
  return std::sqrt(sum);
}

// Distance between the bounding spheres of two shapes as they stand (0 when
// they meet, or when a geometry has no sphere): a lower bound of the
// shapes' distance that often settles a pair whose boxes overlap, at the
// cost of two points moved.
double sphereGap(const ::coal::CollisionObject& a, const ::coal::CollisionObject& b) {
  const auto& ga = a.collisionGeometry();
  const auto& gb = b.collisionGeometry();
  if (!ga || !gb || ga->aabb_radius < 0 || gb->aabb_radius < 0) return 0.0;
  const ::coal::Vec3s ca = a.getTransform().transform(ga->aabb_center);
  const ::coal::Vec3s cb = b.getTransform().transform(gb->aabb_center);
  return std::max(0.0, static_cast<double>((ca - cb).norm() - ga->aabb_radius - gb->aabb_radius));
}

// The root volume of a mesh shape placed at `tf` (a rectangle swept by a
// sphere, which holds every triangle: coal's own mesh distance prunes by
// it); false for other shapes.
bool placedRootVolume(const ::coal::CollisionObject& shape, const ::coal::Transform3s& tf,
                      ::coal::RSS& out) {
  const auto& g = shape.collisionGeometry();
  if (!g || g->getObjectType() != ::coal::OT_BVH || g->getNodeType() != ::coal::BV_OBBRSS) {
    return false;
  }
  const auto& model = static_cast<const ::coal::BVHModel<::coal::OBBRSS>&>(*g);
  if (model.getNumBVs() == 0) return false;
  const ::coal::RSS& local = model.getBV(0).bv.rss;
  out = local;
  out.axes = tf.getRotation() * local.axes;
  out.Tr = tf.transform(local.Tr);
  return true;
}

// A sphere that holds every shape of a body as it stands: around the middle
// of its shapes' spheres, out to the farthest of them (an infinite radius
// when a shape has no sphere, which settles nothing).
struct BodySphere {
  ::coal::Vec3s centre = ::coal::Vec3s::Zero();
  double radius = std::numeric_limits<double>::infinity();
};

BodySphere bodySphere(const MovingBody& body) {
  BodySphere out;
  if (body.shapes.empty()) return out;
  std::vector<::coal::Vec3s> centres;
  std::vector<double> radii;
  ::coal::Vec3s sum = ::coal::Vec3s::Zero();
  for (const auto& shape : body.shapes) {
    const auto& g = shape->collisionGeometry();
    if (!g || g->aabb_radius < 0) return out;
    centres.push_back(shape->getTransform().transform(g->aabb_center));
    radii.push_back(static_cast<double>(g->aabb_radius));
    sum += centres.back();
  }
  out.centre = sum / static_cast<double>(centres.size());
  out.radius = 0.0;
  for (std::size_t k = 0; k < centres.size(); ++k) {
    out.radius =
        std::max(out.radius, static_cast<double>((centres[k] - out.centre).norm()) + radii[k]);
  }
  return out;
}

bool spheresApart(const BodySphere& a, const BodySphere& b) {
  return static_cast<double>((a.centre - b.centre).norm()) > a.radius + b.radius;
}

double travelOf(const MovingBody& body, const std::vector<double>& delta) {
  double sum = 0.0;
  for (std::size_t d = 0; d < body.reach.size() && d < delta.size(); ++d) {
    sum += body.reach[d] * std::abs(delta[d]);
  }
  return sum;
}

// The convex hull of a mesh shape, made once per geometry; null for other
// shapes and meshes without one (flat ones).
const ::coal::CollisionGeometry* hullOf(const ::coal::CollisionObject& shape,
                                        InterArmClearance& cache) {
  const auto& geometry = shape.collisionGeometry();
  if (!geometry || geometry->getObjectType() != ::coal::OT_BVH) return nullptr;
  auto found = cache.hulls.find(geometry.get());
  if (found == cache.hulls.end()) {
    InterArmClearance::Hull hull{geometry, nullptr};
    hull.convex = collision_detection::coal::convexHullOfMesh(*geometry);
    found = cache.hulls.emplace(geometry.get(), std::move(hull)).first;
  }
  return found->second.convex.get();
}

// The box around every collision shape of an articulation as it stands.
::coal::AABB armBox(const ArticulationTpl<double>& arm) {
  ::coal::AABB box;
  bool first = true;
  for (const auto& link : arm.getCOALModel()->getCollisionObjects()) {
    for (const auto& shape : link->shapes) {
      shape->computeAABB();
      if (first) {
        box = shape->getAABB();
        first = false;
      } else {
        box += shape->getAABB();
      }
    }
  }
  return box;
}

// The last placement through inter_arm::place of each articulation, per
// thread (a world serves one thread at a time, several worlds may not).
struct Placement {
  std::weak_ptr<ArticulationTpl<double>> articulation;
  std::vector<double> joints;
  Eigen::VectorXd qpos;
  Eigen::Matrix4d base;
  bool has_box = false;
  ::coal::AABB box;
};

std::unordered_map<const void*, Placement>& placements() {
  thread_local std::unordered_map<const void*, Placement> memo;
  return memo;
}

// Whether the memo still describes how the articulation stands.
bool standsAsPlaced(const Placement& p, const std::shared_ptr<ArticulationTpl<double>>& arm) {
  const Eigen::VectorXd& q = arm->getCurrQpos();
  return p.articulation.lock() == arm && p.qpos.size() == q.size() && p.qpos == q &&
         p.base == arm->getBaseIsometry().matrix();
}

// The moving bodies of an arm (with what is attached to it), made once per
// scene.
InterArmClearance::Arm& clearanceArm(InterArmClearance& cache,
                                     const PlanningWorldTpl<double>& world,
                                     const std::string& name) {
  auto found = cache.arms.find(name);
  if (found != cache.arms.end()) return found->second;
  InterArmClearance::Arm arm;
  arm.articulation = requireArticulation(&world, name, "Multi-arm query");
  std::vector<std::shared_ptr<const AttachedBodyTpl<double>>> attached;
  for (const auto& object : world.getObjectNames()) {
    if (!world.isObjectAttached(object)) continue;
    const auto body = world.getAttachedObject(object);
    if (body->getAttachedArticulation() == arm.articulation) attached.push_back(body);
  }
  arm.bodies = motionReach(*arm.articulation, attached);
  arm.id = static_cast<int>(cache.arms.size());
  return cache.arms.emplace(name, std::move(arm)).first->second;
}

// The body pairs of two arms the matrix does not allow to touch.
const std::vector<std::pair<std::size_t, std::size_t>>& clearancePairs(
    InterArmClearance& cache, const collision_detection::AllowedCollisionMatrix& acm,
    const std::string& a, const std::string& b, const InterArmClearance::Arm& A,
    const InterArmClearance::Arm& B) {
  auto found = cache.pairs.find({a, b});
  if (found != cache.pairs.end()) return found->second;
  std::vector<std::pair<std::size_t, std::size_t>> list;
  for (std::size_t i = 0; i < A.bodies.size(); ++i) {
    for (std::size_t j = 0; j < B.bodies.size(); ++j) {
      const auto permission = acm.getAllowedCollision(A.bodies[i].name, B.bodies[j].name);
      if (permission && *permission == collision_detection::CollisionPermission::ALLOWED) {
        continue;
      }
      list.emplace_back(i, j);
    }
  }
  return cache.pairs.emplace(std::make_pair(a, b), std::move(list)).first->second;
}

// Whether two shapes as they stand touch; apart hulls settle it without
// the meshes.
bool shapesTouch(::coal::CollisionObject& a, ::coal::CollisionObject& b, InterArmClearance& cache) {
  if (!a.getAABB().overlap(b.getAABB()) || sphereGap(a, b) > 0.0) return false;
  // Root volumes farther apart than the hulls' margin below: the meshes
  // inside them are apart.
  ::coal::RSS ra, rb;
  if (placedRootVolume(a, a.getTransform(), ra) && placedRootVolume(b, b.getTransform(), rb) &&
      ra.distance(rb) > kHullMargin) {
    return false;
  }
  const auto* ha = hullOf(a, cache);
  const auto* hb = hullOf(b, cache);
  static const ::coal::CollisionRequest request = [] {
    ::coal::CollisionRequest r;
    r.num_max_contacts = 1;
    r.enable_contact = false;
    return r;
  }();
  // The hulls' test converges only to within its tolerance: hulls closer
  // than this margin go on to the meshes, so that meshes that barely touch
  // are not called apart.
  static const ::coal::CollisionRequest hull_request = [] {
    ::coal::CollisionRequest r = request;
    r.security_margin = kHullMargin;
    return r;
  }();
  if (ha || hb) {
    ::coal::CollisionResult result;
    ::coal::collide(ha ? ha : a.collisionGeometry().get(), a.getTransform(),
                    hb ? hb : b.collisionGeometry().get(), b.getTransform(), hull_request, result);
    if (!result.isCollision()) return false;
  }
  ::coal::CollisionResult result;
  ::coal::collide(&a, &b, request, result);
  return result.isCollision();
}

}  // namespace

InterArmClearance& InterArmClearance::current(std::shared_ptr<InterArmClearance>& slot,
                                              const PlanningWorldTpl<double>& world) {
  const auto revision = world.getAllowedCollisionMatrix()->revision();
  if (!slot || slot->scene_version != world.sceneVersion() || slot->matrix_revision != revision) {
    slot = std::make_shared<InterArmClearance>();
    slot->scene_version = world.sceneVersion();
    slot->matrix_revision = revision;
  }
  return *slot;
}

namespace inter_arm {

void place(const PlanningWorldTpl<double>& world, const std::string& name, const double* q,
           std::size_t n) {
  const Eigen::Map<const Eigen::VectorXd> joints(q, static_cast<Eigen::Index>(n));
  if (!world.isArticulationPlanned(name)) {
    world.setQpos(name, joints);
    return;
  }
  const auto arm = requireArticulation(&world, name, "Multi-arm query");
  Placement& p = placements()[arm.get()];
  if (standsAsPlaced(p, arm) && p.joints.size() == n && std::equal(q, q + n, p.joints.begin())) {
    return;
  }
  world.setQpos(name, joints);
  p.articulation = arm;
  p.joints.assign(q, q + n);
  p.qpos = arm->getCurrQpos();
  p.base = arm->getBaseIsometry().matrix();
  p.has_box = false;
}

const ::coal::AABB& placedBox(const PlanningWorldTpl<double>& world, const std::string& name) {
  const auto arm = requireArticulation(&world, name, "Multi-arm query");
  Placement& p = placements()[arm.get()];
  if (!standsAsPlaced(p, arm)) {
    // Placed by someone else: describe it as it stands, for this once.
    p = Placement{};
    p.articulation = arm;
    p.qpos = arm->getCurrQpos();
    p.base = arm->getBaseIsometry().matrix();
  }
  if (!p.has_box) {
    p.box = armBox(*arm);
    p.has_box = true;
  }
  return p.box;
}

}  // namespace inter_arm

namespace {

// The motion of two arms in lockstep, from (a0, b0) along (da, db).
struct PairMotion {
  PlanningWorldTpl<double>& world;
  const std::string& name_a;
  const std::string& name_b;
  InterArmClearance::Arm& A;
  InterArmClearance::Arm& B;
  const StateType& a0;
  const StateType& b0;
  const StateType& da;
  const StateType& db;
};

// An arm's box as it stands, grown by its bodies' travel bound over `delta`.
::coal::AABB sweptBox(const PlanningWorldTpl<double>& world, const std::string& name,
                      const InterArmClearance::Arm& arm, const StateType& delta) {
  double travel = 0.0;
  for (const auto& body : arm.bodies) travel = std::max(travel, travelOf(body, delta));
  const ::coal::AABB& box = inter_arm::placedBox(world, name);
  const ::coal::Vec3s grow(travel, travel, travel);
  return ::coal::AABB(box.min_ - grow, box.max_ + grow);
}

// The answer cache's key of a motion: its four ends, each after its size.
StateType motionKey(const StateType& a0, const StateType& a1, const StateType& b0,
                    const StateType& b1) {
  StateType key;
  key.reserve(2 * (a0.size() + b0.size()) + 32);
  for (const StateType* part : {&a0, &a1, &b0, &b1}) {
    key.push_back(static_cast<double>(part->size()));  // separates the parts
    key.insert(key.end(), part->begin(), part->end());
  }
  return key;
}

// Adds where the two arms stand (every joint and the bases) to a key.
void appendPlacements(StateType& key, const InterArmClearance::Arm& A,
                      const InterArmClearance::Arm& B) {
  for (const auto* arm : {&A, &B}) {
    const auto& q = arm->articulation->getCurrQpos();
    key.push_back(static_cast<double>(q.size()));
    key.insert(key.end(), q.data(), q.data() + q.size());
    const auto& m = arm->articulation->getBaseIsometry().matrix();
    key.insert(key.end(), m.data(), m.data() + 12);
  }
}

// Both arms' shapes at one fraction of a motion: their placements and
// boxes, so that a body pair's bound there can be refined later without
// placing the arms again. Per body pair, its best lower bound of the bodies'
// distance so far, and the piece travel up to which that bound is as good as
// the shapes' hulls (and meshes) can make it (-1: boxes and spheres alone).
struct MotionSample {
  std::vector<::coal::Transform3s> placed;
  std::vector<::coal::AABB> boxes;
  std::vector<::coal::RSS> volumes;
  std::vector<bool> has_volume;
  std::vector<double> bound;
  std::vector<double> refined_to;
};

}  // namespace

struct InterArmClearance::StartSample {
  MotionSample sample;
};

namespace {

// Start samples kept per scene.
constexpr std::size_t kStartSamples = 8;

// Lower bound of two shapes' distance at a sample from their boxes,
// bounding spheres and (for meshes) root volumes.
double cheapGap(const MotionSample& at, const ::coal::CollisionObject& a, std::size_t x,
                const ::coal::CollisionObject& b, std::size_t y) {
  const ::coal::Transform3s& ta = at.placed[x];
  const ::coal::Transform3s& tb = at.placed[y];
  double gap = aabbGap(at.boxes[x], at.boxes[y]);
  if (at.has_volume[x] && at.has_volume[y]) {
    gap = std::max(gap, static_cast<double>(at.volumes[x].distance(at.volumes[y])));
  }
  const auto& ga = a.collisionGeometry();
  const auto& gb = b.collisionGeometry();
  if (ga && gb && ga->aabb_radius >= 0 && gb->aabb_radius >= 0) {
    const ::coal::Vec3s ca = ta.transform(ga->aabb_center);
    const ::coal::Vec3s cb = tb.transform(gb->aabb_center);
    gap = std::max(gap, static_cast<double>((ca - cb).norm() - ga->aabb_radius - gb->aabb_radius));
  }
  return std::max(0.0, gap);
}

// Halves the motion until every body pair is shown clear on each piece, from
// the start's sample (samples.front()); false when a pair touches or a piece
// is too short to show it clear.
template <typename Sample, typename Refine>
bool settlePieces(std::vector<MotionSample>& samples, Sample& sample, Refine& refine,
                  const std::vector<double>& travel, const std::vector<std::size_t>& all) {
  auto settled = [](double d0, double d1, double need) {
    return d0 >= need || d1 >= need || (d0 > 0.0 && d1 > 0.0 && d0 + d1 > need);
  };
  struct Piece {
    double s0, s1;
    std::size_t at0, at1;
    std::vector<std::size_t> open;
    int depth;
  };
  std::vector<Piece> stack;
  stack.push_back({0.0, 1.0, 0, sample(1.0, all), all, 0});
  while (!stack.empty()) {
    Piece piece = std::move(stack.back());
    stack.pop_back();
    const double length = piece.s1 - piece.s0;
    std::vector<std::size_t> left;
    for (std::size_t p : piece.open) {
      const double need = travel[p] * length;
      if (settled(samples[piece.at0].bound[p], samples[piece.at1].bound[p], need)) continue;
      // The nearer end first: where the pair touches, the other is not needed.
      const bool near0 = samples[piece.at0].bound[p] <= samples[piece.at1].bound[p];
      for (std::size_t at : {near0 ? piece.at0 : piece.at1, near0 ? piece.at1 : piece.at0}) {
        refine(at, p, need);
        if (samples[at].bound[p] <= 0.0) return false;
        if (settled(samples[piece.at0].bound[p], samples[piece.at1].bound[p], need)) break;
      }
      if (settled(samples[piece.at0].bound[p], samples[piece.at1].bound[p], need)) continue;
      if (need <= kMinTravel || piece.depth >= kMaxDepth) return false;
      left.push_back(p);
    }
    if (left.empty()) continue;
    const double sm = 0.5 * (piece.s0 + piece.s1);
    const std::size_t mid = sample(sm, left);
    stack.push_back({piece.s0, sm, piece.at0, mid, left, piece.depth + 1});
    stack.push_back({sm, piece.s1, mid, piece.at1, std::move(left), piece.depth + 1});
  }
  return true;
}

// Whether the body pairs stay apart over the whole motion. Over a piece the
// pair's distance falls by at most its combined travel per unit of the
// motion from either end, so it stays positive when the two ends' distances
// together exceed the travel over the piece (the cones from both ends meet
// above zero); pieces that are not shown clear are halved. Boxes and spheres
// bound every pair at a sample first; the hulls (and, where they touch, the
// meshes) are asked only for the pairs those bounds leave open.
bool bodyPairsStayApart(const PairMotion& m,
                        const std::vector<std::pair<std::size_t, std::size_t>>& body_pairs,
                        InterArmClearance& cache, const StateType& start_key) {
  // Combined travel of each body pair over the whole motion.
  std::vector<double> travel(body_pairs.size());
  for (std::size_t p = 0; p < body_pairs.size(); ++p) {
    travel[p] = travelOf(m.A.bodies[body_pairs[p].first], m.da) +
                travelOf(m.B.bodies[body_pairs[p].second], m.db);
  }
  // Every shape of both arms in one list: A's bodies, then B's.
  std::vector<const ::coal::CollisionObject*> shapes;
  std::vector<std::size_t> first_a, first_b;
  for (auto [arm, first] : {std::make_pair(&m.A, &first_a), std::make_pair(&m.B, &first_b)}) {
    for (const auto& body : arm->bodies) {
      first->push_back(shapes.size());
      for (const auto& shape : body.shapes) shapes.push_back(shape.get());
    }
    first->push_back(shapes.size());
  }
  auto shapesOf = [&](const std::vector<std::size_t>& first, std::size_t body) {
    return std::make_pair(first[body], first[body + 1]);
  };
  // The body pair's bound at a sample: boxes and spheres alone, or with the
  // hulls and meshes of the shape pairs those leave under `enough`.
  auto bound = [&](const MotionSample& at, std::size_t p, bool refine, double enough) {
    const auto [a0, a1] = shapesOf(first_a, body_pairs[p].first);
    const auto [b0, b1] = shapesOf(first_b, body_pairs[p].second);
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t x = a0; x < a1; ++x) {
      for (std::size_t y = b0; y < b1; ++y) {
        const auto& sa = *shapes[x];
        const auto& sb = *shapes[y];
        const double gap = cheapGap(at, sa, x, sb, y);
        if (!refine || gap >= enough || gap >= best) {
          best = std::min(best, gap);
          continue;
        }
        // Hulls hold their meshes: their distance is a lower bound, and one
        // that settles the pair as often as not, at a fraction of the cost.
        const auto* ha = hullOf(sa, cache);
        const auto* hb = hullOf(sb, cache);
        if (ha || hb) {
          ::coal::DistanceRequest request;
          ::coal::DistanceResult result;
          ::coal::distance(ha ? ha : sa.collisionGeometry().get(), at.placed[x],
                           hb ? hb : sb.collisionGeometry().get(), at.placed[y], request, result);
          const double hull = std::max(0.0, static_cast<double>(result.min_distance));
          // Apart hulls give a lower bound good enough to certify with: a
          // piece it cannot settle is halved, which costs less than the
          // meshes' distance. Only touching hulls need the meshes.
          if (hull > 0.0 || hull >= best) {
            best = std::min(best, std::max(hull, gap));
            continue;
          }
        }
        ::coal::DistanceRequest request;
        ::coal::DistanceResult result;
        ::coal::distance(sa.collisionGeometry().get(), at.placed[x], sb.collisionGeometry().get(),
                         at.placed[y], request, result);
        best = std::min(best, std::max(0.0, static_cast<double>(result.min_distance)));
        if (best <= 0.0) return 0.0;
      }
    }
    return best;
  };
  StateType qa(m.a0.size()), qb(m.b0.size());
  // The arms at fraction s, with the cheap bounds of the named pairs.
  std::vector<MotionSample> samples;
  // The arms stand at the start when the certificate begins.
  auto sample = [&](double s, const std::vector<std::size_t>& which) {
    if (s != 0.0) {
      for (std::size_t k = 0; k < qa.size(); ++k) qa[k] = m.a0[k] + s * m.da[k];
      for (std::size_t k = 0; k < qb.size(); ++k) qb[k] = m.b0[k] + s * m.db[k];
      m.world.setQpos(m.name_a, Eigen::Map<const Eigen::VectorXd>(
                                    qa.data(), static_cast<Eigen::Index>(qa.size())));
      m.world.setQpos(m.name_b, Eigen::Map<const Eigen::VectorXd>(
                                    qb.data(), static_cast<Eigen::Index>(qb.size())));
    }
    m.world.updateAttachedBodiesPose();
    MotionSample at;
    at.placed.reserve(shapes.size());
    at.boxes.reserve(shapes.size());
    at.volumes.reserve(shapes.size());
    at.has_volume.reserve(shapes.size());
    for (const auto* shape : shapes) {
      auto* moved = const_cast<::coal::CollisionObject*>(shape);
      moved->computeAABB();
      at.placed.push_back(moved->getTransform());
      at.boxes.push_back(moved->getAABB());
      at.volumes.emplace_back();
      at.has_volume.push_back(placedRootVolume(*shape, at.placed.back(), at.volumes.back()));
    }
    at.bound.assign(body_pairs.size(), 0.0);
    at.refined_to.assign(body_pairs.size(), -1.0);
    for (std::size_t p : which) at.bound[p] = bound(at, p, false, 0.0);
    samples.push_back(std::move(at));
    return samples.size() - 1;
  };
  auto refine = [&](std::size_t at, std::size_t p, double need) {
    MotionSample& sample_at = samples[at];
    if (sample_at.refined_to[p] >= need) return;
    sample_at.bound[p] = std::max(sample_at.bound[p], bound(sample_at, p, true, need));
    sample_at.refined_to[p] = need;
  };

  std::vector<std::size_t> all(body_pairs.size());
  for (std::size_t p = 0; p < all.size(); ++p) all[p] = p;
  samples.reserve(16);
  auto kept = std::find_if(cache.start_samples.begin(), cache.start_samples.end(),
                           [&](const auto& entry) { return entry.first == start_key; });
  if (kept != cache.start_samples.end()) {
    samples.push_back(kept->second->sample);
  } else {
    sample(0.0, all);
  }
  const bool apart = settlePieces(samples, sample, refine, travel, all);
  // The start's bounds, refined as far as this motion needed, for the next.
  if (kept == cache.start_samples.end()) {
    auto entry = std::make_pair(start_key, std::make_shared<InterArmClearance::StartSample>());
    if (cache.start_samples.size() < kStartSamples) {
      cache.start_samples.push_back(std::move(entry));
      kept = cache.start_samples.end() - 1;
    } else {
      kept = cache.start_samples.begin() +
             static_cast<long>(cache.next_start_sample++ % kStartSamples);
      *kept = std::move(entry);
    }
  }
  kept->second->sample = std::move(samples.front());
  return apart;
}

}  // namespace

bool ManipulationArmValidity::armBoxesOverlap(const StateType& state,
                                              const std::vector<std::string>& other_names,
                                              const std::vector<StateType>& other_states) {
  const auto n = static_cast<std::size_t>(std::max<std::int32_t>(arm_.moveGroupDof(), 0));
  auto place = [&](const std::string& name, const StateType& q) {
    const auto arm = requireArticulation(arm_.world().get(), name, "Multi-arm query");
    const std::size_t m = std::min(n, q.size());
    if (arm_.world()->isArticulationPlanned(name)) {
      inter_arm::place(*arm_.world(), name, q.data(), m);
      return inter_arm::placedBox(*arm_.world(), name);
    }
    arm->setQpos(Eigen::Map<const Eigen::VectorXd>(q.data(), static_cast<Eigen::Index>(m)), false);
    return armBox(*arm);
  };
  const ::coal::AABB own = place(arm_.articulationName(), state);
  // Attached bodies ride along and may stick out of the arm's box.
  bool attached = false;
  for (const auto& object : arm_.world()->getObjectNames()) {
    if (arm_.world()->isObjectAttached(object)) attached = true;
  }
  for (std::size_t i = 0; i < other_names.size() && i < other_states.size(); ++i) {
    if (other_names[i] == arm_.articulationName()) continue;
    if (attached || own.overlap(place(other_names[i], other_states[i]))) return true;
  }
  return false;
}

bool ManipulationArmValidity::areArmMotionsApart(const std::vector<std::string>& names,
                                                 const std::vector<StateType>& from,
                                                 const std::vector<StateType>& to,
                                                 std::pair<int, int>& pair) {
  if (from.size() < names.size() || to.size() < names.size()) {
    throw std::invalid_argument("areArmMotionsApart: " + std::to_string(names.size()) +
                                " arms with " + std::to_string(from.size()) + " from and " +
                                std::to_string(to.size()) + " to states.");
  }
  const auto& acm = *arm_.world()->getAllowedCollisionMatrix();
  InterArmClearance& cache = InterArmClearance::current(inter_arm_clearance_, *arm_.world());
  auto armOf = [&](const std::string& name) -> InterArmClearance::Arm& {
    return clearanceArm(cache, *arm_.world(), name);
  };
  auto pairsOf = [&](const std::string& a, const std::string& b, const InterArmClearance::Arm& A,
                     const InterArmClearance::Arm& B)
      -> const std::vector<std::pair<std::size_t, std::size_t>>& {
    return clearancePairs(cache, acm, a, b, A, B);
  };

  const auto n = static_cast<std::size_t>(std::max<std::int32_t>(arm_.moveGroupDof(), 0));
  auto cut = [n](const StateType& s) {
    return StateType(s.begin(), s.begin() + static_cast<long>(std::min(n, s.size())));
  };

  bool attached = false;
  for (const auto& object : arm_.world()->getObjectNames()) {
    if (arm_.world()->isObjectAttached(object)) attached = true;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      if (names[i] == names[j]) continue;
      InterArmClearance::Arm& A = armOf(names[i]);
      InterArmClearance::Arm& B = armOf(names[j]);
      const auto& body_pairs = pairsOf(names[i], names[j], A, B);
      if (body_pairs.empty()) continue;
      const StateType a0 = cut(from[i]), a1 = cut(to[i]), b0 = cut(from[j]), b1 = cut(to[j]);
      StateType key = motionKey(a0, a1, b0, b1);
      // With the arms at their start: every joint and the bases are then in.
      inter_arm::place(*arm_.world(), names[i], a0.data(), a0.size());
      inter_arm::place(*arm_.world(), names[j], b0.data(), b0.size());
      StateType da(a0.size()), db(b0.size());
      for (std::size_t k = 0; k < a0.size() && k < a1.size(); ++k) da[k] = a1[k] - a0[k];
      for (std::size_t k = 0; k < b0.size() && k < b1.size(); ++k) db[k] = b1[k] - b0[k];
      // No point of an arm leaves its box at the start by more than its
      // bodies' travel bound: boxes that far apart end the question at once.
      // Attached bodies stick out of the arm's box.
      if (!attached && !sweptBox(*arm_.world(), names[i], A, da)
                            .overlap(sweptBox(*arm_.world(), names[j], B, db))) {
        continue;
      }
      appendPlacements(key, A, B);
      auto& known = cache.answers[{names[i], names[j]}];
      if (const auto found = known.find(key); found != known.end()) {
        if (found->second) continue;
        pair = {static_cast<int>(i), static_cast<int>(j)};
        return false;
      }
      StateType start_key{static_cast<double>(A.id), static_cast<double>(B.id)};
      appendPlacements(start_key, A, B);
      const bool apart = bodyPairsStayApart(
          {*arm_.world(), names[i], names[j], A, B, a0, b0, da, db}, body_pairs, cache, start_key);
      // Bounded: past this many the answers start over.
      if (cache.answer_count >= 200000) {
        for (auto& entry : cache.answers) entry.second.clear();
        cache.answer_count = 0;
      }
      known.emplace(std::move(key), apart);
      ++cache.answer_count;
      if (!apart) {
        pair = {static_cast<int>(i), static_cast<int>(j)};
        return false;
      }
    }
  }
  return true;
}

std::size_t ManipulationArmValidity::armPairContacts(const std::vector<std::string>& arms) {
  const auto& acm = *arm_.world()->getAllowedCollisionMatrix();
  InterArmClearance& cache = InterArmClearance::current(inter_arm_clearance_, *arm_.world());
  std::vector<InterArmClearance::Arm*> placed;
  for (const auto& name : arms) placed.push_back(&clearanceArm(cache, *arm_.world(), name));
  // The shapes' boxes as the arms stand, made for the pairs not known yet.
  std::vector<bool> boxed(arms.size(), false);
  auto box = [&](std::size_t k) {
    if (boxed[k]) return;
    for (const auto& body : placed[k]->bodies) {
      for (const auto& shape : body.shapes) shape->computeAABB();
    }
    boxed[k] = true;
  };
  // The bodies' spheres as the arms stand, made with the boxes.
  std::vector<std::vector<BodySphere>> spheres(arms.size());
  auto sphere = [&](std::size_t k) {
    if (!spheres[k].empty()) return;
    for (const auto& body : placed[k]->bodies) spheres[k].push_back(bodySphere(body));
  };
  std::size_t count = 0;
  std::vector<double> key;
  for (std::size_t i = 0; i < arms.size(); ++i) {
    for (std::size_t j = i + 1; j < arms.size(); ++j) {
      if (arms[i] == arms[j]) continue;
      const InterArmClearance::Arm& A = *placed[i];
      const InterArmClearance::Arm& B = *placed[j];
      key.clear();
      for (const auto* arm : {&A, &B}) {
        const auto& q = arm->articulation->getCurrQpos();
        key.push_back(static_cast<double>(arm->id));
        key.push_back(static_cast<double>(q.size()));
        key.insert(key.end(), q.data(), q.data() + q.size());
        const auto& m = arm->articulation->getBaseIsometry().matrix();
        key.insert(key.end(), m.data(), m.data() + 12);
      }
      if (const auto known = cache.pair_touching.find(key); known != cache.pair_touching.end()) {
        count += known->second ? 1 : 0;
        continue;
      }
      box(i);
      box(j);
      sphere(i);
      sphere(j);
      bool touching = false;
      for (const auto& [p, q] : clearancePairs(cache, acm, arms[i], arms[j], A, B)) {
        // Bodies whose spheres are apart do not touch: their shapes need no test.
        if (spheresApart(spheres[i][p], spheres[j][q])) continue;
        for (const auto& sa : A.bodies[p].shapes) {
          for (const auto& sb : B.bodies[q].shapes) {
            touching = touching || shapesTouch(*sa, *sb, cache);
          }
        }
        if (touching) break;
      }
      if (cache.pair_touching.size() >= 500000) cache.pair_touching.clear();  // bounded
      cache.pair_touching.emplace(key, touching);
      count += touching ? 1 : 0;
    }
  }
  return count;
}

}  // namespace qel
