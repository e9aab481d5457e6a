#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "heuristics/bfs_heuristic.h"
#include "search/experiences/experiences_collective.h"

namespace qel {

// BFSHeuristic for timed states (joint values, then one time value): every
// state argument loses its last value before the joint-space operation.
class BFSRemoveTimeHeuristic : public BFSHeuristic {
 public:
  using BFSHeuristic::BFSHeuristic;
  ~BFSRemoveTimeHeuristic() override = default;

  using BFSHeuristic::getHeuristic;
  bool getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                    double& dist) override;
  bool getHeuristic(const std::vector<double>& s, double& dist) override;
  // The stored goal condition holds the goal without its time.
  void setGoalStateValue(const std::vector<double>& goal) override;
  void setStartStateValue(const std::vector<double>& start) override;

 private:
  // A timed search meets the same joint values at many time steps, and the
  // value ignores time: it is computed once per joint values while the
  // search grid, its goal and the settings stay as they were.
  struct Memo {
    int bfs_runs = -1;
    std::uint64_t scene_version = 0;
    double cost_per_cell = 0.0;
    double orientation_weight = 0.0;
    std::unordered_map<std::vector<double>, double, StateVectorHash> values;
  };
  bool memoIsCurrent() const;
  Memo memo_;
};

}  // namespace qel
