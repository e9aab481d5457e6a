#pragma once

#include <atomic>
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
//
// Over a space that splits expansions (ParallelActionSpace) the threads
// check the actions of one state together instead: taking the next-best
// states early reorders a greedy search on a plateau-rich heuristic and can
// lead it into plateaus that one thread never enters, so there the search
// keeps the one-threaded order and only the checks run in parallel.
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
  // Closes `s` and opens or improves its successors; under the lock.
  void finishExpansion(int s, const std::vector<std::vector<int>>& seqs,
                       const std::vector<std::vector<double>>& costs);
  // Split expansions: takes the actions of `s` (the lock is released while
  // they are made), and checks one action of the current state, false when
  // none is left to hand out. Both are entered and left holding the lock.
  void startSplit(int s, std::unique_lock<std::mutex>& lock);
  bool checkNextAction(std::unique_lock<std::mutex>& lock);
  void finishSplit();

  // Guards everything below and the nodes; held for bookkeeping, heuristic
  // values and goal tests, released while successors are generated.
  std::mutex mutex_;
  std::condition_variable changed_;
  // Moves (under the lock) whenever work may have appeared; read unlocked by
  // threads spinning for it.
  std::atomic<std::uint64_t> progress_{0};
  bool done_ = false;
  double time_limit_ = 0.0;  // this plan's: the limit less the time spent before it
  int goal_ = -1;
  std::set<OpenKey> open_;
  std::vector<int> expanding_;
  int expanded_ = 0;
  int generated_ = 0;
  int reopened_ = 0;
  std::size_t most_expanding_ = 0;  // states expanded, or actions checked, at once
  double wait_seconds_ = 0.0;
  std::uint64_t independence_checks_ = 0;

  // The split expansion in progress (split_state_ < 0: none). The action
  // vectors keep their size while checks are out; each check writes only
  // its own entries.
  ParallelActionSpace* split_space_ = nullptr;
  int split_state_ = -1;
  std::vector<ParallelActionSpace::Action> split_actions_;
  std::vector<std::vector<double>> split_costs_;
  std::vector<char> split_valid_;
  std::vector<std::size_t> split_order_;  // hand-out order, longest action first
  std::size_t split_next_ = 0;
  std::size_t split_pending_ = 0;
  std::uint64_t actions_checked_ = 0;
};

}  // namespace qel
