/*
 * Scales each joint difference by its discretization step before taking the Euclidean norm, so the
 * result is a number of steps rather than an angle or length. Differences of 0.3 and 0.4 with
 * steps of 0.1 are 3 and 4 steps, which gives 5.
 */
#include "heuristics/joint_steps_heuristic.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "common/console.h"
#include "search/conditions/condition.h"
#include "search/conditions/condition_representative_state_mixin.h"

namespace qel {

JointStepsHeuristic::JointStepsHeuristic(std::vector<double> discretization)
    : discretization_(std::move(discretization)) {
  // The steps are divisors in getHeuristic, so a zero is refused before it can get there.
  for (const double step : discretization_) {
    if (step <= 0.0) {
      throw std::runtime_error("JointStepsHeuristic: discretization steps must be positive.");
    }
  }
}

bool JointStepsHeuristic::getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                                       double& dist) {
  dist = 0.0;
  if (s1.empty() || s2.empty()) return false;
  // The discretization may be longer than the states; its extra entries are ignored.
  if (s1.size() == s2.size() && discretization_.size() >= s1.size()) {
    double sum = 0.0;
    for (size_t i = 0; i < s1.size(); ++i) {
      const double d = (s1[i] - s2[i]) / discretization_[i];
      sum += d * d;
    }
    dist = std::sqrt(sum);
    return true;
  }
  console::error() << "JointStepsHeuristic: state sizes (" << s1.size() << ", " << s2.size()
                   << ") do not match the discretization (" << discretization_.size() << ").";
  return false;
}

void JointStepsHeuristic::setGoalCondition(std::shared_ptr<Condition> condition) {
  // Read the condition before the move below, which leaves the pointer empty.
  if (auto state = representativeStateOf(condition)) goal_state_ = std::move(*state);
  goal_condition_ = std::move(condition);
}

}  // namespace qel
