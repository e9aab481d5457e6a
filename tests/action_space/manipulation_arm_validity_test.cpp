// The arm's validity on its own: coal through the world by default, limits
// before the checker, the memo, and a checker set in its place.

#include "action_space/manipulation_arm_validity.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "action_space/manipulation_arm.h"
#include "action_space/validity/validity_checker.h"
#include "aspace_fixtures.h"

namespace qel_aspace_test {
namespace {

using qel::ManipulationArm;
using qel::ManipulationArmValidity;

// Calls every state free and every motion blocked, and records what it was asked.
class RecordingChecker : public qel::ValidityChecker {
 public:
  bool isStateValid(const State& joints) override {
    states.push_back(joints);
    return true;
  }
  bool isMotionValid(const State&, const State&) override {
    motions += 1;
    return false;
  }
  std::shared_ptr<ValidityChecker> cloneFor(
      std::shared_ptr<qel::PlanningWorldTpl<double>>) const override {
    return std::make_shared<RecordingChecker>();
  }
  std::string backendName() const override { return "recording"; }

  std::vector<State> states;
  int motions = 0;
};

// The test arm with a post that the tip meets at shoulder 0.2 (tip at
// (0.686, 0.139)) and misses at 0 and below.
struct PostScene : ArmScene {
  PostScene() {
    addBox(*world, nullptr, "post", Eigen::Vector3d(0.05, 0.05, 0.3),
           Eigen::Vector3d(0.69, 0.14, 0.5));
  }
};

TEST(ManipulationArmValidity, CoalAnswersStatesMotionsAndPaths) {
  PostScene scene;
  ManipulationArm arm(scene.world, "arm", scene.type, nullptr);
  ManipulationArmValidity validity(arm);
  EXPECT_EQ(validity.validityChecker()->backendName(), "coal");
  struct Case {
    State from, to;
    bool from_valid, motion_valid;
  };
  const std::vector<Case> cases = {
      {{0.0, 0.0, 0.0}, {-0.2, 0.0, 0.0}, true, true},
      {{0.0, 0.0, 0.0}, {0.2, 0.0, 0.0}, true, false},            // ends in the post
      {{-0.4, 0.0, 0.0}, {0.6, 0.0, 0.0}, true, false},           // sweeps through it
      {{0.0, 0.0, 0.2}, {0.0, 0.0, 0.0}, false, false},           // slide beyond 0.1
      {{0.0, 0.0, 0.0, 4.0}, {-0.2, 0.0, 0.0, 5.0}, true, true},  // timed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validity.isStateValid(c.from), c.from_valid) << c.from[0] << " " << c.from[2];
    EXPECT_EQ(validity.isStateToStateValid(c.from, c.to), c.motion_valid)
        << c.from[0] << " -> " << c.to[0];
  }
  EXPECT_TRUE(validity.isPathValid({{0.0, 0.0, 0.0}, {-0.2, 0.0, 0.0}, {-0.4, 0.0, 0.0}}));
  EXPECT_FALSE(validity.isPathValid({{-0.2, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.2, 0.0, 0.0}}));
}

TEST(ManipulationArmValidity, LimitsComeFirstAndASetCheckerAnswersUntilReset) {
  ArmScene scene;
  ManipulationArm arm(scene.world, "arm", scene.type, nullptr);
  ManipulationArmValidity validity(arm);
  auto checker = std::make_shared<RecordingChecker>();
  validity.setValidityChecker(checker);

  // Out of the slide's limits: refused without asking the checker.
  EXPECT_FALSE(validity.isStateValid({0.0, 0.0, 0.3}));
  EXPECT_TRUE(checker->states.empty());
  // The checker sees the joint part of a timed state.
  EXPECT_TRUE(validity.isStateValid({0.1, 0.0, 0.0, 2.0}));
  ASSERT_EQ(checker->states.size(), 1u);
  EXPECT_EQ(checker->states[0], (State{0.1, 0.0, 0.0}));
  EXPECT_FALSE(validity.isStateToStateValid({0.0, 0.0, 0.0}, {0.1, 0.0, 0.0}));
  EXPECT_EQ(checker->motions, 1);

  // The memo, switched on through the arm's settings, answers repeats.
  arm.settings().use_validity_cache = true;
  EXPECT_TRUE(validity.isStateValid({0.2, 0.0, 0.0}));
  EXPECT_TRUE(validity.isStateValid({0.2, 0.0, 0.0}));
  EXPECT_EQ(checker->states.size(), 2u);
  EXPECT_EQ(validity.validityCache().size(), 1u);
  validity.clearValidityCache();
  EXPECT_TRUE(validity.validityCache().empty());

  validity.setValidityChecker(nullptr);
  EXPECT_EQ(validity.validityChecker()->backendName(), "coal");
  EXPECT_TRUE(validity.isStateToStateValid({0.0, 0.0, 0.0}, {0.1, 0.0, 0.0}));
}

}  // namespace
}  // namespace qel_aspace_test
