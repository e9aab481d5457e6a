#include "search/planners/wastar.h"

#include <iostream>
#include <stdexcept>

namespace qel {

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
  int expanded = 0, generated = 0, reopened = 0;
  int goal = -1;
  {
    Node& s = node(start_state_id_);
    s.g = 0.0;
    s.parent = -1;
    const double h = heuristicOf(start_state_id_);
    open_.push(start_state_id_, weight_ * h, h);
  }
  while (!open_.empty()) {
    if (timedOut(params_.time_limit)) break;
    const int id = open_.pop();
    node(id).closed = 1;
    if (isGoalState(id)) {
      goal = id;
      break;
    }
    ++expanded;
    const double g_parent = node(id).g;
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
