#include "trajectory_processing/motion_validator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qel::trajectory_processing::VampBatchMotionValidator;
using State = VampBatchMotionValidator::State;
using Motion = VampBatchMotionValidator::Motion;

// A checker over two joints in [-1, 1] whose motions are valid while the
// first joint stays below 0.5; it records every batch it is given.
struct Checker {
  std::vector<std::vector<Motion>> batches;
  int single = 0;

  VampBatchMotionValidator validator() {
    return VampBatchMotionValidator(
        [this](const State& a, const State& b) {
          ++single;
          return a[0] < 0.5 && b[0] < 0.5;
        },
        [this](const std::vector<Motion>& motions) {
          batches.push_back(motions);
          std::vector<bool> out;
          for (const auto& [a, b] : motions) out.push_back(a[0] < 0.5 && b[0] < 0.5);
          return out;
        },
        // The joints are the first two values; a trailing time is dropped.
        [](const State& q) { return State(q.begin(), q.begin() + 2); },
        [](const State& q) {
          for (const double v : q) {
            if (!(-1.0 <= v && v <= 1.0)) return false;
          }
          return true;
        });
  }
};

TEST(VampBatchMotionValidatorTest, OneBatchOfProjectedMotionsInsideTheLimits) {
  Checker checker;
  const auto validator = checker.validator();
  const std::vector<Motion> motions = {
      {{0.0, 0.0}, {0.2, 0.0}},             // valid
      {{0.0, 0.0}, {0.7, 0.0}},             // refused by the checker
      {{0.0, 0.0}, {1.0 + 1e-9, 0.0}},      // beyond the limit: never sent
      {{0.0, 0.0, 3.0}, {0.1, -1.0, 4.0}},  // timed, projected; -1 is on the limit
  };
  EXPECT_EQ(validator.areMotionsValid(motions), (std::vector<bool>{true, false, false, true}));
  ASSERT_EQ(checker.batches.size(), 1u);
  const std::vector<Motion> sent = {
      {{0.0, 0.0}, {0.2, 0.0}}, {{0.0, 0.0}, {0.7, 0.0}}, {{0.0, 0.0}, {0.1, -1.0}}};
  EXPECT_EQ(checker.batches.front(), sent);
  EXPECT_EQ(checker.single, 0);

  // Nothing to send: no call at all.
  EXPECT_TRUE(validator.areMotionsValid({}).empty());
  EXPECT_EQ(validator.areMotionsValid({{{2.0, 0.0}, {0.0, 0.0}}}), std::vector<bool>{false});
  EXPECT_EQ(checker.batches.size(), 1u);

  // One motion goes to the motion function as it is.
  EXPECT_TRUE(validator.isMotionValid({0.0, 0.0}, {0.3, 0.0}));
  EXPECT_FALSE(validator.isMotionValid({0.0, 0.0}, {0.6, 0.0}));
  EXPECT_EQ(checker.single, 2);
  // The shared queries read the batch.
  EXPECT_EQ(validator.firstValidMotion({{{0.0, 0.0}, {0.9, 0.0}}, {{0.0, 0.0}, {0.1, 0.0}}}), 1u);
  EXPECT_EQ(checker.batches.size(), 2u);
}

TEST(VampBatchMotionValidatorTest, RefusesEmptyFunctions) {
  auto motion = [](const State&, const State&) { return true; };
  auto batch = [](const std::vector<Motion>& m) { return std::vector<bool>(m.size(), true); };
  auto project = [](const State& q) { return q; };
  auto limits = [](const State&) { return true; };
  auto message = [](auto make) {
    try {
      make();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { VampBatchMotionValidator(nullptr, batch, project, limits); }),
            "VampBatchMotionValidator: the motion function is empty");
  EXPECT_EQ(message([&] { VampBatchMotionValidator(motion, nullptr, project, limits); }),
            "VampBatchMotionValidator: the batch function is empty");
  EXPECT_EQ(message([&] { VampBatchMotionValidator(motion, batch, nullptr, limits); }),
            "VampBatchMotionValidator: the projection function is empty");
  EXPECT_EQ(message([&] { VampBatchMotionValidator(motion, batch, project, nullptr); }),
            "VampBatchMotionValidator: the limit function is empty");
}

}  // namespace
