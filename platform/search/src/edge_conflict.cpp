/*
 * Describes an edge conflict as one line of text: the states moved from, the states moved to, then
 * the ids of the agents.
 */
#include "search/conflicts/edge_conflict.h"

#include "text_format.h"

namespace qel {

std::string EdgeConflict::toString() const {
  std::string s = "Edge conflict at states: ";
  for (const auto& st : from_states) {
    text::appendValues(s, st);
    s += "and ";
  }
  s += "and ";
  for (const auto& st : to_states) {
    text::appendValues(s, st);
    s += "and ";
  }
  s += "for agents: ";
  text::appendValues(s, agent_ids);
  return s;
}

}  // namespace qel
