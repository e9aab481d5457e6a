#pragma once

// The lattice state a search starts from or ends at, for an end that lies
// between lattice states.

#include <optional>
#include <vector>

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
// steps farther out are tried, nearest ring first. Empty when none qualifies.
std::optional<std::vector<double>> joinedLatticeState(
    ManipulationActionSpace& space, const trajectory_processing::MotionValidator& validator,
    const std::vector<double>& end, EndSide side);

}  // namespace planner_interface_detail
}  // namespace qel
