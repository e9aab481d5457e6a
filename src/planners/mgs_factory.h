#pragma once

#include "planners/planner_descriptor.h"

namespace qel {

// "MGS": a multi-graph search over a ManipulationMGSActionSpace with a main,
// an anchor and an anchor fallback heuristic.
const PlannerDescriptor& mgsPlanner();

}  // namespace qel
