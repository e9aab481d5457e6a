#pragma once

#include <vector>

#include "search/common/indexed_heap.h"
#include "search/planners/best_first_search.h"

namespace qel {

struct MHAStarParams : BestFirstSearchParams {
  MHAStarParams() = default;
  MHAStarParams(BaseHeuristic* anchor, std::vector<BaseHeuristic*> inadmissible, double w1,
                double w2)
      : inadmissible_heuristics(std::move(inadmissible)), w1(w1), w2(w2) {
    heuristic = anchor;
  }

  // `heuristic` is the anchor; these guide the other queues (not owned).
  std::vector<BaseHeuristic*> inadmissible_heuristics;
  double w1 = 20.0;  // inflation of every heuristic
  double w2 = 5.0;   // how far an inadmissible queue may run ahead of the anchor
  // After this many inadmissible expansions in a row the anchor expands once,
  // so misleading heuristics cannot starve it.
  double anchor_period = 100.0;
};

// Shared multi-heuristic A*: one anchor queue on an admissible heuristic and
// one queue per inadmissible heuristic, all sharing g values and parents; a
// queue is served round-robin while its best key stays within w2 of the
// anchor's. Paths cost at most w1 * w2 times the optimum.
class MHAStar : public BestFirstSearch {
 public:
  explicit MHAStar(const MHAStarParams& params);

  bool plan(std::vector<StateType>& path) override;

 protected:
  std::vector<BaseHeuristic*> heuristics() const override;
  void clearSearch() override;

 private:
  double inadmissibleOf(int id, std::size_t i);
  void expand(int id, bool anchor);

  MHAStarParams mha_params_;
  std::vector<IndexedHeap> open_;  // [0] anchor, then one per inadmissible heuristic
  std::vector<double> inad_h_;     // per state, one value per inadmissible heuristic
  int best_goal_ = -1;
  int expanded_ = 0;
  int generated_ = 0;
};

}  // namespace qel
