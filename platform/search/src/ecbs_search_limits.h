#pragma once

// How far one ECBS low-level search may go before it gives up or changes
// its order, and whether it estimates the conflicts ahead.

#include "search/planners/ecbs.h"

namespace qel {
namespace ecbs {

struct SearchLimits {
  // Takes the limits of the planner's parameters and starts the count anew;
  // `open_window`: a clearance window is left open for this search.
  void reset(const ECBSParams& params, bool open_window);
  bool capReached() const { return expansion_cap > 0 && expansions >= expansion_cap; }
  bool focalBudgetSpent() const { return focal_budget > 0 && expansions >= focal_budget; }

  // Expansions after which a search with an open window gives up (0: none).
  long expansion_cap = 0;
  long expansions = 0;
  // Expansions after which FOCAL is ordered by f (0: never).
  long focal_budget = 0;
  bool look_ahead = false;
  int look_ahead_points = 0;
};

}  // namespace ecbs
}  // namespace qel
