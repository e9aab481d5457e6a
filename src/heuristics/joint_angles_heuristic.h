#pragma once

#include <memory>
#include <vector>

#include "heuristics/single_goal_heuristic.h"

namespace qel {

// Euclidean distance in joint space, optionally over a subset of coordinates.
class JointAnglesHeuristic : public SingleGoalHeuristic {
 public:
  JointAnglesHeuristic() = default;
  ~JointAnglesHeuristic() override = default;

  using SingleGoalHeuristic::getHeuristic;
  // False (with the states printed) for states of different sizes.
  bool getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                    double& dist) override;
  // Throws: conditions are not valued in joint space.
  bool getHeuristic(const std::shared_ptr<Condition>& condition, double& dist) override;

  // Empty: every coordinate counts; otherwise only those marked true (a
  // coordinate beyond the mask does not count).
  void setValidMask(std::vector<bool> mask) { valid_mask_ = std::move(mask); }
  const std::vector<bool>& getValidMask() const { return valid_mask_; }

 protected:
  std::vector<bool> valid_mask_;
};

}  // namespace qel
