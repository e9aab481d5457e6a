#include "action_space/validity/coal_validity_checker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <coal/BV/OBB.h>
#include <coal/BVH/BVH_model.h>
#include <coal/collision.h>
#include <coal/collision_data.h>
#include <coal/distance.h>
#include <coal/shape/geometric_shapes.h>

#include "action_space/motion_reach.h"
#include "collision/coal_model.h"
#include "collision/coal_utils.h"
#include "kinematics/utils.h"
#include "world/articulation_lookup.h"
#include "world/planning_world.h"

namespace qel {

namespace {

using collision_detection::AllowedCollisionMatrix;
using collision_detection::CollisionPermission;

// The broad-phase callback's rule: distinct names the matrix does not allow.
bool tested(const AllowedCollisionMatrix& acm, const std::string& a, const std::string& b) {
  if (a == b) return false;
  const auto permission = acm.getAllowedCollision(a, b);
  return !(permission && *permission == CollisionPermission::ALLOWED);
}

// The rule between two attached bodies: only pairs the matrix disallows.
bool testedBetweenAttached(const AllowedCollisionMatrix& acm, const std::string& a,
                           const std::string& b) {
  const auto permission = acm.getAllowedCollision(a, b);
  return !(permission && *permission != CollisionPermission::DISALLOWED);
}

bool overlaps(const ::coal::AABB& a, double grow, const ::coal::AABB& b) {
  for (int k = 0; k < 3; ++k) {
    if (a.min_[k] - grow > b.max_[k] || b.min_[k] > a.max_[k] + grow) return false;
  }
  return true;
}

// Whether the shapes' own boxes (their local bounding boxes where the shapes
// stand), the first grown by `grow` along its axes, are apart: a box test
// that rotated links pass far less often than the world-aligned one, for a
// fraction of a narrow-phase test. Growing a box along its axes covers
// growing it by `grow` in every direction, so apart boxes mean shapes more
// than `grow` apart.
bool boxesApart(const ::coal::CollisionObject& a, double grow, const ::coal::CollisionObject& b) {
  const ::coal::AABB& box_a = a.collisionGeometry()->aabb_local;
  const ::coal::AABB& box_b = b.collisionGeometry()->aabb_local;
  // Unbounded shapes (planes, half-spaces) and boxes never computed say
  // nothing.
  const auto usable = [](const ::coal::AABB& box) {
    return box.min_.allFinite() && box.max_.allFinite() &&
           (box.min_.array() <= box.max_.array()).all();
  };
  if (!usable(box_a) || !usable(box_b)) return false;
  const ::coal::Transform3s& ta = a.getTransform();
  const ::coal::Transform3s& tb = b.getTransform();
  // b's box in the frame of a's box, as coal's own OBB test hands it over.
  const ::coal::Matrix3s rotation = ta.getRotation().transpose() * tb.getRotation();
  const ::coal::Vec3s offset =
      ta.getRotation().transpose() * (tb.transform(box_b.center()) - ta.transform(box_a.center()));
  const ::coal::Vec3s half_a = 0.5 * (box_a.max_ - box_a.min_) + ::coal::Vec3s::Constant(grow);
  const ::coal::Vec3s half_b = 0.5 * (box_b.max_ - box_b.min_);
  return ::coal::obbDisjoint(rotation, offset, half_a, half_b);
}

double weighted(const std::vector<double>& reach, const std::vector<double>& step) {
  double sum = 0.0;
  for (std::size_t d = 0; d < reach.size() && d < step.size(); ++d) sum += reach[d] * step[d];
  return sum;
}

// Whether a support hint names a vertex of the shape (shapes other than
// convex ones do not read it).
bool supportHintFits(const ::coal::CollisionGeometry& geometry, int hint) {
  const auto* convex = dynamic_cast<const ::coal::ConvexBase*>(&geometry);
  return hint >= 0 && (!convex || static_cast<unsigned>(hint) < convex->num_points);
}

// The bodies attached to `articulation`, in the world's object order.
std::vector<std::shared_ptr<const AttachedBody>> bodiesAttachedTo(
    PlanningWorld& world, const ArticulationPtr& articulation) {
  std::vector<std::shared_ptr<const AttachedBody>> out;
  for (const auto& name : world.getObjectNames()) {
    if (!world.isObjectAttached(name)) continue;
    const auto body = world.getAttachedObject(name);
    if (body->getAttachedArticulation() == articulation) out.push_back(body);
  }
  return out;
}

// The length of the joint chain two bodies both hang from.
int sharedChainLength(const MovingBody& a, const MovingBody& b) {
  const auto& chain_a = a.chain;
  const auto& chain_b = b.chain;
  int shared = 0;
  while (shared < static_cast<int>(std::min(chain_a.size(), chain_b.size())) &&
         chain_a[shared] == chain_b[shared]) {
    ++shared;
  }
  return shared;
}

}  // namespace

struct CoalValidityChecker::MovingShape {
  ::coal::CollisionObject* shape;
  std::size_t body;
  // The convex hull of a mesh shape, or null: clear hulls mean clear
  // meshes, for a fraction of the cost. Made on the first narrow-phase
  // test of a pair of the shape (most shapes of a plan never come near
  // anything), for the geometry named beside it; a shape that holds
  // another geometry by then gets its own.
  const ::coal::CollisionGeometry* hull = nullptr;
  std::shared_ptr<const ::coal::CollisionGeometry> hull_source;
};

struct CoalValidityChecker::PairPlan {
  struct Obstacle {
    ::coal::CollisionObject* shape;
    std::string name;
    bool moves_elsewhere;  // a link or attached body of another articulation
  };
  struct SelfPair {
    std::size_t a, b;           // indices into moving
    std::vector<double> reach;  // relative travel per unit of each joint
    int shared;                 // length of the chain both bodies hang from
  };

  std::uint64_t scene_version = 0;
  std::uint64_t matrix_revision = 0;
  ArticulationPtr articulation;
  std::vector<std::shared_ptr<const AttachedBody>> own_bodies;

  std::vector<MovingBody> bodies;
  std::vector<MovingShape> moving;
  std::vector<Obstacle> obstacles;
  // tested[j * moving.size() + i]: moving shape i against obstacle j; the
  // index is also the pair's id.
  std::vector<char> tested;
  std::vector<SelfPair> self_pairs;
  // Keeps every object whose shapes the plan points at alive.
  std::vector<std::shared_ptr<const void>> keep_alive;

  std::unique_ptr<JointAxes> axes;

  // Scratch of a check: travel bounds and clearance of each body and self
  // pair, the joint vector.
  // The tight bounds cost a pass over the body's corners per joint, so they
  // are worked out only for bodies whose pairs pass the box test with the
  // loose bounds (the reach limits times the step); negative until then.
  std::vector<std::vector<double>> body_reach;
  std::vector<double> body_clearance, body_loose;
  std::vector<double> self_clearance, self_loose;
  double largest_clearance = 0.0;
  State step;
  ::coal::AABB sweep;
  std::vector<Eigen::Vector3d> corners;
  Eigen::VectorXd joints;

  // Where GJK ended on each pair's last test between two convex shapes (its
  // search direction and the support vertices it stood at). A check tests the
  // same pairs over and over at nearby configurations, so starting there
  // saves most of GJK's iterations and the hull's support walks; the answer
  // does not depend on the start.
  struct WarmStart {
    ::coal::Vec3s guess{1.0, 0.0, 0.0};
    ::coal::support_func_guess_t support = ::coal::support_func_guess_t::Zero();
    bool set = false;
  };
  std::vector<WarmStart> warm;

  // The steps that build a plan, in their order.
  void addMoving(PlanningWorld& world);
  void addObstacles(PlanningWorld& world);
  void markTestedPairs(const AllowedCollisionMatrix& acm);
  void addSelfPairs(const AllowedCollisionMatrix& acm);
  void sizeScratch();
};

// Moving side: the arm's links, then the bodies attached to it.
void CoalValidityChecker::PairPlan::addMoving(PlanningWorld& world) {
  const auto& links = articulation->getCOALModel()->getCollisionObjects();
  own_bodies = bodiesAttachedTo(world, articulation);
  bodies = motionReach(*articulation, own_bodies);
  for (std::size_t i = 0; i < links.size(); ++i) {
    for (const auto& shape : links[i]->shapes)
      moving.push_back({shape.get(), i, nullptr, nullptr});
    keep_alive.push_back(links[i]);
  }
  for (std::size_t k = 0; k < own_bodies.size(); ++k) {
    for (const auto& shape : own_bodies[k]->getObject()->shapes) {
      moving.push_back({shape.get(), links.size() + k, nullptr, nullptr});
    }
  }
}

// Obstacles: every other articulation, planned or not, at its current joint
// values, and every object that is not attached to this arm.
void CoalValidityChecker::PairPlan::addObstacles(PlanningWorld& world) {
  for (const auto& name : world.getArticulationNames()) {
    const ArticulationPtr other = world.getArticulation(name);
    if (!other || other == articulation) continue;
    for (const auto& link : other->getCOALModel()->getCollisionObjects()) {
      for (const auto& shape : link->shapes) obstacles.push_back({shape.get(), link->name, true});
      keep_alive.push_back(link);
    }
  }
  for (const auto& name : world.getObjectNames()) {
    bool elsewhere = false;
    if (world.isObjectAttached(name)) {
      const auto body = world.getAttachedObject(name);
      if (body->getAttachedArticulation() == articulation) continue;
      elsewhere = true;
    }
    const auto object = world.getObject(name);
    for (const auto& shape : object->shapes) {
      shape->computeAABB();
      obstacles.push_back({shape.get(), object->name, elsewhere});
    }
    keep_alive.push_back(object);
  }
}

void CoalValidityChecker::PairPlan::markTestedPairs(const AllowedCollisionMatrix& acm) {
  const std::size_t moving_count = moving.size();
  tested.assign(moving_count * obstacles.size(), 0);
  for (std::size_t i = 0; i < moving_count; ++i) {
    const std::string& body = bodies[moving[i].body].name;
    for (std::size_t j = 0; j < obstacles.size(); ++j) {
      tested[j * moving_count + i] = qel::tested(acm, body, obstacles[j].name);
    }
  }
}

// Self pairs: the model's checked link pairs, links against the arm's
// attached bodies, and attached bodies among themselves.
void CoalValidityChecker::PairPlan::addSelfPairs(const AllowedCollisionMatrix& acm) {
  const auto& model = articulation->getCOALModel();
  const std::size_t link_count = model->getCollisionObjects().size();
  std::vector<std::vector<char>> link_pair(link_count, std::vector<char>(link_count, 0));
  for (const auto& [a, b] : model->getCollisionPairs()) {
    if (a < link_count && b < link_count) link_pair[a][b] = link_pair[b][a] = 1;
  }
  for (std::size_t i = 0; i < moving.size(); ++i) {
    for (std::size_t j = i + 1; j < moving.size(); ++j) {
      const std::size_t a = moving[i].body;
      const std::size_t b = moving[j].body;
      if (a == b) continue;
      const std::string& name_a = bodies[a].name;
      const std::string& name_b = bodies[b].name;
      bool check;
      if (a < link_count && b < link_count) {
        check = link_pair[a][b] && qel::tested(acm, name_a, name_b);
      } else if (a < link_count || b < link_count) {
        check = qel::tested(acm, name_a, name_b);
      } else {
        check = testedBetweenAttached(acm, name_a, name_b);
      }
      if (!check) continue;
      self_pairs.push_back(
          {i, j, relativeReach(bodies[a], bodies[b]), sharedChainLength(bodies[a], bodies[b])});
    }
  }
}

void CoalValidityChecker::PairPlan::sizeScratch() {
  axes = std::make_unique<JointAxes>(*articulation);
  body_reach.assign(bodies.size(), {});
  body_clearance.assign(bodies.size(), 0.0);
  body_loose.assign(bodies.size(), 0.0);
  self_clearance.assign(self_pairs.size(), 0.0);
  self_loose.assign(self_pairs.size(), 0.0);
  warm.assign(tested.size() + self_pairs.size(), {});
}

CoalValidityChecker::CoalValidityChecker(std::shared_ptr<PlanningWorld> world,
                                         std::string articulation_name)
    : world_(std::move(world)), articulation_name_(std::move(articulation_name)) {
  requireArticulation(world_.get(), articulation_name_, "CoalValidityChecker");
  // Outer pieces hold references into this list while deeper ones are added.
  open_.reserve(kMaxDepth + 2);
  request_scratch_ = std::make_unique<::coal::CollisionRequest>();
  request_scratch_->num_max_contacts = 1;
  request_scratch_->enable_contact = false;
  result_scratch_ = std::make_unique<::coal::CollisionResult>();
}

CoalValidityChecker::~CoalValidityChecker() = default;

std::shared_ptr<ValidityChecker> CoalValidityChecker::cloneFor(
    std::shared_ptr<PlanningWorld> world) const {
  return std::make_shared<CoalValidityChecker>(std::move(world), articulation_name_);
}

const ::coal::CollisionGeometry* CoalValidityChecker::hullOf(MovingShape& moving) {
  const auto& geometry = moving.shape->collisionGeometry();
  if (moving.hull_source == geometry) return moving.hull;
  moving.hull_source = geometry;
  moving.hull = hullOf(geometry);
  return moving.hull;
}

const ::coal::CollisionGeometry* CoalValidityChecker::hullOf(
    const std::shared_ptr<::coal::CollisionGeometry>& geometry) {
  if (!geometry || geometry->getObjectType() != ::coal::OT_BVH) return nullptr;
  auto found = hulls_.find(geometry.get());
  if (found == hulls_.end()) {
    Hull hull{geometry, nullptr};
    hull.convex = collision_detection::coal::convexHullOfMesh(*geometry);
    found = hulls_.emplace(geometry.get(), std::move(hull)).first;
  }
  return found->second.convex.get();
}

const CoalValidityChecker::PairPlan& CoalValidityChecker::currentPlan() {
  // Adding or removing an articulation changes the scene version, so an
  // unchanged version and matrix need no look-up by name.
  if (plan_ && plan_->scene_version == world_->sceneVersion() &&
      plan_->matrix_revision == world_->getAllowedCollisionMatrix()->revision()) {
    return *plan_;
  }
  const ArticulationPtr articulation = world_->getArticulation(articulation_name_);
  if (!articulation) {
    throw std::runtime_error("CoalValidityChecker: articulation '" + articulation_name_ +
                             "' is no longer in the planning world.");
  }
  const auto& acm = *world_->getAllowedCollisionMatrix();
  if (plan_ && plan_->scene_version == world_->sceneVersion() &&
      plan_->matrix_revision == acm.revision() && plan_->articulation == articulation) {
    return *plan_;
  }

  auto plan = std::make_unique<PairPlan>();
  plan->scene_version = world_->sceneVersion();
  plan->matrix_revision = acm.revision();
  plan->articulation = articulation;
  plan->addMoving(*world_);
  plan->addObstacles(*world_);
  plan->markTestedPairs(acm);
  plan->addSelfPairs(acm);
  plan->sizeScratch();
  plan_ = std::move(plan);
  return *plan_;
}

void CoalValidityChecker::place(const State& joints, const State& step) {
  PairPlan& plan = const_cast<PairPlan&>(currentPlan());
  counters_.configurations += 1;
  // Refinement comes back to the ends of a piece with a shorter step: the
  // arm stands there already, only the clearances change.
  const bool moved = !(placed_valid_ && placed_ == joints);
  if (moved) {
    // The arm itself: moving it is what checking means, not a scene change.
    plan.joints =
        Eigen::Map<const Eigen::VectorXd>(joints.data(), static_cast<Eigen::Index>(joints.size()));
    plan.articulation->setQpos(plan.joints);
    for (const auto& body : plan.own_bodies) body->updatePose();
    placed_ = joints;
    placed_valid_ = true;
  }

  plan.largest_clearance = 0.0;
  plan.step = step;
  if (step.empty()) {
    std::fill(plan.body_clearance.begin(), plan.body_clearance.end(), 0.0);
    std::fill(plan.body_loose.begin(), plan.body_loose.end(), 0.0);
    std::fill(plan.self_clearance.begin(), plan.self_clearance.end(), 0.0);
    std::fill(plan.self_loose.begin(), plan.self_loose.end(), 0.0);
  } else {
    plan.axes->update(*plan.articulation, step);
    for (std::size_t b = 0; b < plan.bodies.size(); ++b) {
      plan.body_loose[b] = weighted(plan.bodies[b].reach, step);
      plan.body_clearance[b] = -1.0;
      plan.largest_clearance = std::max(plan.largest_clearance, plan.body_loose[b]);
    }
    for (std::size_t k = 0; k < plan.self_pairs.size(); ++k) {
      plan.self_loose[k] = weighted(plan.self_pairs[k].reach, step);
      plan.self_clearance[k] = -1.0;
    }
  }

  if (!moved) return;
  bool first = true;
  for (const auto& m : plan.moving) {
    if (first) {
      plan.sweep = m.shape->getAABB();
      first = false;
    } else {
      plan.sweep += m.shape->getAABB();
    }
  }
  // Obstacles on other articulations may have moved since the plan was made.
  for (const auto& obstacle : plan.obstacles) {
    if (obstacle.moves_elsewhere) obstacle.shape->computeAABB();
  }
}

double CoalValidityChecker::bodyClearance(std::size_t body) {
  PairPlan& plan = *plan_;
  if (plan.body_clearance[body] < 0.0) {
    reachNow(plan.bodies[body], *plan.axes, plan.step, plan.body_reach[body], plan.corners);
    plan.body_clearance[body] = weighted(plan.body_reach[body], plan.step);
  }
  return plan.body_clearance[body];
}

double CoalValidityChecker::selfClearance(std::size_t k) {
  PairPlan& plan = *plan_;
  if (plan.self_clearance[k] < 0.0) {
    // Only the joints below the shared chain move one body against the other.
    const auto& pair = plan.self_pairs[k];
    const std::size_t a = plan.moving[pair.a].body;
    const std::size_t b = plan.moving[pair.b].body;
    bodyClearance(a);
    bodyClearance(b);
    double margin = 0.0;
    for (std::size_t d = 0; d < plan.step.size(); ++d) {
      if (plan.bodies[a].chain_position[d] >= pair.shared)
        margin += plan.body_reach[a][d] * plan.step[d];
      if (plan.bodies[b].chain_position[d] >= pair.shared)
        margin += plan.body_reach[b][d] * plan.step[d];
    }
    plan.self_clearance[k] = margin;
  }
  return plan.self_clearance[k];
}

// What the narrow phase says of a pair at the placed configuration.
struct CoalValidityChecker::Gap {
  // A lower bound on the shapes' distance; infinite when they stand apart
  // by more than the clearance.
  double lower;
  double clearance;
  // In contact (no clearance), which ends a motion.
  bool touching;
};

// A measured configuration of the current motion.
struct CoalValidityChecker::Point {
  // Position along the motion, in pieces from its start.
  double t = 0.0;
  // The longest piece, on either side, whose travel its clearances bound.
  double span = 0.0;
  State joints;
  // The pairs that stand apart by less than their clearance over the span,
  // ascending, and for each how far along the motion (in pieces, either
  // way) it stays apart. Pairs not listed stay apart over the whole span.
  PairList pairs;
  std::vector<double> covers;

  double coverOf(PairId id) const {
    const auto found = std::lower_bound(pairs.begin(), pairs.end(), id);
    if (found == pairs.end() || *found != id) return std::numeric_limits<double>::infinity();
    return covers[static_cast<std::size_t>(found - pairs.begin())];
  }
};

namespace {

constexpr double kApart = std::numeric_limits<double>::infinity();
// Coal's own line between contact and none.
constexpr double kContact = 1e-12;
// Distances are known up to GJK's tolerance (coal's default, 1e-6 m); one
// read as a lower bound gives that up.
constexpr double kDistanceSlack = 1e-6;
// Below this distance the contact test itself, not the distance, says
// whether the pair touches.
constexpr double kNearContact = 1e-5;

double lowerBound(double distance) { return std::max(0.0, distance - kDistanceSlack); }

// Whether coal's distance query serves the geometry: meshes whose bounding
// volumes it measures, and the convex shapes GJK takes.
bool distanceServes(const ::coal::CollisionGeometry& geometry) {
  switch (geometry.getNodeType()) {
    case ::coal::BV_OBBRSS:
    case ::coal::BV_RSS:
    case ::coal::BV_kIOS:
    case ::coal::GEOM_BOX:
    case ::coal::GEOM_SPHERE:
    case ::coal::GEOM_CAPSULE:
    case ::coal::GEOM_CONE:
    case ::coal::GEOM_CYLINDER:
    case ::coal::GEOM_CONVEX:
    case ::coal::GEOM_ELLIPSOID:
      return true;
    default:
      return false;
  }
}

bool distanceServes(const ::coal::CollisionGeometry& a, const ::coal::CollisionGeometry& b) {
  if (!distanceServes(a) || !distanceServes(b)) return false;
  // Two meshes are measured only with one kind of bounding volume.
  return a.getObjectType() != ::coal::OT_BVH || b.getObjectType() != ::coal::OT_BVH ||
         a.getNodeType() == b.getNodeType();
}

}  // namespace

CoalValidityChecker::Gap CoalValidityChecker::shapeGap(const ::coal::CollisionObject& a,
                                                       const ::coal::CollisionObject& b,
                                                       double clearance, bool known_within) {
  ::coal::CollisionRequest& request = *request_scratch_;
  ::coal::CollisionResult& result = *result_scratch_;
  request.gjk_initial_guess = ::coal::GJKInitialGuess::DefaultGuess;
  const auto touchingWithin = [&](double margin) {
    request.security_margin = margin;
    result.clear();
    return ::coal::collide(&a, &b, request, result) > 0;
  };
  if (clearance > 0.0) {
    if (distanceServes(*a.collisionGeometry(), *b.collisionGeometry())) {
      ::coal::DistanceRequest distance_request;
      distance_request.enable_nearest_points = false;
      distance_request.enable_signed_distance = false;
      ::coal::DistanceResult distance_result;
      const double d = ::coal::distance(&a, &b, distance_request, distance_result);
      if (d > clearance) return {kApart, clearance, false};
      if (d > kNearContact) return {lowerBound(d), clearance, false};
    } else {
      if (!known_within && !touchingWithin(clearance)) return {kApart, clearance, false};
      if (!touchingWithin(0.5 * clearance)) return {0.5 * clearance, clearance, false};
    }
  }
  const bool touching = touchingWithin(0.0);
  return {touching || clearance > 0.0 ? 0.0 : kApart, clearance, touching};
}

CoalValidityChecker::Gap CoalValidityChecker::pairGap(PairId id) {
  PairPlan& plan = *plan_;
  const std::size_t moving_count = plan.moving.size();
  const std::size_t world_pairs = plan.tested.size();
  const ::coal::CollisionObject* a;
  const ::coal::CollisionObject* b;
  MovingShape* moving_a;
  MovingShape* moving_b = nullptr;
  double clearance;
  if (id < world_pairs) {
    auto& m = plan.moving[id % moving_count];
    moving_a = &m;
    a = m.shape;
    b = plan.obstacles[id / moving_count].shape;
    if (!overlaps(a->getAABB(), plan.body_loose[m.body], b->getAABB()))
      return {kApart, 0.0, false};
    clearance = bodyClearance(m.body);
  } else {
    const std::size_t k = id - world_pairs;
    const auto& pair = plan.self_pairs[k];
    moving_a = &plan.moving[pair.a];
    moving_b = &plan.moving[pair.b];
    a = moving_a->shape;
    b = moving_b->shape;
    if (!overlaps(a->getAABB(), plan.self_loose[k], b->getAABB())) return {kApart, 0.0, false};
    clearance = selfClearance(k);
  }
  if (!overlaps(a->getAABB(), clearance, b->getAABB()) || boxesApart(*a, clearance, *b))
    return {kApart, clearance, false};
  const ::coal::CollisionGeometry* const hull_a = hullOf(*moving_a);
  const ::coal::CollisionGeometry* const hull_b = moving_b ? hullOf(*moving_b) : nullptr;

  ::coal::CollisionRequest& request = *request_scratch_;
  ::coal::CollisionResult& result = *result_scratch_;
  request.security_margin = clearance;
  // Hulls contain their meshes: hulls apart bound the meshes' distance.
  const ::coal::CollisionGeometry* geometry_a = hull_a ? hull_a : a->collisionGeometryPtr();
  const ::coal::CollisionGeometry* geometry_b = hull_b ? hull_b : b->collisionGeometryPtr();
  result.clear();
  if (geometry_a->getObjectType() != ::coal::OT_GEOM ||
      geometry_b->getObjectType() != ::coal::OT_GEOM) {
    // A mesh, octree or height field stands still on the other side.
    request.gjk_initial_guess = ::coal::GJKInitialGuess::DefaultGuess;
    if (::coal::collide(geometry_a, a->getTransform(), geometry_b, b->getTransform(), request,
                        result) == 0)
      return {kApart, clearance, false};
    if (!hull_a && !hull_b && clearance <= 0.0) return {0.0, clearance, true};
    return shapeGap(*a, *b, clearance, !hull_a && !hull_b);
  }
  // A hint must name vertices of these shapes: a start from anywhere else
  // is no start at all.
  const auto fits = [&](const ::coal::support_func_guess_t& hint) {
    return supportHintFits(*geometry_a, hint[0]) && supportHintFits(*geometry_b, hint[1]);
  };
  PairPlan::WarmStart& warm = plan.warm[id];
  const bool warmed = warm.set && fits(warm.support);
  request.gjk_initial_guess =
      warmed ? ::coal::GJKInitialGuess::CachedGuess : ::coal::GJKInitialGuess::DefaultGuess;
  request.cached_gjk_guess = warmed ? warm.guess : ::coal::Vec3s(1.0, 0.0, 0.0);
  request.cached_support_func_guess = warmed ? warm.support : ::coal::support_func_guess_t::Zero();
  // The result keeps the last pair's guess when coal answers without
  // running GJK: a marker tells a fresh one from it.
  result.cached_gjk_guess.setConstant(std::numeric_limits<double>::quiet_NaN());
  const bool within = ::coal::collide(geometry_a, a->getTransform(), geometry_b,
                                      b->getTransform(), request, result) > 0;
  if (result.cached_gjk_guess.allFinite() && result.cached_gjk_guess.squaredNorm() > 0.0 &&
      fits(result.cached_support_func_guess)) {
    warm.guess = result.cached_gjk_guess;
    warm.support = result.cached_support_func_guess;
    warm.set = true;
  }
  if (!within) return {kApart, clearance, false};
  // The test's lower bound is the shapes' distance less the margin.
  const double distance = result.distance_lower_bound + clearance;
  if (!hull_a && !hull_b) return {lowerBound(distance), clearance, distance <= kContact};
  if (distance > kNearContact) return {lowerBound(distance), clearance, false};
  // Hulls that overlap say nothing of the meshes, where a concave body holds
  // something in its hollow (a gripper round the object it grasps, a
  // forearm round the wrist folded into it): the meshes answer.
  return shapeGap(*a, *b, clearance, false);
}

bool CoalValidityChecker::isClear(const State& joints,
                                  std::pair<std::string, std::string>* contact) {
  // Others may have moved the arm since the last check.
  placed_valid_ = false;
  place(joints, {});
  PairPlan& plan = *plan_;
  const std::size_t moving_count = plan.moving.size();
  const std::size_t world_pairs = plan.tested.size();
  const auto touches = [&](PairId id) {
    if (!pairGap(id).touching) return false;
    if (contact) {
      if (id < world_pairs) {
        *contact = {plan.bodies[plan.moving[id % moving_count].body].name,
                    plan.obstacles[id / moving_count].name};
      } else {
        const auto& pair = plan.self_pairs[id - world_pairs];
        *contact = {plan.bodies[plan.moving[pair.a].body].name,
                    plan.bodies[plan.moving[pair.b].body].name};
      }
    }
    return true;
  };
  for (std::size_t j = 0; j < plan.obstacles.size(); ++j) {
    if (moving_count == 0 || !overlaps(plan.sweep, 0.0, plan.obstacles[j].shape->getAABB()))
      continue;
    for (std::size_t i = 0; i < moving_count; ++i) {
      const std::size_t id = j * moving_count + i;
      if (plan.tested[id] && touches(static_cast<PairId>(id))) return false;
    }
  }
  for (std::size_t k = 0; k < plan.self_pairs.size(); ++k) {
    if (touches(static_cast<PairId>(world_pairs + k))) return false;
  }
  return true;
}

bool CoalValidityChecker::isStateValid(const State& joints) {
  const auto start = std::chrono::steady_clock::now();
  counters_.state_checks += 1;
  const bool valid = isClear(joints);
  counters_.seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return valid;
}

std::optional<std::pair<std::string, std::string>> CoalValidityChecker::findContact(
    const State& joints) {
  std::pair<std::string, std::string> contact;
  if (isClear(joints, &contact)) return std::nullopt;
  return contact;
}

bool CoalValidityChecker::measure(Point& point, const PairList* pairs) {
  point.pairs.clear();
  point.covers.clear();
  const auto record = [&](PairId id) {
    const Gap gap = pairGap(id);
    if (gap.touching) return false;
    // A pair apart by d stays apart while the travel, at most the clearance
    // per span, stays below d.
    if (gap.lower < gap.clearance) {
      point.pairs.push_back(id);
      point.covers.push_back(gap.lower / gap.clearance * point.span);
    }
    return true;
  };
  if (pairs) {
    for (const PairId id : *pairs) {
      if (!record(id)) return false;
    }
    return true;
  }
  PairPlan& plan = *plan_;
  const std::size_t moving_count = plan.moving.size();
  const std::size_t world_pairs = plan.tested.size();
  for (std::size_t j = 0; j < plan.obstacles.size(); ++j) {
    if (moving_count == 0 ||
        !overlaps(plan.sweep, plan.largest_clearance, plan.obstacles[j].shape->getAABB())) {
      continue;
    }
    for (std::size_t i = 0; i < moving_count; ++i) {
      const std::size_t id = j * moving_count + i;
      if (plan.tested[id] && !record(static_cast<PairId>(id))) return false;
    }
  }
  for (std::size_t k = 0; k < plan.self_pairs.size(); ++k) {
    if (!record(static_cast<PairId>(world_pairs + k))) return false;
  }
  return true;
}

CoalValidityChecker::Point& CoalValidityChecker::newPoint() {
  if (points_used_ == points_.size()) points_.push_back(std::make_unique<Point>());
  return *points_[points_used_++];
}

bool CoalValidityChecker::certifyPiece(std::size_t from, std::size_t to,
                                       const PairList& candidates, int depth) {
  const Point& a = *points_[from];
  const Point& b = *points_[to];
  const double length = b.t - a.t;
  // Both ends are free. A pair stays apart on the piece when what the ends
  // keep apart meets; else the piece is split inside the stretch the ends
  // leave open.
  if (open_.size() <= static_cast<std::size_t>(depth)) open_.resize(depth + 1);
  PairList& open = open_[depth];
  open.clear();
  double open_from = b.t;
  double open_to = a.t;
  for (const PairId id : candidates) {
    const double cover_b = b.coverOf(id);
    if (cover_b == kApart) continue;
    const double cover_a = a.coverOf(id);
    if (cover_a + cover_b >= length) continue;
    open.push_back(id);
    open_from = std::min(open_from, a.t + cover_a);
    open_to = std::max(open_to, b.t - cover_b);
  }
  if (open.empty()) return true;

  const PairPlan& plan = currentPlan();
  double travel = 0.0;
  for (const auto& body : plan.bodies)
    travel = std::max(travel, weighted(body.reach, direction_) * length);
  for (const auto& pair : plan.self_pairs)
    travel = std::max(travel, weighted(pair.reach, direction_) * length);
  // A piece that short lies within kMinClearance of an obstacle.
  if (travel <= kMinClearance || depth > kMaxDepth) return false;
  // A motion that grazes an obstacle over a long stretch would need ever
  // more pieces; past the budget, or past the plan's stop condition, it
  // counts as colliding.
  if (splits_left_ == 0 || stopReached()) return false;
  --splits_left_;
  counters_.refinements += 1;

  double t = 0.5 * (open_from + open_to);
  if (!(t > a.t && t < b.t)) t = 0.5 * (a.t + b.t);
  const std::size_t mid = points_used_;
  Point& m = newPoint();
  m.t = t;
  m.span = std::max(t - a.t, b.t - t);
  const double s = (t - a.t) / length;
  m.joints.resize(a.joints.size());
  for (std::size_t d = 0; d < m.joints.size(); ++d)
    m.joints[d] = a.joints[d] + s * (b.joints[d] - a.joints[d]);
  step_scratch_.resize(direction_.size());
  for (std::size_t d = 0; d < direction_.size(); ++d) step_scratch_[d] = direction_[d] * m.span;
  place(m.joints, step_scratch_);
  // Only the open pairs can touch anywhere on this piece.
  if (!measure(m, &open)) return false;
  return certifyPiece(from, mid, open, depth + 1) && certifyPiece(mid, to, open, depth + 1);
}

const std::vector<std::size_t>& CoalValidityChecker::bisectionOrder(std::size_t n) {
  if (orders_.size() <= n) orders_.resize(n + 1);
  if (orders_[n].empty()) orders_[n] = utils::bisectionOrder(n);
  return orders_[n];
}

bool CoalValidityChecker::isMotionValid(const State& from, const State& to) {
  if (from.size() != to.size()) {
    throw std::invalid_argument("CoalValidityChecker::isMotionValid: states of " +
                                std::to_string(from.size()) + " and " + std::to_string(to.size()) +
                                " values");
  }
  const auto start = std::chrono::steady_clock::now();
  counters_.motion_checks += 1;
  placed_valid_ = false;
  double m = 0.0;
  for (std::size_t d = 0; d < from.size(); ++d) m = std::max(m, std::abs(to[d] - from[d]));
  // A plan already stopped has no use for the answer: nothing shown free.
  bool valid = std::isfinite(m) && !stopReached();
  if (valid) {
    // Samples no further apart than kMaxStep, checked ends first and then
    // midpoints level by level, each with the clearances over the pieces
    // on both sides of it.
    const auto n =
        static_cast<std::size_t>(std::max(2, static_cast<int>(std::ceil(m / kMaxStep)) + 1));
    points_used_ = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(n - 1);
      Point& point = newPoint();
      point.t = static_cast<double>(i);
      point.span = 1.0;
      point.joints.resize(from.size());
      for (std::size_t d = 0; d < from.size(); ++d)
        point.joints[d] = i + 1 == n ? to[d] : from[d] + t * (to[d] - from[d]);
    }
    // Lengths below are in pieces: one piece is the joint change between
    // two neighbouring samples.
    direction_.resize(from.size());
    for (std::size_t d = 0; d < from.size(); ++d) {
      direction_[d] = std::abs(to[d] - from[d]) / static_cast<double>(n - 1);
    }
    step_scratch_ = direction_;
    for (const std::size_t i : bisectionOrder(n)) {
      if (stopReached()) {
        valid = false;
        break;
      }
      place(points_[i]->joints, step_scratch_);
      if (!measure(*points_[i], nullptr)) {
        valid = false;
        break;
      }
    }
    splits_left_ = kMaxSplitsPerPiece * (n - 1);
    for (std::size_t i = 0; valid && i + 1 < n; ++i) {
      if (!certifyPiece(i, i + 1, points_[i]->pairs, 0)) valid = false;
    }
  }
  counters_.seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return valid;
}

}  // namespace qel
