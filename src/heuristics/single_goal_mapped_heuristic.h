#pragma once

#include <memory>
#include <vector>

#include "search/base_heuristic.h"

namespace qel {

// Base of heuristics that value end-effector poses: a goal is a mapped state
// [x, y, z, roll, pitch, yaw]; joint states have to be mapped by the derived
// class.
class SingleGoalMappedHeuristic : public BaseHeuristic {
 public:
  ~SingleGoalMappedHeuristic() override = default;

  bool getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                    double& dist) override = 0;
  // Throws: mapping a joint state is the derived class's business.
  bool getHeuristic(const std::vector<double>& s, double& dist) override;
  // Kind 1 and 5 go through the one-state form, kind 6 through the mapped form.
  bool getHeuristic(const std::shared_ptr<Condition>& condition, double& dist) override;
  void setGoalStateValue(const std::vector<double>& goal) override;
  // Stores the condition, then copies its mapped state; throws when it has
  // none (the condition stays stored).
  void setGoalCondition(std::shared_ptr<Condition> condition) override;
  virtual bool getHeuristicMapped(const std::vector<double>& state_mapped, double& dist) = 0;

 protected:
  std::vector<double> goal_state_mapped_;
};

}  // namespace qel
