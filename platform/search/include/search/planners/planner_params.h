#pragma once

#include "search/common/stop_request.h"

namespace qel {

// Settings every planner takes. Planners copy their record; heuristic
// pointers in the derived records do not own.
struct PlannerParams {
  virtual ~PlannerParams() = default;

  double time_limit = 10.0;  // seconds of search; infinity for none
  // The plan's other stop condition: its owner or an interrupt (Ctrl-C).
  StopToken stop;
  bool verbose = false;
};

}  // namespace qel
