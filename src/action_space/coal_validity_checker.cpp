#include "action_space/coal_validity_checker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include <coal/collision.h>
#include <coal/collision_data.h>

#include "action_space/motion_reach.h"
#include "kinematics/utils.h"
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

double weighted(const std::vector<double>& reach, const std::vector<double>& step) {
  double sum = 0.0;
  for (std::size_t d = 0; d < reach.size() && d < step.size(); ++d) sum += reach[d] * step[d];
  return sum;
}

}  // namespace

struct CoalValidityChecker::PairPlan {
  struct Moving {
    ::coal::CollisionObject* shape;
    std::size_t body;
  };
  struct Obstacle {
    ::coal::CollisionObject* shape;
    std::string name;
    bool moves_elsewhere;  // a link or attached body of another articulation
  };
  struct SelfPair {
    std::size_t a, b;             // indices into moving
    std::vector<double> reach;    // relative travel per unit of each joint
    int shared;                   // length of the chain both bodies hang from
  };

  std::uint64_t scene_version = 0;
  std::uint64_t matrix_revision = 0;
  ArticulationPtr articulation;
  std::vector<std::shared_ptr<const AttachedBody>> own_bodies;

  std::vector<MovingBody> bodies;
  std::vector<Moving> moving;
  std::vector<Obstacle> obstacles;
  // tested[i * obstacles.size() + j]: moving shape i against obstacle j.
  std::vector<char> tested;
  std::vector<SelfPair> self_pairs;
  // Keeps every object whose shapes the plan points at alive.
  std::vector<std::shared_ptr<const void>> keep_alive;

  std::unique_ptr<JointAxes> axes;

  // Scratch of a check: travel bounds and clearance of each body, the
  // joint vector.
  std::vector<std::vector<double>> body_reach;
  std::vector<double> body_clearance;
  std::vector<Eigen::Vector3d> corners;
  Eigen::VectorXd joints;
};

CoalValidityChecker::CoalValidityChecker(std::shared_ptr<PlanningWorld> world,
                                         std::string articulation_name)
    : world_(std::move(world)), articulation_name_(std::move(articulation_name)) {
  if (!world_ || !world_->getArticulation(articulation_name_)) {
    throw std::runtime_error("CoalValidityChecker: articulation '" + articulation_name_ +
                             "' is not in the planning world.");
  }
  // Outer pieces hold references into this list while deeper ones are added.
  pieces_.reserve(kMaxDepth + 2);
}

CoalValidityChecker::~CoalValidityChecker() = default;

std::shared_ptr<ValidityChecker> CoalValidityChecker::cloneFor(
    std::shared_ptr<PlanningWorld> world) const {
  return std::make_shared<CoalValidityChecker>(std::move(world), articulation_name_);
}

const CoalValidityChecker::PairPlan& CoalValidityChecker::currentPlan() {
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

  // Moving side: the arm's links, then the bodies attached to it.
  const auto& model = articulation->getCOALModel();
  const auto& links = model->getCollisionObjects();
  const std::size_t link_count = links.size();
  std::vector<std::shared_ptr<const AttachedBody>> own_bodies;
  for (const auto& name : world_->getObjectNames()) {
    if (!world_->isObjectAttached(name)) continue;
    const auto body = world_->getAttachedObject(name);
    if (body->getAttachedArticulation() == articulation) own_bodies.push_back(body);
  }
  plan->bodies = motionReach(*articulation, own_bodies);
  plan->own_bodies = own_bodies;
  for (std::size_t i = 0; i < link_count; ++i) {
    for (const auto& shape : links[i]->shapes) plan->moving.push_back({shape.get(), i});
    plan->keep_alive.push_back(links[i]);
  }
  for (std::size_t k = 0; k < own_bodies.size(); ++k) {
    for (const auto& shape : own_bodies[k]->getObject()->shapes) {
      plan->moving.push_back({shape.get(), link_count + k});
    }
  }

  // Obstacles: every other articulation, planned or not, at its current
  // joint values, and every object that is not attached to this arm.
  for (const auto& name : world_->getArticulationNames()) {
    const ArticulationPtr other = world_->getArticulation(name);
    if (!other || other == articulation) continue;
    for (const auto& link : other->getCOALModel()->getCollisionObjects()) {
      for (const auto& shape : link->shapes) plan->obstacles.push_back({shape.get(), link->name, true});
      plan->keep_alive.push_back(link);
    }
  }
  for (const auto& name : world_->getObjectNames()) {
    bool elsewhere = false;
    if (world_->isObjectAttached(name)) {
      const auto body = world_->getAttachedObject(name);
      if (body->getAttachedArticulation() == articulation) continue;
      elsewhere = true;
    }
    const auto object = world_->getObject(name);
    for (const auto& shape : object->shapes) {
      shape->computeAABB();
      plan->obstacles.push_back({shape.get(), object->name, elsewhere});
    }
    plan->keep_alive.push_back(object);
  }

  plan->tested.assign(plan->moving.size() * plan->obstacles.size(), 0);
  for (std::size_t i = 0; i < plan->moving.size(); ++i) {
    const std::string& body = plan->bodies[plan->moving[i].body].name;
    for (std::size_t j = 0; j < plan->obstacles.size(); ++j) {
      plan->tested[i * plan->obstacles.size() + j] = tested(acm, body, plan->obstacles[j].name);
    }
  }

  // Self pairs: the model's checked link pairs, links against the arm's
  // attached bodies, and attached bodies among themselves.
  std::vector<std::vector<char>> link_pair(link_count, std::vector<char>(link_count, 0));
  for (const auto& [a, b] : model->getCollisionPairs()) {
    if (a < link_count && b < link_count) link_pair[a][b] = link_pair[b][a] = 1;
  }
  for (std::size_t i = 0; i < plan->moving.size(); ++i) {
    for (std::size_t j = i + 1; j < plan->moving.size(); ++j) {
      const std::size_t a = plan->moving[i].body;
      const std::size_t b = plan->moving[j].body;
      if (a == b) continue;
      const std::string& name_a = plan->bodies[a].name;
      const std::string& name_b = plan->bodies[b].name;
      bool check;
      if (a < link_count && b < link_count) {
        check = link_pair[a][b] && tested(acm, name_a, name_b);
      } else if (a < link_count || b < link_count) {
        check = tested(acm, name_a, name_b);
      } else {
        check = testedBetweenAttached(acm, name_a, name_b);
      }
      if (!check) continue;
      const auto& chain_a = plan->bodies[a].chain;
      const auto& chain_b = plan->bodies[b].chain;
      int shared = 0;
      while (shared < static_cast<int>(std::min(chain_a.size(), chain_b.size())) &&
             chain_a[shared] == chain_b[shared]) {
        ++shared;
      }
      plan->self_pairs.push_back(
          {i, j, relativeReach(plan->bodies[a], plan->bodies[b]), shared});
    }
  }
  plan->axes = std::make_unique<JointAxes>(*articulation);
  plan->body_reach.assign(plan->bodies.size(), {});
  plan->body_clearance.assign(plan->bodies.size(), 0.0);
  plan_ = std::move(plan);
  return *plan_;
}

bool CoalValidityChecker::isClear(const State& joints, const State& step,
                                  std::pair<std::string, std::string>* contact) {
  PairPlan& plan = const_cast<PairPlan&>(currentPlan());
  // The arm itself: moving it is what checking means, not a scene change.
  plan.joints = Eigen::Map<const Eigen::VectorXd>(joints.data(),
                                                  static_cast<Eigen::Index>(joints.size()));
  plan.articulation->setQpos(plan.joints);
  for (const auto& body : plan.own_bodies) body->updatePose();
  counters_.configurations += 1;

  // Clearance for the travel over `step` from here.
  double largest = 0.0;
  if (!step.empty()) plan.axes->update(*plan.articulation, step);
  for (std::size_t b = 0; b < plan.bodies.size(); ++b) {
    if (step.empty()) {
      plan.body_clearance[b] = 0.0;
      continue;
    }
    reachNow(plan.bodies[b], *plan.axes, step, plan.body_reach[b], plan.corners);
    plan.body_clearance[b] = weighted(plan.body_reach[b], step);
    largest = std::max(largest, plan.body_clearance[b]);
  }

  ::coal::CollisionRequest request;
  request.num_max_contacts = 1;
  request.enable_contact = false;
  const auto hit = [&](::coal::CollisionObject* a, ::coal::CollisionObject* b, double margin) {
    request.security_margin = margin;
    ::coal::CollisionResult result;
    return ::coal::collide(a, b, request, result) > 0;
  };

  // Obstacles on other articulations may have moved since the plan was made.
  ::coal::AABB sweep;
  bool first = true;
  for (const auto& m : plan.moving) {
    if (first) {
      sweep = m.shape->getAABB();
      first = false;
    } else {
      sweep += m.shape->getAABB();
    }
  }
  const std::size_t obstacle_count = plan.obstacles.size();
  for (std::size_t j = 0; j < obstacle_count; ++j) {
    const auto& obstacle = plan.obstacles[j];
    if (obstacle.moves_elsewhere) obstacle.shape->computeAABB();
    if (first || !overlaps(sweep, largest, obstacle.shape->getAABB())) continue;
    for (std::size_t i = 0; i < plan.moving.size(); ++i) {
      if (!plan.tested[i * obstacle_count + j]) continue;
      const auto& m = plan.moving[i];
      const double margin = plan.body_clearance[m.body];
      if (!overlaps(m.shape->getAABB(), margin, obstacle.shape->getAABB())) continue;
      if (hit(m.shape, obstacle.shape, margin)) {
        if (contact) *contact = {plan.bodies[m.body].name, obstacle.name};
        return false;
      }
    }
  }
  for (const auto& pair : plan.self_pairs) {
    const auto& a = plan.moving[pair.a];
    const auto& b = plan.moving[pair.b];
    double margin = 0.0;
    if (!step.empty()) {
      // Only the joints below the shared chain move one body against the other.
      const auto& body_a = plan.bodies[a.body];
      const auto& body_b = plan.bodies[b.body];
      for (std::size_t d = 0; d < step.size(); ++d) {
        if (body_a.chain_position[d] >= pair.shared) margin += plan.body_reach[a.body][d] * step[d];
        if (body_b.chain_position[d] >= pair.shared) margin += plan.body_reach[b.body][d] * step[d];
      }
    }
    if (!overlaps(a.shape->getAABB(), margin, b.shape->getAABB())) continue;
    if (hit(a.shape, b.shape, margin)) {
      if (contact) *contact = {plan.bodies[a.body].name, plan.bodies[b.body].name};
      return false;
    }
  }
  return true;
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

bool CoalValidityChecker::clearFor(Probe& probe, double length) {
  if (length <= probe.passed) return true;
  if (length >= probe.failed) return false;
  step_scratch_.resize(direction_.size());
  for (std::size_t d = 0; d < direction_.size(); ++d) step_scratch_[d] = direction_[d] * length;
  const bool clear = isClear(*probe.joints, length > 0.0 ? step_scratch_ : State());
  if (clear) {
    probe.passed = length;
  } else {
    probe.failed = length;
  }
  return clear;
}

bool CoalValidityChecker::certifyPiece(Probe& from, Probe& to, double length, int depth) {
  // Both ends are free. A collision inside would lie within the travel from
  // either end, so clearance for the whole piece at one end certifies it,
  // and so does clearance for half of it at both.
  if (clearFor(from, length) || clearFor(to, length)) return true;
  if (clearFor(from, 0.5 * length) && clearFor(to, 0.5 * length)) return true;
  const PairPlan& plan = currentPlan();
  double travel = 0.0;
  for (const auto& body : plan.bodies) travel = std::max(travel, weighted(body.reach, direction_) * length);
  for (const auto& pair : plan.self_pairs) travel = std::max(travel, weighted(pair.reach, direction_) * length);
  // A piece that short lies within kMinClearance of an obstacle.
  if (travel <= kMinClearance || depth > kMaxDepth) return false;
  // A motion that grazes an obstacle over a long stretch would need ever
  // more pieces; past the budget it counts as colliding.
  if (splits_left_ == 0) return false;
  --splits_left_;
  counters_.refinements += 1;
  if (pieces_.size() <= static_cast<std::size_t>(depth)) pieces_.resize(depth + 1);
  State& mid = pieces_[depth].mid;
  mid.resize(from.joints->size());
  for (std::size_t d = 0; d < mid.size(); ++d) mid[d] = 0.5 * ((*from.joints)[d] + (*to.joints)[d]);
  Probe middle{&mid};
  if (!clearFor(middle, 0.0)) return false;
  return certifyPiece(from, middle, 0.5 * length, depth + 1) &&
         certifyPiece(middle, to, 0.5 * length, depth + 1);
}

const std::vector<std::size_t>& CoalValidityChecker::bisectionOrder(std::size_t n) {
  if (orders_.size() <= n) orders_.resize(n + 1);
  if (orders_[n].empty()) orders_[n] = utils::bisectionOrder(n);
  return orders_[n];
}

bool CoalValidityChecker::isMotionValid(const State& from, const State& to) {
  if (from.size() != to.size()) {
    throw std::invalid_argument("CoalValidityChecker::isMotionValid: states of " +
                                std::to_string(from.size()) + " and " +
                                std::to_string(to.size()) + " values");
  }
  const auto start = std::chrono::steady_clock::now();
  counters_.motion_checks += 1;
  double m = 0.0;
  for (std::size_t d = 0; d < from.size(); ++d) m = std::max(m, std::abs(to[d] - from[d]));
  bool valid = std::isfinite(m);
  if (valid) {
    // Samples no further apart than kMaxStep, checked ends first and then
    // midpoints level by level, each with the clearance that certifies the
    // pieces on both sides of it.
    const auto n = static_cast<std::size_t>(std::max(2, static_cast<int>(std::ceil(m / kMaxStep)) + 1));
    samples_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(n - 1);
      samples_[i].resize(from.size());
      for (std::size_t d = 0; d < from.size(); ++d) samples_[i][d] = from[d] + t * (to[d] - from[d]);
    }
    // Lengths below are in pieces: one piece is the joint change between
    // two neighbouring samples.
    direction_.resize(from.size());
    for (std::size_t d = 0; d < from.size(); ++d) {
      direction_[d] = std::abs(to[d] - from[d]) / static_cast<double>(n - 1);
    }
    probes_.clear();
    for (std::size_t i = 0; i < n; ++i) probes_.push_back(Probe{&samples_[i]});
    for (const std::size_t i : bisectionOrder(n)) {
      if (clearFor(probes_[i], 1.0) || clearFor(probes_[i], 0.5)) continue;
      if (!clearFor(probes_[i], 0.0)) {
        valid = false;
        break;
      }
    }
    splits_left_ = kMaxSplitsPerPiece * (n - 1);
    for (std::size_t i = 0; valid && i + 1 < n; ++i) {
      if (!certifyPiece(probes_[i], probes_[i + 1], 1.0, 0)) valid = false;
    }
  }
  counters_.seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return valid;
}

}  // namespace qel
