#pragma once

#include "planners/planner_context.h"
#include "trajectory_processing/post_process_options.h"

namespace qel {

// The "postprocess_" keys of a planner context as post-processing options:
// the defaults, then "postprocess_preset" ("default", "none", "match_vamp"),
// then the explicit keys. Keys holding a list are ignored. Throws
// std::invalid_argument naming the key for a value it refuses.
trajectory_processing::PostProcessOptions postProcessOptionsFromContext(
    const PlannerContext& context);

}  // namespace qel
