// The state check that planning runs (set the joints, test the arm against
// the scene and itself) against bare coal on the same shapes, states and
// pairs: pinocchio's kinematics, the link shapes moved by hand, a coal
// dynamic AABB tree over the boxes and a first-contact callback. A Panda
// among 0 to 320 boxes; medians of repeated passes and their ratio.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <coal/broadphase/broadphase_callbacks.h>
#include <coal/broadphase/broadphase_dynamic_AABB_tree.h>
#include <coal/collision.h>
#include <coal/shape/geometric_shapes.h>

#include "action_space/validity/coal_validity_checker.h"
#include "bench_support.h"
#include "collision/coal_model.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace {

using Clock = std::chrono::steady_clock;
using State = std::vector<double>;

// Stops the tree walk at the first shape pair in contact.
struct FirstContact : coal::CollisionCallBackBase {
  coal::CollisionRequest request;
  bool hit = false;
  bool collide(coal::CollisionObject* a, coal::CollisionObject* b) override {
    coal::CollisionResult result;
    hit = coal::collide(a, b, request, result) > 0;
    return hit;
  }
};

struct Bare {
  std::shared_ptr<qel::Articulation> arm;
  std::vector<std::shared_ptr<coal::CollisionObject>> boxes;
  coal::DynamicAABBTreeCollisionManager tree;
  std::vector<std::pair<coal::CollisionObject*, coal::CollisionObject*>> self_pairs;
  std::vector<std::pair<coal::CollisionObject*, std::size_t>> links;  // shape, user link index
  std::vector<Eigen::Isometry3d> shape_offsets;
  Eigen::VectorXd q_full;

  bool colliding(const State& q) {
    auto& pin = *arm->getPinocchioModel();
    for (std::size_t j = 0; j < q.size(); ++j) q_full[static_cast<Eigen::Index>(j)] = q[j];
    pin.computeForwardKinematics(q_full);
    for (std::size_t k = 0; k < links.size(); ++k) {
      const Eigen::Isometry3d pose = pin.getLinkPose(links[k].second) * shape_offsets[k];
      links[k].first->setTransform(pose.linear(), pose.translation());
      links[k].first->computeAABB();
    }
    FirstContact contact;
    contact.request.num_max_contacts = 1;
    contact.request.enable_contact = false;
    for (const auto& [shape, index] : links) {
      tree.collide(shape, &contact);
      if (contact.hit) return true;
    }
    for (const auto& [a, b] : self_pairs) {
      if (!a->getAABB().overlap(b->getAABB())) continue;
      coal::CollisionResult result;
      if (coal::collide(a, b, contact.request, result) > 0) return true;
    }
    return false;
  }
};

using qel::bench::median;

struct MotionFigures {
  double us = 0, configs = 0, splits = 0, valid = 0, bare_checks = 0;
};

// Motions from the free states among `states`, as a search expands them.
MotionFigures motionFigures(qel::CoalValidityChecker& checker, const std::vector<State>& states,
                            std::mt19937& rng, double bare_seconds_per_state) {
  std::vector<std::pair<State, State>> motions;
  std::bernoulli_distribution sign(0.5);
  for (const auto& q : states) {
    if (!checker.isStateValid(q)) continue;
    State to = q;
    for (double& v : to) v += sign(rng) ? 0.1 : -0.1;
    if (checker.isStateValid(to)) motions.emplace_back(q, to);
  }
  MotionFigures f;
  if (motions.empty()) return f;
  checker.resetCounters();
  int valid = 0;
  const auto t0 = Clock::now();
  for (const auto& [a, b] : motions) valid += checker.isMotionValid(a, b) ? 1 : 0;
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double n = static_cast<double>(motions.size());
  f.us = seconds / n * 1e6;
  f.configs = static_cast<double>(checker.counters().configurations) / n;
  f.splits = static_cast<double>(checker.counters().refinements) / n;
  f.valid = valid / n;
  f.bare_checks = seconds / n / bare_seconds_per_state;
  return f;
}

}  // namespace

int main() {
  const int kStates = 2000;
  const int kPasses = 7;
  std::printf("state_check_bench: Panda, %d states, median of %d passes (us per state)\n", kStates,
              kPasses);
  std::printf("  %6s %10s %10s %8s %10s\n", "boxes", "pyqel", "bare coal", "ratio", "colliding");
  std::map<int, MotionFigures> motions;
  for (const int box_count : {0, 8, 20, 80, 320}) {
    auto world = std::make_shared<qel::PlanningWorld>();
    auto arm = qel::bench::makePanda();
    world->addArticulation(arm, true);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> xy(-1.0, 1.0), z(0.0, 1.2), size(0.03, 0.12);
    for (int i = 0; i < box_count; ++i) {
      // Keep the base free so that some states are.
      double x = xy(rng), y = xy(rng);
      if (std::hypot(x, y) < 0.3) x += x < 0 ? -0.3 : 0.3;
      world->addBox(
          "box" + std::to_string(i), Eigen::Vector3d(size(rng), size(rng), size(rng)),
          qel::Pose<double>(Eigen::Vector3d(x, y, z(rng)), Eigen::Quaterniond::Identity()));
    }
    qel::CoalValidityChecker checker(world, "panda");

    Bare bare;
    bare.arm = arm;
    bare.q_full = arm->getCurrQpos();
    for (const auto& name : world->getObjectNames()) {
      for (const auto& shape : world->getObject(name)->shapes) bare.boxes.push_back(shape);
    }
    std::vector<coal::CollisionObject*> raw;
    for (const auto& b : bare.boxes) raw.push_back(b.get());
    if (!raw.empty()) bare.tree.registerObjects(raw);
    bare.tree.setup();
    const auto& model = *arm->getCOALModel();
    const auto& objects = model.getCollisionObjects();
    for (std::size_t i = 0; i < objects.size(); ++i) {
      for (std::size_t k = 0; k < objects[i]->shapes.size(); ++k) {
        bare.links.emplace_back(objects[i]->shapes[k].get(),
                                model.getCollisionLinkUserIndices()[i]);
        bare.shape_offsets.push_back(objects[i]->shape_poses[k]);
      }
    }
    for (const auto& [a, b] : model.getCollisionPairs()) {
      for (const auto& sa : objects[a]->shapes) {
        for (const auto& sb : objects[b]->shapes) bare.self_pairs.emplace_back(sa.get(), sb.get());
      }
    }

    const auto limits = arm->getPinocchioModel()->getJointsPositionLimits(true);
    std::vector<State> states(kStates, State(7));
    for (auto& q : states) {
      for (std::size_t j = 0; j < 7; ++j) {
        std::uniform_real_distribution<double> u(limits[j](0, 0), limits[j](0, 1));
        q[j] = u(rng);
      }
    }

    std::vector<double> ours, theirs;
    int colliding = 0, disagree = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
      auto t0 = Clock::now();
      int hits = 0;
      for (const auto& q : states) hits += checker.isStateValid(q) ? 0 : 1;
      ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / kStates);
      t0 = Clock::now();
      int bare_hits = 0;
      for (const auto& q : states) bare_hits += bare.colliding(q) ? 1 : 0;
      theirs.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / kStates);
      colliding = hits;
      disagree = std::abs(hits - bare_hits);
    }
    const double a = median(ours), b = median(theirs);
    std::printf("  %6d %10.2f %10.2f %8.2f %10d%s\n", box_count, a * 1e6, b * 1e6, a / b, colliding,
                disagree ? "  (counts differ)" : "");
    motions[box_count] = motionFigures(checker, states, rng, b);
  }
  std::printf(
      "\ncertified motions: from free states, one joint-space step of 0.1 rad per joint\n"
      "(random signs), as a search's successors are; us per motion, configurations\n"
      "tested and pieces split per motion, and the cost in bare-coal state checks\n");
  std::printf("  %6s %10s %8s %8s %8s %12s\n", "boxes", "us", "configs", "splits", "valid",
              "bare checks");
  for (const auto& [boxes, m] : motions) {
    std::printf("  %6d %10.2f %8.2f %8.2f %7.0f%% %12.1f\n", boxes, m.us, m.configs, m.splits,
                100.0 * m.valid, m.bare_checks);
  }
  return 0;
}
