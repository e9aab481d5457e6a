/*
 * Checks a request's start and goal joint values against the joint limits and moves values that
 * lie just outside onto the limit. The overload taking an articulation is the full path: it throws
 * on values that are not finite or lie beyond the tolerance, then hands over to the other
 * overload, which clamps through clampNearLimits. Both stages get the same tolerance, so that what
 * passes the check is also clamped. Each clamped value is reported by a warning on stderr.
 */
#include "planner_interface/joint_limit_clamp.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <Eigen/Core>

#include "action_space/manipulation_arm.h"
#include "common/console.h"
#include "kinematics/pin_model.h"
#include "kinematics/utils.h"
#include "world/articulation.h"

namespace qel {

namespace {

// The limit that `v` lies beyond by no more than `tolerance`, or nothing.
// Compared as jointValueProblem compares, so that a value it lets through
// is always moved onto the limit, also one exactly `tolerance` outside.
std::optional<double> nearLimit(double v, double lower, double upper, double tolerance) {
  // With lower = -1 and tolerance 0.01, -1.005 yields -1, while -1.02 and values inside the limits
  // yield nothing.
  if (v < lower && v >= lower - tolerance) return lower;
  if (v > upper && v <= upper + tolerance) return upper;
  return std::nullopt;
}

}  // namespace

// Returns the first problem found, or an empty string. values[k] is matched with the k-th
// move-group joint, and the loop stops at the shorter of the two, so a differing length is not
// reported here.
std::string jointValueProblem(const ArticulationTpl<double>& articulation, const double* values,
                              std::size_t size, double tolerance, const std::string& what) {
  const auto& model = *articulation.getPinocchioModel();
  const auto& joints = articulation.getMoveGroupJointIndices();
  const auto names = articulation.getMoveGroupJointNames();
  for (std::size_t k = 0; k < size && k < joints.size(); ++k) {
    const double v = values[k];
    const std::string joint = k < names.size() ? names[k] : "?";
    std::ostringstream text;
    // Enough digits to show a value just past its limit.
    text << std::setprecision(12) << what;
    if (!std::isfinite(v)) {
      text << " has a value that is not finite at joint '" << joint << "': " << v << ".";
      return text.str();
    }
    // Limits are not checked for continuous joints, but the finiteness test above still covers
    // them.
    if (utils::isContinuousJointType(model.getJointType(joints[k], true))) continue;
    const Eigen::MatrixXd limits = model.getJointPositionLimits(joints[k], true);
    if (limits.rows() != 1) continue;
    const double lower = limits(0, 0), upper = limits(0, 1);
    if (v >= lower - tolerance && v <= upper + tolerance) continue;
    text << " is outside the limits of joint '" << joint << "': " << v << " is not in [" << lower
         << ", " << upper << "].";
    return text.str();
  }
  return {};
}

std::vector<double> clampNearLimits(const ManipulationArm& arm,
                                    const std::vector<std::string>& joint_names,
                                    std::vector<double> state, double tolerance, bool goal) {
  const auto& limits = arm.jointLimits();
  // The plan takes a value as given or wrapped by whole turns: either may be
  // the one just outside.
  std::vector<double> wrapped = state;
  arm.wrapAnglesToLimits(wrapped);
  for (std::size_t k = 0; k < state.size() && k < limits.size(); ++k) {
    const auto [lower, upper] = limits[k];
    // The init captures copy the bounds, because before C++20 a lambda cannot capture structured
    // bindings by name.
    auto inside = [lower = lower, upper = upper](double v) { return lower <= v && v <= upper; };
    // A value whose wrapped form is inside stays as given: with limits [-1, 1], 6.0 wraps to about
    // -0.283 and is kept. 5.28 wraps to about -1.003, so with tolerance 0.01 it becomes -1.
    if (inside(state[k]) || inside(wrapped[k])) continue;
    double given = state[k];
    std::optional<double> near = nearLimit(given, lower, upper, tolerance);
    if (!near) {
      given = wrapped[k];
      near = nearLimit(given, lower, upper, tolerance);
    }
    // Too far outside, or NaN, which fails each comparison: the value is returned unchanged.
    if (!near) continue;
    const double limit = *near;
    state[k] = limit;
    // Enough digits that the given value and the limit read differently.
    std::ostringstream notice;
    notice << "[KOVA]: the " << (goal ? "goal" : "start") << " state lies " << std::setprecision(3)
           << std::abs(given - limit) << " beyond the " << (limit == lower ? "lower" : "upper")
           << " limit of joint '" << (k < joint_names.size() ? joint_names[k] : "?") << "' ("
           << std::setprecision(12) << given << " against " << limit << "); planning "
           << (goal ? "to the limit, and the trajectory ends"
                    : "from the limit, and the trajectory begins")
           << " there instead of at the given value.";
    console::warning(std::cerr) << notice.str();
  }
  return state;
}

void clampRequestNearLimits(const ManipulationArm& arm,
                            const std::vector<std::string>& joint_names, double tolerance,
                            std::vector<double>& start, utils::GoalConstraint<double>& goal) {
  start = clampNearLimits(arm, joint_names, std::move(start), tolerance, false);
  // Goals given as poses, positions or several joint vectors pass through unclamped.
  if (goal.type != utils::GoalType::JOINTS || goal.joints.size() != 1) return;
  Eigen::VectorXd& joints = goal.joints.front();
  const std::vector<double> clamped = clampNearLimits(
      arm, joint_names, std::vector<double>(joints.data(), joints.data() + joints.size()),
      tolerance, true);
  joints =
      Eigen::Map<const Eigen::VectorXd>(clamped.data(), static_cast<Eigen::Index>(clamped.size()));
}

void clampRequestNearLimits(const ManipulationArm& arm,
                            const ArticulationTpl<double>& articulation, double tolerance,
                            std::vector<double>& start, utils::GoalConstraint<double>& goal) {
  const std::string prefix = "PlanningInterface::plan: ";
  // Both checks run before anything is written, so a refused request leaves start and goal
  // unchanged; a problem in the start is reported ahead of one in the goal.
  std::string problem =
      jointValueProblem(articulation, start.data(), start.size(), tolerance, "the start state");
  if (problem.empty() && goal.type == utils::GoalType::JOINTS && goal.joints.size() == 1) {
    const Eigen::VectorXd& q = goal.joints.front();
    problem = jointValueProblem(articulation, q.data(), static_cast<std::size_t>(q.size()),
                                tolerance, "the goal state");
  }
  if (!problem.empty()) throw std::runtime_error(prefix + problem);
  clampRequestNearLimits(arm, articulation.getMoveGroupJointNames(), tolerance, start, goal);
}

}  // namespace qel
