// Motions the spheres refuse, answered by coal only where the spheres could
// not decide: a colliding sample settles one at once, coal's certified motion
// check answers the undecided stretches. Answers are re-checked on the link
// meshes of a robot loaded apart from the planning world, at fine steps.
#include "vamp_backend/vamp_motion_confirmation.h"

#include <gtest/gtest.h>

#include <coal/collision.h>
#include <coal/shape/geometric_shapes.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "action_space/validity/coal_validity_checker.h"
#include "collision/coal_model.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_plate_scene.h"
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
    const bool valid = coal.isStateValid(q);
    free_states += valid;
    return valid;
  }
  bool isMotionValid(const State& a, const State& b) override {
    motions.emplace_back(a, b);
    return coal.isMotionValid(a, b);
  }
  std::shared_ptr<ValidityChecker> cloneFor(std::shared_ptr<PlanningWorld>) const override {
    return nullptr;
  }
  std::string backendName() const override { return "recording"; }
  void forget() {
    states = free_states = 0;
    motions.clear();
  }

  CoalValidityChecker coal;
  int states = 0, free_states = 0;
  std::vector<std::pair<State, State>> motions;
};

using test::along;
using test::largestChange;

struct Scene : test::PlateScene {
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
  // The plate between the hand's mesh and its spheres' outline at the ready pose.
  void plateInsideTheCover(RecordingCoal& coal) {
    plateBelowHand(
        gapWhere(kReady, kReady, [&] { return !coal.coal.isStateValid(kReady); }) + 0.004, kReady,
        kReady);
  }
};

// A step into the plate: the far end collides, proven by an inner sphere or
// by coal's one state check, and coal is never asked about a motion.
TEST(VampMotionConfirmation, ACollidingEndSettlesTheMotion) {
  Scene s;
  State down = kReady;
  down[1] += 0.6;
  s.plateBelowHand(0.05, kReady, kReady);
  RecordingCoal coal(s.world, "panda");
  ASSERT_TRUE(s.meshesMeetPlate(down));
  const auto answer = confirmMotion(s.backend->robotInterface(), coal, kReady, down);
  EXPECT_FALSE(answer.valid);
  EXPECT_EQ(coal.states + int(answer.inner_refused), 1);
  EXPECT_TRUE(coal.motions.empty());
  // The refusal names the state it rests on.
  ASSERT_TRUE(answer.collides_at.has_value());
  EXPECT_TRUE(s.meshesMeetPlate(along(kReady, down, *answer.collides_at)));

  // Where a batch already found the spheres touching, that state is asked
  // first of the inner spheres, then of coal: colliding, it settles the
  // motion with one question.
  coal.forget();
  const auto hinted = confirmMotion(s.backend->robotInterface(), coal, kReady, down, 1.0);
  EXPECT_FALSE(hinted.valid);
  EXPECT_NE(hinted.asked_coal, hinted.inner_refused);
  if (hinted.inner_refused) {
    EXPECT_EQ(hinted.kernel_calls, 0u);
  }
  EXPECT_EQ(coal.states + int(hinted.inner_refused), 1);
  EXPECT_TRUE(coal.motions.empty());
  EXPECT_EQ(hinted.collides_at, std::optional<double>(1.0));
}

// A state coal has shown to collide refuses every later motion onto it or
// from it without a sphere check or a question to coal, until the scene
// changes: with the plate gone, the same motion is free again.
TEST(VampMotionConfirmation, AStateShownToCollideRefusesMotionsUntilTheSceneMoves) {
  Scene s;
  State down = kReady, side = kReady;
  down[1] += 0.6;
  side[0] += 0.1;
  s.plateBelowHand(0.05, kReady, kReady);
  ASSERT_TRUE(s.meshesMeetPlate(down));
  ASSERT_FALSE(s.meshesMeetPlate(side));
  auto& backend = *s.backend;
  EXPECT_FALSE(backend.isStateValid(down));
  backend.resetReportedCounters();
  const auto batch = backend.areMotionsValid({{side, down}, {down, kReady}, {kReady, side}});
  EXPECT_EQ(batch, (std::vector<bool>{false, false, true}));
  EXPECT_FALSE(backend.isMotionValid(kReady, down));
  EXPECT_EQ(backend.reportedCounters().coal_confirmations, 0u);
  EXPECT_EQ(backend.reportedCounters().motion_checks, 4u);

  s.world->removeObject("plate");
  EXPECT_TRUE(backend.isMotionValid(kReady, down));
  EXPECT_EQ(backend.areMotionsValid({{side, down}}), std::vector<bool>{true});
}

// The hand hovering 1 mm outside its spheres' outline over the plate: the
// walk refuses the motion once its spheres have grown by the motion
// tolerance, and confirming it halves on until they have grown by less than
// the gap, certifying it without coal.
TEST(VampMotionConfirmation, PassingNearIsCertifiedWithoutCoal) {
  Scene s;
  const auto& robot = s.backend->robotInterface();
  RecordingCoal coal(s.world, "panda");
  const double outline = s.gapWhere(kReady, kReady, [&] { return !robot.isStateValid(kReady); });
  State left = kReady, right = kReady;
  left[0] -= 0.05;
  right[0] += 0.05;  // the first joint turns the hand at its height
  s.plateBelowHand(outline + 0.001, kReady, kReady);
  ASSERT_TRUE(robot.isStateValid(left));
  ASSERT_TRUE(robot.isStateValid(right));
  ASSERT_FALSE(robot.isMotionValid(left, right));
  const auto answer = confirmMotion(robot, coal, left, right);
  EXPECT_TRUE(answer.valid);
  EXPECT_FALSE(answer.asked_coal);
  EXPECT_EQ(coal.states, 0);
  EXPECT_TRUE(coal.motions.empty());
  EXPECT_TRUE(s.freeAtFineSteps(left, right));
}

// The hand a few millimetres over the plate, inside its spheres' outline:
// - rising away, only the first stretch of the motion goes to coal;
// - hovering along the plate, the spheres collide at the coarse samples all
//   along but the meshes clear it: coal is asked about the whole motion,
//   unwalked, and accepts it;
// - rising from a start whose meshes touch the plate (a is no sample; the
//   samples coal is asked about are free), coal's check of the first
//   stretch refuses it.
TEST(VampMotionConfirmation, CoalAnswersOnlyTheUndecidedStretches) {
  Scene s;
  const auto& robot = s.backend->robotInterface();
  RecordingCoal coal(s.world, "panda");
  s.plateInsideTheCover(coal);
  ASSERT_FALSE(robot.isStateValid(kReady));
  ASSERT_FALSE(s.meshesMeetPlate(kReady));

  State up = kReady;
  up[1] -= 0.4;  // the shoulder lifts the hand back and away from the plate
  {
    SCOPED_TRACE("rising away");
    coal.forget();
    const auto answer = confirmMotion(robot, coal, kReady, up);
    EXPECT_TRUE(answer.valid);
    ASSERT_EQ(coal.motions.size(), 1u);
    EXPECT_EQ(coal.motions[0].first, kReady);
    EXPECT_EQ(answer.coal_pieces, 1u);
    EXPECT_LT(answer.coal_share, 0.5);
    EXPECT_LT(largestChange(coal.motions[0].first, coal.motions[0].second), 0.2);
    EXPECT_TRUE(s.freeAtFineSteps(kReady, up));
  }
  {
    SCOPED_TRACE("hovering");
    coal.forget();
    State left = kReady, right = kReady;
    left[0] -= 0.05;
    right[0] += 0.05;  // the first joint turns the hand at its height
    ASSERT_FALSE(robot.undecidedMotion(left, right).colliding_samples.empty());
    const auto answer = confirmMotion(robot, coal, left, right);
    EXPECT_TRUE(answer.valid);
    // Coal's motion check would refuse a colliding sample as well: no
    // sample is asked of it apart.
    EXPECT_EQ(coal.states, 0);
    ASSERT_EQ(coal.motions.size(), 1u);
    EXPECT_EQ(coal.motions[0], std::make_pair(left, right));
    EXPECT_EQ(answer.coal_share, 1.0);
    // The coarse samples only: a walk halving the touching stretches would
    // spend several blocks per sample.
    EXPECT_LE(answer.kernel_calls, robot.undecidedMotion(left, right).colliding_samples.size());
    EXPECT_TRUE(s.freeAtFineSteps(left, right));
  }
  {
    // The same motion once the plate reaches the hand's mesh at its middle:
    // refused, whether by a proof or by coal's check of the whole motion.
    SCOPED_TRACE("hovering into the plate");
    s.plateBelowHand(s.gapWhere(kReady, kReady, [&] { return s.meshesMeetPlate(kReady); }) - 0.001,
                     kReady, kReady);
    State left = kReady, right = kReady;
    left[0] -= 0.05;
    right[0] += 0.05;
    ASSERT_TRUE(s.meshesMeetPlate(kReady));
    coal.forget();
    const auto answer = confirmMotion(robot, coal, left, right);
    EXPECT_FALSE(answer.valid);
    if (!answer.inner_refused) {
      EXPECT_EQ(coal.states, 0);
      EXPECT_EQ(coal.motions.size(), 1u);
    }
  }
  {
    SCOPED_TRACE("rising from a touching start");
    s.plateBelowHand(s.gapWhere(kReady, kReady, [&] { return s.meshesMeetPlate(kReady); }) - 0.001,
                     kReady, kReady);
    ASSERT_TRUE(s.meshesMeetPlate(kReady));
    coal.forget();
    const auto answer = confirmMotion(robot, coal, kReady, up);
    EXPECT_FALSE(answer.valid);
    EXPECT_EQ(coal.free_states, coal.states);
    // Unless an inner sphere reaches the plate at a sample first.
    if (!answer.inner_refused) {
      ASSERT_EQ(coal.motions.size(), 1u);
      EXPECT_EQ(coal.motions[0].first, kReady);
    }
  }
}

// Past the plan's stop condition the backend keeps the spheres' refusal of
// a motion that coal would overturn, without asking coal; cleared, coal
// answers again.
TEST(VampMotionConfirmation, AReachedStopConditionKeepsTheSpheresRefusal) {
  Scene s;
  RecordingCoal coal(s.world, "panda");
  s.plateInsideTheCover(coal);
  State up = kReady;
  up[1] -= 0.4;
  ASSERT_FALSE(s.backend->robotInterface().isMotionValid(kReady, up));
  StopCondition stopped;
  stopped.token.requestStop();
  s.backend->setStopCondition(stopped);
  s.backend->resetReportedCounters();
  EXPECT_FALSE(s.backend->isMotionValid(kReady, up));
  EXPECT_FALSE(s.backend->areMotionsValid({{kReady, up}})[0]);
  EXPECT_EQ(s.backend->reportedCounters().coal_confirmations, 0u);
  s.backend->setStopCondition(std::nullopt);
  EXPECT_TRUE(s.backend->isMotionValid(kReady, up));
  EXPECT_GT(s.backend->reportedCounters().coal_confirmations, 0u);
}

// Seeded motions around the hand near the plate, each refused by the
// spheres: what is called free is free at fine steps on the meshes, and a
// motion whose meshes meet the plate is refused.
TEST(VampMotionConfirmation, AnswersAgreeWithTheMeshes) {
  Scene s;
  const auto& robot = s.backend->robotInterface();
  RecordingCoal coal(s.world, "panda");
  s.plateInsideTheCover(coal);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> change(-0.08, 0.08);
  int called_free = 0, called_colliding = 0;
  std::vector<std::pair<State, State>> refused;
  std::vector<bool> free_on_meshes;
  for (int k = 0; k < 40; ++k) {
    State a = kReady, b = kReady;
    for (std::size_t j = 0; j < a.size(); ++j) {
      a[j] += change(rng);
      b[j] += change(rng);
    }
    if (robot.isMotionValid(a, b)) continue;
    const auto answer = confirmMotion(robot, coal, a, b);
    const bool free = s.freeAtFineSteps(a, b);
    // A refusal said to rest on one state rests on a colliding one.
    if (answer.collides_at) {
      EXPECT_FALSE(answer.valid) << "motion " << k;
      EXPECT_TRUE(s.meshesMeetPlate(along(a, b, *answer.collides_at))) << "motion " << k;
    }
    if (answer.valid) {
      ++called_free;
      EXPECT_TRUE(free) << "motion " << k;
    } else {
      ++called_colliding;
    }
    if (!free) {
      EXPECT_FALSE(answer.valid) << "motion " << k;
    }
    refused.emplace_back(a, b);
    free_on_meshes.push_back(free);
  }
  EXPECT_GT(called_free, 0);
  EXPECT_GT(called_colliding, 0);
  // The backend's batch, which asks coal first where its own walk refused,
  // on a fresh backend: what a first batch shows colliding settles motions
  // of later ones.
  s.backend->refreshIfStale();
  const auto batch = s.backend->areMotionsValid(refused);
  for (std::size_t i = 0; i < refused.size(); ++i) {
    if (batch[i]) {
      EXPECT_TRUE(free_on_meshes[i]) << "batched motion " << i;
    }
    if (!free_on_meshes[i]) {
      EXPECT_FALSE(batch[i]) << "batched motion " << i;
    }
  }
  // The same answers with the ends tested first, as a search's are, on a
  // backend that has seen none of these motions.
  auto fresh = VampBackend::create(s.world, "panda", "panda");
  ValidityRequest ends_first;
  ends_first.ends_first = true;
  EXPECT_EQ(fresh->areMotionsValid(refused, ends_first), batch);
  EXPECT_EQ(fresh->areMotionsValid(refused, ends_first), batch);
}

}  // namespace
}  // namespace qel::vamp_backend
