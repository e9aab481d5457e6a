#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "search/common/types.h"
#include "search/planners/planner.h"
#include "search/planners/planner_params.h"

namespace qel {

class BaseHeuristic;

struct ParallelSearchParams : PlannerParams {
  ParallelSearchParams() = default;
  ParallelSearchParams(std::shared_ptr<BaseHeuristic> h, std::shared_ptr<BaseHeuristic> ih,
                       int threads, double w, double iw)
      : heuristic(std::move(h)),
        i_heuristic(std::move(ih)),
        num_threads(threads),
        weight(w),
        i_weight(iw) {}

  // Owned, unlike the other records: the record may outlive the factory's
  // locals while worker threads still read the heuristics.
  std::shared_ptr<BaseHeuristic> heuristic;    // of a state to the goal
  std::shared_ptr<BaseHeuristic> i_heuristic;  // between two states (independence test)
  int num_threads = 4;                         // the calling thread counts as one
  int max_expansions = 0;                      // 0: no limit
  double weight = 50.0;                        // f = g + weight * h
  double i_weight = 100.0;                     // independence slack on the pairwise heuristic
  bool reopen_closed = false;
};

// Action spaces that keep resources per thread implement this. The search
// calls prepareThreads on the calling thread before any worker starts, so
// that copies of shared data are made while nothing else reads it.
//
// A space whose actions can be checked one by one may also split each
// expansion: the search then expands one state at a time, in the order of
// the one-threaded search whatever the thread count, and spreads the checks
// of that state's actions over the threads.
class ParallelActionSpace {
 public:
  using Action = std::vector<StateType>;  // waypoints, the expanded state first

  virtual ~ParallelActionSpace() = default;
  // Ready resources for `num_threads` threads (the caller included) for the
  // current scene.
  virtual void prepareThreads(int num_threads) = 0;

  virtual bool splitsExpansions() const { return false; }
  // The actions from `state_id`, unchecked, with the step costs of each.
  virtual void getUncheckedActions(int state_id, std::vector<Action>& actions,
                                   std::vector<std::vector<double>>& costs);
  // Puts the waypoints onto the state lattice; true when every motion of the
  // action is valid. Called on several threads at once.
  virtual bool checkAction(Action& action);
  // The ids of a checked action's waypoints, `state_id` first; registers
  // the new ones. Called on one thread at a time, in action order.
  virtual void registerAction(int state_id, const Action& action, std::vector<int>& ids);
};

// Shared machinery of the parallel searches: search nodes by registry id,
// heuristic values, path reconstruction through multi-step sequences,
// timing, and running one loop on several threads with errors handed back
// to the caller. Derived planners own the queues and the loop.
//
// Heuristics and the goal test are only evaluated by the derived planner
// under its lock, never concurrently; the action space's successor
// generation is the part that runs on several threads at once.
class ParallelSearch : public Planner {
 public:
  using Planner::initializePlanner;

  void initializePlanner(const std::shared_ptr<ActionSpace>& action_space, const StateType& start,
                         const StateType& goal) override;
  void initializePlanner(const std::shared_ptr<ActionSpace>& action_space, const StateType& start,
                         const std::shared_ptr<Condition>& goal_condition) override;
  void resetPlanningData() override;
  bool reconstructPath(std::vector<StateType>& path) override;
  bool reconstructPath(std::vector<StateType>& path,
                       std::vector<double>& transition_costs) override;

  const ParallelSearchParams& params() const { return params_; }

 protected:
  static constexpr double kInf = std::numeric_limits<double>::infinity();

  enum class NodeState : unsigned char { New, Open, Expanding, Closed };

  struct Node {
    double g = kInf;
    double h = std::numeric_limits<double>::quiet_NaN();  // NaN until computed
    double f = kInf;                                      // key while open or being expanded
    int parent = -1;
    NodeState state = NodeState::New;
    std::vector<int> via;            // intermediate states of the action from parent
    std::vector<double> step_costs;  // one per step of that action
  };

  explicit ParallelSearch(const ParallelSearchParams& params);

  int threadCount() const { return params_.num_threads < 1 ? 1 : params_.num_threads; }
  Node& node(int id);
  double heuristicOf(int id);
  // Pairwise heuristic from state a to state b; 0 when it gives no value.
  double pairHeuristic(int a, int b);
  // Makes `parent` the parent of `child` through `ids` (parent first) with
  // the step costs of that sequence.
  void setParent(int child, int parent, const std::vector<int>& ids,
                 const std::vector<double>& costs, double g);

  // Runs work(k) for k = 0 .. threadCount() - 1, work(0) on the calling
  // thread; stop() must make every running work() return. The first error
  // of any thread is rethrown here once all have returned.
  void runThreads(const std::function<void(int)>& work, const std::function<void()>& stop);

  void startClock();
  double elapsed() const;
  bool finishWithPath(int goal, double suboptimality, std::vector<StateType>& path);
  virtual void clearSearch();

  ParallelSearchParams params_;
  std::vector<Node> nodes_;
  int goal_found_ = -1;

 private:
  std::chrono::steady_clock::time_point clock_start_;
};

}  // namespace qel
