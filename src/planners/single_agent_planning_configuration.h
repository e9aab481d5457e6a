#pragma once

#include <memory>
#include <string>
#include <vector>

#include "planners/planner_context.h"

namespace qel {

class ActionSpace;
class BaseHeuristic;
class BFSHeuristic;
class Planner;
class PlanSpace;
struct PlannerDescriptor;
template <typename S>
class ArticulationTpl;
template <typename S>
class PlanningWorldTpl;

// What a single-agent factory built, kept for reuse by the next make_planner.
struct SingleAgentPlanningConfiguration {
  std::string planner_name;
  std::vector<std::string> heuristic_names;
  std::string mprim_path;
  PlannerContext context;  // with every default the factory wrote back
  std::string group_name;
  // Keep alive the heuristics whose plain pointers sit in the planner's record.
  std::vector<std::shared_ptr<BaseHeuristic>> heuristics;
  std::shared_ptr<BFSHeuristic> bfs_heuristic;  // the one the action space points to
  std::shared_ptr<ActionSpace> action_space;
  // What the plans ask of the action space, for the space's kind.
  std::shared_ptr<PlanSpace> plan_space;
  std::shared_ptr<Planner> planner;
  // The action space checks against these names and this articulation
  // object; a change to either makes the record stale.
  std::vector<std::string> other_planned_articulations;
  std::weak_ptr<ArticulationTpl<double>> articulation;
  // The registry's descriptor of the planner, which the planner interface
  // asks what the planner does; null until the interface sets it.
  const PlannerDescriptor* descriptor = nullptr;
};

// Whether the cached record can serve a request for this articulation,
// planner, heuristics and context. With a world, the record must also have
// been built for the articulation object the world holds now and for the
// same other planned articulations. Diagnostics print only while
// g_planner_verbose is set.
// The breadth-first heuristics the record holds, each once: those among its
// heuristics and the one the action space points to.
std::vector<BFSHeuristic*> bfsHeuristicsOf(const SingleAgentPlanningConfiguration& cache);

bool isSingleAgentCacheValid(const std::string& group_name, const std::string& planner_name,
                             const std::vector<std::string>& heuristic_names,
                             const PlannerContext& context,
                             const std::shared_ptr<SingleAgentPlanningConfiguration>& cache,
                             const std::shared_ptr<PlanningWorldTpl<double>>& world = nullptr);

}  // namespace qel
