#include "action_space/action_space_motion_validator.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_type.h"
#include "action_space/validity/coal_validity_checker.h"
#include "kinematics/pose.h"
#include "search/action_space.h"
#include "support/stub_action_space.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace {

using qel::makeActionSpaceValidator;
using qel::trajectory_processing::MotionValidator;
using State = MotionValidator::State;

// Answers by the sign of the first value, so the pairwise default can be
// told apart from a constant.
class SignValidator : public MotionValidator {
 public:
  bool isMotionValid(const State& a, const State& b) const override {
    order.push_back(a[0]);
    return a[0] >= 0.0 && b[0] >= 0.0;
  }
  mutable std::vector<double> order;
};

TEST(MotionValidatorTest, DefaultBatchAsksEachPairInOrder) {
  SignValidator v;
  const std::vector<MotionValidator::Motion> motions = {
      {{1.0}, {2.0}}, {{-1.0}, {2.0}}, {{3.0}, {-2.0}}, {{4.0}, {5.0}}};
  EXPECT_EQ(v.areMotionsValid(motions), (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(v.order, (std::vector<double>{1.0, -1.0, 3.0, 4.0}));
  EXPECT_TRUE(v.areMotionsValid({}).empty());
}

// A space that is no manipulation space.
using OtherSpace = qel::test::StubActionSpace;

TEST(MakeActionSpaceValidatorTest, UnsupportedSpacesGiveNoValidator) {
  EXPECT_EQ(makeActionSpaceValidator(nullptr), nullptr);
  std::shared_ptr<qel::ActionSpace> other = std::make_shared<OtherSpace>();
  EXPECT_EQ(makeActionSpaceValidator(other), nullptr);
}

// The gantry arm of the world test data (slide_x in [-2, 2], lift, wrist)
// with a box that its fingers hit for slide_x in about [0.85, 1.15].
class ManipulationValidatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = std::string(QEL_TEST_DATA_DIR) + "/world/";
    auto arm = std::make_shared<qel::Articulation>(dir + "world_gripper_arm.urdf",
                                                   dir + "world_gripper_arm.srdf", "arm");
    arm->setMoveGroup("hand");
    world_ = std::make_shared<qel::PlanningWorld>();
    world_->addArticulation(arm, true);
    world_->addBox(
        "block", Eigen::Vector3d(0.3, 0.062, 0.02),
        qel::Pose<double>(Eigen::Vector3d(1.0, 0, 0.64), Eigen::Quaterniond::Identity()));
    qel::ManipulationType type(std::string(QEL_CONFIG_DIR) + "/manip_3dof_mprim.yaml");
    type.setStateDiscretization({0.05, 0.05, 0.05});
    space_ = std::make_shared<qel::ManipulationActionSpace>(world_, arm->getName(), type, nullptr);
  }

  std::shared_ptr<qel::PlanningWorld> world_;
  std::shared_ptr<qel::ManipulationActionSpace> space_;
};

TEST_F(ManipulationValidatorTest, UsesTheSpacesTransitionTest) {
  auto validator = makeActionSpaceValidator(space_);
  ASSERT_NE(validator, nullptr);
  const State start = {0.0, 0.0, 0.0};
  const State near = {0.5, 0.0, 0.0};
  const State across = {1.5, 0.0, 0.0};
  ASSERT_TRUE(space_->isStateValid(start));
  ASSERT_TRUE(space_->isStateValid(across));
  EXPECT_EQ(validator->isMotionValid(start, near), space_->isStateToStateValid(start, near));
  EXPECT_TRUE(validator->isMotionValid(start, near));
  EXPECT_FALSE(validator->isMotionValid(start, across));
  EXPECT_EQ(validator->areMotionsValid({{start, near}, {start, across}, {near, start}}),
            (std::vector<bool>{true, false, true}));
}

TEST_F(ManipulationValidatorTest, KeepsTheSpaceAlive) {
  std::weak_ptr<qel::ManipulationActionSpace> weak = space_;
  auto validator = makeActionSpaceValidator(space_);
  space_.reset();
  ASSERT_FALSE(weak.expired());
  EXPECT_TRUE(validator->isMotionValid({0.0, 0.0, 0.0}, {0.2, 0.0, 0.0}));
  validator.reset();
  EXPECT_TRUE(weak.expired());
}

// Exact answers from coal, but asked with unconfirmed refusals it also
// refuses every motion ending beyond slide_x = 0.4, as a sphere model's
// margin would. `confirmed_by_default` stands for a backend's own setting.
class ConservativeChecker : public qel::ValidityChecker {
 public:
  ConservativeChecker(std::shared_ptr<qel::PlanningWorld> world, const std::string& arm)
      : exact_(std::move(world), arm) {}
  bool isStateValid(const State& q) override { return exact_.isStateValid(q); }
  bool isMotionValid(const State& a, const State& b) override {
    return isMotionValid(a, b, qel::ValidityRequest{});
  }
  bool isMotionValid(const State& a, const State& b, const qel::ValidityRequest& request) override {
    if (!request.confirm_refusals.value_or(confirmed_by_default) && b[0] > 0.4) return false;
    return exact_.isMotionValid(a, b);
  }
  std::shared_ptr<qel::ValidityChecker> cloneFor(
      std::shared_ptr<qel::PlanningWorld>) const override {
    return nullptr;
  }
  std::string backendName() const override { return "coal"; }
  bool confirmsRefusalsOnRequest() const override { return true; }
  bool refusalsConfirmedByDefault() const override { return confirmed_by_default; }

  bool confirmed_by_default = true;

 private:
  qel::CoalValidityChecker exact_;
};

// The farthest valid target is the one coal would allow, though the batch's
// refusals went unconfirmed (only the refusals before the first motion found
// valid are asked again), and a path holds where coal says so: for a
// validator whose request leaves refusals unconfirmed, and for one that
// leaves it to a checker set not to confirm them.
TEST_F(ManipulationValidatorTest, ShortcutTargetsAndPathChecksConfirmRefusals) {
  auto checker = std::make_shared<ConservativeChecker>(world_, "arm");
  space_->validity().setValidityChecker(checker);
  const State start = {0.0, 0.0, 0.0};
  const std::vector<MotionValidator::Motion> targets = {
      {start, {1.6, 0.0, 0.0}}, {start, {0.7, 0.0, 0.0}}, {start, {0.3, 0.0, 0.0}}};
  EXPECT_EQ(makeActionSpaceValidator(space_)->firstValidMotion(targets), 1u);  // confirmed
  qel::ValidityRequest unconfirmed;
  unconfirmed.confirm_refusals = false;
  for (const bool by_request : {true, false}) {
    SCOPED_TRACE(by_request ? "unconfirmed by the request" : "unconfirmed by the checker");
    checker->confirmed_by_default = by_request;
    auto validator = by_request ? makeActionSpaceValidator(space_, unconfirmed)
                                : makeActionSpaceValidator(space_);
    EXPECT_EQ(validator->areMotionsValid(targets), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(validator->firstValidMotion(targets), 1u);
    EXPECT_EQ(validator->firstValidMotion({targets[0]}), 1u);  // none valid
    EXPECT_EQ(validator->firstValidMotion({}), 0u);
    // A refusal confirmed alone gets firstValidMotion's answer for it.
    for (const auto& [a, b] : targets)
      EXPECT_EQ(validator->isRefusedMotionValid(a, b), validator->firstValidMotion({{a, b}}) == 0)
          << b[0];
    // A path's check confirms every refusal.
    const State mid = {0.7, 0.0, 0.0};
    EXPECT_TRUE(validator->allMotionsValid({{start, mid}, {mid, {0.75, 0.0, 0.0}}}));
    EXPECT_FALSE(validator->allMotionsValid({{start, mid}, {mid, {1.6, 0.0, 0.0}}}));
  }
}

}  // namespace
