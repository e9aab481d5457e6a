#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "planner_interface/goal_constraint.h"

namespace qel {

class ManipulationArm;
template <typename S>
class ArticulationTpl;

// Why the arm cannot be planned from or to `state` as given, or an empty
// text: a value that is not finite, or one beyond a joint's limit by more
// than `tolerance` on a joint the model does not mark continuous (only
// continuous joints take any angle, wrapped by whole turns). `what` opens
// the text ("the start state"); the text names the joint, the value and
// the limits.
std::string jointValueProblem(const ArticulationTpl<double>& articulation, const double* values,
                              std::size_t size, double tolerance, const std::string& what);

// `state` with every value that lies beyond a joint limit of `arm` by no
// more than `tolerance` moved onto that limit, with one yellow line on
// standard error per moved value naming the end (the goal when `goal`, else
// the start), the joint and the amount.
// Values are judged after wrapping by whole turns, as the plan judges them;
// those further out are left for the plan's limit check to refuse.
std::vector<double> clampNearLimits(const ManipulationArm& arm,
                                    const std::vector<std::string>& joint_names,
                                    std::vector<double> state, double tolerance, bool goal);

// The start and a single joint goal of a plan request, clamped so.
void clampRequestNearLimits(const ManipulationArm& arm,
                            const std::vector<std::string>& joint_names, double tolerance,
                            std::vector<double>& start, utils::GoalConstraint<double>& goal);

// The same, after refusing an end that has a problem of jointValueProblem
// with std::runtime_error "PlanningInterface::plan: " + that problem.
void clampRequestNearLimits(const ManipulationArm& arm,
                            const ArticulationTpl<double>& articulation, double tolerance,
                            std::vector<double>& start, utils::GoalConstraint<double>& goal);

}  // namespace qel
