#pragma once

#include <memory>
#include <vector>

namespace qel {

class Condition;

// The heuristic interface of every planner. Goal first (state or condition),
// optionally the start, then any number of evaluations. A false result means
// no value was produced; planners then treat the state as unreachable.
// The single-goal bases and the concrete heuristics live with the heuristics
// of the module.
class BaseHeuristic {
 public:
  virtual ~BaseHeuristic() = default;

  virtual bool getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                            double& dist) = 0;
  virtual bool getHeuristic(const std::vector<double>& s, double& dist) = 0;
  virtual bool getHeuristic(const std::shared_ptr<Condition>& condition, double& dist) = 0;
  // Throws std::runtime_error "BaseHeuristic::setGoalStateValue not implemented."
  virtual void setGoalStateValue(const std::vector<double>& goal);
  virtual void setGoalCondition(std::shared_ptr<Condition> condition);
  virtual std::shared_ptr<Condition> getGoalCondition();
  virtual void setStartStateValue(const std::vector<double>& start);

 protected:
  std::shared_ptr<Condition> goal_condition_;
  std::vector<double> start_state_;
};

}  // namespace qel
