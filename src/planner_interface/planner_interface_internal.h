#pragma once

// Helpers shared by the planner interface's translation units.

#include <memory>
#include <vector>

#include "common/console_colours.h"

namespace qel {

class BFSHeuristic;
class PlanSpace;
struct SingleAgentPlanningConfiguration;

namespace planner_interface_detail {

// The distinct breadth-first heuristics of a cache record (its heuristic
// list and the one its action space points to), each once.
std::vector<BFSHeuristic*> collectBfsHeuristics(const SingleAgentPlanningConfiguration& cache);

// What the record's plans ask of its space, or null.
PlanSpace* planSpaceOf(const SingleAgentPlanningConfiguration& cache);

using colours::kBoldGreen;
using colours::kRed;
using colours::kReset;
using colours::kYellow;

}  // namespace planner_interface_detail
}  // namespace qel
