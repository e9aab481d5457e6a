#include "trajectory_processing/smooth_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test_validators.h"

namespace {

using namespace qel::trajectory_processing;
using namespace qel_traj_test;

Path zigzag() {
  Path p;
  for (int i = 0; i <= 10; ++i) p.push_back({0.1 * i, (i % 2) ? 0.1 : -0.1});
  return p;
}

TEST(SmoothPathTest, ShortPathsUnchanged) {
  FreeSpace free;
  const Path two = {{0.0, 0.0}, {1.0, 1.0}};
  EXPECT_EQ(smoothPath(two, free, 0.5, 0.0, Deadline::never()), two);
  EXPECT_EQ(free.single_calls, 0);
}

TEST(SmoothPathTest, FlattensAZigzagInFreeSpace) {
  FreeSpace free;
  const Path in = zigzag();
  const Path out = smoothPath(in, free, 0.5, 1e-3, Deadline::never());
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out.front(), in.front());
  EXPECT_EQ(out.back(), in.back());
  EXPECT_LT(pathLength(out), 0.8 * pathLength(in));
}

TEST(SmoothPathTest, AlphaIsClamped) {
  FreeSpace a, b;
  const Path in = zigzag();
  EXPECT_EQ(smoothPath(in, a, 2.0, 1e-3, Deadline::never()),
            smoothPath(in, b, 1.0, 1e-3, Deadline::never()));
  // With alpha 1 one pass moves state 1 onto the midpoint of its neighbours.
  FreeSpace c;
  const Path three = {{0.0, 0.0}, {0.5, 1.0}, {1.0, 0.0}};
  const Path out = smoothPath(three, c, 2.0, 0.0, Deadline::never());
  EXPECT_EQ(out[1], (std::vector<double>{0.5, 0.0}));
  // Alpha 0 changes nothing and asks the validator nothing.
  FreeSpace d;
  EXPECT_EQ(smoothPath(in, d, 0.0, 0.0, Deadline::never()), in);
  EXPECT_EQ(d.single_calls, 0);
}

TEST(SmoothPathTest, MovesOnlyAlongValidMotions) {
  Wall wall;
  const Path in = aroundTheWall();
  const Path out = smoothPath(in, wall, 0.5, 1e-3, Deadline::never());
  EXPECT_LT(pathLength(out), pathLength(in));
  EXPECT_TRUE(allMotionsValid(out, wall));
}

// A validator that batches its motions is asked the moves of consecutive
// states together, both motions of each in one call, and the smoothing is
// the same as asked one at a time: a refusal sends the moves found after it
// back to be found again from the state left in place.
TEST(SmoothPathTest, BatchingValidatorSmoothsAsOneAtATime) {
  struct BatchedWall : Wall {
    bool batchesMotions() const override { return true; }
    std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const override {
      sizes.push_back(motions.size());
      return MotionValidator::areMotionsValid(motions);
    }
    mutable std::vector<std::size_t> sizes;
  };
  for (const Path& in : {aroundTheWall(), zigzag()}) {
    Wall wall;
    BatchedWall batched;
    EXPECT_EQ(smoothPath(in, batched, 0.5, 1e-4, Deadline::never()),
              smoothPath(in, wall, 0.5, 1e-4, Deadline::never()));
    ASSERT_FALSE(batched.sizes.empty());
    for (const std::size_t size : batched.sizes) EXPECT_EQ(size % 2, 0u);
    EXPECT_GT(*std::max_element(batched.sizes.begin(), batched.sizes.end()), 2u);
  }
}

// A refused move is not asked again while the state and its neighbours
// stay where they were: its candidate, and so its answer, would be the same.
TEST(SmoothPathTest, AsksNoMotionTwice) {
  struct RecordingWall : Wall {
    bool isMotionValid(const State& a, const State& b) const override {
      asked.push_back({a, b});
      return Wall::isMotionValid(a, b);
    }
    mutable std::vector<Motion> asked;
  };
  RecordingWall wall;
  // The states next to the wall's line are held back by it for every pass,
  // while the rest of the zigzag flattens over many.
  const Path in = zigzag();
  const Path out = smoothPath(in, wall, 0.5, 1e-4, Deadline::never());
  EXPECT_LT(pathLength(out), pathLength(in));
  auto asked = wall.asked;
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end());
  EXPECT_GT(asked.size(), 2 * in.size());  // several passes ran
}

TEST(SmoothPathTest, StopsAtTheDeadline) {
  FreeSpace free;
  const Path in = zigzag();
  EXPECT_EQ(smoothPath(in, free, 0.5, 0.0, Deadline::after(0.0)), in);
  EXPECT_EQ(free.single_calls, 0);
}

}  // namespace
