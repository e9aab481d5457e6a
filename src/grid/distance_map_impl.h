/*
 * Keeps, for a grid padded by one border layer, each cell's squared distance to its nearest
 * obstacle, capped at dmax_sqrd_. Border cells are permanent obstacles, so interior distances also
 * reflect how near the grid's edge is. Point edits change obstacle cells first and then run a
 * pass: additions spread lower values through a bucket queue, while removals wipe the cells that
 * relied on a lost obstacle before refilling from the survivors. Every pass drains the queue and
 * leaves dist equal to dist_new, which the next edit and the distance getters rely on.
 */
#pragma once

// Member definitions of DistanceMap; included only where a metric is
// explicitly instantiated.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "grid/distance_map.h"

namespace dova {
namespace distance_map_detail {

inline std::string formatNumber(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// Truncating double-to-cell conversion that stays defined for far-away and
// non-finite coordinates; such points land on cells far outside any grid.
inline int truncateToIndex(double v) {
  constexpr double kLimit = 1073741824.0;  // 2^30
  // The negated test is also true for NaN, which therefore maps to -2^30. The limit leaves
  // worldToGrid room to subtract 1 without int overflow.
  if (!(v > -kLimit)) return -static_cast<int>(kLimit);
  if (v > kLimit) return static_cast<int>(kLimit);
  return static_cast<int>(v);
}

// Settings come from outside (Python); reject values that would divide by
// zero, overflow the int tables or size the cell array absurdly.
inline void checkSettings(double size_x, double size_y, double size_z, double resolution,
                          double max_distance, int max_reach_cells) {
  const std::string op = "EuclidDistanceMap: ";
  if (!(std::isfinite(resolution) && resolution > 0.0)) {
    throw std::invalid_argument(op + "resolution must be positive and finite, got " +
                                formatNumber(resolution));
  }
  const double sizes[3] = {size_x, size_y, size_z};
  const char* names[3] = {"size_x", "size_y", "size_z"};
  for (int a = 0; a < 3; ++a) {
    if (!(std::isfinite(sizes[a]) && sizes[a] >= 0.0)) {
      throw std::invalid_argument(op + names[a] + " must be finite and non-negative, got " +
                                  formatNumber(sizes[a]));
    }
  }
  if (!(std::isfinite(max_distance) && max_distance >= 0.0)) {
    throw std::invalid_argument(op + "max_distance must be finite and non-negative, got " +
                                formatNumber(max_distance));
  }
  const double inverse_resolution = 1.0 / resolution;
  const double reach = std::ceil(max_distance * inverse_resolution);
  // Negated so that NaN fails too: a max_distance of 0 with a resolution so small that its inverse
  // is infinite gives 0 * inf.
  if (!(reach <= max_reach_cells)) {
    throw std::invalid_argument(op + "max_distance " + formatNumber(max_distance) + " spans " +
                                formatNumber(reach) + " cells at resolution " +
                                formatNumber(resolution) + "; at most " +
                                std::to_string(max_reach_cells) + " cells are supported");
  }
  double total = 1.0;
  std::string counts;
  for (int a = 0; a < 3; ++a) {
    // Same rounding as the constructor's cell counts, but in double so that huge sizes cannot
    // overflow before the check. Size 1.0 at resolution 0.1 gives 10 + 2 = 12.
    const double padded = std::trunc(sizes[a] * inverse_resolution + 0.5) + 2.0;
    total *= padded;
    counts += (a ? " x " : "") + formatNumber(padded);
  }
  constexpr double kMaxCells = std::numeric_limits<std::int32_t>::max();
  if (!(total <= kMaxCells)) {
    throw std::invalid_argument(op + "size_x " + formatNumber(size_x) + ", size_y " +
                                formatNumber(size_y) + ", size_z " + formatNumber(size_z) +
                                " at resolution " + formatNumber(resolution) + " need " + counts +
                                " cells; at most " + formatNumber(kMaxCells) +
                                " are supported, use a coarser resolution or a smaller size");
  }
}

}  // namespace distance_map_detail

// Validates first, since the casts and table sizes below depend on the checked ranges, then builds
// the tables and cells and spreads distances in from the border.
template <typename Derived>
DistanceMap<Derived>::DistanceMap(double origin_x_in, double origin_y_in, double origin_z_in,
                                  double size_x_in, double size_y_in, double size_z_in,
                                  double resolution_in, double max_distance) {
  distance_map_detail::checkSettings(size_x_in, size_y_in, size_z_in, resolution_in, max_distance,
                                     kMaxReachCells);
  origin_x = origin_x_in;
  origin_y = origin_y_in;
  origin_z = origin_z_in;
  size_x = size_x_in;
  size_y = size_y_in;
  size_z = size_z_in;
  resolution = resolution_in;
  max_distance_ = max_distance;
  inverse_resolution_ = 1.0 / resolution;
  // Rounding up lets a reported distance exceed max_distance: 0.25 at resolution 0.1 gives dmax_
  // 3, dmax_sqrd_ 9 and a cap of 0.3.
  dmax_ = static_cast<std::int32_t>(std::ceil(max_distance_ * inverse_resolution_));
  dmax_sqrd_ = dmax_ * dmax_;
  buckets_.resize(static_cast<std::size_t>(dmax_sqrd_) + 1);
  // One past the last bucket is the cursor's state for an empty queue.
  cursor_ = dmax_sqrd_ + 1;

  sqrt_table_.resize(static_cast<std::size_t>(dmax_sqrd_) + 1);
  for (std::size_t i = 0; i < sqrt_table_.size(); ++i) {
    sqrt_table_[i] = std::sqrt(static_cast<double>(i)) * resolution;
  }

  nx_ = static_cast<std::size_t>(static_cast<int>(size_x * inverse_resolution_ + 0.5)) + 2;
  ny_ = static_cast<std::size_t>(static_cast<int>(size_y * inverse_resolution_ + 0.5)) + 2;
  nz_ = static_cast<std::size_t>(static_cast<int>(size_z * inverse_resolution_ + 0.5)) + 2;

  CreateNeighborUpdateList(neighbors_, update_list_, update_ranges_);
  const auto nyz = static_cast<std::int32_t>(ny_ * nz_);
  const auto nz = static_cast<std::int32_t>(nz_);
  for (int e = 0; e < kNeighborUpdateEntries; ++e) {
    const int m = update_list_[e];
    const auto& off = neighbors_[m];
    // Flat-index step matching cellAt. With ny_ = nz_ = 12, offset (1, 0, -1) becomes 144 - 1 =
    // 143.
    cell_steps_[e] = off[0] * nyz + off[1] * nz + off[2];
    direction_codes_[e] = m + (e < kNeighborHalfSpaceEntries ? 0 : kConeDirectionBase);
  }

  cells_ = std::make_unique<Cell[]>(nx_ * ny_ * nz_);
  if (nx_ > 2 && ny_ > 2 && nz_ > 2) initInteriorCells();
  seedBorder();
  lowerPass();
}

// Cells, queue and stack hold raw pointers into the cell array, so each is moved to the same index
// in the new array; otherwise the copy would read and write the source's cells. Null stays null.
template <typename Derived>
DistanceMap<Derived>::DistanceMap(const DistanceMap& other)
    : DistanceMapInterface(other),
      nx_(other.nx_),
      ny_(other.ny_),
      nz_(other.nz_),
      max_distance_(other.max_distance_),
      inverse_resolution_(other.inverse_resolution_),
      dmax_(other.dmax_),
      dmax_sqrd_(other.dmax_sqrd_),
      cursor_(other.cursor_),
      neighbors_(other.neighbors_),
      update_list_(other.update_list_),
      update_ranges_(other.update_ranges_),
      cell_steps_(other.cell_steps_),
      direction_codes_(other.direction_codes_),
      sqrt_table_(other.sqrt_table_),
      buckets_(other.buckets_),
      removal_stack_(other.removal_stack_) {
  const std::size_t n = nx_ * ny_ * nz_;
  cells_ = std::make_unique<Cell[]>(n);
  std::copy(other.cells_.get(), other.cells_.get() + n, cells_.get());
  Cell* const base = cells_.get();
  const Cell* const src = other.cells_.get();
  auto rebase = [&](Cell*& p) {
    if (p) p = base + (p - src);
  };
  for (std::size_t i = 0; i < n; ++i) rebase(base[i].obs);
  for (auto& b : buckets_) {
    for (auto& p : b) rebase(p);
  }
  for (auto& p : removal_stack_) rebase(p);
}

// Resets the interior to no obstacle at the capped distance. It marks cells as unqueued without
// touching the buckets, so the queue must be empty when it runs.
template <typename Derived>
void DistanceMap<Derived>::initInteriorCells() {
  for (std::size_t x = 1; x + 1 < nx_; ++x) {
    for (std::size_t y = 1; y + 1 < ny_; ++y) {
      for (std::size_t z = 1; z + 1 < nz_; ++z) {
        Cell& c = cellAt(x, y, z);
        c.x = static_cast<int>(x);
        c.y = static_cast<int>(y);
        c.z = static_cast<int>(z);
        c.dist = dmax_sqrd_;
        c.dist_new = dmax_sqrd_;
        c.obs = nullptr;
        c.bucket = -1;
        c.dir = kAllNeighborsDirection;
        c.pos = 0;
      }
    }
  }
}

// Makes each cell of the outer layer an obstacle pointing to itself. The three loops visit
// disjoint parts, which matters because seed clears the bucket field before inserting: a second
// visit would queue the cell twice.
template <typename Derived>
void DistanceMap<Derived>::seedBorder() {
  const std::size_t lx = nx_ - 1;
  const std::size_t ly = ny_ - 1;
  const std::size_t lz = nz_ - 1;
  auto inward = [](std::size_t v, std::size_t last) { return v == 0 ? 1 : (v == last ? -1 : 0); };
  auto seed = [&](std::size_t x, std::size_t y, std::size_t z) {
    Cell* c = &cellAt(x, y, z);
    c->x = static_cast<int>(x);
    c->y = static_cast<int>(y);
    c->z = static_cast<int>(z);
    c->dist = dmax_sqrd_;
    c->dist_new = 0;
    c->obs = c;
    c->bucket = -1;
    // Encodes the inward step on each axis as a base-3 digit. On the x = 0 face away from its
    // edges the step is (1, 0, 0), so 9*2 + 3*1 + 1 = 22 is added to the base; corner (0, 0, 0)
    // adds 26. Spreading to all neighbours would step outside the array.
    c->dir = kConeDirectionBase + 9 * (inward(x, lx) + 1) + 3 * (inward(y, ly) + 1) +
             (inward(z, lz) + 1);
    bucketInsert(c);
  };
  for (std::size_t y = 0; y < ny_; ++y) {
    seed(0, y, 0);
    seed(lx, y, 0);
    for (std::size_t z = 1; z < nz_; ++z) {
      seed(0, y, z);
      seed(lx, y, z);
    }
  }
  for (std::size_t x = 1; x + 1 < nx_; ++x) {
    seed(x, 0, 0);
    seed(x, ly, 0);
    for (std::size_t z = 1; z < nz_; ++z) {
      seed(x, 0, z);
      seed(x, ly, z);
    }
  }
  for (std::size_t x = 1; x + 1 < nx_; ++x) {
    for (std::size_t y = 1; y + 1 < ny_; ++y) {
      seed(x, y, 0);
      seed(x, y, lz);
    }
  }
}

// Queues a cell, or moves it if already queued, so it sits in at most one bucket. The key is the
// smaller of settled and tentative distance: dist 9 with dist_new 4 goes to bucket 4.
template <typename Derived>
void DistanceMap<Derived>::bucketInsert(Cell* c) {
  const int key = std::min(c->dist, c->dist_new);
  if (c->bucket >= 0) {
    auto& old_bucket = buckets_[c->bucket];
    // The last entry fills the gap, so removal takes constant time: taking A from [A, B, C] leaves
    // [C, B].
    Cell* last = old_bucket.back();
    old_bucket[c->pos] = last;
    last->pos = c->pos;
    old_bucket.pop_back();
  }
  auto& bucket = buckets_[key];
  c->pos = static_cast<int>(bucket.size());
  bucket.push_back(c);
  c->bucket = key;
  // An insert below the cursor must pull it back, or popNext would pass over the cell.
  cursor_ = std::min(cursor_, key);
}

// Returns a cell with the lowest queued key, or null once the queue is empty. The cursor stays on
// the bucket it took from, as more cells may wait there.
template <typename Derived>
typename DistanceMap<Derived>::Cell* DistanceMap<Derived>::popNext() {
  while (cursor_ <= dmax_sqrd_) {
    auto& bucket = buckets_[cursor_];
    if (!bucket.empty()) {
      Cell* c = bucket.back();
      bucket.pop_back();
      c->bucket = -1;
      return c;
    }
    ++cursor_;
  }
  return nullptr;
}

// Settles queued cells from nearest to farthest and offers each one's obstacle to its neighbours.
// A queued cell must have an obstacle, since Offer dereferences it.
template <typename Derived>
void DistanceMap<Derived>::lowerPass() {
  while (Cell* c = popNext()) {
    c->dist = c->dist_new;
    const Offer offer(*c);
    const auto& range = update_ranges_[c->dir];
    for (int e = range[0]; e < range[1]; ++e) {
      Cell* n = c + cell_steps_[e];
      // Skips neighbours already as near as this cell before computing the metric.
      if (n->dist_new > c->dist_new) {
        const int d = Derived::distance(*n, offer.cell);
        // The strict comparison keeps the earlier obstacle on ties and refuses offers at or beyond
        // the cap, so keys stay within buckets_.
        if (d < n->dist_new) {
          n->dist_new = d;
          n->obs = c->obs;
          n->dir = direction_codes_[e];
          bucketInsert(n);
        }
      }
    }
  }
}

// Spreads newly made obstacles. A popped cell whose tentative distance is below its settled one,
// as makeObstacle arranges, is settled and offered to its neighbours, which are queued only if
// they gain.
template <typename Derived>
void DistanceMap<Derived>::updatePass() {
  const auto& all = update_ranges_[kAllNeighborsDirection];
  while (Cell* c = popNext()) {
    if (c->dist_new < c->dist) {
      c->dist = c->dist_new;
      const Offer offer(*c);
      const auto& range = update_ranges_[c->dir];
      for (int e = range[0]; e < range[1]; ++e) {
        Cell* n = c + cell_steps_[e];
        const int d = Derived::distance(*n, offer.cell);
        if (d < n->dist_new) {
          n->dist_new = d;
          n->obs = c->obs;
          n->dir = direction_codes_[e];
          bucketInsert(n);
        }
      }
    } else {
      c->dist = dmax_sqrd_;
      c->dir = kAllNeighborsDirection;
      for (int e = all[0]; e < all[1]; ++e) {
        Cell* n = c + cell_steps_[e];
        if (n->obs == n) continue;
        Cell* before = n->obs;
        if (recomputeCell(n) != before) bucketInsert(n);
      }
      if (c->obs != c) {
        Cell* before = c->obs;
        if (recomputeCell(c) != before) bucketInsert(c);
      }
      if (c->dist != c->dist_new) bucketInsert(c);
    }
  }
}

template <typename Derived>
typename DistanceMap<Derived>::Cell* DistanceMap<Derived>::recomputeCell(Cell* c) {
  c->dist_new = dmax_sqrd_;
  c->obs = nullptr;
  const auto& all = update_ranges_[kAllNeighborsDirection];
  for (int e = all[0]; e < all[1]; ++e) {
    const Cell* m = c + cell_steps_[e];
    Cell* o = m->obs;
    if (o && o->obs == o) {
      const int d = Derived::distance(*c, *m);
      if (d < c->dist_new) {
        c->dist_new = d;
        c->obs = o;
        c->dir = kAllNeighborsDirection;
      }
    }
  }
  return c->obs;
}

// Floods outwards from the cleared cells. A neighbour whose obstacle still stands is queued as a
// source for the refill; one whose obstacle is gone is wiped and pushed, so that its own
// neighbours get checked too.
template <typename Derived>
void DistanceMap<Derived>::removalPass() {
  const auto& all = update_ranges_[kAllNeighborsDirection];
  while (!removal_stack_.empty()) {
    Cell* q = removal_stack_.back();
    removal_stack_.pop_back();
    for (int e = all[0]; e < all[1]; ++e) {
      Cell* r = q + cell_steps_[e];
      // clearObstacle nulls the obstacle's own obs, so this test tells a live obstacle from a lost
      // one. Border cells always pass it and are never pushed, which keeps the steps from q inside
      // the array.
      if (r->obs && r->obs->obs == r->obs) {
        bucketInsert(r);
      } else if (r->dist_new != dmax_sqrd_) {
        // A wiped cell holds dmax_sqrd_ and fails the test above next time, so the flood ends.
        r->dist = dmax_sqrd_;
        r->dist_new = dmax_sqrd_;
        r->obs = nullptr;
        r->dir = kAllNeighborsDirection;
        removal_stack_.push_back(r);
      }
    }
  }
  lowerPass();
}

// Leaves dist at its old value so that updatePass sees dist_new below it.
template <typename Derived>
void DistanceMap<Derived>::makeObstacle(Cell* c) {
  c->dir = kAllNeighborsDirection;
  c->dist_new = 0;
  c->obs = c;
  bucketInsert(c);
}

// Only marks and stacks the cell; the caller must run removalPass to deal with the cells that
// still point to it.
template <typename Derived>
void DistanceMap<Derived>::clearObstacle(Cell* c) {
  c->obs = nullptr;
  c->dist = dmax_sqrd_;
  c->dist_new = dmax_sqrd_;
  c->dir = kAllNeighborsDirection;
  removal_stack_.push_back(c);
}

// Leaves flat unset when it returns false. With ny_ = nz_ = 12, grid cell (0, 0, 0) is padded (1,
// 1, 1), index (1*12 + 1)*12 + 1 = 157.
template <typename Derived>
bool DistanceMap<Derived>::interiorCellOf(const Eigen::Vector3d& p, std::size_t& flat) const {
  int x, y, z;
  worldToGrid(p.x(), p.y(), p.z(), x, y, z);
  if (!isCellInBounds(x, y, z)) return false;
  flat = ((static_cast<std::size_t>(x) + 1) * ny_ + (static_cast<std::size_t>(y) + 1)) * nz_ +
         (static_cast<std::size_t>(z) + 1);
  return true;
}

template <typename Derived>
void DistanceMap<Derived>::addPointsToField(const std::vector<Eigen::Vector3d>& points) {
  for (const auto& p : points) {
    std::size_t flat;
    if (!interiorCellOf(p, flat)) continue;
    Cell* c = &cells_[flat];
    // Skips cells that are obstacles already, including repeats within points.
    if (c->dist_new > 0) makeObstacle(c);
  }
  updatePass();
}

// Clears all the cells before the single pass, so the flood never takes an obstacle about to go
// for a live one. A repeated point finds obs already null and is not stacked twice.
template <typename Derived>
void DistanceMap<Derived>::removePointsFromField(const std::vector<Eigen::Vector3d>& points) {
  for (const auto& p : points) {
    std::size_t flat;
    if (!interiorCellOf(p, flat)) continue;
    Cell* c = &cells_[flat];
    if (c->obs == c) clearObstacle(c);
  }
  removalPass();
}

// Compares cells, not points: with old cells {A, B} and new cells {B, C}, A is cleared, C is added
// and B is left alone.
template <typename Derived>
void DistanceMap<Derived>::updatePointsInField(const std::vector<Eigen::Vector3d>& old_points,
                                               const std::vector<Eigen::Vector3d>& new_points) {
  // Flat padded indices sort like (x, y, z) triples.
  auto cellSet = [this](const std::vector<Eigen::Vector3d>& points) {
    std::vector<std::size_t> cells;
    cells.reserve(points.size());
    for (const auto& p : points) {
      std::size_t flat;
      if (interiorCellOf(p, flat)) cells.push_back(flat);
    }
    // set_difference needs sorted input and counts repeats: two old points in cell 7 against one
    // new point there would list 7 as removed.
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    return cells;
  };
  const std::vector<std::size_t> old_cells = cellSet(old_points);
  const std::vector<std::size_t> new_cells = cellSet(new_points);
  std::vector<std::size_t> removed, added;
  std::set_difference(old_cells.begin(), old_cells.end(), new_cells.begin(), new_cells.end(),
                      std::back_inserter(removed));
  std::set_difference(new_cells.begin(), new_cells.end(), old_cells.begin(), old_cells.end(),
                      std::back_inserter(added));
  for (std::size_t flat : removed) {
    Cell* c = &cells_[flat];
    if (c->obs == c) clearObstacle(c);
  }
  // Finishing the removals first leaves the queue empty and the distances settled for updatePass.
  removalPass();
  for (std::size_t flat : added) {
    Cell* c = &cells_[flat];
    if (c->dist_new != 0) makeObstacle(c);
  }
  updatePass();
}

// Rebuilds the border-only field; the tables and steps depend only on the geometry and are kept.
template <typename Derived>
void DistanceMap<Derived>::reset() {
  if (nx_ > 2 && ny_ > 2 && nz_ > 2) initInteriorCells();
  seedBorder();
  lowerPass();
}

template <typename Derived>
int DistanceMap<Derived>::numCellsX() const {
  return static_cast<int>(nx_) - 2;
}

template <typename Derived>
int DistanceMap<Derived>::numCellsY() const {
  return static_cast<int>(ny_) - 2;
}

template <typename Derived>
int DistanceMap<Derived>::numCellsZ() const {
  return static_cast<int>(nz_) - 2;
}

template <typename Derived>
double DistanceMap<Derived>::getMaxDistance() const {
  return max_distance_;
}

// Gives the settled distance of the cell nearest the point, without interpolating between cells.
template <typename Derived>
double DistanceMap<Derived>::getDistanceFromPoint(double x, double y, double z) const {
  int gx, gy, gz;
  worldToGrid(x, y, z, gx, gy, gz);
  if (!isCellInBounds(gx, gy, gz)) return 0.0;
  return sqrt_table_[cellAt(gx + 1, gy + 1, gz + 1).dist];
}

template <typename Derived>
double DistanceMap<Derived>::getCellDistance(int x, int y, int z) const {
  if (!isCellInBounds(x, y, z)) return 0.0;
  return sqrt_table_[cellAt(x + 1, y + 1, z + 1).dist];
}

// Equals origin + index * resolution up to rounding, so the origin is the centre of cell 0, not
// its corner. Indices are not checked against the grid.
template <typename Derived>
void DistanceMap<Derived>::gridToWorld(int x, int y, int z, double& wx, double& wy,
                                       double& wz) const {
  wx = (static_cast<double>(x) + 1.0) * resolution + (origin_x - resolution);
  wy = (static_cast<double>(y) + 1.0) * resolution + (origin_y - resolution);
  wz = (static_cast<double>(z) + 1.0) * resolution + (origin_z - resolution);
}

// Rounds to the nearest cell centre. With origin 0 and resolution 0.1, 0.26 gives trunc(3.6 + 0.5)
// - 1 = 3. The shift by one cell matters because truncation goes towards zero: -0.06 gives
// trunc(0.9) - 1 = -1, outside, but would land on cell 0 without it.
template <typename Derived>
void DistanceMap<Derived>::worldToGrid(double wx, double wy, double wz, int& x, int& y,
                                       int& z) const {
  using distance_map_detail::truncateToIndex;
  x = truncateToIndex(inverse_resolution_ * (wx - (origin_x - resolution)) + 0.5) - 1;
  y = truncateToIndex(inverse_resolution_ * (wy - (origin_y - resolution)) + 0.5) - 1;
  z = truncateToIndex(inverse_resolution_ * (wz - (origin_z - resolution)) + 0.5) - 1;
}

template <typename Derived>
bool DistanceMap<Derived>::isCellInBounds(int x, int y, int z) const {
  return x >= 0 && x < static_cast<int>(nx_) - 2 && y >= 0 && y < static_cast<int>(ny_) - 2 &&
         z >= 0 && z < static_cast<int>(nz_) - 2;
}

}  // namespace dova
