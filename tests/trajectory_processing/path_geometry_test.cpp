#include "trajectory_processing/path_geometry.h"

#include <gtest/gtest.h>

#include "test_validators.h"

namespace {

using namespace qel::trajectory_processing;
using qel_traj_test::maxSegment;

TEST(PathGeometryTest, PathLength) {
  EXPECT_DOUBLE_EQ(pathLength({}), 0.0);
  EXPECT_DOUBLE_EQ(pathLength({{1.0, 2.0}}), 0.0);
  EXPECT_DOUBLE_EQ(pathLength({{0.0, 0.0}, {3.0, 4.0}, {3.0, 5.0}}), 6.0);
}

TEST(PathGeometryTest, DensifyCounts) {
  const Path path = {{0.0}, {0.1}};
  EXPECT_EQ(densifyPath(path, 0.0), path);
  EXPECT_EQ(densifyPath(path, -1.0), path);
  EXPECT_EQ(densifyPath({{0.0}}, 0.01), (Path{{0.0}}));
  // Exactly two steps long: one interior state.
  const Path two = densifyPath(path, 0.05);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_NEAR(two[1][0], 0.05, 1e-15);

  // 1.0 at step 0.3 -> 4 equal pieces; a short segment stays whole.
  const Path out = densifyPath({{0.0, 0.0}, {1.0, 0.0}, {1.0, 0.1}}, 0.3);
  ASSERT_EQ(out.size(), 6u);
  for (int k = 0; k <= 4; ++k) EXPECT_NEAR(out[k][0], 0.25 * k, 1e-15);
  EXPECT_EQ(out.back(), (std::vector<double>{1.0, 0.1}));
  EXPECT_LE(maxSegment(out), 0.3);
  // Repeated states are kept as they are.
  EXPECT_EQ(densifyPath({{0.0}, {0.0}, {0.0}}, 0.1).size(), 3u);
}

}  // namespace
