/*
 * Describes agents' motions to keep clear of during a window of time steps. The three lists run in
 * parallel, one entry per agent, and the constructor rejects unequal lengths or an impossible
 * window, so later code can index them together. covers tells whether a step's end time falls in
 * the window.
 */
#include "search/constraints/motion_clearance_constraint.h"

#include <stdexcept>

#include "text_format.h"

namespace qel {

MotionClearanceConstraint::MotionClearanceConstraint(std::vector<int> agent_ids,
                                                     std::vector<std::vector<double>> from,
                                                     std::vector<std::vector<double>> to, int first,
                                                     int last, bool whole)
    : Constraint(ConstraintType::MOTION_CLEARANCE),
      agent_ids_to_avoid(std::move(agent_ids)),
      agent_states_from(std::move(from)),
      agent_states_to(std::move(to)),
      first_time(first),
      last_time(last),
      whole_motion(whole) {
  // Tests the members, since the parameters have already been moved from.
  if (agent_states_from.size() != agent_ids_to_avoid.size() ||
      agent_states_to.size() != agent_ids_to_avoid.size()) {
    throw std::invalid_argument(
        "MotionClearanceConstraint: " + std::to_string(agent_ids_to_avoid.size()) +
        " agents with " + std::to_string(agent_states_from.size()) + " from and " +
        std::to_string(agent_states_to.size()) + " to states.");
  }
  // A last_time of -1 leaves the window open at the end; otherwise both ends belong to it, and
  // first_time == last_time is a window of one step.
  if (first_time < 0 || (last_time != -1 && last_time < first_time)) {
    throw std::invalid_argument("MotionClearanceConstraint: window from " +
                                std::to_string(first_time) + " to " + std::to_string(last_time) +
                                " is not a window.");
  }
}

// A to_time of -1 stands for no definite time and matches open windows only. A window from 3 to 5
// covers 3, 4 and 5, but not 2, 6 or -1.
bool MotionClearanceConstraint::covers(int to_time) const {
  if (to_time == -1) return last_time == -1;
  return to_time >= first_time && (last_time == -1 || to_time <= last_time);
}

std::string MotionClearanceConstraint::toString() const {
  std::string s = std::string(whole_motion ? "Motion" : "State") + " clearance constraint from " +
                  std::to_string(first_time) + " to " +
                  (last_time == -1 ? std::string("the end") : std::to_string(last_time)) +
                  " avoiding agents: ";
  text::appendValues(s, agent_ids_to_avoid);
  s += "from states: ";
  for (const auto& st : agent_states_from) {
    text::appendValues(s, st);
    s += "and ";
  }
  s += "to states: ";
  for (const auto& st : agent_states_to) {
    text::appendValues(s, st);
    s += "and ";
  }
  return s;
}

}  // namespace qel
