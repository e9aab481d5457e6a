#pragma once

#include "search/common/indexed_heap.h"
#include "search/planners/best_first_search.h"

namespace qel {

struct wAStarParams : BestFirstSearchParams {
  wAStarParams() = default;
  wAStarParams(BaseHeuristic* h, double weight) {
    heuristic = h;
    heuristic_weight = weight;
  }

  double heuristic_weight = 1.0;  // f = g + weight * h; the path costs at most weight * optimum
};

// Weighted A*: best-first on g + w h, goal test at expansion. Closed states
// are not reopened (the bound w holds without it), which keeps each state
// expanded once.
class wAStar : public BestFirstSearch {
 public:
  explicit wAStar(const wAStarParams& params);

  bool plan(std::vector<StateType>& path) override;

 protected:
  void clearSearch() override;

  double weight_;
  bool reopen_closed_ = false;
  const char* name_ = "wA*";
  IndexedHeap open_;
};

}  // namespace qel
