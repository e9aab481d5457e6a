/*
 * Sets up a multi-graph search, runs it and hands out its result. An initializePlanner() call
 * stores the problem and aims the heuristics; plan() throws without a space and a start state id.
 * It builds a fresh Search, seeds its graphs and loops over rounds of expansions until a route
 * survives checking, time runs out or nothing is left to grow. The Search leaves its route in
 * path_ and path_costs_, from which plan() fills the statistics and reconstructPath() copies.
 */
#include "search/planners/mgs.h"

#include "search/action_space.h"
#include "search/common/stop_request.h"

#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "mgs_search.h"
#include "search/base_heuristic.h"
#include "search/conditions/condition.h"

namespace qel {

MGS::MGS(const MGSParams& params) : params_(params) {}

// Defaulted where mgs_search.h is included, since deleting search_ needs the complete Search type.
MGS::~MGS() = default;

// Both checks throw before any member changes, so a refused call leaves the previous problem in
// place.
void MGS::prepare(const std::shared_ptr<ActionSpace>& action_space, const StateType& start) {
  if (!params_.heuristic) throw std::runtime_error("MGS: the main heuristic is null");
  auto space = std::dynamic_pointer_cast<ActionSpaceMGS>(action_space);
  if (!space) {
    throw std::runtime_error("MGS: the action space is not a multi-graph space (ActionSpaceMGS)");
  }
  space_ = std::move(space);
  start_ = start;
  goal_.clear();
  goal_configurations_.clear();
  search_.reset();
  path_.clear();
  path_costs_.clear();
  stats_ = PlannerStats();
}

void MGS::initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                            const StateType& start, const StateType& goal) {
  prepare(action_space, start);
  Planner::initializePlanner(action_space, start, goal);
  goal_ = goal;
  for (BaseHeuristic* h :
       {params_.heuristic, params_.anchor_heuristic, params_.anchor_fallback_heuristic}) {
    if (!h) continue;
    h->setGoalStateValue(goal);
    h->setStartStateValue(start);
  }
}

void MGS::initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                            const StateType& start,
                            const std::shared_ptr<Condition>& goal_condition) {
  prepare(action_space, start);
  Planner::initializePlanner(action_space, start, goal_condition);
  // goal_ stays empty here, so the first configuration becomes the search's goal target. Without
  // one, the main heuristic gives infinity towards the goal and only the anchor can queue states
  // heading there.
  if (params_.goal_roots > 0) {
    space_->goalConfigurations(start, goal_condition, params_.goal_roots, goal_configurations_);
  }
  // Heuristics between two states aim at a goal configuration; those that
  // measure to the goal take the condition.
  for (BaseHeuristic* h :
       {params_.heuristic, params_.anchor_heuristic, params_.anchor_fallback_heuristic}) {
    if (!h) continue;
    // Comparing pointers also covers an object used both as main and as anchor heuristic: the
    // later pass must not replace its goal state with the condition.
    if (h == params_.heuristic && !goal_configurations_.empty()) {
      h->setGoalStateValue(goal_configurations_.front());
    } else {
      h->setGoalCondition(goal_condition);
    }
    h->setStartStateValue(start);
  }
}

void MGS::resetPlanningData() {
  search_.reset();
  space_.reset();
  start_.clear();
  goal_.clear();
  goal_configurations_.clear();
  path_.clear();
  path_costs_.clear();
  Planner::resetPlanningData();
}

// False after a failed plan(), which empties path_ before searching.
bool MGS::reconstructPath(std::vector<StateType>& path) {
  path = path_;
  return !path_.empty();
}

bool MGS::reconstructPath(std::vector<StateType>& path, std::vector<double>& transition_costs) {
  path = path_;
  transition_costs = path_costs_;
  return !path_.empty();
}

bool MGS::Search::run() {
  // The start may already be a goal; the route then has no steps and the path is that single
  // state.
  bool found = tryFinish();
  while (!found) {
    if (params.stop.stopRequested() || !(elapsed() < time_limit)) break;
    if (roots.wantRoot(counters.expanded)) requestRoot();
    planRound();
    const bool progressed = expandRound(found);
    if (!found && !progressed) {
      // Every graph is spent: only new roots can help.
      if (!roots.exhausted() && requestRoot()) continue;
      // A non-blocking space is still preparing roots. wantRoot() stays true while this is
      // pending, so the next pass asks again, and the stop and time checks above bound the wait.
      if (roots.pending()) {
        std::this_thread::yield();
        continue;
      }
      break;
    }
  }
  return found;
}

bool MGS::plan(std::vector<StateType>& path) {
  path.clear();
  if (!space_ || start_state_id_ < 0) {
    throw std::runtime_error("MGS plan: the planner is not initialised");
  }
  path_.clear();
  path_costs_.clear();
  stats_ = PlannerStats();
  // The Search starts its clock on construction, so seeding counts towards the time, and its time
  // limit is needed by the scope below.
  search_ = std::make_unique<Search>(*this);
  Search& S = *search_;
  const StopConditionScope stop_scope(*space_, params_.stop, S.time_limit);
  // Successors the search would drop go unchecked; the word ends with the plan.
  struct Unset {
    // The callback refers to S, which a later reset destroys, so it is removed on every exit,
    // exceptions included.
    ActionSpace& space;
    ~Unset() { space.setUnwantedTarget(nullptr); }
  } unset{*space_};
  space_->setUnwantedTarget([&S](int t, double cost) { return S.unwantedTarget(t, cost); });
  S.seedGraphs();
  const bool found = S.run();

  stats_.time = S.elapsed();
  S.counters.report(stats_, S.graphCount());
  if (found) {
    double cost = 0.0;
    for (double c : path_costs_) cost += c;
    stats_.cost = cost;
    // Counts states, not motions: costs 1.5 and 2 give cost 3.5 and length 3.
    stats_.path_length = static_cast<int>(path_.size());
    stats_.transition_costs = path_costs_;
    stats_.suboptimality = S.w;
    path = path_;
  }
  if (params_.verbose) {
    std::cout << "MGS: " << (found ? "path of cost " + std::to_string(stats_.cost) : "no path")
              << " after " << S.counters.expanded << " expansions in " << S.graphCount()
              << " graphs, "
              << stats_.time << " s" << std::endl;
  }
  return found;
}

}  // namespace qel
