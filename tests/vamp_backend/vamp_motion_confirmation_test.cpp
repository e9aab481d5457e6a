// Motions the spheres refuse, answered by coal: a colliding end settles one
// at once, the certified motion check answers the rest.
#include "vamp_backend/vamp_motion_confirmation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "action_space/validity/coal_validity_checker.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_test_robots.h"

namespace qel::vamp_backend {
namespace {

using State = std::vector<double>;

const State kReady{0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785};

// Coal, with a record of what it was asked.
class RecordingCoal : public ValidityChecker {
 public:
  RecordingCoal(std::shared_ptr<PlanningWorld> world, const std::string& name)
      : coal(std::move(world), name) {}
  bool isStateValid(const State& q) override {
    ++states;
    return coal.isStateValid(q);
  }
  bool isMotionValid(const State& a, const State& b) override {
    motions.emplace_back(a, b);
    return coal.isMotionValid(a, b);
  }
  std::shared_ptr<ValidityChecker> cloneFor(std::shared_ptr<PlanningWorld>) const override {
    return nullptr;
  }
  std::string backendName() const override { return "recording"; }

  CoalValidityChecker coal;
  int states = 0;
  std::vector<std::pair<State, State>> motions;
};

double largestChange(const State& a, const State& b) {
  double m = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j) m = std::max(m, std::abs(b[j] - a[j]));
  return m;
}

// Coal at configurations 0.002 rad apart along a -> b, ends included.
bool freeAtDenseSamples(CoalValidityChecker& coal, const State& a, const State& b) {
  const int n = std::max(1, int(std::ceil(largestChange(a, b) / 0.002)));
  State q(a.size());
  for (int i = 0; i <= n; ++i) {
    for (std::size_t j = 0; j < a.size(); ++j) q[j] = a[j] + (b[j] - a[j]) * double(i) / n;
    if (!coal.isStateValid(q)) return false;
  }
  return true;
}

struct Scene {
  std::shared_ptr<PlanningWorld> world = std::make_shared<PlanningWorld>();
  std::shared_ptr<VampBackend> backend;
  Scene() {
    world->addArticulation(test::makeRobot("panda", "panda"), true);
    backend = VampBackend::create(world, "panda", "panda");
  }
  // A plate `gap` below the hand's lowest point at the ready pose, under the
  // hand's way from a to b and clear of the rest of the arm.
  void plateBelowHand(double gap, const State& a, const State& b) {
    if (world->hasObject("plate")) world->removeObject("plate");
    const Eigen::Vector3d from = backend->endEffectorPose(a).topRightCorner<3, 1>();
    const Eigen::Vector3d to = backend->endEffectorPose(b).topRightCorner<3, 1>();
    const Eigen::Vector3d mid = 0.5 * (from + to);
    world->addBox(
        "plate",
        Eigen::Vector3d(0.3 + std::abs(to.x() - from.x()), 0.3 + std::abs(to.y() - from.y()), 0.01),
        Pose<double>(Eigen::Vector3d(mid.x(), mid.y(), from.z() - 0.12 - gap),
                     Eigen::Quaterniond::Identity()));
    backend->refreshIfStale();
  }
  // The gap at which `refused` starts to hold as the plate rises to the hand.
  template <typename Refused>
  double gapWhere(const State& a, const State& b, Refused refused) {
    double free = 0.2, touching = -0.2;
    for (int i = 0; i < 30; ++i) {
      const double mid = 0.5 * (free + touching);
      plateBelowHand(mid, a, b);
      (refused() ? touching : free) = mid;
    }
    return touching;
  }
};

// A step into the plate: coal finds the far end colliding and is never asked
// about a motion.
TEST(VampMotionConfirmation, ACollidingEndSettlesTheMotion) {
  Scene s;
  State down = kReady;
  down[1] += 0.6;
  s.plateBelowHand(0.05, kReady, kReady);
  RecordingCoal coal(s.world, "panda");
  ASSERT_FALSE(coal.coal.isStateValid(down));
  const auto answer = confirmMotion(s.backend->robotInterface(), coal, kReady, down);
  EXPECT_FALSE(answer.valid);
  EXPECT_EQ(coal.states, 1);
  EXPECT_TRUE(coal.motions.empty());
}

// Seeded motions around the hand near the plate, each refused by the
// spheres: the answer is coal's certified one, and what is called free is
// free at dense coal samples.
TEST(VampMotionConfirmation, AnswersAsCoalsCertifiedMotionCheck) {
  Scene s;
  const auto& robot = s.backend->robotInterface();
  RecordingCoal coal(s.world, "panda");
  // Between the hand's mesh and its spheres' outline.
  s.plateBelowHand(
      s.gapWhere(kReady, kReady, [&] { return !coal.coal.isStateValid(kReady); }) + 0.004, kReady,
      kReady);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> change(-0.08, 0.08);
  int called_free = 0, called_colliding = 0;
  for (int k = 0; k < 40; ++k) {
    State a = kReady, b = kReady;
    for (std::size_t j = 0; j < a.size(); ++j) {
      a[j] += change(rng);
      b[j] += change(rng);
    }
    if (robot.isMotionValid(a, b)) continue;
    const auto answer = confirmMotion(robot, coal, a, b);
    EXPECT_EQ(answer.valid, coal.coal.isMotionValid(a, b)) << "motion " << k;
    if (answer.valid) {
      ++called_free;
      EXPECT_TRUE(freeAtDenseSamples(coal.coal, a, b)) << "motion " << k;
    } else {
      ++called_colliding;
    }
  }
  EXPECT_GT(called_free, 0);
  EXPECT_GT(called_colliding, 0);
}

}  // namespace
}  // namespace qel::vamp_backend
