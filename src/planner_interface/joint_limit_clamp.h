#pragma once

#include <string>
#include <vector>

#include "planner_interface/goal_constraint.h"

namespace qel {

class ManipulationActionSpace;

// `state` with every value that lies beyond a joint limit of `space` by no
// more than `tolerance` moved onto that limit, with one yellow line on
// standard error per moved value naming the end (the goal when `goal`, else
// the start), the joint and the amount.
// Values are judged after wrapping by whole turns, as the plan judges them;
// those further out are left for the plan's limit check to refuse.
std::vector<double> clampNearLimits(const ManipulationActionSpace& space,
                                    const std::vector<std::string>& joint_names,
                                    std::vector<double> state, double tolerance, bool goal);

// The start and a single joint goal of a plan request, clamped so.
void clampRequestNearLimits(const ManipulationActionSpace& space,
                            const std::vector<std::string>& joint_names, double tolerance,
                            std::vector<double>& start, utils::GoalConstraint<double>& goal);

}  // namespace qel
