#pragma once

#include <functional>
#include <limits>
#include <vector>

#include "search/common/indexed_heap.h"
#include "search/planners/wastar.h"

namespace qel {

struct ARAStarParams : wAStarParams {
  ARAStarParams() = default;
  ARAStarParams(BaseHeuristic* h, double weight, double final_weight, double weight_delta)
      : wAStarParams(h, weight),
        final_epsilon(final_weight),
        delta_epsilon(weight_delta),
        epsilon(weight) {}

  int curr_iteration = 0;      // iterations already run; the planner counts on from it
  double final_epsilon = 1.0;  // weight at which the anytime loop ends
  double delta_epsilon = 0.5;  // the weight falls by this much per iteration
  double epsilon = 1.0;        // weight of the first iteration
  double cost_bound = std::numeric_limits<double>::infinity();  // only cheaper paths count
  int expansions_limit = 0;  // most expansions per plan(); 0 for no limit
  double ara_time_limit = std::numeric_limits<double>::infinity();  // the smaller limit applies
  int max_iterations = 32767;                                       // most weight levels per plan()
  std::function<bool()> timed_out_fun;  // optional external stop, polled with the clock
};

// Anytime repairing A*: a weighted search whose weight falls step by step to
// the final weight, reusing the search tree; states improved after being
// closed in an iteration wait in INCONS for the next one. The best path found
// before the time limit is returned; its bound is the weight of the last
// completed iteration.
class ARAStar : public BestFirstSearch {
 public:
  explicit ARAStar(const ARAStarParams& params);

  bool plan(std::vector<StateType>& path) override;

 protected:
  void clearSearch() override;

 private:
  enum class Outcome { kDone, kExhausted, kStopped };
  Outcome improvePath(double eps, std::uint32_t iteration, double time_limit);
  bool shouldStop(double time_limit);

  ARAStarParams ara_params_;
  IndexedHeap open_;
  std::vector<int> incons_;
  int best_goal_ = -1;
  long long expansions_ = 0;
  int generated_ = 0;
  int reopened_ = 0;
};

}  // namespace qel
