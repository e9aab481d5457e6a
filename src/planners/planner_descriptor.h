#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "planners/multi_agent_planning_configuration.h"
#include "planners/planner_context.h"
#include "planners/single_agent_planning_configuration.h"

namespace dova {
class OccupancyGrid;
}

namespace qel {

class Planner;
template <typename S>
class PlanningWorldTpl;

// How many articulations one plan moves.
enum class AgentKind { kSingle, kMulti };

// What the planner searches over; each kind has one shared build step.
enum class ActionSpaceKind {
  kManipulation,  // the lattice of primitives
  kEdge,          // the lattice with edges as states (the parallel searches)
  kMGS,           // the lattice with several graphs and their roots
  kNone,          // no lattice: the arm space carries the backend
  kMultiAgent,    // one timed lattice space per agent
};

// Builds the planner for one articulation, or resets and returns the cached
// one when nothing that matters changed. Defaults are written back into the
// context; everything is parsed and built before the cache record is
// replaced, so a failure leaves the previous one.
using SingleAgentPlannerFactory = std::function<std::shared_ptr<Planner>(
    std::string&, PlannerContext&, std::shared_ptr<PlanningWorldTpl<double>>,
    std::shared_ptr<dova::OccupancyGrid>, std::shared_ptr<SingleAgentPlanningConfiguration>&)>;

// The same for several articulations at once.
using MultiAgentPlannerFactory = std::function<std::shared_ptr<Planner>(
    std::vector<std::string>&, PlannerContext&, std::shared_ptr<PlanningWorldTpl<double>>,
    std::shared_ptr<dova::OccupancyGrid>, std::shared_ptr<MultiAgentPlanningConfiguration>&)>;

// A planner as the registry knows it: its "planner_id", the context keys it
// declares, and how it is built. Exactly one of the factories is set, the
// one of its agent kind.
struct PlannerDescriptor {
  std::string id;
  AgentKind agents = AgentKind::kSingle;
  ActionSpaceKind action_space = ActionSpaceKind::kManipulation;
  // The planner's own parameters, in reading order.
  std::vector<const ParamKey*> params;
  // The keys its kind's shared build step reads; per-agent keys read
  // "<articulation>" for the agent's name.
  std::vector<const ParamKey*> step_keys;
  SingleAgentPlannerFactory make_single;
  MultiAgentPlannerFactory make_multi;
  // The settings that name its search heuristics, in the order of the
  // heuristics; the last one names all further ones (a list).
  std::vector<const ParamKey*> heuristic_params;
  // Multi-agent only: the agents keep the validity of joint transitions
  // across high-level nodes.
  bool shares_experience = false;

  // Every context key the planner reads: its own, then its build step's.
  std::vector<std::string> keys() const;
  // Whether the planner searches the action space's lattice, so that it
  // must start and end on lattice states; one without a search space plans
  // between the requested ends themselves.
  bool searchesLattice() const { return action_space != ActionSpaceKind::kNone; }
  // Whether it solves for goal configurations of a pose goal itself, so
  // that its heuristics always have a joint goal to measure to.
  bool solvesGoalConfigurations() const { return action_space == ActionSpaceKind::kMGS; }
  // The setting that names its heuristic number `index`; null when it
  // names none.
  const ParamKey* heuristicParam(std::size_t index) const;
};

// The descriptor with the settings that name its heuristics.
PlannerDescriptor withHeuristicParams(PlannerDescriptor planner,
                                      std::vector<const ParamKey*> heuristic_params);

}  // namespace qel
