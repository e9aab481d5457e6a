#pragma once

#include "planners/planner_descriptor.h"

namespace qel {

// The seconds a search planner plans for where the context gives no
// "time_limit" (nor "allowed_planning_time").
inline constexpr double kDefaultSearchTimeLimit = 10.0;

// "Astar", "wAstar", "ARAstar" and "MHAstar": the heuristic searches over a
// manipulation action space.
const PlannerDescriptor& astarPlanner();
const PlannerDescriptor& wastarPlanner();
const PlannerDescriptor& arastarPlanner();
const PlannerDescriptor& mhastarPlanner();

}  // namespace qel
