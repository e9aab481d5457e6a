/*
 * Checks the table that gives, for each of 27 directions, the neighbours to visit. One flat list
 * holds 54 index ranges: the first 27 take neighbours in the half space of the direction, the last
 * 27 those in a narrower cone. Range r and range 27 + r share direction offsets[r].
 */
#include "grid/neighbor_update_list.h"

#include <gtest/gtest.h>

namespace dova {
namespace {

int nonZero(const std::array<int, 3>& d) { return (d[0] != 0) + (d[1] != 0) + (d[2] != 0); }

TEST(NeighborUpdateListTest, RangesHaveTheirSizesAndLieBackToBack) {
  NeighborOffsets offsets;
  NeighborUpdateList list;
  NeighborUpdateRanges ranges;
  CreateNeighborUpdateList(offsets, list, ranges);

  // The index is 9(x + 1) + 3(y + 1) + (z + 1), so (-1, 0, 1) gives 0 + 3 + 2 = 5 and the centre
  // gives 13.
  EXPECT_EQ(offsets[13], (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(offsets[0], (std::array<int, 3>{-1, -1, -1}));
  EXPECT_EQ(offsets[5], (std::array<int, 3>{-1, 0, 1}));
  EXPECT_EQ(ranges[0][0], 0);
  EXPECT_EQ(ranges[26][1], kNeighborHalfSpaceEntries);
  EXPECT_EQ(ranges[53][1], kNeighborUpdateEntries);
  const int half_space_sizes[4] = {26, 17, 17, 16};
  // The cone leaves two choices on each axis the direction uses and three on the others, minus the
  // centre: two used axes give 2 * 2 * 3 - 1 = 11.
  const int cone_sizes[4] = {26, 17, 11, 7};
  for (int r = 0; r < 27; ++r) {
    const int k = nonZero(offsets[r]);
    EXPECT_EQ(ranges[r][1] - ranges[r][0], half_space_sizes[k]) << "range " << r;
    EXPECT_EQ(ranges[27 + r][1] - ranges[27 + r][0], cone_sizes[k]) << "range " << 27 + r;
  }
  for (int r = 0; r + 1 < 54; ++r) EXPECT_EQ(ranges[r][1], ranges[r + 1][0]);
}

TEST(NeighborUpdateListTest, EntriesAscendAndSatisfyTheirDirection) {
  NeighborOffsets offsets;
  NeighborUpdateList list;
  NeighborUpdateRanges ranges;
  CreateNeighborUpdateList(offsets, list, ranges);
  for (int r = 0; r < 54; ++r) {
    const auto& d = offsets[r % 27];
    for (int e = ranges[r][0]; e < ranges[r][1]; ++e) {
      ASSERT_NE(list[e], 13);
      // Strictly rising entries also rule out repeats within a range.
      if (e > ranges[r][0]) {
        EXPECT_LT(list[e - 1], list[e]);
      }
      const auto& n = offsets[list[e]];
      if (r < 27) {
        EXPECT_GE(n[0] * d[0] + n[1] * d[1] + n[2] * d[2], 0);
        continue;
      }
      for (int a = 0; a < 3; ++a) {
        if (d[a] != 0) {
          EXPECT_TRUE(n[a] == 0 || n[a] == d[a]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace dova
