#pragma once

#include <vector>

#include "planners/planner_context.h"

namespace qel {

// The planner-context keys the planner interface reads itself, whatever the
// planner: "planner_id", "validity_backend", "joint_limit_tolerance" and the
// post-processing of single-arm plans ("postprocess_preset" and the
// "postprocess_" options, whose defaults are those of PostProcessOptions).
const std::vector<const ParamKey*>& plannerInterfaceKeys();

}  // namespace qel
