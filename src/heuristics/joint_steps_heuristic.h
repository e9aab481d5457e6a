#pragma once

#include <memory>
#include <vector>

#include "heuristics/joint_angles_heuristic.h"

namespace qel {

// Joint-space distance measured in discretization steps.
class JointStepsHeuristic : public JointAnglesHeuristic {
 public:
  // Throws std::runtime_error when a step is not positive.
  explicit JointStepsHeuristic(std::vector<double> discretization);
  ~JointStepsHeuristic() override = default;

  using JointAnglesHeuristic::getHeuristic;
  bool getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                    double& dist) override;
  // Copies a representative state when there is one; never throws.
  void setGoalCondition(std::shared_ptr<Condition> condition) override;

  const std::vector<double>& getDiscretization() const { return discretization_; }

 protected:
  std::vector<double> discretization_;
};

}  // namespace qel
