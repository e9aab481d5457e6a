/*
 * Holds the machinery shared by best-first planners: nodes indexed by state id, the edges that led
 * to them, successor generation, stop checks and path rebuilding. A planner expands a state with
 * generateSuccessors, calls setParent for each successor it accepts, and ends with finishWithPath.
 * setParent reads the sequences of the latest expansion, so it must run before the next
 * generateSuccessors.
 */
#include "search/planners/best_first_search.h"

#include "search/common/stop_request.h"

#include <algorithm>
#include <stdexcept>

#include "search/action_space.h"
#include "search/base_heuristic.h"
#include "search/conditions/condition.h"

#include "parent_path.h"

namespace qel {

BestFirstSearch::BestFirstSearch(const BestFirstSearchParams& params) : params_(params) {}

std::vector<BaseHeuristic*> BestFirstSearch::heuristics() const { return {params_.heuristic}; }

void BestFirstSearch::clearSearch() {
  nodes_.clear();
  successors_.clear();
  edges_.clear();
  via_ids_.clear();
  via_costs_.clear();
  goal_found_ = -1;
}

void BestFirstSearch::initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                                        const StateType& start, const StateType& goal) {
  const auto hs = heuristics();
  // Null heuristics are rejected before anything is cleared, so a throw here leaves the previous
  // search as it was.
  for (BaseHeuristic* h : hs) {
    if (h == nullptr)
      throw std::runtime_error("initializePlanner: a heuristic of the planner is null");
  }
  clearSearch();
  stats_ = PlannerStats();
  Planner::initializePlanner(action_space, start, goal);
  for (BaseHeuristic* h : hs) {
    h->setGoalStateValue(goal);
    h->setStartStateValue(start);
  }
}

void BestFirstSearch::initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                                        const StateType& start,
                                        const std::shared_ptr<Condition>& goal_condition) {
  const auto hs = heuristics();
  for (BaseHeuristic* h : hs) {
    if (h == nullptr)
      throw std::runtime_error("initializePlanner: a heuristic of the planner is null");
  }
  clearSearch();
  stats_ = PlannerStats();
  Planner::initializePlanner(action_space, start, goal_condition);
  for (BaseHeuristic* h : hs) {
    h->setGoalCondition(goal_condition);
    h->setStartStateValue(start);
  }
}

void BestFirstSearch::resetPlanningData() {
  clearSearch();
  Planner::resetPlanningData();
}

void BestFirstSearch::growNodes(int id) {
  // Doubling keeps repeated growth cheap, and the loop covers ids far past the end. With 1024
  // nodes and id 5000, n goes from 2048 through 4096 to 8192.
  std::size_t n = std::max<std::size_t>(1024, nodes_.size() * 2);
  while (n <= static_cast<std::size_t>(id)) n *= 2;
  nodes_.resize(n);
}

double BestFirstSearch::evaluate(BaseHeuristic* heuristic, int id) {
  double h = 0.0;
  const RobotState* s = action_space_->getRobotState(static_cast<std::size_t>(id));
  // A failed estimate and a NaN (the only value unequal to itself) both become kInf, which callers
  // can treat as a dead end.
  if (!heuristic->getHeuristic(s->state, h) || h != h) return kInf;
  return h;
}

std::size_t BestFirstSearch::generateSuccessors(int id) {
  successors_.clear();
  successor_ids_.clear();
  successor_costs_.clear();
  action_space_->getSuccessors(id, successor_ids_, successor_costs_);
  // If the two lists differ in length, sequences without a partner are ignored.
  const std::size_t n = std::min(successor_ids_.size(), successor_costs_.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& ids = successor_ids_[i];
    if (ids.empty()) continue;
    double cost = 0.0;
    for (double c : successor_costs_[i]) cost += c;
    if (!(cost < kInf) || ids.back() < 0) continue;  // infinite or NaN: no action
    // The original index is kept because skipped sequences shift the positions. If sequence 1 of
    // three is empty, the second successor still refers to sequence 2.
    successors_.push_back(Successor{ids.back(), cost, static_cast<int>(i)});
  }
  return successors_.size();
}

void BestFirstSearch::setParent(int child, int parent, const Successor& succ, double g) {
  Node& c = node(child);
  c.g = g;
  c.parent = parent;
  // A cheaper path adds a new edge record; the old one stays in edges_, no longer referenced by
  // this node, until clearSearch.
  c.edge = static_cast<int>(edges_.size());
  const auto& ids = successor_ids_[succ.sequence];
  // A sequence is [parent, intermediates..., child]; plain edges keep no extra data.
  if (ids.size() <= 2) {
    edges_.push_back(Edge{succ.cost, -1, 0, -1});
    return;
  }
  const auto& costs = successor_costs_[succ.sequence];
  // For the sequence [4, 8, 9, 5], via_len is 2: states 8 and 9 go to via_ids_ and three step
  // costs to via_costs_.
  edges_.push_back(Edge{succ.cost, static_cast<int>(via_ids_.size()),
                        static_cast<int>(ids.size()) - 2, static_cast<int>(via_costs_.size())});
  via_ids_.insert(via_ids_.end(), ids.begin() + 1, ids.end() - 1);
  // Step i goes from ids[i] to ids[i + 1]; costs beyond the last step join it.
  const std::size_t steps = ids.size() - 1;
  for (std::size_t i = 0; i < steps; ++i) {
    // A step without a cost counts as 0. With three steps and costs [1, 2, 3, 4], the last step
    // gets 3 + 4 = 7, so the total is kept.
    double step = i < costs.size() ? costs[i] : 0.0;
    if (i + 1 == steps) {
      for (std::size_t k = steps; k < costs.size(); ++k) step += costs[k];
    }
    via_costs_.push_back(step);
  }
}

bool BestFirstSearch::reconstructPath(std::vector<StateType>& path) {
  std::vector<double> costs;
  return reconstructPath(path, costs);
}

bool BestFirstSearch::reconstructPath(std::vector<StateType>& path,
                                      std::vector<double>& transition_costs) {
  // Writes an edge back to front, as needed when following parents from the goal. For [4, 8, 9, 5]
  // with costs 1, 2, 3 it appends costs 3, 2, 1 and ids 9, 8; the end points are left to the
  // caller.
  auto append_steps = [this](const Node& n, std::vector<int>& ids, std::vector<double>& costs) {
    const Edge& e = edges_[n.edge];
    if (e.via_len > 0) {
      // There is one more cost than intermediate states, so this loop starts at via_len and the
      // next one at via_len - 1.
      for (int k = e.via_len; k >= 0; --k) costs.push_back(via_costs_[e.via_cost_begin + k]);
      for (int k = e.via_len - 1; k >= 0; --k) ids.push_back(via_ids_[e.via_begin + k]);
    } else {
      costs.push_back(e.cost);
    }
  };
  return parent_path::reconstruct(nodes_, start_state_id_, goal_found_, action_space_.get(),
                                  append_steps, path, transition_costs);
}

void BestFirstSearch::startClock() {
  clock_start_ = std::chrono::steady_clock::now();
}

double BestFirstSearch::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start_).count();
}

bool BestFirstSearch::timedOut(double limit) {
  // Read on every call: an expansion that checks long motions can take tens
  // of milliseconds, and sixteen of them would overrun the limit by most of
  // a second.
  if (params_.stop.stopRequested()) return true;
  // Written as a negation so that a NaN limit counts as expired; a limit of 0 expires at once.
  return !(elapsed() < limit);
}

bool BestFirstSearch::finishWithPath(int goal, double suboptimality, std::vector<StateType>& path) {
  // Has to be set first, because reconstructPath starts from goal_found_. Statistics are recorded
  // only if the path could be rebuilt.
  goal_found_ = goal;
  std::vector<double> costs;
  if (!reconstructPath(path, costs)) return false;
  parent_path::record(stats_, path.size(), std::move(costs), suboptimality);
  return true;
}

}  // namespace qel
