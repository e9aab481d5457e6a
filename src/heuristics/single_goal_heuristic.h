#pragma once

#include <memory>
#include <vector>

#include "search/base_heuristic.h"

namespace qel {

// Base of heuristics that compare a state with one goal joint state.
class SingleGoalHeuristic : public BaseHeuristic {
 public:
  ~SingleGoalHeuristic() override = default;

  // Throws: the distance belongs to the derived class.
  bool getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                    double& dist) override;
  // Two-state form against the stored goal.
  bool getHeuristic(const std::vector<double>& s, double& dist) override;
  // One-state form of the condition's representative state.
  bool getHeuristic(const std::shared_ptr<Condition>& condition, double& dist) override;
  // The goal becomes a state-equality condition and the stored goal state.
  void setGoalStateValue(const std::vector<double>& goal) override;
  // Stores the condition, then copies its representative state; throws when
  // it has none (the condition stays stored).
  void setGoalCondition(std::shared_ptr<Condition> condition) override;

  const std::vector<double>& getGoalState() const { return goal_state_; }

 protected:
  std::vector<double> goal_state_;
};

}  // namespace qel
