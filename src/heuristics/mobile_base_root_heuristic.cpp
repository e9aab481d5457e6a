/*
 * Raises the joint time between two states to the base's travel cost between their floor cells.
 * The travel distance comes from a planar search rooted at the second state's cell, built by the
 * MobileBaseBFSHeuristic and cached per cell. The cache is valid for one pair of wall scene
 * version and wall generation and is emptied when either differs. Wherever no base distance can be
 * found, the joint time stands as it is.
 */
#include "heuristics/mobile_base_root_heuristic.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "grid/occupancy_grid.h"
#include "heuristics/mobile_base_bfs_heuristic.h"

namespace qel {

// The base heuristic may be null; getHeuristic then returns the plain joint time.
MobileBaseRootHeuristic::MobileBaseRootHeuristic(
    std::vector<double> velocity_limits, std::shared_ptr<MobileBaseBFSHeuristic> base_heuristic)
    : JointTimeHeuristic(std::move(velocity_limits)), base_heuristic_(std::move(base_heuristic)) {}

bool MobileBaseRootHeuristic::cacheIsCurrent() const {
  return static_cast<std::int64_t>(base_heuristic_->base_scene_version_) == cache_scene_version_ &&
         base_heuristic_->baseWallsGeneration() == cache_walls_generation_;
}

void MobileBaseRootHeuristic::recordCacheVersion() {
  cache_scene_version_ = static_cast<std::int64_t>(base_heuristic_->base_scene_version_);
  cache_walls_generation_ = base_heuristic_->baseWallsGeneration();
}

std::shared_ptr<dova::BFS_3D> MobileBaseRootHeuristic::getRootSearch(const std::vector<double>& s2,
                                                                     int cx, int cy) {
  // States whose bases share a cell share one search, whatever their other joint values are.
  const auto key = std::make_pair(cx, cy);
  if (cacheIsCurrent()) {
    const auto it = root_search_cache_.find(key);
    if (it != root_search_cache_.end()) return it->second;
  } else {
    root_search_cache_.clear();
    recordCacheVersion();
  }
  std::shared_ptr<dova::BFS_3D> search = base_heuristic_->makeRootSearch(s2);
  // Building may have rebuilt the walls: what was cached before stands on
  // the old ones.
  if (!cacheIsCurrent()) {
    root_search_cache_.clear();
    recordCacheVersion();
  }
  // An empty result is stored as well, so a cell without a search is not tried again until the
  // cache is cleared.
  root_search_cache_[key] = search;
  return search;
}

bool MobileBaseRootHeuristic::getHeuristic(const std::vector<double>& s1,
                                           const std::vector<double>& s2, double& dist) {
  const bool r = JointTimeHeuristic::getHeuristic(s1, s2, dist);
  if (!r || !base_heuristic_) return r;
  const auto& df = base_heuristic_->occupancy_grid_->getDistanceField();
  const int nx = df->numCellsX();
  const int ny = df->numCellsY();
  int c1x = 0, c1y = 0, c2x = 0, c2y = 0;
  // Short states and cells outside the grid are no error here: r is true at this point and dist
  // already holds the joint time.
  if (!base_heuristic_->baseCell(s1, c1x, c1y) || !base_heuristic_->baseCell(s2, c2x, c2y)) {
    return r;
  }
  const auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < nx && y < ny; };
  if (!inside(c1x, c1y) || !inside(c2x, c2y)) return r;
  const std::shared_ptr<dova::BFS_3D> search = getRootSearch(s2, c2x, c2y);
  if (!search) return r;

  // A value of -1 means that no base distance has been found yet.
  long long b = -1;
  const int w = search->getDistance(c1x, c1y, 0);
  if (w >= 0 && w != INT_MAX) {
    b = w;
  } else {
    const int ux = search->getDimX() - 2;
    const int uy = search->getDimY() - 2;
    // The first state's cell has no distance, for instance because it is a wall, so look at the
    // cells around it and add the steps to each. A distance of 10 at offset (2, -1) counts as 12,
    // and the smallest sum is kept.
    for (int i = -fallback_window_; i <= fallback_window_; ++i) {
      for (int j = -fallback_window_; j <= fallback_window_; ++j) {
        const int x = c1x + i;
        const int y = c1y + j;
        if (x < 0 || y < 0 || x >= ux || y >= uy) continue;
        const int e = search->getDistance(x, y, 0);
        if (e < 0 || e == INT_MAX) continue;
        const long long candidate = static_cast<long long>(e) + std::max(std::abs(i), std::abs(j));
        if (b < 0 || candidate < b) b = candidate;
      }
    }
    if (b < 0) return r;
  }
  // Taking the larger value means the base term never lowers the joint time: a time of 3 with 10
  // cells at cost 0.5 gives 5.
  dist = std::max(dist, base_heuristic_->baseCostPerCell() * static_cast<double>(b));
  return r;
}

}  // namespace qel
