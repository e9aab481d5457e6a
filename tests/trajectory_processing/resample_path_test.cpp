#include "trajectory_processing/resample_path.h"

#include <gtest/gtest.h>

#include "test_validators.h"

namespace {

using namespace qel::trajectory_processing;
using namespace qel_traj_test;

TEST(ResamplePathTest, NonPositiveStepOrShortPathUnchanged) {
  FreeSpace free;
  const Path path = {{0.0}, {0.0}, {1.0}};
  EXPECT_EQ(resamplePath(path, free, 0.0), path);
  EXPECT_EQ(resamplePath(path, free, -0.5), path);
  EXPECT_EQ(resamplePath({{2.0}}, free, 0.1), (Path{{2.0}}));
}

TEST(ResamplePathTest, DropsRepeatedStates) {
  FreeSpace free;
  EXPECT_EQ(resamplePath({{1.0, 2.0}, {1.0, 2.0}, {1.0, 2.0}}, free, 0.1), (Path{{1.0, 2.0}}));
  EXPECT_EQ(resamplePath({{0.0}, {0.0}, {0.5}, {0.5}}, free, 1.0), (Path{{0.0}, {0.5}}));
}

// States every 0.25 from 0 to 2.5 at step 1: the greedy pass keeps 0, 1, 2
// and 2.5, which need no densifying.
TEST(ResamplePathTest, SkipsStatesWithinAStep) {
  Path line;
  for (int i = 0; i <= 10; ++i) line.push_back({0.25 * i});
  FreeSpace free;
  EXPECT_EQ(resamplePath(line, free, 1.0), (Path{{0.0}, {1.0}, {2.0}, {2.5}}));
  // Where the skip would be invalid, the states stay, densified to the step.
  Reach short_reach(0.3);
  const Path kept = resamplePath(line, short_reach, 1.0);
  EXPECT_EQ(kept, line);
}

TEST(ResamplePathTest, NoSegmentLongerThanTheStep) {
  FreeSpace free;
  const Path out = resamplePath({{0.0, 0.0}, {1.0, 0.3}, {1.1, 2.0}}, free, 0.05);
  EXPECT_LE(maxSegment(out), 0.05 + 1e-12);
  EXPECT_EQ(out.front(), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(out.back(), (std::vector<double>{1.1, 2.0}));
}

}  // namespace
