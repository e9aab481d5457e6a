/*
 * Checks a joint state against the arm's limits and then for contact, returning at the first
 * problem, so the checker is asked only about states that passed the limits.
 */
#include "planner_interface/state_problem.h"

#include <iomanip>
#include <sstream>

#include "action_space/manipulation_arm.h"
#include "action_space/validity/validity_checker.h"
#include "world/articulation.h"

namespace qel::planner_interface_detail {

std::string stateProblem(const ManipulationArm& arm, ValidityChecker& checker,
                         const ArticulationTpl<double>& articulation,
                         const std::vector<double>& state, const std::string& what) {
  const auto names = articulation.getMoveGroupJointNames();
  // Stops at the shorter of the two lists, so entries without a limit pair go unchecked here.
  for (std::size_t k = 0; k < state.size() && k < arm.jointLimits().size(); ++k) {
    const auto [lower, upper] = arm.jointLimits()[k];
    // A NaN fails both comparisons and is therefore reported as outside the limits.
    if (lower <= state[k] && state[k] <= upper) continue;
    std::ostringstream text;
    // Enough digits to show a value just past its limit.
    text << std::setprecision(12) << what << " is outside the limits of joint '"
         << (k < names.size() ? names[k] : "?") << "': " << state[k] << " is not in [" << lower
         << ", " << upper << "].";
    return text.str();
  }
  const auto contact = checker.findContact(state);
  if (!contact) return {};
  // An empty first name means the contact has no pair to report.
  if (contact->first.empty()) return what + " is in collision.";
  return what + " is in collision: '" + contact->first + "' touches '" + contact->second + "'.";
}

}  // namespace qel::planner_interface_detail
