#pragma once

#include <vector>

#include "heuristics/single_goal_heuristic.h"

namespace qel {

// Plain Euclidean distance between two states of the same size.
class EuclideanHeuristic : public SingleGoalHeuristic {
 public:
  EuclideanHeuristic() = default;
  ~EuclideanHeuristic() override = default;

  using SingleGoalHeuristic::getHeuristic;
  // False (with both states printed) for states of different sizes.
  bool getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                    double& dist) override;
};

}  // namespace qel
