#pragma once

// Why an arm cannot stand at a state, worded the same for every planner.

#include <string>
#include <vector>

namespace qel {

class ManipulationArm;
class ValidityChecker;
template <typename S>
class ArticulationTpl;

namespace planner_interface_detail {

// Why the arm cannot stand at `state` (its limits first, then contact
// through `checker`), or an empty text when it can. `what` opens the text
// ("the start state").
std::string stateProblem(const ManipulationArm& arm, ValidityChecker& checker,
                         const ArticulationTpl<double>& articulation,
                         const std::vector<double>& state, const std::string& what);

}  // namespace planner_interface_detail
}  // namespace qel
