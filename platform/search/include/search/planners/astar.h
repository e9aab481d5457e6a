#pragma once

#include "search/planners/wastar.h"

namespace qel {

struct AStarParams : wAStarParams {
  AStarParams() = default;
  explicit AStarParams(BaseHeuristic* h) : wAStarParams(h, 1.0) {}
};

// A*: the weighted search with the record's weight (1 from the factories) that
// also reopens closed states, so admissible but inconsistent heuristics still
// give optimal paths.
class AStar : public wAStar {
 public:
  explicit AStar(const AStarParams& params);
};

}  // namespace qel
