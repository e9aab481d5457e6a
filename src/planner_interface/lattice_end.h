#pragma once

// The lattice state a search starts from or ends at, for an end that lies
// between lattice states.

#include <optional>
#include <vector>

#include "search/common/stop_request.h"

namespace qel {

class ManipulationActionSpace;
namespace trajectory_processing {
class MotionValidator;
}

namespace planner_interface_detail {

// Which way the straight motion between an end and its lattice state runs.
enum class EndSide { kStart, kGoal };

// A free lattice state within one step of `end` (each joint at one of the
// two lattice values around its own, inside the limits) that `validator`
// joins to `end` by a valid straight motion: from `end` for a start, to it
// for a goal. Candidates are tried nearest first, so the space's own
// rounding of `end` comes first. Failing those, lattice states a few joint
// steps farther out are tried, nearest ring first. Empty when none qualifies
// or when `stop` is reached, which is asked before each candidate: the join
// is part of the plan and ends with its time limit.
std::optional<std::vector<double>> joinedLatticeState(
    ManipulationActionSpace& space, const trajectory_processing::MotionValidator& validator,
    const std::vector<double>& end, EndSide side, const StopCondition& stop = {});

// `state` replaces the path's first (front) or last state when they
// coincide, else goes beside it.
void joinPathEnd(std::vector<std::vector<double>>& path, bool front,
                 const std::vector<double>& state);

// Ends `path` at the requested joint goal: straight from its last state when
// `validator` accepts that motion, else through `searched_goal` (the lattice
// state the search was given, which a valid motion joins to the goal) when
// the search stopped at another goal state that a valid motion joins to it.
// False, the path as it was, when neither does.
bool endAtRequestedGoal(std::vector<std::vector<double>>& path, const std::vector<double>& goal,
                        const std::vector<double>& searched_goal,
                        const trajectory_processing::MotionValidator& validator);

}  // namespace planner_interface_detail
}  // namespace qel
