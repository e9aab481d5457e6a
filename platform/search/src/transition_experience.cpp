/*
 * Writes a transition as its parent state, an arrow and its child state, ending with a line break.
 */
#include "search/experiences/transition_experience.h"

namespace qel {

std::string TransitionExperience::toString() const {
  std::string out = "TransitionExperience: [";
  for (double v : parent_state) out += std::to_string(v) + " ";
  out += "] -> [";
  for (double v : child_state) out += std::to_string(v) + " ";
  out += "]\n";
  return out;
}

}  // namespace qel
