/*
 * Keeps a count of obstacle points per cell in front of a distance map, so that the map is told of
 * a cell only when its count leaves zero or returns to it. Adding, removing and moving points find
 * their slot through countOf; without counts they pass straight to the map. The occupancy queries
 * read the map alone and take a distance of zero or less as occupied. Changes made directly
 * through getDistanceField bypass the counts, and initRefCounts brings them back in line.
 */
#include "grid/occupancy_grid.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "grid/euclid_distance_map.h"

namespace dova {
namespace {

// Streams the value because std::to_string prints six fixed decimals, which would show 1e-9 as
// 0.000000 in an error message.
std::string formatNumber(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

int largestAxis(const DistanceMapInterface& df) {
  return std::max({df.numCellsX(), df.numCellsY(), df.numCellsZ()});
}

}  // namespace

OccupancyGrid::OccupancyGrid() = default;

OccupancyGrid::OccupancyGrid(double size_x, double size_y, double size_z, double resolution,
                             double origin_x, double origin_y, double origin_z, double max_distance,
                             bool ref_counted)
    : df_(std::make_shared<EuclidDistanceMap>(origin_x, origin_y, origin_z, size_x, size_y, size_z,
                                              resolution, max_distance)),
      ref_counted_(ref_counted) {
  initStrides();
  if (ref_counted_) counts_.assign(cellCount(), 0);
}

OccupancyGrid::OccupancyGrid(const std::shared_ptr<DistanceMapInterface>& df, bool ref_counted)
    : df_(df), ref_counted_(ref_counted) {
  // Must come before initStrides, which dereferences the map.
  if (!df_) throw std::invalid_argument("OccupancyGrid: the distance map must not be null");
  initStrides();
  initRefCounts();
}

// Map and counts describe the same cells, so the map is cloned along with the counts instead of
// being shared.
OccupancyGrid::OccupancyGrid(const OccupancyGrid& other)
    : df_(other.df_ ? std::shared_ptr<DistanceMapInterface>(other.df_->clone()) : nullptr),
      reference_frame_(other.reference_frame_),
      ref_counted_(other.ref_counted_),
      stride_x_(other.stride_x_),
      stride_y_(other.stride_y_),
      counts_(other.counts_) {}

OccupancyGrid& OccupancyGrid::operator=(const OccupancyGrid& other) {
  if (this == &other) return *this;
  // The clone is made before any member changes, so if it throws, this grid keeps its old state.
  df_ = other.df_ ? std::shared_ptr<DistanceMapInterface>(other.df_->clone()) : nullptr;
  reference_frame_ = other.reference_frame_;
  ref_counted_ = other.ref_counted_;
  stride_x_ = other.stride_x_;
  stride_y_ = other.stride_y_;
  counts_ = other.counts_;
  return *this;
}

OccupancyGrid::~OccupancyGrid() = default;

// Strides for z-fastest storage: a grid of 3 x 4 x 5 cells gets 20 and 5, which puts cell (1, 2,
// 3) at 20 + 10 + 3 = 33.
void OccupancyGrid::initStrides() {
  stride_x_ = df_->numCellsY() * df_->numCellsZ();
  stride_y_ = df_->numCellsZ();
}

std::size_t OccupancyGrid::cellCount() const {
  // Each factor is widened before multiplying, so the product is not computed in int.
  return static_cast<std::size_t>(df_->numCellsX()) * static_cast<std::size_t>(df_->numCellsY()) *
         static_cast<std::size_t>(df_->numCellsZ());
}

void OccupancyGrid::initRefCounts() {
  if (!ref_counted_) {
    counts_.clear();
    return;
  }
  counts_.assign(cellCount(), 0);
  const int nx = df_->numCellsX(), ny = df_->numCellsY(), nz = df_->numCellsZ();
  for (int x = 0; x < nx; ++x) {
    for (int y = 0; y < ny; ++y) {
      for (int z = 0; z < nz; ++z) {
        // The map tells only whether a cell is occupied, not by how many points, so one later
        // removal in the cell frees it.
        if (df_->getCellDistance(x, y, z) <= 0.0) counts_[cellIndex(x, y, z)] = 1;
      }
    }
  }
}

void OccupancyGrid::reset() {
  df_->reset();
  // Counts left above zero would keep addPointsToField from handing those cells to the map again.
  if (ref_counted_) counts_.assign(cellCount(), 0);
}

std::size_t OccupancyGrid::getOccupiedVoxelCount() const {
  std::size_t count = 0;
  const int nx = df_->numCellsX(), ny = df_->numCellsY(), nz = df_->numCellsZ();
  for (int x = 0; x < nx; ++x) {
    for (int y = 0; y < ny; ++y) {
      for (int z = 0; z < nz; ++z) {
        if (df_->getCellDistance(x, y, z) <= 0.0) ++count;
      }
    }
  }
  return count;
}

void OccupancyGrid::getOccupiedVoxels(std::vector<Eigen::Vector3d>& out) const {
  const int nx = df_->numCellsX(), ny = df_->numCellsY(), nz = df_->numCellsZ();
  for (int x = 0; x < nx; ++x) {
    for (int y = 0; y < ny; ++y) {
      for (int z = 0; z < nz; ++z) {
        if (df_->getCellDistance(x, y, z) <= 0.0) {
          Eigen::Vector3d p;
          df_->gridToWorld(x, y, z, p.x(), p.y(), p.z());
          out.push_back(p);
        }
      }
    }
  }
}

void OccupancyGrid::getOccupiedVoxels(double x, double y, double z, double radius,
                                      std::vector<Eigen::Vector3d>& out) const {
  const std::string op = "OccupancyGrid::getOccupiedVoxels: ";
  if (!std::isfinite(radius)) {
    throw std::invalid_argument(op + "radius must be finite, got " + formatNumber(radius));
  }
  // Rounds to whole cells: at resolution 0.02, radius 0.06 gives 3, while 0.009 gives 0 and lists
  // nothing, as does a negative radius. The value stays a double until the limit check has passed,
  // so the cast to int cannot overflow.
  const double cells = std::trunc(radius / df_->resolution + 0.5);
  if (cells < 1.0) return;
  // Out-of-grid cells read occupied, so an oversized cube would list an
  // unbounded number of them; a cube centred anywhere in the grid covers it
  // whole with r equal to the largest axis.
  const int limit = largestAxis(*df_);
  if (cells > limit) {
    throw std::invalid_argument(
        op + "radius " + formatNumber(radius) + " spans " + formatNumber(cells) +
        " cells, more than the grid's largest axis (" + std::to_string(limit) + " cells)");
  }
  const int r = static_cast<int>(cells);
  int cx, cy, cz;
  df_->worldToGrid(x, y, z, cx, cy, cz);
  // The upper end is exclusive: r = 3 visits cx - 3 to cx + 2, six cells per axis.
  for (int i = cx - r; i < cx + r; ++i) {
    for (int j = cy - r; j < cy + r; ++j) {
      for (int k = cz - r; k < cz + r; ++k) {
        if (df_->getCellDistance(i, j, k) <= 0.0) {
          Eigen::Vector3d p;
          df_->gridToWorld(i, j, k, p.x(), p.y(), p.z());
          out.push_back(p);
        }
      }
    }
  }
}

void OccupancyGrid::getOccupiedVoxels(const Eigen::Isometry3d& pose,
                                      const std::vector<double>& dims,
                                      std::vector<Eigen::Vector3d>& out) const {
  const std::string op = "OccupancyGrid::getOccupiedVoxels: ";
  if (dims.size() < 3) {
    throw std::invalid_argument(op + "dims must hold 3 side lengths, got " +
                                std::to_string(dims.size()));
  }
  const double res = df_->resolution;
  const int limit = largestAxis(*df_);
  const char* names[3] = {"dims[0]", "dims[1]", "dims[2]"};
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(dims[a])) {
      throw std::invalid_argument(op + names[a] + " must be finite, got " + formatNumber(dims[a]));
    }
    // Bounds the sampling loops below: with a largest axis of 100 cells of 0.02, sides up to about
    // 4.0 pass. A negative side passes too, but its loop never runs.
    if (dims[a] / res > 2.0 * limit) {
      throw std::invalid_argument(op + names[a] + " " + formatNumber(dims[a]) +
                                  " is longer than twice the grid's largest axis (" +
                                  std::to_string(limit) + " cells of " + formatNumber(res) + ")");
    }
  }
  const Eigen::Matrix3d linear = pose.linear();
  const Eigen::Vector3d translation = pose.translation();
  // Sampling starts at the negative face and may stop short of the positive one: a side of 0.05 at
  // resolution 0.02 gives -0.025, -0.005 and 0.015. The points returned are the samples
  // themselves, not cell positions from gridToWorld.
  for (double a = -dims[0] / 2; a <= dims[0] / 2; a += res) {
    for (double b = -dims[1] / 2; b <= dims[1] / 2; b += res) {
      for (double c = -dims[2] / 2; c <= dims[2] / 2; c += res) {
        const Eigen::Vector3d p = linear * Eigen::Vector3d(a, b, c) + translation;
        if (df_->getDistanceFromPoint(p.x(), p.y(), p.z()) <= 0.0) out.push_back(p);
      }
    }
  }
}

// Call only with counts enabled, as counts_ is otherwise empty. The index is written only when the
// result is not null, and the pointer holds until counts_ is reassigned.
int* OccupancyGrid::countOf(const Eigen::Vector3d& p, std::size_t* index) {
  int x, y, z;
  df_->worldToGrid(p.x(), p.y(), p.z(), x, y, z);
  // Must precede cellIndex, where a negative coordinate would wrap to a huge unsigned value.
  if (!df_->isCellInBounds(x, y, z)) return nullptr;
  const std::size_t i = cellIndex(x, y, z);
  if (index) *index = i;
  return &counts_[i];
}

int OccupancyGrid::getRefCount(int x, int y, int z) const {
  // The checks run in this order so that a default-constructed grid, which has no map, returns 0
  // before the map is used.
  if (!ref_counted_ || !df_ || !df_->isCellInBounds(x, y, z)) return 0;
  return counts_[cellIndex(x, y, z)];
}

void OccupancyGrid::addPointsToField(const std::vector<Eigen::Vector3d>& points) {
  if (!ref_counted_) {
    df_->addPointsToField(points);
    return;
  }
  std::vector<Eigen::Vector3d> forward;
  for (const auto& p : points) {
    int* count = countOf(p);
    if (!count) continue;
    // Two points in a free cell forward only the first; the second just raises the count to 2.
    // Points outside the grid are dropped here, though without counts they do reach the map.
    if (*count == 0) forward.push_back(p);
    ++*count;
  }
  df_->addPointsToField(forward);
}

void OccupancyGrid::removePointsFromField(const std::vector<Eigen::Vector3d>& points) {
  if (!ref_counted_) {
    df_->removePointsFromField(points);
    return;
  }
  std::vector<Eigen::Vector3d> forward;
  for (const auto& p : points) {
    int* count = countOf(p);
    // Skipping empty cells keeps counts from going negative, which would make a later addition
    // miss the zero test and never reach the map.
    if (!count || *count <= 0) continue;
    // A cell holding two points needs two removals. The point forwarded is the last one removed,
    // which need not equal the one first added, only share its cell.
    if (--*count == 0) forward.push_back(p);
  }
  df_->removePointsFromField(forward);
}

void OccupancyGrid::updatePointsInField(const std::vector<Eigen::Vector3d>& old_points,
                                        const std::vector<Eigen::Vector3d>& new_points) {
  if (!ref_counted_) {
    df_->updatePointsInField(old_points, new_points);
    return;
  }
  // Release first, then take, as a removal followed by an addition would;
  // a cell released and taken again in the same move stays an obstacle and
  // is not handed to the map at all.
  std::vector<std::pair<std::size_t, Eigen::Vector3d>> released;
  released.reserve(old_points.size());
  for (const auto& p : old_points) {
    std::size_t index;
    int* count = countOf(p, &index);
    if (!count || *count <= 0) continue;
    // A cell reaches zero at most once in this loop, so it is listed at most once in released.
    if (--*count == 0) released.emplace_back(index, p);
  }
  std::vector<std::pair<std::size_t, Eigen::Vector3d>> taken;
  taken.reserve(new_points.size());
  for (const auto& p : new_points) {
    std::size_t index;
    int* count = countOf(p, &index);
    if (!count) continue;
    if (*count == 0) taken.emplace_back(index, p);
    ++*count;
  }
  std::vector<std::size_t> released_cells;
  released_cells.reserve(released.size());
  for (const auto& r : released) released_cells.push_back(r.first);
  // binary_search below needs sorted input.
  std::sort(released_cells.begin(), released_cells.end());

  std::vector<Eigen::Vector3d> removed, added;
  for (const auto& r : released) {
    // Runs after the taking loop, so it sees final counts. A cell with count 1 that is in both
    // lists drops to 0 and returns to 1: it is not removed here, and the search below finds it
    // among the released cells, so it is not added either.
    if (counts_[r.first] == 0) removed.push_back(r.second);
  }
  for (const auto& t : taken) {
    if (!std::binary_search(released_cells.begin(), released_cells.end(), t.first)) {
      added.push_back(t.second);
    }
  }
  df_->updatePointsInField(removed, added);
}

}  // namespace dova
