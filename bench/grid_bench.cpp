// Moves a 1 m box through the default grid and compares the incremental
// distance-field update with rebuilding the field from scratch.

#include <chrono>
#include <cstdio>
#include <vector>

#include <Eigen/Geometry>

#include "grid/distance_map_interface.h"
#include "grid/geometry/shape_voxelizers.h"
#include "grid/grid_config.h"
#include "grid/occupancy_grid.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// All grids here come from one config, so they share dimensions and cell indices; the cell-by-cell
// comparison depends on that.
dova::OccupancyGrid makeGrid(const dova::GridConfig& c) {
  return dova::OccupancyGrid(c.size_x, c.size_y, c.size_z, c.resolution, c.origin_x, c.origin_y,
                             c.origin_z, c.max_distance, c.ref_counted);
}

std::vector<Eigen::Vector3d> boxVoxels(const dova::GridConfig& c, double x_offset) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  // Centred at z = 1.0, the box spans heights 0.5 to 1.5 m. Only x varies between moves.
  pose.translation() << x_offset, 0.0, 1.0;
  std::vector<Eigen::Vector3d> voxels;
  dova::geometry::VoxelizeBox(1.0, 1.0, 1.0, pose, c.resolution, Eigen::Vector3d::Zero(), voxels,
                              false);
  return voxels;
}

std::vector<double> snapshot(const dova::DistanceMapInterface& df) {
  std::vector<double> cells;
  // The cast makes the whole product use size_t, so a large grid cannot overflow int. Cell (x, y,
  // z) lands at (x * ny + y) * nz + z, the same in each snapshot.
  cells.reserve(static_cast<std::size_t>(df.numCellsX()) * df.numCellsY() * df.numCellsZ());
  for (int x = 0; x < df.numCellsX(); ++x)
    for (int y = 0; y < df.numCellsY(); ++y)
      for (int z = 0; z < df.numCellsZ(); ++z) cells.push_back(df.getCellDistance(x, y, z));
  return cells;
}

}  // namespace

int main() {
  const dova::GridConfig config;
  constexpr int kMoves = 100;

  auto start = Clock::now();
  dova::OccupancyGrid grid = makeGrid(config);
  const double construct_s = secondsSince(start);
  std::vector<Eigen::Vector3d> current = boxVoxels(config, 0.0);
  // The clock restarts after voxelization, so only the insertion is timed.
  start = Clock::now();
  grid.addPointsToField(current);
  const double first_add_s = secondsSince(start);

  dova::OccupancyGrid rebuilt = makeGrid(config);
  double incremental_s = 0.0, remove_add_s = 0.0, rebuild_s = 0.0, fresh_s = 0.0;
  std::size_t changed_cells = 0, changed_voxels = 0;
  bool all_equal = true;
  std::vector<double> before = snapshot(*grid.getDistanceField());

  for (int move = 1; move <= kMoves; ++move) {
    // One-cell steps back and forth over five cells.
    const int phase = move % 10;
    // The offset runs as a triangle wave: moves 1 to 5 give 1 to 5 cells, moves 6 to 9 give 4 down
    // to 1, and move 10 gives 0. Each step is thus exactly one cell, including the wrap into the
    // next cycle.
    const double offset = config.resolution * (phase <= 5 ? phase : 10 - phase);
    const std::vector<Eigen::Vector3d> next = boxVoxels(config, offset);

    start = Clock::now();
    // The first list must be the points the grid holds now; current is kept in step with it at the
    // end of each pass.
    grid.updatePointsInField(current, next);
    incremental_s += secondsSince(start);

    // The same move the way scene objects are moved: remove, then add.
    dova::OccupancyGrid replay(grid);
    replay.updatePointsInField(next, current);
    start = Clock::now();
    replay.removePointsFromField(current);
    replay.addPointsToField(next);
    remove_add_s += secondsSince(start);

    start = Clock::now();
    // Reuses the allocated grid, so this measures clearing and refilling, while the next case also
    // pays for allocation.
    rebuilt.reset();
    rebuilt.addPointsToField(next);
    rebuild_s += secondsSince(start);

    start = Clock::now();
    {
      // The inner scope destroys the grid before the clock is read, so freeing it is included.
      dova::OccupancyGrid fresh = makeGrid(config);
      fresh.addPointsToField(next);
    }
    fresh_s += secondsSince(start);

    const std::vector<double> after = snapshot(*grid.getDistanceField());
    const std::vector<double> reference = snapshot(*rebuilt.getDistanceField());
    // The comparison is exact, without tolerance: the incremental update must yield the same
    // doubles as a rebuild. Once a move differs, the flag stays false.
    all_equal = all_equal && after == reference;
    for (std::size_t i = 0; i < after.size(); ++i) {
      changed_cells += after[i] != before[i];
      // A cell counts as occupied at distance 0 or below. Cells that become occupied and cells
      // that become free both add one.
      changed_voxels += (after[i] <= 0.0) != (before[i] <= 0.0);
    }
    // Both lines advance the baseline together; a stale list would make the next update remove
    // points that are no longer there.
    before = after;
    current = next;
  }

  const double per_move_us = 1e6 * incremental_s / kMoves;
  const double rebuild_us = 1e6 * rebuild_s / kMoves;
  std::printf("grid: %d x %d x %d cells at %.3f m, reach %.2f m, ref_counted %d\n",
              grid.getDistanceField()->numCellsX(), grid.getDistanceField()->numCellsY(),
              grid.getDistanceField()->numCellsZ(), config.resolution, config.max_distance,
              config.ref_counted);
  std::printf("1 m box: %zu surface voxels; construct %.1f ms, first add %.1f ms\n", current.size(),
              1e3 * construct_s, 1e3 * first_add_s);
  std::printf(
      "%d one-cell moves: %.1f occupancy changes and %.1f distance cells changed"
      " per move\n",
      kMoves, static_cast<double>(changed_voxels) / kMoves,
      static_cast<double>(changed_cells) / kMoves);
  std::printf("incremental update  : %9.1f us/move, %.3g changed cells/s\n", per_move_us,
              static_cast<double>(changed_cells) / incremental_s);
  std::printf("remove + add        : %9.1f us/move\n", 1e6 * remove_add_s / kMoves);
  std::printf("full rebuild        : %9.1f us/move (reset + add)\n", rebuild_us);
  std::printf("new grid            : %9.1f us/move (construct + add + free)\n",
              1e6 * fresh_s / kMoves);
  std::printf("rebuild / incremental ratio: %.1fx (reset + add), %.1fx (new grid); target >= 5x\n",
              rebuild_us / per_move_us, 1e6 * fresh_s / kMoves / per_move_us);
  std::printf("incremental field equals rebuilt field after every move: %s\n",
              all_equal ? "yes" : "NO");
  // The exit status reflects field equality alone; missing the speed target does not fail the run.
  return all_equal ? 0 : 1;
}
