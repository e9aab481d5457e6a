#pragma once

// What one multi-graph search did, counted as it goes and written into the
// planner's statistics at the end.

#include <cstddef>

#include "search/common/planner_stats.h"

namespace qel {
namespace mgs {

struct WorkCounters {
  // The expansion and generation counts and the "mgs_" keys, for `graphs`
  // graphs grown.
  void report(PlannerStats& stats, std::size_t graphs) const;

  int expanded = 0;
  int generated = 0;
  int bridges = 0;
  int meetings = 0;
  int lazy_checked = 0;
  int lazy_invalid = 0;
  int roots_added = 0;
  int goal_events = 0;  // goal states claimed so far
};

}  // namespace mgs
}  // namespace qel
