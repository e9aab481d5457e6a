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

struct CoalValidityChecker::PairPlan {
  struct Moving {
    ::coal::CollisionObject* shape;
    std::size_t body;
    // The convex hull of a mesh shape, or null: clear hulls mean clear
    // meshes, for a fraction of the cost.
    const ::coal::CollisionGeometry* hull = nullptr;
  };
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
  std::vector<Moving> moving;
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
  void addMoving(CoalValidityChecker& checker, PlanningWorld& world);
  void addObstacles(PlanningWorld& world);
  void markTestedPairs(const AllowedCollisionMatrix& acm);
  void addSelfPairs(const AllowedCollisionMatrix& acm);
  void sizeScratch();
};

// Moving side: the arm's links, then the bodies attached to it.
void CoalValidityChecker::PairPlan::addMoving(CoalValidityChecker& checker, PlanningWorld& world) {
  const auto& links = articulation->getCOALModel()->getCollisionObjects();
  own_bodies = bodiesAttachedTo(world, articulation);
  bodies = motionReach(*articulation, own_bodies);
  for (std::size_t i = 0; i < links.size(); ++i) {
    for (const auto& shape : links[i]->shapes)
      moving.push_back({shape.get(), i, checker.hullOf(*shape)});
    keep_alive.push_back(links[i]);
  }
  for (std::size_t k = 0; k < own_bodies.size(); ++k) {
    for (const auto& shape : own_bodies[k]->getObject()->shapes) {
      moving.push_back({shape.get(), links.size() + k, checker.hullOf(*shape)});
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
  pieces_.reserve(kMaxDepth + 2);
  result_scratch_ = std::make_unique<::coal::CollisionResult>();
}

CoalValidityChecker::~CoalValidityChecker() = default;

std::shared_ptr<ValidityChecker> CoalValidityChecker::cloneFor(
    std::shared_ptr<PlanningWorld> world) const {
  return std::make_shared<CoalValidityChecker>(std::move(world), articulation_name_);
}

const ::coal::CollisionGeometry* CoalValidityChecker::hullOf(const ::coal::CollisionObject& shape) {
  const auto& geometry = shape.collisionGeometry();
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
  plan->addMoving(*this, *world_);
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

bool CoalValidityChecker::testPairs(const PairList* pairs, double scale, PairList* failed,
                                    std::pair<std::string, std::string>* contact) {
  PairPlan& plan = const_cast<PairPlan&>(currentPlan());
  const std::size_t moving_count = plan.moving.size();
  const std::size_t world_pairs = plan.tested.size();

  ::coal::CollisionRequest request;
  request.num_max_contacts = 1;
  request.enable_contact = false;
  ::coal::CollisionResult& result = *result_scratch_;
  bool clear = true;
  // False to stop testing.
  const auto test = [&](PairId id) {
    const ::coal::CollisionObject* a;
    const ::coal::CollisionObject* b;
    const ::coal::CollisionGeometry* hull_a;
    const ::coal::CollisionGeometry* hull_b = nullptr;
    double margin;
    if (id < world_pairs) {
      const auto& m = plan.moving[id % moving_count];
      a = m.shape;
      hull_a = m.hull;
      b = plan.obstacles[id / moving_count].shape;
      if (!overlaps(a->getAABB(), plan.body_loose[m.body] * scale, b->getAABB())) return true;
      margin = bodyClearance(m.body) * scale;
    } else {
      const std::size_t k = id - world_pairs;
      const auto& pair = plan.self_pairs[k];
      a = plan.moving[pair.a].shape;
      hull_a = plan.moving[pair.a].hull;
      b = plan.moving[pair.b].shape;
      hull_b = plan.moving[pair.b].hull;
      if (!overlaps(a->getAABB(), plan.self_loose[k] * scale, b->getAABB())) return true;
      margin = selfClearance(k) * scale;
    }
    if (!overlaps(a->getAABB(), margin, b->getAABB()) || boxesApart(*a, margin, *b)) return true;
    request.security_margin = margin;
    // Hulls contain their meshes: clear hulls are clear meshes. With a
    // margin (certifying a piece) hulls that touch only within it count as
    // touching, which at worst splits the piece once more; hulls that
    // overlap, and any touch without a margin, go to the meshes.
    const ::coal::CollisionGeometry* geometry_a = hull_a ? hull_a : a->collisionGeometryPtr();
    const ::coal::CollisionGeometry* geometry_b = hull_b ? hull_b : b->collisionGeometryPtr();
    result.clear();
    bool touching;
    if (geometry_a->getObjectType() == ::coal::OT_GEOM &&
        geometry_b->getObjectType() == ::coal::OT_GEOM) {
      // A hint must name vertices of these shapes: a start from anywhere
      // else is no start at all.
      const auto fits = [&](const ::coal::support_func_guess_t& hint) {
        return supportHintFits(*geometry_a, hint[0]) && supportHintFits(*geometry_b, hint[1]);
      };
      PairPlan::WarmStart& warm = plan.warm[id];
      const bool warmed = warm.set && fits(warm.support);
      request.gjk_initial_guess =
          warmed ? ::coal::GJKInitialGuess::CachedGuess : ::coal::GJKInitialGuess::DefaultGuess;
      request.cached_gjk_guess = warmed ? warm.guess : ::coal::Vec3s(1.0, 0.0, 0.0);
      request.cached_support_func_guess =
          warmed ? warm.support : ::coal::support_func_guess_t::Zero();
      // The result keeps the last pair's guess when coal answers without
      // running GJK: a marker tells a fresh one from it.
      result.cached_gjk_guess.setConstant(std::numeric_limits<double>::quiet_NaN());
      touching = ::coal::collide(geometry_a, a->getTransform(), geometry_b, b->getTransform(),
                                 request, result) > 0;
      if (result.cached_gjk_guess.allFinite() && result.cached_gjk_guess.squaredNorm() > 0.0 &&
          fits(result.cached_support_func_guess)) {
        warm.guess = result.cached_gjk_guess;
        warm.support = result.cached_support_func_guess;
        warm.set = true;
      }
    } else {
      request.gjk_initial_guess = ::coal::GJKInitialGuess::DefaultGuess;
      touching = ::coal::collide(geometry_a, a->getTransform(), geometry_b, b->getTransform(),
                                 request, result) > 0;
    }
    if (touching && (hull_a || hull_b)) {
      // Overlapping hulls would refuse every piece, however short, where
      // a concave body holds something in its hollow (a gripper round the
      // object it grasps, a forearm round the wrist folded into it).
      // The hull test's lower bound is their distance less the margin.
      if (margin <= 0.0 || result.distance_lower_bound + margin <= 0.0) {
        result.clear();
        request.gjk_initial_guess = ::coal::GJKInitialGuess::DefaultGuess;
        touching = ::coal::collide(a, b, request, result) > 0;
      }
    }
    if (!touching) return true;
    if (contact && clear) {
      if (id < world_pairs) {
        *contact = {plan.bodies[plan.moving[id % moving_count].body].name,
                    plan.obstacles[id / moving_count].name};
      } else {
        const auto& pair = plan.self_pairs[id - world_pairs];
        *contact = {plan.bodies[plan.moving[pair.a].body].name,
                    plan.bodies[plan.moving[pair.b].body].name};
      }
    }
    clear = false;
    if (!failed) return false;
    failed->push_back(id);
    return true;
  };

  if (pairs) {
    for (const PairId id : *pairs) {
      if (!test(id)) break;
    }
    return clear;
  }
  const double sweep_grow = plan.largest_clearance * scale;
  for (std::size_t j = 0; j < plan.obstacles.size(); ++j) {
    if (moving_count == 0 ||
        !overlaps(plan.sweep, sweep_grow, plan.obstacles[j].shape->getAABB())) {
      continue;
    }
    for (std::size_t i = 0; i < moving_count; ++i) {
      const std::size_t id = j * moving_count + i;
      if (plan.tested[id] && !test(static_cast<PairId>(id))) return false;
    }
  }
  for (std::size_t k = 0; k < plan.self_pairs.size(); ++k) {
    if (!test(static_cast<PairId>(world_pairs + k))) return false;
  }
  return clear;
}

bool CoalValidityChecker::isClear(const State& joints, const State& step,
                                  std::pair<std::string, std::string>* contact) {
  // Others may have moved the arm since the last check.
  placed_valid_ = false;
  place(joints, step);
  return testPairs(nullptr, 1.0, nullptr, contact);
}

bool CoalValidityChecker::isStateValid(const State& joints) {
  const auto start = std::chrono::steady_clock::now();
  counters_.state_checks += 1;
  const bool valid = isClear(joints, {});
  counters_.seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return valid;
}

std::optional<std::pair<std::string, std::string>> CoalValidityChecker::findContact(
    const State& joints) {
  std::pair<std::string, std::string> contact;
  if (isClear(joints, {}, &contact)) return std::nullopt;
  return contact;
}

CoalValidityChecker::Piece& CoalValidityChecker::pieceAt(int depth) {
  if (pieces_.size() <= static_cast<std::size_t>(depth)) pieces_.resize(depth + 1);
  return pieces_[depth];
}

bool CoalValidityChecker::certifyPiece(const State& from, const State& to, double length,
                                       const PairList& pending, int depth) {
  // Both ends are free. A collision inside would lie within the travel from
  // either end, so, pair by pair, clearance for the whole piece at one end
  // certifies it, and so does clearance for half of it at both.
  // The rule is the same from either end, so the end the arm stands at
  // goes first: when it clears every pair the other needs no placing.
  Piece& piece = pieceAt(depth);
  step_scratch_.resize(direction_.size());
  for (std::size_t d = 0; d < direction_.size(); ++d) step_scratch_[d] = direction_[d] * length;
  const bool to_first = placed_valid_ && placed_ == to;
  PairList& first_full = to_first ? piece.to_full : piece.from_full;
  PairList& first_half = to_first ? piece.to_half : piece.from_half;
  PairList& second_full = to_first ? piece.from_full : piece.to_full;
  PairList& second_half = to_first ? piece.from_half : piece.to_half;
  place(to_first ? to : from, step_scratch_);
  first_full.clear();
  if (testPairs(&pending, 1.0, &first_full)) return true;
  first_half.clear();
  testPairs(&first_full, 0.5, &first_half);
  place(to_first ? from : to, step_scratch_);
  second_full.clear();
  if (testPairs(&first_full, 1.0, &second_full)) return true;
  second_half.clear();
  testPairs(&second_full, 0.5, &second_half);
  return splitPiece(from, to, length, piece.from_full, piece.from_half, piece.to_full,
                    piece.to_half, depth);
}

bool CoalValidityChecker::splitPiece(const State& from, const State& to, double length,
                                     const PairList& from_full, const PairList& from_half,
                                     const PairList& to_full, const PairList& to_half, int depth) {
  Piece& piece = pieceAt(depth);
  // Pairs failing the whole piece at both ends and half of it at either.
  piece.pending.clear();
  for (const PairId id : from_full) {
    if (!std::binary_search(to_full.begin(), to_full.end(), id)) continue;
    if (std::binary_search(from_half.begin(), from_half.end(), id) ||
        std::binary_search(to_half.begin(), to_half.end(), id)) {
      piece.pending.push_back(id);
    }
  }
  if (piece.pending.empty()) return true;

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

  State& mid = piece.mid;
  mid.resize(from.size());
  for (std::size_t d = 0; d < mid.size(); ++d) mid[d] = 0.5 * (from[d] + to[d]);
  // Only the pending pairs can touch anywhere on this piece.
  place(mid, {});
  if (!testPairs(&piece.pending, 0.0, nullptr)) return false;
  // An end clear by half the piece certifies a pair on its half.
  piece.left.clear();
  piece.right.clear();
  for (const PairId id : piece.pending) {
    if (std::binary_search(from_half.begin(), from_half.end(), id)) piece.left.push_back(id);
    if (std::binary_search(to_half.begin(), to_half.end(), id)) piece.right.push_back(id);
  }
  return (piece.left.empty() || certifyPiece(from, mid, 0.5 * length, piece.left, depth + 1)) &&
         (piece.right.empty() || certifyPiece(mid, to, 0.5 * length, piece.right, depth + 1));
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
    // midpoints level by level, each with the clearance that certifies the
    // pieces on both sides of it.
    const auto n =
        static_cast<std::size_t>(std::max(2, static_cast<int>(std::ceil(m / kMaxStep)) + 1));
    samples_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(n - 1);
      samples_[i].resize(from.size());
      for (std::size_t d = 0; d < from.size(); ++d)
        samples_[i][d] = from[d] + t * (to[d] - from[d]);
    }
    // Lengths below are in pieces: one piece is the joint change between
    // two neighbouring samples.
    direction_.resize(from.size());
    for (std::size_t d = 0; d < from.size(); ++d) {
      direction_[d] = std::abs(to[d] - from[d]) / static_cast<double>(n - 1);
    }
    // Each sample, tested against every pair for the pieces on both of its
    // sides: the pairs it fails for a whole piece and for half of one.
    sample_full_.resize(n);
    sample_half_.resize(n);
    step_scratch_ = direction_;
    for (const std::size_t i : bisectionOrder(n)) {
      if (stopReached()) {
        valid = false;
        break;
      }
      place(samples_[i], step_scratch_);
      sample_full_[i].clear();
      sample_half_[i].clear();
      if (testPairs(nullptr, 1.0, &sample_full_[i])) continue;
      if (testPairs(&sample_full_[i], 0.5, &sample_half_[i])) continue;
      if (!testPairs(&sample_half_[i], 0.0, nullptr)) {
        valid = false;
        break;
      }
    }
    splits_left_ = kMaxSplitsPerPiece * (n - 1);
    for (std::size_t i = 0; valid && i + 1 < n; ++i) {
      if (!splitPiece(samples_[i], samples_[i + 1], 1.0, sample_full_[i], sample_half_[i],
                      sample_full_[i + 1], sample_half_[i + 1], 0)) {
        valid = false;
      }
    }
  }
  counters_.seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return valid;
}

}  // namespace qel
