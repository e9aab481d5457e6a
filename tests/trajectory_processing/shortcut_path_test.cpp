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

// With a minimum gain, targets whose shortcut saves no more than it are not
// tested: along a line only the states past its bend can save anything.
TEST(ShortcutPathTest, TestsOnlyTargetsThatSaveMoreThanTheMinimumGain) {
  Path bent;
  for (int i = 0; i <= 8; ++i) bent.push_back({0.1 * i, 0.0});
  bent.push_back({0.9, 0.3});
  bent.push_back({1.0, 0.0});
  const Path straight(bent.begin(), bent.begin() + 9);
  struct Case {
    const Path& path;
    double min_gain;
    Path out;
    std::vector<std::size_t> batches;
  } cases[] = {
      {bent, 0.0, {bent.front(), bent.back()}, {8}},
      {bent, 1e-6, {bent.front(), bent.back()}, {2}},
      // The anchor at the bend saves less than the gain: nothing is tested.
      {bent, 0.5, bent, {}},
      {straight, 0.0, {straight.front(), straight.back()}, {7}},
      {straight, 1e-6, straight, {}},
  };
  for (const auto& c : cases) {
    FreeSpace free;
    EXPECT_EQ(shortcutPath(c.path, free, Deadline::never(), 8, c.min_gain), c.out) << c.min_gain;
    EXPECT_EQ(free.batch_sizes, c.batches) << c.min_gain;
  }
}

TEST(ShortcutPathTest, PassedDeadlineReturnsTheInput) {
  FreeSpace free;
  const Path path = aroundTheWall();
  EXPECT_EQ(shortcutPath(path, free, Deadline::after(0.0), 8), path);
  EXPECT_EQ(free.batch_calls, 0);
}

// A quick test that refuses every motion ending at or past 0.75 (free as it
// may be) and confirms on request what spans at most `reach`: the search
// runs on the quick answers, and only the motion to the final state is
// confirmed, where that saves more than the minimum gain.
class QuickNearTheEnd : public MotionValidator {
 public:
  explicit QuickNearTheEnd(double reach) : reach_(reach) {}
  bool isMotionValid(const State& a, const State& b) const override {
    return a[0] < 0.75 && b[0] < 0.75 && b[0] - a[0] <= reach_;
  }
  std::size_t firstValidMotion(const std::vector<Motion>& motions) const override {
    for (std::size_t k = 0; k < motions.size(); ++k) {
      confirmed.push_back(motions[k].second[0]);
      if (motions[k].second[0] - motions[k].first[0] <= reach_) return k;
    }
    return motions.size();
  }
  bool quickRefusalsMayBeFree() const override { return true; }
  mutable std::vector<double> confirmed;

 private:
  double reach_;
};

TEST(ShortcutPathTest, ConfirmsOnlyTheFinalStateBeyondTheQuickAnswers) {
  Path zigzag, line;
  for (int i = 0; i <= 10; ++i) {
    zigzag.push_back({0.1 * i, 0.05 * (i % 2)});
    line.push_back({0.1 * i, 0.0});
  }
  QuickNearTheEnd anywhere(2.0);
  EXPECT_EQ(shortcutPath(zigzag, anywhere, Deadline::never(), 4, 0.0),
            (Path{zigzag.front(), zigzag.back()}));
  EXPECT_EQ(anywhere.confirmed, (std::vector<double>{1.0}));
  // Anchor 0 reaches 0.6 on the quick answers and is refused the end; the
  // anchor at 0.6 is confirmed it.
  QuickNearTheEnd short_reach(0.65);
  EXPECT_EQ(shortcutPath(zigzag, short_reach, Deadline::never(), 4, 0.0),
            (Path{zigzag.front(), zigzag[6], zigzag.back()}));
  EXPECT_EQ(short_reach.confirmed, (std::vector<double>{1.0, 1.0}));
  // Along a straight line the shortcut saves nothing: nothing to confirm.
  QuickNearTheEnd straight(2.0);
  shortcutPath(line, straight, Deadline::never(), 4, 1e-9);
  EXPECT_TRUE(straight.confirmed.empty());
}

}  // namespace
