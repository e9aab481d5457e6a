#pragma once

#include "planners/planner_descriptor.h"

namespace qel {

// "vamp_rrtc": a VampRrtcPlanner from the "rrtc_" keys over an arm space
// without a lattice (no search heuristics, the BFS heuristic still built). The
// VAMP backend is attached afterwards by the planner interface; without it
// the planner refuses to initialise.
const PlannerDescriptor& vampRrtcPlanner();

}  // namespace qel
