/*
 * Compares a multi-agent request with the cached record field by field and changes neither. A
 * missing record ends the check at once; after that a mismatch only clears one flag, so a verbose
 * run lists each difference and not just the first. The request's lists follow its agent order
 * while the record's maps are keyed by agent name, so listing the same agents in another order
 * still reuses the record.
 */
#include "planners/multi_agent_planning_configuration.h"

#include <iostream>

#include "common/console.h"
#include "heuristics/bfs_remove_time_heuristic.h"
#include "search/action_space.h"
#include "search/base_heuristic.h"
#include "search/planners/planner.h"

namespace qel {

namespace {

// The flag guards only the printing; callers build their text even when nothing is shown.
void cyan(const std::string& text) {
  if (g_planner_verbose) console::debug() << text;
}

}  // namespace

bool isMultiAgentCacheValid(const std::vector<std::string>& agent_names,
                            const std::string& planner_name,
                            const std::vector<std::vector<std::string>>& heuristic_names,
                            const std::vector<std::string>& mprim_paths,
                            const PlannerContext& context,
                            const std::shared_ptr<MultiAgentPlanningConfiguration>& cache) {
  cyan("Checking multi-agent cache validity...");
  if (!cache) {
    cyan("No cache found. Creating new planner.");
    return false;
  }
  bool valid = true;
  if (cache->planner_name != planner_name) {
    cyan("Planner name changed. Was: " + cache->planner_name + ", Now: " + planner_name);
    valid = false;
  }
  // For distinct names, equal counts here plus the name lookups below mean both sets hold the same
  // agents.
  if (cache->agent_names.size() != agent_names.size()) {
    cyan("Number of agents changed. Was: " + std::to_string(cache->agent_names.size()) +
         ", Now: " + std::to_string(agent_names.size()));
    valid = false;
  }
  for (std::size_t i = 0; i < agent_names.size(); ++i) {
    const std::string& name = agent_names[i];
    if (cache->agent_names.count(name) == 0) {
      cyan("Agent " + name + " not found in cache");
      valid = false;
      // Skips the per-agent maps, which could only report the same unknown agent again.
      continue;
    }
    const auto h = cache->heuristic_names.find(name);
    // A list shorter than the agents counts as empty for the rest: with two agents and one
    // heuristic list, the second agent matches only a cached empty list.
    const std::vector<std::string> wanted =
        i < heuristic_names.size() ? heuristic_names[i] : std::vector<std::string>{};
    if (h == cache->heuristic_names.end() || h->second != wanted) {
      cyan("Heuristic names changed for agent " + name);
      valid = false;
    }
    const auto m = cache->mprim_paths.find(name);
    const std::string path = i < mprim_paths.size() ? mprim_paths[i] : std::string();
    if (m == cache->mprim_paths.end() || m->second != path) {
      cyan("Mprim path changed for agent " + name);
      valid = false;
    }
  }
  // Looks up the request's keys alone, so a key held only by the record, such as a default written
  // back, leaves it valid. A value that changed type, say from a string to a list, counts as
  // changed.
  for (const auto& [key, value] : context) {
    const auto old = cache->context.find(key);
    if (old == cache->context.end() || old->second != value) {
      cyan("Parameter " + key + " changed.");
      valid = false;
    }
  }
  cyan(std::string("Multi-agent cache is ") + (valid ? "valid" : "invalid") + ".");
  return valid;
}

}  // namespace qel
