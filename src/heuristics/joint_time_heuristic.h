#pragma once

#include <memory>
#include <vector>

#include "heuristics/joint_angles_heuristic.h"

namespace qel {

// Least time to reach the goal: the slowest joint at its velocity limit.
class JointTimeHeuristic : public JointAnglesHeuristic {
 public:
  explicit JointTimeHeuristic(std::vector<double> velocity_limits);
  ~JointTimeHeuristic() override = default;

  using JointAnglesHeuristic::getHeuristic;
  // Seconds; limits that are not finite and positive are skipped.
  bool getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                    double& dist) override;
  // Copies a representative state when there is one; never throws.
  void setGoalCondition(std::shared_ptr<Condition> condition) override;

  const std::vector<double>& getVelocityLimits() const { return velocity_limits_; }

 protected:
  std::vector<double> velocity_limits_;
};

}  // namespace qel
