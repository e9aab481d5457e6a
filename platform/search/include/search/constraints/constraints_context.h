#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace qel {

// What conflict-based search shares with every agent's action space: all
// agents' current timed paths by agent id and the agent names by id.
class ConstraintsContext {
 public:
  virtual ~ConstraintsContext() = default;

  std::unordered_map<int, std::vector<std::vector<double>>> agent_paths;
  std::vector<std::string> agent_names;
};

}  // namespace qel
