#include "trajectory_processing/post_process_path.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_validators.h"
#include "trajectory_processing/resample_path.h"
#include "trajectory_processing/shortcut_path.h"

namespace {

using namespace qel::trajectory_processing;
using namespace qel_traj_test;

TEST(PostProcessPathTest, DisabledOrTooShortIsACopy) {
  FreeSpace free;
  PostProcessOptions off;
  off.enable = false;
  const Path path = aroundTheWall();
  EXPECT_EQ(postProcessPath(path, free, off), path);
  EXPECT_EQ(postProcessPath({{1.0, 1.0}}, free, PostProcessOptions{}), (Path{{1.0, 1.0}}));
  EXPECT_EQ(free.single_calls + free.batch_calls, 0);
}

TEST(PostProcessPathTest, TwoStatesAreStillResampled) {
  FreeSpace free;
  const Path out = postProcessPath({{0.0}, {0.12}}, free, PostProcessOptions{});
  ASSERT_EQ(out.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k][0], 0.04 * k, 1e-12);
}

TEST(PostProcessPathTest, AroundTheWall) {
  Wall wall;
  const Path path = aroundTheWall();
  const PostProcessOptions options;
  const Path out = postProcessPath(path, wall, options);
  EXPECT_EQ(out.front(), path.front());
  EXPECT_EQ(out.back(), path.back());
  EXPECT_LT(pathLength(out), pathLength(path));
  EXPECT_LE(maxSegment(out), options.output_resolution + 1e-12);
  EXPECT_TRUE(allMotionsValid(out, wall));
}

// A zero budget: no shortcut, no smoothing round; only densify + resample.
// Sees a disc obstacle of radius 0.1 around (0.5, 0) only at the two ends of
// a motion, like a validator that samples long motions coarsely.
class EndsOnly : public MotionValidator {
 public:
  static bool inDisc(const State& s) { return std::hypot(s[0] - 0.5, s[1]) < 0.1; }
  bool isMotionValid(const State& a, const State& b) const override {
    return !inDisc(a) && !inDisc(b);
  }
};

TEST(PostProcessPathTest, ResultWithUncheckedStatesInsideObstaclesFallsBack) {
  EndsOnly validator;
  // The shortcut (0, 0) -> (1, 0) looks valid, but resampling puts states
  // inside the disc: the result falls back to the searched path.
  const Path path{{0.0, 0.0}, {0.5, 0.3}, {1.0, 0.0}};
  for (const bool smooth : {true, false}) {
    PostProcessOptions options;
    options.smooth = smooth;
    const Path out = postProcessPath(path, validator, options);
    EXPECT_EQ(out, path) << smooth;
    for (const State& s : out) EXPECT_FALSE(EndsOnly::inDisc(s));
  }
}

// Whether p lies on the segment a -> b (states of two values).
bool onSegment(const State& p, const State& a, const State& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double cross = dx * (p[1] - a[1]) - dy * (p[0] - a[0]);
  const double along = dx * (p[0] - a[0]) + dy * (p[1] - a[1]);
  const double tolerance = 1e-12 * (dx * dx + dy * dy);
  return std::abs(cross) <= 1e-12 && along >= -tolerance && along <= dx * dx + dy * dy + tolerance;
}

// A vectorised validator checks the finished path in one batch, but for the
// pieces of motions it called valid before, which it certified whole; a
// motion its batch refuses is asked again one at a time, and the path stands
// when that answer holds (a batch may refuse at the margin what one check
// does not). Later rounds ask nothing already asked.
TEST(PostProcessPathTest, BatchingValidatorChecksTheResultInOneBatch) {
  struct MarginalBatches : Wall {
    bool batchesMotions() const override { return true; }
    std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const override {
      sizes.push_back(motions.size());
      asked.insert(asked.end(), motions.begin(), motions.end());
      std::vector<bool> valid = MotionValidator::areMotionsValid(motions);
      if (refuse_first && !valid.empty()) valid.front() = false;
      return valid;
    }
    bool allMotionsValid(const std::vector<Motion>& motions) const override {
      rechecked += motions.size();
      return MotionValidator::allMotionsValid(motions);
    }
    bool refuse_first = false;
    mutable std::vector<std::size_t> sizes;
    mutable std::vector<Motion> asked;
    mutable std::size_t rechecked = 0;
  };
  const Path path = aroundTheWall();
  const PostProcessOptions options;
  Wall wall;
  const Path expected = postProcessPath(path, wall, options);
  MarginalBatches batched;
  EXPECT_EQ(postProcessPath(path, batched, options), expected);
  // Every motion of the result reached the last batch or lies on one the
  // validator called valid.
  const std::vector<MotionValidator::Motion> last_batch(batched.asked.end() - batched.sizes.back(),
                                                        batched.asked.end());
  for (std::size_t i = 1; i < expected.size(); ++i) {
    const MotionValidator::Motion m{expected[i - 1], expected[i]};
    const bool in_last = std::find(last_batch.begin(), last_batch.end(), m) != last_batch.end();
    const bool on_valid =
        std::any_of(batched.asked.begin(), batched.asked.end(), [&](const auto& v) {
          return onSegment(m.first, v.first, v.second) && onSegment(m.second, v.first, v.second) &&
                 wall.isMotionValid(v.first, v.second);
        });
    EXPECT_TRUE(in_last || on_valid) << "motion " << i;
  }
  EXPECT_EQ(batched.rechecked, 0u);
  // No motion reaches the batch twice: the pipeline remembers the answers.
  auto asked = batched.asked;
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end());
  MarginalBatches marginal;
  marginal.refuse_first = true;
  const Path out = postProcessPath(path, marginal, options);
  EXPECT_TRUE(allMotionsValid(out, wall));
  EXPECT_GE(marginal.rechecked, 1u);
}

TEST(PostProcessPathTest, ZeroTimeoutOnlyResamples) {
  FreeSpace free;
  PostProcessOptions options;
  options.timeout = 0.0;
  const Path path = {{0.0, 0.0}, {0.5, 0.4}, {1.0, 0.0}};
  const Path out = postProcessPath(path, free, options);
  // No shortcut batch ran; the one batch is the final check of the result.
  EXPECT_EQ(free.batch_calls, 1);
  EXPECT_EQ(free.batch_sizes.back(), out.size() - 1);
  FreeSpace reference;
  EXPECT_EQ(out, resamplePath(densifyPath(path, options.densify_resolution), reference,
                              options.output_resolution));
  // The corner survives: nothing shortcut it.
  EXPECT_NEAR(pathLength(out), pathLength(path), 1e-9);
}

TEST(PostProcessPathTest, NoIterationsSkipsSmoothing) {
  Wall wall;
  PostProcessOptions options;
  options.max_iterations = 0;
  const Path path = aroundTheWall();
  const Path out = postProcessPath(path, wall, options);
  Wall reference;
  const Path shortcut = shortcutPath(path, reference, Deadline::never(), options.chunk_size);
  EXPECT_EQ(out, resamplePath(densifyPath(shortcut, options.densify_resolution), reference,
                              options.output_resolution));
  options.smooth = false;
  EXPECT_EQ(postProcessPath(path, wall, options),
            resamplePath(shortcut, reference, options.output_resolution));
}

TEST(PostProcessPathTest, UnboundedTimeoutRunsAndNanIsRefused) {
  FreeSpace free;
  PostProcessOptions options;
  options.timeout = std::numeric_limits<double>::infinity();
  const Path out = postProcessPath(aroundTheWall(), free, options);
  EXPECT_NEAR(pathLength(out), 1.0, 1e-9);  // one straight segment
  options.timeout = 1e300;
  EXPECT_NEAR(pathLength(postProcessPath(aroundTheWall(), free, options)), 1.0, 1e-9);
  options.timeout = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(postProcessPath(aroundTheWall(), free, options), std::invalid_argument);
}

}  // namespace
