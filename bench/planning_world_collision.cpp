// Cost of the world's state check against the collision layer's own model
// queries over the same scene: a Panda among a few boxes at many joint states.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <coal/collision_data.h>

#include "bench_support.h"
#include "collision/coal_model.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace {

using qel::bench::Clock;

double seconds(Clock::time_point start) { return qel::bench::secondsSince(start); }

}  // namespace

int main() {
  auto panda = qel::bench::makePanda();
  qel::PlanningWorld world;
  world.addArticulation(panda, true);
  const Eigen::Quaterniond identity = Eigen::Quaterniond::Identity();
  world.addBox("table", Eigen::Vector3d(1.0, 1.0, 0.05),
               qel::Pose<double>({0.5, 0, -0.05}, identity));
  world.addBox("shelf", Eigen::Vector3d(0.3, 0.6, 0.02),
               qel::Pose<double>({0.6, 0, 0.5}, identity));
  world.addBox("post", Eigen::Vector3d(0.05, 0.05, 1.0),
               qel::Pose<double>({0.4, 0.4, 0.5}, identity));
  world.addSphere("ball", 0.08, qel::Pose<double>({0.3, -0.4, 0.3}, identity));

  // Deterministic joint states around the ready pose.
  const int states = 3000;
  std::vector<Eigen::VectorXd> qs;
  Eigen::VectorXd ready(7);
  ready << 0, -0.785, 0, -2.356, 0, 1.571, 0.785;
  for (int i = 0; i < states; ++i) {
    Eigen::VectorXd q = ready;
    for (int j = 0; j < 7; ++j) q[j] += 0.8 * std::sin(0.37 * i + 1.3 * j);
    qs.push_back(q);
  }

  // Reference: the model's self check and its check against each object.
  const auto& model = panda->getCOALModel();
  const auto acm = world.getAllowedCollisionMatrix();
  std::vector<qel::collision_detection::coal::COALObjectPtr<double>> objects;
  for (const auto& name : world.getObjectNames()) objects.push_back(world.getObject(name));
  const coal::CollisionRequest request;

  int reference_hits = 0;
  auto start = Clock::now();
  for (const auto& q : qs) {
    panda->setQpos(q, false);
    bool hit = !model->checkSelfCollision(request, acm).empty();
    for (const auto& object : objects) {
      if (hit) break;
      hit = !model->checkCollisionWith(object, request, acm).empty();
    }
    reference_hits += hit ? 1 : 0;
  }
  const double reference = seconds(start) / states;

  int world_hits = 0;
  start = Clock::now();
  for (const auto& q : qs) {
    world.setQpos("panda", q);
    world_hits += world.isStateColliding("panda") ? 1 : 0;
  }
  const double checked = seconds(start) / states;

  std::printf("planning_world_collision: %d states, %d colliding (reference %d)\n", states,
              world_hits, reference_hits);
  std::printf("  world isStateColliding : %8.2f us/state\n", checked * 1e6);
  std::printf("  model self + objects   : %8.2f us/state\n", reference * 1e6);
  std::printf("  ratio world / model    : %8.2f\n", checked / reference);
  return 0;
}
