#include "planner_interface/joint_limit_clamp.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <utility>

#include <Eigen/Core>

#include "action_space/manipulation_action_space.h"
#include "common/console_colours.h"

namespace qel {

namespace {

// The limit that `v` lies beyond by no more than `tolerance`, or nothing.
std::optional<double> nearLimit(double v, double lower, double upper, double tolerance) {
  if (v < lower && lower - v <= tolerance) return lower;
  if (v > upper && v - upper <= tolerance) return upper;
  return std::nullopt;
}

}  // namespace

std::vector<double> clampNearLimits(const ManipulationActionSpace& space,
                                    const std::vector<std::string>& joint_names,
                                    std::vector<double> state, double tolerance, bool goal) {
  const auto& limits = space.jointLimits();
  // The plan takes a value as given or wrapped by whole turns: either may be
  // the one just outside.
  std::vector<double> wrapped = state;
  space.wrapAnglesToLimits(wrapped);
  for (std::size_t k = 0; k < state.size() && k < limits.size(); ++k) {
    const auto [lower, upper] = limits[k];
    auto inside = [lower = lower, upper = upper](double v) { return lower <= v && v <= upper; };
    if (inside(state[k]) || inside(wrapped[k])) continue;
    double given = state[k];
    std::optional<double> near = nearLimit(given, lower, upper, tolerance);
    if (!near) {
      given = wrapped[k];
      near = nearLimit(given, lower, upper, tolerance);
    }
    if (!near) continue;
    const double limit = *near;
    state[k] = limit;
    // Enough digits that the given value and the limit read differently.
    std::ostringstream notice;
    notice << "[KOVA]: the " << (goal ? "goal" : "start") << " state lies " << std::setprecision(3)
           << std::abs(given - limit) << " beyond the " << (limit == lower ? "lower" : "upper")
           << " limit of joint '" << (k < joint_names.size() ? joint_names[k] : "?") << "' ("
           << std::setprecision(12) << given << " against " << limit << "); planning "
           << (goal ? "to the limit, and the trajectory ends" : "from the limit, and the trajectory begins")
           << " there instead of at the given value.";
    std::cerr << colours::kYellow << notice.str() << colours::kReset << std::endl;
  }
  return state;
}

void clampRequestNearLimits(const ManipulationActionSpace& space,
                            const std::vector<std::string>& joint_names, double tolerance,
                            std::vector<double>& start, utils::GoalConstraint<double>& goal) {
  start = clampNearLimits(space, joint_names, std::move(start), tolerance, false);
  if (goal.type != utils::GoalType::JOINTS || goal.joints.size() != 1) return;
  Eigen::VectorXd& joints = goal.joints.front();
  const std::vector<double> clamped = clampNearLimits(
      space, joint_names, std::vector<double>(joints.data(), joints.data() + joints.size()),
      tolerance, true);
  joints = Eigen::Map<const Eigen::VectorXd>(clamped.data(), static_cast<Eigen::Index>(clamped.size()));
}

}  // namespace qel
