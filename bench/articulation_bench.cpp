// Articulation::setQpos (the planners' per-state call) against the same work
// done directly on the kinematic and collision models, and SRDF pair sampling
// against the bare sample-and-check loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_support.h"
#include "collision/coal_model.h"
#include "world/articulation.h"

namespace {

using qel::bench::Clock;
using qel::bench::secondsSince;

}  // namespace

int main() {
  qel::bench::usePandaPackagePath();
  const std::string urdf = qel::bench::pandaUrdf();
  const std::string srdf = qel::bench::pandaSrdf();
  qel::Articulation art(urdf, srdf, "arm", Eigen::Vector3d(0, 0, -9.81));
  art.setMoveGroup("panda_hand");

  constexpr int kStates = 20000;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> dist(-1.5, 1.5);
  std::vector<Eigen::VectorXd> states(kStates, Eigen::VectorXd(7));
  for (auto& q : states)
    for (int i = 0; i < 7; ++i) q[i] = dist(gen);

  // Reference: scatter, forward kinematics, link poses and collision update
  // written out on the models.
  auto pin = art.getPinocchioModel();
  auto coal = art.getCOALModel();
  const size_t links = art.getUserLinkNames().size();
  Eigen::VectorXd full = art.getCurrQpos();
  std::vector<qel::Pose<double>> poses;
  for (int i = 0; i < 1000; ++i) art.setQpos(states[static_cast<size_t>(i)]);  // warm caches
  auto t0 = Clock::now();
  for (const auto& q : states) {
    full.head(7) = q;
    pin->computeForwardKinematics(full);
    poses.clear();
    for (size_t i = 0; i < links; ++i) poses.emplace_back(pin->getLinkPose(i));
    coal->updateCollisionObjects(poses);
  }
  const double bare = secondsSince(t0);

  t0 = Clock::now();
  for (const auto& q : states) art.setQpos(q);
  const double ours = secondsSince(t0);

  std::printf(
      "setQpos (Panda, move group of 7): %.3f us/state, reference %.3f us/state, "
      "ratio %.2f\n",
      1e6 * ours / kStates, 1e6 * bare / kStates, ours / bare);

  // Pair sampling on the Panda's checked pairs against the bare loop.
  constexpr int kSamples = 300;
  t0 = Clock::now();
  const auto pairs = art.findAlwaysCollidingPairs(kSamples);
  const double sampling = secondsSince(t0);
  Eigen::VectorXd q = Eigen::VectorXd::Zero(9);
  t0 = Clock::now();
  size_t contacts = 0;
  for (int s = 0; s < kSamples; ++s) {
    for (int i = 0; i < 7; ++i) q[i] = dist(gen);
    art.setQpos(q, true);
    contacts += coal->collidingLinkPairs().size();
  }
  const double bare_sampling = secondsSince(t0);
  std::printf(
      "findAlwaysCollidingPairs (%d samples): %.2f ms, bare sample-and-check %.2f ms, "
      "ratio %.2f (%zu pairs, %zu contacts)\n",
      kSamples, 1e3 * sampling, 1e3 * bare_sampling, sampling / bare_sampling, pairs.size(),
      contacts);
  return 0;
}
