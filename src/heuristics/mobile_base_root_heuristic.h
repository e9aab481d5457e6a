#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "heuristics/joint_time_heuristic.h"
#include "search/bfs/bfs_3d.h"

namespace qel {

class MobileBaseBFSHeuristic;

// Joint-time heuristic floored by the planar travel cost of the base between
// two states, from a search started at the second state's base cell. One
// search per goal base cell is cached while the base walls stand.
class MobileBaseRootHeuristic : public JointTimeHeuristic {
 public:
  MobileBaseRootHeuristic(std::vector<double> velocity_limits,
                          std::shared_ptr<MobileBaseBFSHeuristic> base_heuristic);
  ~MobileBaseRootHeuristic() override = default;

  using JointTimeHeuristic::getHeuristic;
  bool getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                    double& dist) override;

  // The cached planar search for the base cell (cx, cy) of s2, built on a
  // miss; empty when none can be built.
  std::shared_ptr<dova::BFS_3D> getRootSearch(const std::vector<double>& s2, int cx, int cy);

  std::shared_ptr<MobileBaseBFSHeuristic> base_heuristic_;
  std::map<std::pair<int, int>, std::shared_ptr<dova::BFS_3D>> root_search_cache_;
  std::int64_t cache_scene_version_ = -1;
  int fallback_window_ = 12;

 private:
  bool cacheIsCurrent() const;
  void recordCacheVersion();

  // Base-wall generation the cache was built on.
  std::uint64_t cache_walls_generation_ = 0;
};

}  // namespace qel
