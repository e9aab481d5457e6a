/*
 * Divides each joint's travel by its velocity limit and keeps the largest quotient, since joints
 * that move together are done when the slowest one is. Travels of 1 and 3 with limits of 2 and 3
 * take 0.5 and 1, so the result is 1.
 */
#include "heuristics/joint_time_heuristic.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "common/console.h"
#include "search/conditions/condition.h"
#include "search/conditions/condition_representative_state_mixin.h"

namespace qel {

JointTimeHeuristic::JointTimeHeuristic(std::vector<double> velocity_limits)
    : velocity_limits_(std::move(velocity_limits)) {}

bool JointTimeHeuristic::getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                                      double& dist) {
  dist = 0.0;
  if (s1.empty() || s2.empty()) return false;
  if (s1.size() == s2.size() && velocity_limits_.size() >= s1.size()) {
    double t = 0.0;
    for (size_t i = 0; i < s1.size(); ++i) {
      const double v = velocity_limits_[i];
      // A joint without a usable limit adds no time; if that holds for all joints, the result is 0
      // and still a success.
      if (!(std::isfinite(v) && v > 0.0)) continue;
      t = std::max(t, std::abs(s1[i] - s2[i]) / v);
    }
    dist = t;
    return true;
  }
  console::error() << "JointTimeHeuristic: state sizes (" << s1.size() << ", " << s2.size()
                   << ") do not match the velocity limits (" << velocity_limits_.size() << ").";
  return false;
}

void JointTimeHeuristic::setGoalCondition(std::shared_ptr<Condition> condition) {
  // The state is taken out first because the next line empties the pointer.
  if (auto state = representativeStateOf(condition)) goal_state_ = std::move(*state);
  goal_condition_ = std::move(condition);
}

}  // namespace qel
