#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "planners/planner_context.h"

namespace qel {

class ActionSpace;
class BaseHeuristic;
class BFSRemoveTimeHeuristic;
class ECBS;
class ManipulationActionSpace;
class Planner;
struct PlannerDescriptor;

// What an ECBS or xECBS factory built, kept for reuse by the next
// multi-agent make_planner. Fields are released in reverse order, so the
// planner goes before the spaces and heuristics it points at.
struct MultiAgentPlanningConfiguration {
  std::string planner_name;                                         // "ECBS" or "xECBS"
  std::map<std::string, std::vector<std::string>> heuristic_names;  // one name per agent
  std::map<std::string, std::string> mprim_paths;  // as given; empty for the default file
  PlannerContext context;                          // with every default written back
  std::set<std::string> agent_names;
  // Keep alive the low-level heuristics whose plain pointers the planner holds.
  std::map<std::string, std::vector<std::shared_ptr<BaseHeuristic>>> heuristics;
  // The heuristic each agent's action space points to.
  std::map<std::string, std::shared_ptr<BFSRemoveTimeHeuristic>> bfs_heuristics;
  std::map<std::string, std::shared_ptr<ActionSpace>> action_spaces;
  // The same spaces as the manipulation spaces they are.
  std::map<std::string, std::shared_ptr<ManipulationActionSpace>> manipulation_spaces;
  std::shared_ptr<Planner> planner;
  // The same planner as the conflict-based search every multi-agent one is.
  std::shared_ptr<ECBS> search;
  // The registry's descriptor of the planner, which the planner interface
  // asks what the planner does; null until the interface sets it.
  const PlannerDescriptor* descriptor = nullptr;
};

// Whether the cached record can serve a request for these agents (compared
// by name), planner, per-agent heuristic names and primitive paths (in agent
// order) and context. Runs every test and prints each difference (cyan, only
// while g_planner_verbose is set).
bool isMultiAgentCacheValid(const std::vector<std::string>& agent_names,
                            const std::string& planner_name,
                            const std::vector<std::vector<std::string>>& heuristic_names,
                            const std::vector<std::string>& mprim_paths,
                            const PlannerContext& context,
                            const std::shared_ptr<MultiAgentPlanningConfiguration>& cache);

}  // namespace qel
