#pragma once

#include <memory>
#include <vector>

#include "search/base_heuristic.h"

namespace qel {

// Always 0: the uninformed heuristic (default high level of conflict search).
class ZeroHeuristic : public BaseHeuristic {
 public:
  ZeroHeuristic() = default;
  ~ZeroHeuristic() override = default;

  // False (with a message) for states of different sizes.
  bool getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                    double& dist) override;
  bool getHeuristic(const std::vector<double>& s, double& dist) override;
  bool getHeuristic(const std::shared_ptr<Condition>& condition, double& dist) override;
  // Any goal condition gives 0 as well, so it is not kept.
  void setGoalCondition(std::shared_ptr<Condition> condition) override;
};

}  // namespace qel
