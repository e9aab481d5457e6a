#pragma once

#include <vector>

#include "heuristics/euclidean_heuristic.h"

namespace qel {

// Euclidean distance of timed states (joint values, then one time value),
// the time left out.
class EuclideanRemoveTimeHeuristic : public EuclideanHeuristic {
 public:
  EuclideanRemoveTimeHeuristic() = default;
  ~EuclideanRemoveTimeHeuristic() override = default;

  using EuclideanHeuristic::getHeuristic;
  // False for a state without any value: it carries no time to drop.
  bool getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                    double& dist) override;
};

}  // namespace qel
