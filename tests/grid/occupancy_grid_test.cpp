/*
 * Checks OccupancyGrid, which marks cells of a distance map as occupied from lists of points and
 * can also count how many added points cover each cell. Most tests use a small grid of 20 cells
 * per axis, add or remove cell centres, and read the result through the distance field, the voxel
 * count or the reference counts. Many scenarios depend on the mode: with counting, a cell is freed
 * once its count reaches zero; without it, one removal is enough. The last tests cover the box
 * queries, which treat cells outside the grid as occupied.
 */
#include "grid/occupancy_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "grid/euclid_distance_map.h"
#include "grid/grid_config.h"

namespace dova {
namespace {

constexpr double kRes = 0.05;

// 20 x 20 x 20 cells of 0.05 m with cell (0, 0, 0) centred at the origin.
OccupancyGrid smallGrid(bool ref_counted) {
  return OccupancyGrid(1.0, 1.0, 1.0, kRes, 0.0, 0.0, 0.0, 0.3, ref_counted);
}

// Cell (0, 0, 0) is centred at the origin, so index times resolution is the cell's centre.
Eigen::Vector3d cell(int x, int y, int z) { return Eigen::Vector3d(x, y, z) * kRes; }

// An occupied cell has distance zero or less, so this reads the map itself and not the reference
// counts.
bool occupied(const OccupancyGrid& g, int x, int y, int z) {
  return g.getDistanceField()->getCellDistance(x, y, z) <= 0.0;
}

// Passes only if the call throws std::invalid_argument and its text contains the message. Another
// exception type leaves this helper and fails the test.
void expectError(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
  }
}

TEST(GridConfigTest, Defaults) {
  const GridConfig c;
  EXPECT_EQ(c.size_x, 2.0);
  EXPECT_EQ(c.size_y, 2.0);
  EXPECT_EQ(c.size_z, 2.0);
  EXPECT_EQ(c.resolution, 0.02);
  // With a size of 2 the default grid runs from -1 to 1 in x and y, while z starts at 0.
  EXPECT_EQ(c.origin_x, -1.0);
  EXPECT_EQ(c.origin_y, -1.0);
  EXPECT_EQ(c.origin_z, 0.0);
  EXPECT_EQ(c.max_distance, 0.2);
  EXPECT_TRUE(c.ref_counted);
}

TEST(OccupancyGridTest, ConstructorPassesOriginAndSizeInTheirPlaces) {
  // The sizes give 20, 10 and 5 cells, all different, so swapped axes would show up.
  OccupancyGrid g(2.0, 1.0, 0.5, 0.1, -1.0, -0.5, 0.25, 0.3, true);
  const auto& df = *g.getDistanceField();
  EXPECT_EQ(df.numCellsX(), 20);
  EXPECT_EQ(df.numCellsY(), 10);
  EXPECT_EQ(df.numCellsZ(), 5);
  EXPECT_EQ(df.origin_x, -1.0);
  EXPECT_EQ(df.origin_z, 0.25);
  EXPECT_EQ(df.size_y, 1.0);
  EXPECT_DOUBLE_EQ(df.getMaxDistance(), 0.3);
  EXPECT_EQ(g.getOccupiedVoxelCount(), 0u);
  EXPECT_TRUE(g.getReferenceFrame().empty());
  EXPECT_TRUE(g.isRefCounted());
}

TEST(OccupancyGridTest, BadSettingsRaiseBeforeAnyMapExists) {
  expectError([] { OccupancyGrid(1, 1, 1, 0.0, 0, 0, 0, 0.2, true); }, "resolution");
  expectError([] { OccupancyGrid(1, -2, 1, 0.02, 0, 0, 0, 0.2, true); }, "size_y");
  expectError([] { OccupancyGrid(1, 1, 1, 0.02, 0, 0, 0, 1e6, true); }, "max_distance");
  expectError([] { OccupancyGrid(std::shared_ptr<DistanceMapInterface>(), true); },
              "distance map must not be null");
}

TEST(OccupancyGridTest, SharedCellsAcrossTwoObjects) {
  for (bool ref_counted : {true, false}) {
    SCOPED_TRACE(ref_counted ? "ref-counted" : "plain");
    OccupancyGrid g = smallGrid(ref_counted);
    const std::vector<Eigen::Vector3d> a = {cell(5, 5, 5), cell(6, 5, 5)};
    // The 0.01 shift is under half a cell (0.025), so this point still lands in cell 6 and both
    // objects share it.
    const std::vector<Eigen::Vector3d> b = {cell(6, 5, 5) + Eigen::Vector3d(0.01, 0, 0),
                                            cell(7, 5, 5)};
    g.addPointsToField(a);
    g.addPointsToField(b);
    EXPECT_EQ(g.getOccupiedVoxelCount(), 3u);
    // Without counting, getRefCount reports 0 even for an occupied cell.
    EXPECT_EQ(g.getRefCount(6, 5, 5), ref_counted ? 2 : 0);

    g.removePointsFromField(a);
    EXPECT_FALSE(occupied(g, 5, 5, 5));
    // Removing the first object takes the shared count from 2 to 1 and the cell stays; the plain
    // grid frees it although the second object still covers it.
    EXPECT_EQ(occupied(g, 6, 5, 5), ref_counted);
    EXPECT_TRUE(occupied(g, 7, 5, 5));

    g.removePointsFromField(b);
    EXPECT_EQ(g.getOccupiedVoxelCount(), 0u);
    // Another removal must not push a count below zero, or a later add would fail to mark the
    // cell.
    g.removePointsFromField(b);  // never registered now: ignored
    EXPECT_EQ(g.getRefCount(6, 5, 5), 0);
  }
}

TEST(OccupancyGridTest, SamePointTwiceNeedsTwoRemovals) {
  OccupancyGrid g = smallGrid(true);
  // The same cell listed twice in one call counts twice, and the point at x = -1 lies outside the
  // grid.
  g.addPointsToField({cell(3, 4, 5), cell(3, 4, 5), Eigen::Vector3d(-1, 0, 0)});
  EXPECT_EQ(g.getRefCount(3, 4, 5), 2);
  g.removePointsFromField({cell(3, 4, 5)});
  EXPECT_TRUE(occupied(g, 3, 4, 5));
  g.removePointsFromField({cell(3, 4, 5)});
  EXPECT_FALSE(occupied(g, 3, 4, 5));
}

TEST(OccupancyGridTest, RefCountedUpdateMovesCountsWithTheObstacle) {
  OccupancyGrid g = smallGrid(true);
  const std::vector<Eigen::Vector3d> other = {cell(2, 2, 2)};
  const std::vector<Eigen::Vector3d> before = {cell(2, 2, 2), cell(3, 2, 2), cell(4, 2, 2)};
  const std::vector<Eigen::Vector3d> after = {cell(3, 2, 2), cell(4, 2, 2), cell(5, 2, 2)};
  g.addPointsToField(other);
  g.addPointsToField(before);
  // Cell 2 starts with count 2 and drops to 1. Cells 3 and 4 lose one and gain one, ending at 1,
  // and cell 5 goes from 0 to 1.
  g.updatePointsInField(before, after);

  EXPECT_EQ(g.getRefCount(2, 2, 2), 1);  // still covered by the other object
  EXPECT_EQ(g.getRefCount(3, 2, 2), 1);
  EXPECT_EQ(g.getRefCount(5, 2, 2), 1);
  EXPECT_TRUE(occupied(g, 2, 2, 2));
  EXPECT_TRUE(occupied(g, 5, 2, 2));

  // A grid built directly in the final state must have the same distances, so the update leaves no
  // trace of the old position.
  OccupancyGrid expected = smallGrid(true);
  expected.addPointsToField(other);
  expected.addPointsToField(after);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(g.getDistanceField()->getCellDistance(x, 2, 2),
              expected.getDistanceField()->getCellDistance(x, 2, 2));
  }

  // The moved object can be removed again: its new cells are freed, the
  // other object's cell stays.
  g.removePointsFromField(after);
  EXPECT_EQ(g.getOccupiedVoxelCount(), 1u);
  EXPECT_TRUE(occupied(g, 2, 2, 2));
  g.removePointsFromField(other);
  EXPECT_EQ(g.getOccupiedVoxelCount(), 0u);
}

TEST(OccupancyGridTest, PlainUpdateForwardsToTheMap) {
  OccupancyGrid g = smallGrid(false);
  g.addPointsToField({cell(2, 2, 2), cell(3, 2, 2)});
  // Cell 3 is in both lists and must survive; clearing the old points after setting the new ones
  // would lose it.
  g.updatePointsInField({cell(2, 2, 2), cell(3, 2, 2)}, {cell(3, 2, 2), cell(4, 2, 2)});
  EXPECT_FALSE(occupied(g, 2, 2, 2));
  EXPECT_TRUE(occupied(g, 3, 2, 2));
  EXPECT_TRUE(occupied(g, 4, 2, 2));
  EXPECT_EQ(g.getOccupiedVoxelCount(), 2u);
}

TEST(OccupancyGridTest, ResetClearsCellsAndCounts) {
  OccupancyGrid g = smallGrid(true);
  g.addPointsToField({cell(1, 1, 1), cell(1, 1, 1), cell(9, 9, 9)});
  g.reset();
  EXPECT_EQ(g.getOccupiedVoxelCount(), 0u);
  EXPECT_EQ(g.getRefCount(1, 1, 1), 0);
  // The count was 2 before the reset. Had it survived, one add and one remove would leave the cell
  // occupied.
  g.addPointsToField({cell(1, 1, 1)});
  g.removePointsFromField({cell(1, 1, 1)});
  EXPECT_EQ(g.getOccupiedVoxelCount(), 0u);
}

TEST(OccupancyGridTest, CopiesOwnTheirMapAndSharedMapsStartCountsAtOne) {
  OccupancyGrid g = smallGrid(true);
  g.setReferenceFrame("world");
  g.addPointsToField({cell(4, 4, 4)});
  OccupancyGrid copy(g);
  // The copy has its own map, so adding to it and removing from the source below do not affect
  // each other.
  EXPECT_NE(copy.getDistanceField(), g.getDistanceField());
  EXPECT_EQ(copy.getReferenceFrame(), "world");
  copy.addPointsToField({cell(8, 8, 8)});
  g.removePointsFromField({cell(4, 4, 4)});
  EXPECT_EQ(g.getOccupiedVoxelCount(), 0u);
  EXPECT_EQ(copy.getOccupiedVoxelCount(), 2u);

  OccupancyGrid assigned;
  assigned = copy;
  // Self-assignment must keep the map and its counts intact.
  assigned = assigned;
  copy.reset();
  EXPECT_EQ(assigned.getOccupiedVoxelCount(), 2u);
  EXPECT_EQ(assigned.getRefCount(8, 8, 8), 1);

  OccupancyGrid shared(assigned.getDistanceField(), true);
  // Wrapping an existing map gives each occupied cell a count of one, since the map does not tell
  // how many objects cover it.
  EXPECT_EQ(shared.getRefCount(4, 4, 4), 1);
  EXPECT_EQ(shared.getRefCount(5, 4, 4), 0);
  shared.addPointsToField({cell(1, 1, 1)});
  // The wrapper works on the same map and not on a copy, so its new cell raises the other grid's
  // count from 2 to 3.
  EXPECT_EQ(assigned.getOccupiedVoxelCount(), 3u);
}

TEST(OccupancyGridTest, AllOccupiedVoxelsInCellOrder) {
  OccupancyGrid g = smallGrid(false);
  g.addPointsToField({cell(7, 1, 1), cell(2, 3, 4), cell(2, 3, 1)});
  std::vector<Eigen::Vector3d> out = {Eigen::Vector3d(9, 9, 9)};
  g.getOccupiedVoxels(out);
  // The query appends after the point already there. Cells come with x outermost and z innermost,
  // so (2, 3, 1) precedes (2, 3, 4) and (7, 1, 1) is last.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(out[1].isApprox(cell(2, 3, 1)));
  EXPECT_TRUE(out[2].isApprox(cell(2, 3, 4)));
  EXPECT_TRUE(out[3].isApprox(cell(7, 1, 1)));
}

TEST(OccupancyGridTest, CubeQueryUsesHalfOpenRanges) {
  OccupancyGrid g = smallGrid(false);
  g.addPointsToField({cell(9, 9, 9), cell(10, 10, 10), cell(8, 10, 10)});
  std::vector<Eigen::Vector3d> out;
  // Both ends of the range, 9.51 and 10.49 cells, fall in cell 10. The upper end is excluded, so
  // the range is empty and even the occupied cell 10 is missed.
  g.getOccupiedVoxels(10 * kRes, 10 * kRes, 10 * kRes, 0.49 * kRes, out);
  EXPECT_TRUE(out.empty());
  g.getOccupiedVoxels(10 * kRes, 10 * kRes, 10 * kRes, kRes, out);  // cells 9..10 per axis
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].isApprox(cell(9, 9, 9)));
  EXPECT_TRUE(out[1].isApprox(cell(10, 10, 10)));
  out.clear();
  // A negative radius is accepted and gives an empty result.
  g.getOccupiedVoxels(10 * kRes, 10 * kRes, 10 * kRes, -1.0, out);
  EXPECT_TRUE(out.empty());
}

TEST(OccupancyGridTest, QueriesCountOutOfGridCellsAsOccupied) {
  OccupancyGrid g = smallGrid(false);
  std::vector<Eigen::Vector3d> out;
  g.getOccupiedVoxels(0.0, 5 * kRes, 5 * kRes, kRes, out);  // x cells -1 and 0
  // One x layer outside the grid times two cells in y and two in z makes four points; the layer at
  // x = 0 is inside and free.
  ASSERT_EQ(out.size(), 4u);
  for (const auto& p : out) EXPECT_NEAR(p.x(), -kRes, 1e-12);

  out.clear();
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation() << 1.0, 0.5, 0.5;  // straddles the +x face
  // A side of zero still gives one sample on that axis, so this box is a line of three samples
  // along x.
  g.getOccupiedVoxels(pose, {0.1, 0.0, 0.0}, out);
  ASSERT_EQ(out.size(), 2u);  // samples at x = 1.0 and 1.05; 0.95 lies inside
  EXPECT_NEAR(out[0].x(), 1.0, 1e-12);
  EXPECT_NEAR(out[1].x(), 1.05, 1e-12);
}

TEST(OccupancyGridTest, OrientedBoxQuerySamplesThePose) {
  OccupancyGrid g = smallGrid(false);
  g.addPointsToField({cell(10, 12, 10)});
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation() = cell(10, 10, 10);
  pose.rotate(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
  std::vector<Eigen::Vector3d> out;
  // The box reaches 0.1 either way, or two cells, so after the quarter turn it covers y cells 8 to
  // 12. Unrotated it would run along x and miss the obstacle.
  g.getOccupiedVoxels(pose, {0.2, 0.0, 0.0}, out);  // box x axis along world y
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].isApprox(cell(10, 12, 10), 1e-9));
}

TEST(OccupancyGridTest, QuerySizesAreChecked) {
  OccupancyGrid g = smallGrid(false);
  std::vector<Eigen::Vector3d> out;
  const double inf = std::numeric_limits<double>::infinity();
  expectError([&] { g.getOccupiedVoxels(0.5, 0.5, 0.5, inf, out); },
              "OccupancyGrid::getOccupiedVoxels: radius must be finite, got inf");
  expectError([&] { g.getOccupiedVoxels(0.5, 0.5, 0.5, std::nan(""), out); },
              "radius must be finite, got nan");
  // 100 / 0.05 = 2000 cells. The size limit stops a query from visiting a huge number of cells
  // that would all count as occupied.
  expectError([&] { g.getOccupiedVoxels(0.5, 0.5, 0.5, 100.0, out); },
              "radius 100 spans 2000 cells, more than the grid's largest axis (20 cells)");
  g.getOccupiedVoxels(0.5, 0.5, 0.5, 20 * kRes, out);  // the largest accepted cube
  // The grid is empty, so these points come from the part of the cube outside it.
  EXPECT_GT(out.size(), 0u);

  const Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  expectError(
      [&] {
        g.getOccupiedVoxels(pose, {0.1, 0.1}, out);
      },
      "dims must hold 3 side lengths, got 2");
  expectError(
      [&] {
        g.getOccupiedVoxels(pose, {0.1, inf, 0.1}, out);
      },
      "dims[1] must be finite, got inf");
  expectError(
      [&] {
        // The largest axis is 1 m, so a side may be at most 2 m.
        g.getOccupiedVoxels(pose, {0.1, 0.1, 1e9}, out);
      },
      "dims[2] 1e+09 is longer than twice the grid's largest axis");
}

}  // namespace
}  // namespace dova
