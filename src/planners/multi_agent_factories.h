#pragma once

#include "planners/planner_descriptor.h"

namespace qel {

// "ECBS" and "xECBS" over one timed manipulation action space per agent.
// They reuse the cached record when isMultiAgentCacheValid allows it (the
// planner and every space are reset); otherwise they build every agent,
// then the planner, and replace the record. Errors before the planner is
// made leave the old record in place.
const PlannerDescriptor& ecbsPlanner();
const PlannerDescriptor& xecbsPlanner();

}  // namespace qel
