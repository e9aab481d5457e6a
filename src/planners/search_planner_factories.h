#pragma once

#include "planners/planner_descriptor.h"

namespace qel {

// "Astar", "wAstar", "ARAstar" and "MHAstar": the heuristic searches over a
// manipulation action space.
const PlannerDescriptor& astarPlanner();
const PlannerDescriptor& wastarPlanner();
const PlannerDescriptor& arastarPlanner();
const PlannerDescriptor& mhastarPlanner();

}  // namespace qel
