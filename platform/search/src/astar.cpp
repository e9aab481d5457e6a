/*
 * Derives A* from wAStar by switching on reopen_closed_ and setting the name.
 */
#include "search/planners/astar.h"

namespace qel {

AStar::AStar(const AStarParams& params) : wAStar(params) {
  reopen_closed_ = true;
  name_ = "A*";
}

}  // namespace qel
