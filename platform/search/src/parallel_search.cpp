/*
 * Supplies what a multi-threaded planner builds on: node storage, cached heuristic values, parent
 * links, thread handling and the way back from goal to path. Initialising clears the old search
 * and prepares the heuristic; a planner then passes its worker function to runThreads and the goal
 * it reached to finishWithPath. Nothing here locks the nodes, so workers that share them must hold
 * a lock of their own around node, heuristicOf and setParent.
 */
#include "search/planners/parallel_search.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>

#include "search/action_space.h"
#include "search/base_heuristic.h"
#include "search/conditions/condition.h"

#include "parent_path.h"

namespace qel {

// This default and the two after it throw, so a space that reports splitting its expansions must
// override all three.
void ParallelActionSpace::getUncheckedActions(int, std::vector<Action>&,
                                              std::vector<std::vector<double>>&) {
  throw std::logic_error("getUncheckedActions: this action space does not split expansions");
}

bool ParallelActionSpace::checkAction(Action&) {
  throw std::logic_error("checkAction: this action space does not split expansions");
}

void ParallelActionSpace::registerAction(int, const Action&, std::vector<int>&) {
  throw std::logic_error("registerAction: this action space does not split expansions");
}

ParallelSearch::ParallelSearch(const ParallelSearchParams& params) : params_(params) {}

void ParallelSearch::clearSearch() {
  nodes_.clear();
  goal_found_ = -1;
}

void ParallelSearch::initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                                       const StateType& start, const StateType& goal) {
  // Checked before anything is cleared, so a failed call leaves the previous search data as it
  // was.
  if (!params_.heuristic || !params_.i_heuristic) {
    throw std::runtime_error("initializePlanner: the parallel search needs both heuristics");
  }
  clearSearch();
  stats_ = PlannerStats();
  Planner::initializePlanner(action_space, start, goal);
  params_.heuristic->setGoalStateValue(goal);
  params_.heuristic->setStartStateValue(start);
}

void ParallelSearch::initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                                       const StateType& start,
                                       const std::shared_ptr<Condition>& goal_condition) {
  if (!params_.heuristic || !params_.i_heuristic) {
    throw std::runtime_error("initializePlanner: the parallel search needs both heuristics");
  }
  clearSearch();
  stats_ = PlannerStats();
  Planner::initializePlanner(action_space, start, goal_condition);
  // The condition takes the place of the goal state; the start is still set as in the other
  // overload.
  params_.heuristic->setGoalCondition(goal_condition);
  params_.heuristic->setStartStateValue(start);
}

void ParallelSearch::resetPlanningData() {
  clearSearch();
  Planner::resetPlanningData();
}

// Growth may move the vector, so references to nodes do not outlive a call with a new id. With
// 1024 nodes, id 5000 doubles the size from 2048 to 8192.
ParallelSearch::Node& ParallelSearch::node(int id) {
  if (static_cast<std::size_t>(id) >= nodes_.size()) {
    std::size_t n = std::max<std::size_t>(1024, nodes_.size() * 2);
    while (n <= static_cast<std::size_t>(id)) n *= 2;
    nodes_.resize(n);
  }
  return nodes_[id];
}

double ParallelSearch::heuristicOf(int id) {
  Node& n = node(id);
  // Only NaN differs from itself, so this holds once a value has been stored.
  if (n.h == n.h) return n.h;
  double h = 0.0;
  const RobotState* s = action_space_->getRobotState(static_cast<std::size_t>(id));
  // A failed or NaN evaluation is stored as infinity, which also keeps it from being tried again.
  if (!params_.heuristic->getHeuristic(s->state, h) || h != h) h = kInf;
  node(id).h = h;
  return h;
}

double ParallelSearch::pairHeuristic(int a, int b) {
  const RobotState* sa = action_space_->getRobotState(static_cast<std::size_t>(a));
  const RobotState* sb = action_space_->getRobotState(static_cast<std::size_t>(b));
  double h = 0.0;
  // No value means no slack: only a g no larger than the other's passes.
  if (!params_.i_heuristic->getHeuristic(sa->state, sb->state, h) || !(h > 0.0)) return 0.0;
  return h;
}

// The step costs add up to the sum of costs whatever the two lengths. For ids 4, 7, 9, 5 and costs
// 1, 2, 3, 4, via becomes 7, 9 and the steps cost 1, 2 and 7; missing costs count as 0.
void ParallelSearch::setParent(int child, int parent, const std::vector<int>& ids,
                               const std::vector<double>& costs, double g) {
  Node& c = node(child);
  c.g = g;
  c.parent = parent;
  c.via.clear();
  c.step_costs.clear();
  if (ids.size() > 2) c.via.assign(ids.begin() + 1, ids.end() - 1);
  // Step i goes from ids[i] to ids[i + 1]; costs beyond the last step join it.
  const std::size_t steps = ids.size() < 2 ? 1 : ids.size() - 1;
  for (std::size_t i = 0; i < steps; ++i) {
    double step = i < costs.size() ? costs[i] : 0.0;
    if (i + 1 == steps) {
      for (std::size_t k = steps; k < costs.size(); ++k) step += costs[k];
    }
    c.step_costs.push_back(step);
  }
}

// The calling thread does the work of index 0, so n - 1 threads are started. It returns only after
// they have been joined, and `stop` must make the others leave their loops.
void ParallelSearch::runThreads(const std::function<void(int)>& work,
                                const std::function<void()>& stop) {
  const int n = threadCount();
  if (auto* space = dynamic_cast<ParallelActionSpace*>(action_space_.get())) {
    space->prepareThreads(n);
  }
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(n));
  auto guarded = [&](int k) {
    try {
      work(k);
    } catch (...) {
      // An exception escaping a std::thread would end the program, so it is kept in this thread's
      // own slot and rethrown by the caller later.
      errors[static_cast<std::size_t>(k)] = std::current_exception();
      stop();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(n - 1));
  try {
    for (int k = 1; k < n; ++k) threads.emplace_back(guarded, k);
  } catch (...) {
    // Destroying a joinable thread also ends the program, so those already started are stopped and
    // joined before the error goes on.
    stop();
    for (auto& t : threads) t.join();
    throw;
  }
  guarded(0);
  for (auto& t : threads) t.join();
  // With several failures the one of the lowest thread index is rethrown and the rest are dropped.
  for (const auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

void ParallelSearch::startClock() { clock_start_ = std::chrono::steady_clock::now(); }

double ParallelSearch::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start_).count();
}

bool ParallelSearch::reconstructPath(std::vector<StateType>& path) {
  std::vector<double> costs;
  return reconstructPath(path, costs);
}

bool ParallelSearch::reconstructPath(std::vector<StateType>& path,
                                     std::vector<double>& transition_costs) {
  // Both lists are added back to front because the walk runs from goal to start and is reversed as
  // a whole at the end.
  auto append_steps = [](const Node& n, std::vector<int>& ids, std::vector<double>& costs) {
    costs.insert(costs.end(), n.step_costs.rbegin(), n.step_costs.rend());
    ids.insert(ids.end(), n.via.rbegin(), n.via.rend());
  };
  return parent_path::reconstruct(nodes_, start_state_id_, goal_found_, action_space_.get(),
                                  append_steps, path, transition_costs);
}

bool ParallelSearch::finishWithPath(int goal, double suboptimality, std::vector<StateType>& path) {
  // Must be set first, since reconstructPath reads the goal from it. If no chain leads to the
  // start, the statistics stay untouched.
  goal_found_ = goal;
  std::vector<double> costs;
  if (!reconstructPath(path, costs)) return false;
  parent_path::record(stats_, path.size(), std::move(costs), suboptimality);
  return true;
}

}  // namespace qel
