/*
 * Lists the states of a vertex conflict, each followed by "and ", and then the agent ids.
 */
#include "search/conflicts/vertex_conflict.h"

#include "text_format.h"

namespace qel {

std::string VertexConflict::toString() const {
  std::string s = "Vertex conflict at states: ";
  for (const auto& st : states) {
    text::appendValues(s, st);
    s += "and ";
  }
  s += "for agents: ";
  text::appendValues(s, agent_ids);
  return s;
}

}  // namespace qel
