#include "trajectory_processing/shortcut_path.h"

#include <gtest/gtest.h>

#include "test_validators.h"

namespace {

using namespace qel::trajectory_processing;
using namespace qel_traj_test;

TEST(ShortcutPathTest, ShortPathsUnchanged) {
  FreeSpace free;
  const Path two = {{0.0, 0.0}, {1.0, 1.0}};
  EXPECT_EQ(shortcutPath(two, free, Deadline::never(), 8), two);
  EXPECT_EQ(free.batch_calls, 0);
}

TEST(ShortcutPathTest, ThreeStatesByTheWall) {
  FreeSpace free;
  EXPECT_EQ(shortcutPath({{0.0, 0.0}, {0.5, 2.0}, {1.0, 0.0}}, free, Deadline::never(), 8),
            (Path{{0.0, 0.0}, {1.0, 0.0}}));
  Wall wall;
  const Path over = {{0.0, 0.0}, {0.5, 2.0}, {1.0, 0.0}};
  EXPECT_EQ(shortcutPath(over, wall, Deadline::never(), 8), over);
}

TEST(ShortcutPathTest, AroundTheWallStaysValid) {
  Wall wall;
  const Path path = aroundTheWall();
  const Path out = shortcutPath(path, wall, Deadline::never(), 3);
  EXPECT_LT(out.size(), path.size());
  EXPECT_LT(pathLength(out), pathLength(path));
  EXPECT_EQ(out.front(), path.front());
  EXPECT_EQ(out.back(), path.back());
  EXPECT_TRUE(allMotionsValid(out, wall));
}

// States 0, 1, ..., 9 with a reach of 3: every anchor jumps to the furthest
// reachable state, found from the end backwards.
TEST(ShortcutPathTest, JumpsToTheFurthestValidState) {
  Path line;
  for (int i = 0; i < 10; ++i) line.push_back({static_cast<double>(i)});
  for (std::size_t batch : {0u, 1u, 2u, 4u, 100u}) {
    Reach reach(3.0);
    EXPECT_EQ(shortcutPath(line, reach, Deadline::never(), batch),
              (Path{{0.0}, {3.0}, {6.0}, {9.0}}))
        << batch;
  }
  // Candidates per call are capped by the batch and never reach a + 1.
  FreeSpace free;
  shortcutPath(line, free, Deadline::never(), 4);
  EXPECT_EQ(free.batch_sizes, (std::vector<std::size_t>{4}));
  Reach one_by_one(3.0);
  shortcutPath(line, one_by_one, Deadline::never(), 0);
  // Anchor 0 tests 9..3 (7 calls), anchor 3 tests 9..6 (4), anchor 6 tests 9 (1).
  EXPECT_EQ(one_by_one.batch_calls, 12);
}

TEST(ShortcutPathTest, PassedDeadlineReturnsTheInput) {
  FreeSpace free;
  const Path path = aroundTheWall();
  EXPECT_EQ(shortcutPath(path, free, Deadline::after(0.0), 8), path);
  EXPECT_EQ(free.batch_calls, 0);
}

}  // namespace
