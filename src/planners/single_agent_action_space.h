#pragma once

#include <memory>
#include <variant>

namespace qel {

class ActionSpace;
class ManipulationActionSpace;
class ManipulationArmSpace;
class ManipulationEdgeActionSpace;

// The kinds of action space single-agent planning works with: the
// manipulation space (the multi-graph space derives from it), the edge
// space, and the arm space without a lattice that RRT-Connect samples in.
using SingleAgentActionSpace = std::variant<std::shared_ptr<ManipulationActionSpace>,
                                            std::shared_ptr<ManipulationEdgeActionSpace>,
                                            std::shared_ptr<ManipulationArmSpace>>;

// The space as its kind, the manipulation kind tried first. Throws
// std::runtime_error "Action space is not of the expected types." for an
// empty pointer or a space of another class.
SingleAgentActionSpace resolveSingleAgentActionSpace(
    const std::shared_ptr<ActionSpace>& action_space);

}  // namespace qel
