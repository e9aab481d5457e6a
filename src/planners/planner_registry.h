#pragma once

#include <map>
#include <string>

#include "heuristics/heuristic_factories.h"
#include "planners/planner_descriptor.h"

namespace qel {

// The heuristic registry, heuristicFactoryRegistry, is heuristic_factories.h's.

// "planner_id" -> descriptor, single- and multi-agent planners alike. Built
// once, read-only afterwards.
const std::map<std::string, const PlannerDescriptor*>& plannerRegistry();

// The descriptor of that exact id; null when there is none.
const PlannerDescriptor* findPlanner(const std::string& id);

// A single-agent planner factory, as the planner registry's descriptors hold
// it.
using PlannerFactory = SingleAgentPlannerFactory;

// "planner_id" -> factory of every planner that plans one articulation: the
// view of the descriptors above by their single-agent factories, so "ECBS"
// and "xECBS" are not in it. Built once, read-only afterwards.
const std::map<std::string, PlannerFactory>& plannerFactoryRegistry();

}  // namespace qel
