#include "trajectory_processing/refuting_validator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "test_validators.h"

namespace {

using namespace qel::trajectory_processing;
using namespace qel_traj_test;

// Every motion valid by its batch, which records what reaches it.
struct Recording : FreeSpace {
  std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const override {
    asked.insert(asked.end(), motions.begin(), motions.end());
    return FreeSpace::areMotionsValid(motions);
  }
  std::size_t firstValidMotion(const std::vector<Motion>&) const override { return 7; }
  bool allMotionsValid(const std::vector<Motion>&) const override { return false; }
  mutable std::vector<Motion> asked;
};

TEST(RefutingValidatorTest, RefusesLongMotionsThroughTouchingStatesWithoutTheWalk) {
  Recording inner;
  std::vector<std::vector<State>> tested;
  // States with 0.4 <= x <= 0.6 touch; 10 samples per unit, motions of more
  // than 2 samples (longer than 0.2) are tested.
  const RefutingValidator validator(
      inner,
      [&tested](const std::vector<State>& states) {
        tested.push_back(states);
        std::vector<bool> touching;
        for (const auto& s : states) touching.push_back(s[0] >= 0.4 && s[0] <= 0.6);
        return touching;
      },
      10.0, 2.0);
  const MotionValidator::Motion through{{0.0, 0.0}, {1.0, 0.0}};  // midpoint 0.5 touches
  const MotionValidator::Motion past{{0.0, 0.0}, {2.0, 0.0}};     // midpoint 1.0 does not
  const MotionValidator::Motion short_one{{0.4, 0.0}, {0.6, 0.0}};  // 2 samples: not tested
  const MotionValidator::Motion shifted{{0.0, 1.0}, {1.0, 1.0}};    // midpoint (0.5, 1) touches
  EXPECT_EQ(validator.areMotionsValid({through, past, short_one, shifted}),
            (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ(inner.asked, (std::vector<MotionValidator::Motion>{past, short_one}));
  ASSERT_EQ(tested.size(), 1u);
  EXPECT_EQ(tested[0], (std::vector<State>{{0.5, 0.0}, {1.0, 0.0}, {0.5, 1.0}}));
  // Nothing left to walk: the inner validator is not called; nothing long:
  // no state is tested.
  inner.asked.clear();
  EXPECT_EQ(validator.areMotionsValid({through}), std::vector<bool>{false});
  EXPECT_TRUE(inner.asked.empty());
  EXPECT_EQ(validator.areMotionsValid({short_one}), std::vector<bool>{true});
  EXPECT_EQ(tested.size(), 2u);
  EXPECT_EQ(validator.areMotionsValid({}), std::vector<bool>{});
  // Confirmations and single motions are the inner validator's.
  EXPECT_EQ(validator.firstValidMotion({through}), 7u);
  EXPECT_FALSE(validator.allMotionsValid({past}));
  EXPECT_TRUE(validator.isMotionValid(through.first, through.second));
  EXPECT_EQ(tested.size(), 2u);
  EXPECT_THROW(RefutingValidator(inner, nullptr, 10.0, 2.0), std::invalid_argument);
}

}  // namespace
