/*
 * Runs weighted A* repeatedly with a falling heuristic weight, keeping the costs found so far, so
 * that a first path comes early and is improved while time remains. plan seeds the queue and calls
 * improvePath once per weight. Between calls it lowers the weight, returns the states in incons_
 * to the queue and re-keys it. Iteration numbers stamped on the nodes stand in for a closed list.
 */
#include "search/planners/arastar.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "search/action_space.h"

namespace qel {

ARAStar::ARAStar(const ARAStarParams& params) : BestFirstSearch(params), ara_params_(params) {}

void ARAStar::clearSearch() {
  BestFirstSearch::clearSearch();
  open_.reset();
  incons_.clear();
  best_goal_ = -1;
}

bool ARAStar::shouldStop(double time_limit) {
  // An expansion limit of zero or less means no limit.
  if (ara_params_.expansions_limit > 0 && expansions_ >= ara_params_.expansions_limit) return true;
  return timedOut(time_limit);
}

ARAStar::Outcome ARAStar::improvePath(double eps, std::uint32_t iteration, double time_limit) {
  while (!open_.empty()) {
    if (best_goal_ >= 0) {
      const Node& b = nodes_[best_goal_];
      // Once the smallest key reaches the goal's own key, no queued state promises a better path
      // at this weight. With a goal at g = 10 and h = 0, the iteration ends when the smallest key
      // is 10 or more.
      if (open_.minKey() >= b.g + eps * b.h) return Outcome::kDone;
    }
    // The stop checks come before the pop, so an interrupted iteration does not take a state off
    // the queue without expanding it.
    if (shouldStop(time_limit)) return Outcome::kStopped;
    if (ara_params_.timed_out_fun && ara_params_.timed_out_fun()) return Outcome::kStopped;
    const int id = open_.pop();
    // Stamping the iteration number makes all states open again in the next iteration without
    // resetting any of them.
    node(id).closed = iteration;
    if (isGoalState(id)) {
      if (best_goal_ < 0 || node(id).g < nodes_[best_goal_].g) best_goal_ = id;
      continue;  // goals end paths; the next check ends the iteration
    }
    ++expansions_;
    const double g_parent = node(id).g;
    generateSuccessors(id);
    for (const Successor& succ : successors_) {
      Node& c = node(succ.id);
      const double g = g_parent + succ.cost;
      // The negated comparisons also reject a NaN cost. A path must be strictly cheaper than both
      // the known one and cost_bound.
      if (!(g < c.g) || !(g < ara_params_.cost_bound)) continue;
      setParent(succ.id, id, succ, g);
      const double h = heuristicOf(succ.id);
      // An infinite estimate means the goal cannot be reached from here; the state keeps its new
      // cost but is not queued.
      if (h == kInf) continue;
      if (c.closed == iteration) {
        // Closed in this iteration: repaired in the next one.
        if (c.aux != iteration) {
          // aux records that the state is already in incons_, so a second cost drop in the same
          // iteration does not add it twice. Its latest g is read when it is queued again.
          c.aux = iteration;
          incons_.push_back(succ.id);
          ++reopened_;
        }
        continue;
      }
      open_.push(succ.id, g + eps * h, h);
      ++generated_;
    }
  }
  return Outcome::kExhausted;
}

bool ARAStar::plan(std::vector<StateType>& path) {
  path.clear();
  if (!action_space_ || start_state_id_ < 0) {
    throw std::runtime_error("ARA* plan: the planner is not initialised");
  }
  clearSearch();
  stats_ = PlannerStats();
  expansions_ = 0;
  generated_ = 0;
  reopened_ = 0;

  // A positive, finite epsilon sets the first weight; otherwise heuristic_weight does.
  double eps = ara_params_.epsilon > 0.0 && ara_params_.epsilon < kInf
                   ? ara_params_.epsilon
                   : ara_params_.heuristic_weight;
  // Capped at the starting weight, so the weight cannot rise. With epsilon 3, delta_epsilon 1 and
  // final_epsilon 1.5 the weights are 3, 2 and 1.5.
  const double final_eps = std::min(ara_params_.final_epsilon, eps);
  const double time_limit =
      timeLeftOf(std::min(ara_params_.time_limit, ara_params_.ara_time_limit));

  startClock();
  const StopConditionScope stop_scope(*action_space_, ara_params_.stop, time_limit);
  {
    Node& s = node(start_state_id_);
    s.g = 0.0;
    const double h = heuristicOf(start_state_id_);
    open_.push(start_state_id_, eps * h, h);
  }
  // Negative values count as 0, so stamps begin at 1 or higher.
  std::uint32_t iteration = static_cast<std::uint32_t>(std::max(ara_params_.curr_iteration, 0)) + 1;
  int iterations = 0, solutions = 0;
  double bound = kInf;  // weight of the last completed iteration with a solution
  double published = kInf;
  for (;;) {
    const Outcome outcome = improvePath(eps, iteration, time_limit);
    ++iterations;
    // Only a strictly cheaper goal counts as a new solution; an iteration may finish without
    // improving the path.
    if (best_goal_ >= 0 && nodes_[best_goal_].g < published) {
      published = nodes_[best_goal_].g;
      ++solutions;
      if (params_.verbose) {
        std::cout << "ARA*: weight " << eps << " gives a path of cost " << published << " after "
                  << expansions_ << " expansions, " << elapsed() << " s" << std::endl;
      }
    }
    // An interrupted iteration proves nothing for its weight, so the bound stays that of the last
    // completed one.
    if (outcome != Outcome::kStopped && best_goal_ >= 0) bound = eps;
    // Finishing without a goal means the queue ran empty. A lower weight only changes the order of
    // expansion, so further iterations would not help.
    if (outcome == Outcome::kStopped || best_goal_ < 0 || eps <= final_eps ||
        iterations >= ara_params_.max_iterations) {
      break;
    }
    // Lower the weight, bring the inconsistent states back and re-key the queue.
    eps = ara_params_.delta_epsilon > 0.0 ? std::max(final_eps, eps - ara_params_.delta_epsilon)
                                          : final_eps;
    ++iteration;
    for (int id : incons_) {
      const Node& n = nodes_[id];
      open_.push(id, n.g + eps * n.h, n.h);
    }
    incons_.clear();
    for (auto& e : open_.entries()) {
      const Node& n = nodes_[e.id];
      // Writing keys in place breaks the heap order, so rebuild must follow before the next pop or
      // minKey. The states from incons_ are added first and are covered as well.
      e.key = n.g + eps * n.h;
    }
    open_.rebuild();
  }
  stats_.time = elapsed();
  stats_.num_expanded = static_cast<int>(expansions_);
  stats_.num_generated = generated_;
  stats_.num_reopened = reopened_;
  stats_.bonus_stats["ara_iterations"] = iterations;
  stats_.bonus_stats["ara_solutions"] = solutions;
  if (best_goal_ < 0) {
    if (params_.verbose) {
      std::cout << "ARA*: no path after " << expansions_ << " expansions, " << stats_.time << " s"
                << std::endl;
    }
    return false;
  }
  // A path found only in an interrupted iteration is bounded by that weight at best.
  return finishWithPath(best_goal_, bound < kInf ? bound : eps, path);
}

}  // namespace qel
