#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "search/planners/parallel_search.h"

namespace qel {

// Weighted parallel A* for slow expansions. Every thread takes the best
// open state that is independent of the states before it: for each state s'
// being expanded or open with a smaller f,
//   g(s) - g(s') <= i_weight * h_pair(s', s),
// so no unfinished expansion can still lower g(s) by more than that slack.
// The successors of independent states are generated on several threads at
// once. With consistent heuristics the path costs at most
// max(weight, i_weight) times the optimum; with one thread the search is
// weighted A*. The goal test is made when a state is taken, after its
// independence test.
class Pase : public ParallelSearch {
 public:
  explicit Pase(const ParallelSearchParams& params);

  bool plan(std::vector<StateType>& path) override;

 protected:
  void clearSearch() override;

 private:
  // (f, h, id): among equal f the deeper state first, then the smaller id.
  using OpenKey = std::tuple<double, double, int>;

  // The best open state that passes the independence test, or -1.
  int selectIndependent();
  // Expands one state outside the lock, then inserts its successors.
  void workerLoop(int thread_index);
  void stop();

  // Guards everything below and the nodes; held for bookkeeping, heuristic
  // values and goal tests, released while successors are generated.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  int goal_ = -1;
  std::set<OpenKey> open_;
  std::vector<int> expanding_;
  int expanded_ = 0;
  int generated_ = 0;
  int reopened_ = 0;
  std::size_t most_expanding_ = 0;
  double wait_seconds_ = 0.0;
  std::uint64_t independence_checks_ = 0;
};

}  // namespace qel
