#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "heuristics/heuristic_factories.h"
#include "planners/planner_context.h"
#include "planners/single_agent_planning_configuration.h"

namespace dova {
class OccupancyGrid;
}

namespace qel {

class Planner;
template <typename S>
class PlanningWorldTpl;

// Signature of a single-agent planner factory (see search_planner_factories.h).
using PlannerFactory = std::function<std::shared_ptr<Planner>(
    std::string&, PlannerContext&, std::shared_ptr<PlanningWorldTpl<double>>,
    std::shared_ptr<dova::OccupancyGrid>, std::shared_ptr<SingleAgentPlanningConfiguration>&)>;

// Heuristic name -> factory. Built once, read-only afterwards; lookups are
// by exact key.
const std::map<std::string, HeuristicFactory>& heuristicFactoryRegistry();

// "planner_id" -> factory. Built once, read-only afterwards.
const std::map<std::string, PlannerFactory>& plannerFactoryRegistry();

}  // namespace qel
