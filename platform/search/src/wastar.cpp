#include "search/planners/wastar.h"

#include "search/action_space.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace qel {
namespace {

// How the heuristic of the expanded states falls: a search that sits on a
// plateau expands many states of one value, or long runs that reach no new
// least value (the end effector is where it should be, the arm is not).
constexpr double kNone = std::numeric_limits<double>::infinity();

struct HeuristicProgress {
  double least = kNone;
  double previous = kNone;
  int expansions = 0;
  int least_at = 0;  // expansion that reached `least`
  int same_as_previous = 0;
  int run = 0, longest_run = 0;      // consecutive expansions of one value
  int stall = 0, longest_stall = 0;  // consecutive expansions above the least so far

  void expanded(double h) {
    ++expansions;
    if (h == previous) {
      ++same_as_previous;
      ++run;
    } else {
      run = 1;
    }
    longest_run = std::max(longest_run, run);
    previous = h;
    if (h < least) {
      least = h;
      least_at = expansions;
      stall = 0;
    } else {
      longest_stall = std::max(longest_stall, ++stall);
    }
  }

  void record(PlannerStats& stats, double start_h) const {
    auto& b = stats.bonus_stats;
    b["wastar_start_h"] = start_h;
    b["wastar_least_h"] = least < kNone ? least : -1.0;
    b["wastar_least_h_at"] = least_at;
    b["wastar_same_h_expansions"] = same_as_previous;
    b["wastar_longest_same_h"] = longest_run;
    b["wastar_longest_stall"] = longest_stall;
    b["wastar_final_stall"] = stall;
  }
};

}  // namespace

wAStar::wAStar(const wAStarParams& params)
    : BestFirstSearch(params), weight_(params.heuristic_weight) {}

void wAStar::clearSearch() {
  BestFirstSearch::clearSearch();
  open_.reset();
}

bool wAStar::plan(std::vector<StateType>& path) {
  path.clear();
  if (!action_space_ || start_state_id_ < 0) {
    throw std::runtime_error(std::string(name_) + " plan: the planner is not initialised");
  }
  // A second plan() after an initialisation searches afresh.
  nodes_.clear();
  open_.clear();
  goal_found_ = -1;
  stats_ = PlannerStats();

  startClock();
  const double time_limit = timeLeftOf(params_.time_limit);
  const StopConditionScope stop_scope(*action_space_, params_.stop, time_limit);
  int expanded = 0, generated = 0, reopened = 0;
  int goal = -1;
  HeuristicProgress progress;
  double start_h = kInf;
  // Successors the loop below would drop go unchecked; the word ends with the plan.
  double g_expanding = 0.0;
  struct Unset {
    ActionSpace& space;
    ~Unset() { space.setUnwantedTarget(nullptr); }
  } unset{*action_space_};
  action_space_->setUnwantedTarget([this, &g_expanding](int t, double cost) {
    const Node& c = node(t);
    return !(g_expanding + cost < c.g) || (c.closed != 0 && !reopen_closed_);
  });
  {
    Node& s = node(start_state_id_);
    s.g = 0.0;
    s.parent = -1;
    const double h = heuristicOf(start_state_id_);
    start_h = h;
    open_.push(start_state_id_, weight_ * h, h);
  }
  while (!open_.empty()) {
    if (timedOut(time_limit)) break;
    const int id = open_.pop();
    node(id).closed = 1;
    if (isGoalState(id)) {
      goal = id;
      break;
    }
    ++expanded;
    progress.expanded(node(id).h);
    const double g_parent = node(id).g;
    g_expanding = g_parent;
    generateSuccessors(id);
    for (const Successor& succ : successors_) {
      Node& c = node(succ.id);
      const double g = g_parent + succ.cost;
      if (!(g < c.g)) continue;
      if (c.closed != 0) {
        if (!reopen_closed_) continue;
        c.closed = 0;
        ++reopened;
      }
      setParent(succ.id, id, succ, g);
      const double h = heuristicOf(succ.id);
      if (h == kInf) continue;
      open_.push(succ.id, g + weight_ * h, h);
      ++generated;
    }
  }
  stats_.time = elapsed();
  stats_.num_expanded = expanded;
  stats_.num_generated = generated;
  stats_.num_reopened = reopened;
  progress.record(stats_, start_h);
  const bool found = goal >= 0 && finishWithPath(goal, weight_, path);
  if (params_.verbose) {
    if (found) {
      std::cout << name_ << ": path of cost " << stats_.cost << " with " << stats_.path_length
                << " states, " << expanded << " expansions, " << stats_.time << " s" << std::endl;
    } else {
      std::cout << name_ << ": no path after " << expanded << " expansions, " << stats_.time << " s"
                << std::endl;
    }
  }
  return found;
}

}  // namespace qel
