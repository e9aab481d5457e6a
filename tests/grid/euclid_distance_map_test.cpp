/*
 * Checks a voxel map that keeps, for each cell, the distance to the nearest obstacle cell or grid
 * face, capped at a reach in whole cells. Most tests build a small cubic map, add, remove or move
 * points, and compare the result cell by cell either with a second map built from scratch or with
 * an exhaustive search over the obstacle set. The others pin down the conversion between world and
 * grid, readings outside the grid, cloning, and the constructor's refusal of settings it can't
 * build. Comparing whole fields matters because updates are incremental: a stale cell far from the
 * edited point would escape spot checks.
 */
#include "grid/euclid_distance_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

namespace dova {
namespace {

constexpr double kRes = 0.05;

// 20 x 20 x 20 cells at 0.05 m, reach 6 cells.
std::unique_ptr<EuclidDistanceMap> smallMap(double max_distance = 0.3) {
  return std::make_unique<EuclidDistanceMap>(0.0, 0.0, 0.0, 1.0, 1.0, 1.0, kRes, max_distance);
}

Eigen::Vector3d centre(const DistanceMapInterface& m, int x, int y, int z) {
  Eigen::Vector3d p;
  m.gridToWorld(x, y, z, p.x(), p.y(), p.z());
  return p;
}

// Squared cell distance read back from the map.
int cellsSqrd(const DistanceMapInterface& m, int x, int y, int z) {
  // Dividing by the resolution gives the root of a whole number, and rounding after squaring
  // removes the floating-point error: 0.0707 / 0.05 is about 1.414, whose square rounds to 2.
  const double d = m.getCellDistance(x, y, z) / m.resolution;
  return static_cast<int>(std::lround(d * d));
}

void expectSameField(const DistanceMapInterface& a, const DistanceMapInterface& b) {
  // A failed ASSERT leaves this helper but not the calling test. The loops take their bounds from
  // a, so both maps must have the same dimensions. Distances are compared exactly, without a
  // tolerance.
  ASSERT_EQ(a.numCellsX(), b.numCellsX());
  for (int x = 0; x < a.numCellsX(); ++x)
    for (int y = 0; y < a.numCellsY(); ++y)
      for (int z = 0; z < a.numCellsZ(); ++z)
        ASSERT_EQ(a.getCellDistance(x, y, z), b.getCellDistance(x, y, z))
            << "cell " << x << " " << y << " " << z;
}

// Squared distance to the nearest obstacle cell or grid face, capped at reach^2.
int bruteForce(const std::set<std::array<int, 3>>& obstacles, int n, int reach, int x, int y,
               int z) {
  int best = reach * reach;
  // Faces count as obstacles lying one cell outside the grid, so the outermost layer is at
  // distance 1 on both sides: x = 0 gives 0 + 1, and x = 19 with n = 20 gives 20 - 19.
  for (int v : {x + 1, n - x, y + 1, n - y, z + 1, n - z}) best = std::min(best, v * v);
  for (const auto& o : obstacles) {
    const int dx = x - o[0], dy = y - o[1], dz = z - o[2];
    best = std::min(best, dx * dx + dy * dy + dz * dz);
  }
  return best;
}

void expectBruteForce(const DistanceMapInterface& m, const std::set<std::array<int, 3>>& obstacles,
                      int reach) {
  // The x count stands for all three axes, so the map passed in must be a cube.
  const int n = m.numCellsX();
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y)
      for (int z = 0; z < n; ++z)
        ASSERT_EQ(cellsSqrd(m, x, y, z), bruteForce(obstacles, n, reach, x, y, z))
            << "cell " << x << " " << y << " " << z;
}

TEST(EuclidDistanceMapTest, DefaultConfigurationGeometry) {
  EuclidDistanceMap m(-1.0, -1.0, 0.0, 2.0, 2.0, 2.0, 0.02, 0.2);
  EXPECT_EQ(m.numCellsX(), 100);
  EXPECT_EQ(m.numCellsY(), 100);
  EXPECT_EQ(m.numCellsZ(), 100);
  EXPECT_DOUBLE_EQ(m.getMaxDistance(), 0.2);
  // Cell 50 is 50 cells from the nearer face, well past the reach of 0.2 / 0.02 = 10 cells, so it
  // reads the cap.
  EXPECT_DOUBLE_EQ(m.getCellDistance(50, 50, 50), 10 * 0.02);
  EXPECT_DOUBLE_EQ(m.origin_x, -1.0);
  EXPECT_DOUBLE_EQ(m.size_z, 2.0);
}

TEST(EuclidDistanceMapTest, FarCellsReportTheReachRoundedUpToWholeCells) {
  EuclidDistanceMap m(0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0.02, 0.21);
  EXPECT_DOUBLE_EQ(m.getMaxDistance(), 0.21);
  // The reach of 0.21 / 0.02 = 10.5 cells becomes 11, and 11 squared is the 121 here.
  // getMaxDistance still returns the value passed in, so a far cell can read 0.22, more than that
  // maximum.
  EXPECT_DOUBLE_EQ(m.getCellDistance(25, 25, 25), std::sqrt(121.0) * 0.02);
}

TEST(EuclidDistanceMapTest, EmptyMapMeasuresToTheFaces) {
  auto m = smallMap();
  // Layers 0 to 5 read 1 to 6 cells. The last of these equals the cap, so moving further inwards
  // no longer raises the reading.
  for (int layer = 0; layer < 6; ++layer) {
    EXPECT_DOUBLE_EQ(m->getCellDistance(layer, 10, 10), (layer + 1) * kRes) << layer;
    EXPECT_DOUBLE_EQ(m->getCellDistance(10, 19 - layer, 10), (layer + 1) * kRes) << layer;
  }
  EXPECT_DOUBLE_EQ(m->getCellDistance(10, 10, 10), 6 * kRes);
  EXPECT_DOUBLE_EQ(m->getCellDistance(0, 0, 0), kRes);
  expectBruteForce(*m, {}, 6);
}

TEST(EuclidDistanceMapTest, SinglePointSetsFaceEdgeAndCornerNeighbours) {
  auto m = smallMap();
  m->addPointsToField({centre(*m, 10, 10, 10)});
  EXPECT_EQ(m->getCellDistance(10, 10, 10), 0.0);
  EXPECT_DOUBLE_EQ(m->getCellDistance(11, 10, 10), kRes);
  EXPECT_DOUBLE_EQ(m->getCellDistance(10, 9, 10), kRes);
  EXPECT_DOUBLE_EQ(m->getCellDistance(10, 10, 11), kRes);
  EXPECT_DOUBLE_EQ(m->getCellDistance(11, 11, 10), kRes * std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(m->getCellDistance(9, 10, 9), kRes * std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(m->getCellDistance(11, 9, 11), kRes * std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(m->getCellDistance(12, 11, 10), kRes * std::sqrt(5.0));
  // World positions are resolved to a cell first: 0.51 / 0.05 = 10.2 falls in cell 10, the
  // obstacle itself, so the 0.01 m offset doesn't show in the distance.
  EXPECT_DOUBLE_EQ(m->getDistanceFromPoint(0.51, 0.5, 0.5), 0.0);
  EXPECT_DOUBLE_EQ(m->getSquaredCellDistance(11, 11, 11), 3 * kRes * kRes);
  EXPECT_DOUBLE_EQ(m->getSquaredDistanceFromPoint(0.5, 0.55, 0.5), kRes * kRes);
  expectBruteForce(*m, {{10, 10, 10}}, 6);
}

TEST(EuclidDistanceMapTest, ConversionsAndOutOfGridReadings) {
  auto m = smallMap();
  int x, y, z;
  // Cell centres lie at whole multiples of the resolution from the origin, so conversion rounds to
  // the nearest one. Truncating would put -0.6 in cell 0 and make a point outside the grid look
  // inside.
  m->worldToGrid(-0.6 * kRes, 0.4 * kRes, 0.5 * kRes, x, y, z);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(z, 1);  // halfway between two centres goes to the higher cell
  // 1e12 / 0.05 is far beyond the range of int and NaN has no cell, so the test asks for no
  // particular indices, just that the result is out of bounds.
  m->worldToGrid(-5.0, 1e12, std::nan(""), x, y, z);
  EXPECT_LT(x, 0);
  EXPECT_FALSE(m->isCellInBounds(x, y, z));
  double wx, wy, wz;
  // This direction applies no bounds check: negative and too large indices simply extend the
  // lattice.
  m->gridToWorld(3, -2, 25, wx, wy, wz);
  EXPECT_DOUBLE_EQ(wx, 3 * kRes);
  EXPECT_DOUBLE_EQ(wy, -2 * kRes);
  EXPECT_DOUBLE_EQ(wz, 25 * kRes);
  EXPECT_TRUE(m->isCellInBounds(19, 0, 19));
  EXPECT_FALSE(m->isCellInBounds(20, 0, 0));
  EXPECT_FALSE(m->isCellInBounds(0, -1, 0));
  // Outside the grid the reading is 0, the same as on an obstacle, so callers that must tell the
  // two apart need isCellInBounds.
  EXPECT_EQ(m->getCellDistance(-1, 0, 0), 0.0);
  EXPECT_EQ(m->getDistanceFromPoint(2.0, 0.5, 0.5), 0.0);
  EXPECT_EQ(m->getDistanceFromPoint(-0.6 * kRes, 0.5, 0.5), 0.0);
}

TEST(EuclidDistanceMapTest, RepeatedAndIgnoredPoints) {
  auto m = smallMap();
  const Eigen::Vector3d p = centre(*m, 5, 5, 5);
  // The largest offset is 0.02 / 0.05 = 0.4 of a cell, below the half cell at which rounding would
  // pick a neighbour.
  const Eigen::Vector3d same_cell = p + Eigen::Vector3d(0.01, -0.01, 0.02);
  m->addPointsToField({p, same_cell});
  auto reference = smallMap();
  reference->addPointsToField({p});
  expectSameField(*m, *reference);

  m->addPointsToField({p});                         // already an obstacle
  m->removePointsFromField({centre(*m, 6, 5, 5)});  // not an obstacle
  // These points convert to x = -1 and y = 24, both outside the 20 cells, and must be dropped
  // without changing the field.
  m->addPointsToField({Eigen::Vector3d(-0.04, 0.5, 0.5), Eigen::Vector3d(0.5, 1.2, 0.5)});
  expectSameField(*m, *reference);

  m->removePointsFromField({same_cell});  // any point of the cell frees it
  expectSameField(*m, *smallMap());
}

TEST(EuclidDistanceMapTest, AddThenRemoveRestoresTheEmptyMap) {
  auto m = smallMap();
  // The set mixes a corner, two touching cells and a cell on a face, so removal has to bring back
  // face distances as well as clear obstacles that shadow each other.
  const std::vector<Eigen::Vector3d> points = {centre(*m, 0, 0, 0), centre(*m, 10, 10, 10),
                                               centre(*m, 11, 10, 10), centre(*m, 19, 3, 7)};
  m->addPointsToField(points);
  m->removePointsFromField(points);
  expectSameField(*m, *smallMap());

  m->addPointsToField(points);
  m->reset();
  expectSameField(*m, *smallMap());
}

TEST(EuclidDistanceMapTest, UpdateTouchesOnlyCellsThatChange) {
  auto m = smallMap();
  const std::vector<Eigen::Vector3d> old_points = {centre(*m, 4, 4, 4), centre(*m, 12, 8, 3)};
  m->addPointsToField(old_points);
  // clone() returns a raw pointer that the caller owns, hence the unique_ptr around it.
  auto before = std::unique_ptr<EuclidDistanceMap>(m->clone());

  m->updatePointsInField(old_points, old_points);
  expectSameField(*m, *before);
  const Eigen::Vector3d nudge(0.01, 0.01, -0.01);  // stays within its cell
  m->updatePointsInField(old_points, {old_points[0] + nudge, old_points[1] + nudge});
  expectSameField(*m, *before);

  // One cell stays, (12, 8, 3) is freed and (15, 15, 15) is new, so a single update has to handle
  // all three cases and still match a map built afresh.
  const std::vector<Eigen::Vector3d> new_points = {centre(*m, 4, 4, 4), centre(*m, 15, 15, 15)};
  m->updatePointsInField(old_points, new_points);
  auto rebuilt = smallMap();
  rebuilt->addPointsToField(new_points);
  expectSameField(*m, *rebuilt);
}

TEST(EuclidDistanceMapTest, ClonesAreIndependent) {
  auto m = smallMap();
  m->addPointsToField({centre(*m, 7, 7, 7)});
  std::unique_ptr<DistanceMapInterface> copy(m->clone());
  expectSameField(*m, *copy);

  // Both maps are edited after the copy, in different ways, so storage shared in either direction
  // would show up in one of the checks below.
  copy->addPointsToField({centre(*m, 2, 2, 2)});
  m->removePointsFromField({centre(*m, 7, 7, 7)});
  EXPECT_DOUBLE_EQ(copy->getCellDistance(7, 7, 7), 0.0);
  EXPECT_DOUBLE_EQ(copy->getCellDistance(2, 2, 2), 0.0);
  EXPECT_GT(m->getCellDistance(2, 2, 2), 0.0);
  expectSameField(*m, *smallMap());

  auto expected = smallMap();
  expected->addPointsToField({centre(*m, 7, 7, 7), centre(*m, 2, 2, 2)});
  expectSameField(*copy, *expected);
}

TEST(EuclidDistanceMapTest, IncrementalPassesMatchBruteForceOnRandomPoints) {
  auto m = smallMap();
  // The fixed seed makes a failure repeatable with the same standard library; the mapping done by
  // uniform_int_distribution may differ between libraries.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> cell(0, 19);
  std::vector<std::array<int, 3>> cells;
  std::vector<Eigen::Vector3d> points;
  // The 300 draws may hit a cell more than once. The vectors keep such repeats, while the set
  // built from them holds every cell once, as the map does.
  for (int i = 0; i < 300; ++i) {
    cells.push_back({cell(rng), cell(rng), cell(rng)});
    points.push_back(centre(*m, cells.back()[0], cells.back()[1], cells.back()[2]));
  }
  m->addPointsToField(points);
  std::set<std::array<int, 3>> obstacles(cells.begin(), cells.end());
  expectBruteForce(*m, obstacles, 6);

  // Without counts, removing a point frees its cell even if another point lies there.
  const std::vector<Eigen::Vector3d> removed(points.begin(), points.begin() + 150);
  m->removePointsFromField(removed);
  // Erasing a cell that an earlier repeat already took out does nothing, which mirrors removing a
  // point from a free cell.
  for (int i = 0; i < 150; ++i) obstacles.erase(cells[i]);
  expectBruteForce(*m, obstacles, 6);

  std::vector<Eigen::Vector3d> remaining;
  for (const auto& c : obstacles) remaining.push_back(centre(*m, c[0], c[1], c[2]));
  std::vector<Eigen::Vector3d> moved;
  std::set<std::array<int, 3>> moved_cells;
  for (const auto& c : obstacles) {
    // Everything shifts one cell along x, so a cell may be vacated by one obstacle and taken by
    // another in the same update. The clamp sends x = 18 and x = 19 both to 19, which can put
    // repeats in moved but not in moved_cells.
    const std::array<int, 3> next = {std::min(c[0] + 1, 19), c[1], c[2]};
    moved_cells.insert(next);
    moved.push_back(centre(*m, next[0], next[1], next[2]));
  }
  m->updatePointsInField(remaining, moved);
  expectBruteForce(*m, moved_cells, 6);
}

// One rejected constructor call. The message is a fragment that must occur in the error text, not
// the whole of it.
struct BadSettings {
  const char* what;
  double size_x, size_y, size_z, resolution, max_distance;
  const char* message;
};

TEST(EuclidDistanceMapTest, RejectsSettingsThatCannotBuildAMap) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The reach cases meet different limits. 1000 / 0.02 = 50000 cells, whose square of 2.5e9
  // doesn't fit a 32-bit int; 900 / 0.02 = 45000 squares to 2.025e9, which fits, so that case gets
  // as far as the memory estimate. The 1.41e+05 cells reported there are 52 cubed, the 50 cells
  // per axis plus one on either side.
  const BadSettings cases[] = {
      {"zero resolution", 1, 1, 1, 0.0, 0.2, "resolution must be positive and finite, got 0"},
      {"negative resolution", 1, 1, 1, -0.02, 0.2, "resolution must be positive and finite"},
      {"nan resolution", 1, 1, 1, nan, 0.2, "resolution must be positive and finite, got nan"},
      {"inf resolution", 1, 1, 1, inf, 0.2, "resolution must be positive and finite, got inf"},
      {"negative size", -1, 1, 1, 0.02, 0.2, "size_x must be finite and non-negative, got -1"},
      {"inf size", 1, inf, 1, 0.02, 0.2, "size_y must be finite and non-negative, got inf"},
      {"nan size", 1, 1, nan, 0.02, 0.2, "size_z must be finite and non-negative"},
      {"nan reach", 1, 1, 1, 0.02, nan, "max_distance must be finite and non-negative"},
      {"negative reach", 1, 1, 1, 0.02, -0.1, "max_distance must be finite and non-negative"},
      {"overflowing reach", 1, 1, 1, 0.02, 1000.0, "max_distance 1000 spans 50000 cells"},
      {"too many cells", 1e5, 1e5, 1e5, 0.02, 0.2, "at most 2.14748e+09 are supported"},
      // The distance buckets grow with the square of the reach in cells.
      {"buckets past 4 GiB", 1, 1, 1, 0.02, 900.0,
       "max_distance 900 at resolution 0.02 on a grid of 1.41e+05 cells would take 60.4 GiB "
       "(60.3 GiB of distance buckets, 0.00629 GiB of cells); at most 4 GiB is supported"},
      {"cells past 4 GiB", 10, 10, 10, 0.02, 0.2, "GiB of cells); at most 4 GiB is supported"},
  };
  for (const auto& c : cases) {
    try {
      EuclidDistanceMap m(0, 0, 0, c.size_x, c.size_y, c.size_z, c.resolution, c.max_distance);
      // Reached when the constructor accepts the settings. An exception of another type isn't
      // caught here and fails the test as well.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
      // rfind with position 0 can match just at the start, so this tests for a prefix.
      EXPECT_EQ(std::string(e.what()).rfind("EuclidDistanceMap: ", 0), 0u) << e.what();
    }
  }
}

TEST(EuclidDistanceMapTest, ZeroSizeAndZeroReachAreWellDefined) {
  EuclidDistanceMap flat(0, 0, 0, 1.0, 1.0, 0.0, kRes, 0.3);
  EXPECT_EQ(flat.numCellsZ(), 0);
  // With no layers along z there is no cell to hold the point, so it is ignored, and the reading
  // below is an out-of-grid 0.
  flat.addPointsToField({Eigen::Vector3d(0.5, 0.5, 0.0)});
  EXPECT_EQ(flat.getCellDistance(10, 10, 0), 0.0);

  EuclidDistanceMap no_reach(0, 0, 0, 1.0, 1.0, 1.0, kRes, 0.0);
  // A reach of 0 cells caps the distance at 0, so even a free cell in the middle reads like an
  // obstacle.
  EXPECT_EQ(no_reach.getCellDistance(10, 10, 10), 0.0);
}

}  // namespace
}  // namespace dova
