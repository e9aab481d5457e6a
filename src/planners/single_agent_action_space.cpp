/*
 * Sorts an action space held by its base pointer into a variant by trying dynamic casts in turn.
 * The result shares ownership with the caller's pointer; an empty pointer fails all three casts
 * and so reaches the throw.
 */
#include "planners/single_agent_action_space.h"

#include <stdexcept>

#include "action_space/edge/manipulation_edge_action_space.h"
#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_arm_space.h"

namespace qel {

SingleAgentActionSpace resolveSingleAgentActionSpace(
    const std::shared_ptr<ActionSpace>& action_space) {
  if (auto manipulation = std::dynamic_pointer_cast<ManipulationActionSpace>(action_space)) {
    return manipulation;
  }
  if (auto edge = std::dynamic_pointer_cast<ManipulationEdgeActionSpace>(action_space)) {
    return edge;
  }
  if (auto arm = std::dynamic_pointer_cast<ManipulationArmSpace>(action_space)) return arm;
  throw std::runtime_error("Action space is not of the expected types.");
}

}  // namespace qel
