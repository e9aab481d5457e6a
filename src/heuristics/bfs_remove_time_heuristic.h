#pragma once

#include <memory>
#include <string>
#include <vector>

#include "heuristics/bfs_heuristic.h"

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
};

}  // namespace qel
