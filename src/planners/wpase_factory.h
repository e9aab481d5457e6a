#pragma once

#include "planners/planner_descriptor.h"

namespace qel {

// "wPASE": the parallel weighted A* over an edge action space, with a
// heuristic to the goal ("heuristic"), a pairwise one for the independence
// test ("i_heuristic"), their weights and a thread count.
const PlannerDescriptor& wpasePlanner();

}  // namespace qel
