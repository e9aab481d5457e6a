#include "trajectory_processing/remembering_validator.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_validators.h"

namespace {

using namespace qel::trajectory_processing;
using namespace qel_traj_test;

// Counts what reaches it, per entry point; single and batched answers may
// differ (its batch refuses motions longer than 1, one at a time it does
// not), as a vectorised validator's may at the margin.
class Counting : public MotionValidator {
 public:
  bool isMotionValid(const State&, const State&) const override {
    ++singles;
    return true;
  }
  std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const override {
    batches.push_back(motions.size());
    std::vector<bool> valid;
    for (const auto& [a, b] : motions) valid.push_back(std::abs(b[0] - a[0]) <= 1.0);
    return valid;
  }
  std::size_t firstValidMotion(const std::vector<Motion>& motions) const override {
    ++confirmations;
    return motions.front().second[0] > 5.0 ? motions.size() : 0;
  }
  bool batchesMotions() const override { return true; }
  bool quickRefusalsMayBeFree() const override { return true; }
  mutable int singles = 0;
  mutable int confirmations = 0;
  mutable std::vector<std::size_t> batches;
};

TEST(RememberingValidatorTest, AsksEachMotionOnceForEachQuestion) {
  Counting inner;
  const RememberingValidator memo(inner);
  EXPECT_TRUE(memo.batchesMotions());
  const MotionValidator::Motion near{{0.0}, {0.5}}, far{{0.0}, {2.0}}, other{{1.0}, {2.0}};
  EXPECT_EQ(memo.areMotionsValid({near, far}), (std::vector<bool>{true, false}));
  // Only the motion not asked before reaches the validator; none at all
  // when every one was.
  EXPECT_EQ(memo.areMotionsValid({far, other, near}), (std::vector<bool>{false, true, true}));
  EXPECT_EQ(memo.areMotionsValid({other, near}), (std::vector<bool>{true, true}));
  EXPECT_EQ(inner.batches, (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(memo.areMotionsValid({}), std::vector<bool>{});
  EXPECT_EQ(inner.batches.size(), 2u);
  // Asked one at a time, a motion gets the single answer, not the batch's.
  EXPECT_TRUE(memo.isMotionValid(far.first, far.second));
  EXPECT_TRUE(memo.isMotionValid(far.first, far.second));
  EXPECT_EQ(inner.singles, 1);
  // So do confirmations of one motion; several pass through.
  const MotionValidator::Motion beyond{{0.0}, {6.0}};
  EXPECT_EQ(memo.firstValidMotion({beyond}), 1u);
  EXPECT_EQ(memo.firstValidMotion({beyond}), 1u);
  EXPECT_EQ(memo.firstValidMotion({far}), 0u);
  EXPECT_EQ(inner.confirmations, 2);
  memo.firstValidMotion({far, beyond});
  memo.firstValidMotion({far, beyond});
  EXPECT_EQ(inner.confirmations, 4);
}

// Refusals that stand leave nothing to confirm: the first valid motion is
// found among the remembered batch answers.
TEST(RememberingValidatorTest, FirstValidOfStandingRefusalsIsRemembered) {
  Reach inner(1.0);
  const RememberingValidator memo(inner);
  const std::vector<MotionValidator::Motion> motions{{{0.0}, {3.0}}, {{0.0}, {0.5}}};
  EXPECT_EQ(memo.firstValidMotion(motions), 1u);
  EXPECT_EQ(memo.firstValidMotion(motions), 1u);
  EXPECT_EQ(memo.firstValidMotion({motions.front()}), 1u);
  EXPECT_EQ(inner.batch_calls, 1);
}

// A Counting validator that confirms a refusal on its own (valid up to 5).
class Confirming : public Counting {
 public:
  bool isRefusedMotionValid(const State& a, const State& b) const override {
    ++refusals_confirmed;
    return std::abs(b[0] - a[0]) <= 5.0;
  }
  mutable int refusals_confirmed = 0;
};

// A confirmation of a motion its batch refused asks only the confirmation,
// not the batch's check again; one the batches never saw is asked whole.
TEST(RememberingValidatorTest, ConfirmsABatchRefusalWithoutCheckingItAgain) {
  Confirming inner;
  const RememberingValidator memo(inner);
  const MotionValidator::Motion near{{0.0}, {0.5}}, far{{0.0}, {2.0}}, beyond{{0.0}, {6.0}};
  EXPECT_EQ(memo.areMotionsValid({far, beyond, near}), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(memo.firstValidMotion({far}), 0u);
  EXPECT_EQ(memo.firstValidMotion({beyond}), 1u);
  EXPECT_EQ(memo.firstValidMotion({beyond}), 1u);
  EXPECT_EQ(inner.refusals_confirmed, 2);
  EXPECT_EQ(inner.confirmations, 0);
  EXPECT_EQ(inner.batches, (std::vector<std::size_t>{3}));
  EXPECT_EQ(memo.firstValidMotion({{{0.0}, {7.0}}}), 1u);
  EXPECT_EQ(memo.firstValidMotion({near}), 0u);
  EXPECT_EQ(inner.confirmations, 2);
  EXPECT_EQ(inner.refusals_confirmed, 2);
}

TEST(RememberingValidatorTest, TellsMotionsApartByEveryValue) {
  Counting inner;
  const RememberingValidator memo(inner);
  memo.areMotionsValid({{{0.0, 0.0}, {0.5, 0.0}}});
  // The same values split between the ends otherwise, a value 1 ulp away,
  // and a shorter state are other motions.
  memo.areMotionsValid({{{0.0}, {0.0, 0.5, 0.0}}});
  memo.areMotionsValid({{{0.0, 0.0}, {0.5, std::nextafter(0.0, 1.0)}}});
  memo.areMotionsValid({{{0.0, 0.0}, {0.5}}});
  EXPECT_EQ(inner.batches.size(), 4u);
  memo.areMotionsValid({{{0.0, 0.0}, {0.5, 0.0}}});
  EXPECT_EQ(inner.batches.size(), 4u);
}

}  // namespace
