#include "ecbs_low_level.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "search/base_heuristic.h"
#include "search/common/stop_request.h"
#include "search/constraints/constraints_collective.h"
#include "search/spaces/subcost_constrained_action_space.h"

namespace qel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool sameJoints(const StateType& a, const StateType& b) {
  if (a.size() != b.size() || a.empty()) return false;
  for (std::size_t k = 0; k + 1 < a.size(); ++k) {
    if (!(a[k] == b[k])) return false;
  }
  return true;
}

}  // namespace

void ECBS::LowLevel::clear() {
  nodes.clear();
  open.clear();
  focal.clear();
  tail_best_g.clear();
  expansions = 0;
  f_order = false;
}

double ECBS::LowLevel::fmin() const { return open.empty() ? kInf : open.begin()->f; }

ECBS::LowLevel::FocalKey ECBS::LowLevel::focalKey(int id, const Node& n) {
  return {n.d + (n.ahead_known ? n.ahead : 0.0), n.d, n.f, n.g, id};
}

void ECBS::LowLevel::push(int id, Node& n) {
  open.insert({n.f, id});
  n.open = true;
  n.closed = false;
  if (n.f <= bound * fmin()) {
    focal.insert(focalKey(id, n));
    n.in_focal = true;
  }
}

void ECBS::LowLevel::remove(int id, Node& n) {
  if (n.open) open.erase({n.f, id});
  if (n.in_focal) focal.erase(focalKey(id, n));
  n.open = false;
  n.in_focal = false;
}

void ECBS::LowLevel::orderByF() {
  for (const FocalKey& key : focal) nodes[key.id].in_focal = false;
  focal.clear();
  bound = 1.0;
  f_order = true;
  widen(-kInf);
}

double ECBS::LowLevel::conflictsAhead(int id) {
  const Node& n = nodes[id];
  const StateType& s = space->getRobotState(static_cast<std::size_t>(id))->state;
  const double t = s.back();
  // The pace so far (cost per time step) turns the heuristic into steps;
  // the start has no pace yet.
  if (!(t >= 1.0) || !(n.g > 0.0) || !std::isfinite(n.h) || sameJoints(s, *goal)) return 0.0;
  const double per_step = n.g / t;
  const double steps = std::min(1000.0, std::ceil((n.h / std::max(weight, 1e-9)) / per_step));
  double ahead = 0.0;
  StateType point(s.size());
  for (int k = 1; k <= look_ahead_points; ++k) {
    const double f = static_cast<double>(k) / look_ahead_points;
    for (std::size_t j = 0; j + 1 < s.size() && j + 1 < goal->size(); ++j) {
      point[j] = s[j] + f * ((*goal)[j] - s[j]);
    }
    point.back() = t + std::max(1.0, std::round(f * steps));
    double sub = 0.0;
    space->getTransitionSubcost(s, point, sub);
    ahead += sub;
  }
  return ahead;
}

void ECBS::LowLevel::widen(double before) {
  const double after = fmin();
  if (!(after > before)) return;
  for (auto it = open.lower_bound({bound * before, std::numeric_limits<int>::min()});
       it != open.end() && it->f <= bound * after; ++it) {
    Node& n = nodes[it->id];
    if (n.in_focal) continue;
    focal.insert(focalKey(it->id, n));
    n.in_focal = true;
  }
}

void ECBS::LowLevel::start(ECBS& owner, int agent_index) {
  planner = &owner;
  agent = static_cast<std::size_t>(agent_index);
  space = owner.spaces_[agent].get();
  heuristic = owner.low_level_heuristics_[agent];
  goal = &owner.goals_[agent];
  last_constraint = space->constraints_collective_->getLastConstraintTime();
  weight = owner.params_.weight_low_level_heuristic;
  clear();
  bound = std::max(1.0, owner.params_.low_level_focal_suboptimality);
  constraints = &space->constraints_collective_->getConstraints();
  time_invariant_tail = false;
  for (const auto& c : *constraints) {
    if (c->type == ConstraintType::MOTION_CLEARANCE && c->getTimeInterval().second == -1) {
      time_invariant_tail = true;
    }
  }
  expansion_cap = time_invariant_tail ? owner.params_.open_window_expansion_cap : 0;
  // Under vertex and edge constraints alone the low level must steer round
  // the conflicts itself, one step at a time: no budget there.
  focal_budget =
      owner.params_.conflict_ending_constraints ? owner.params_.low_level_focal_budget : 0;
  look_ahead = owner.params_.low_level_look_ahead && owner.params_.look_ahead_points > 0;
  look_ahead_points = owner.params_.look_ahead_points;
}

double ECBS::LowLevel::heuristicOf(int id) const {
  if (!heuristic) return 0.0;
  double h = 0.0;
  const StateType& s = space->getRobotState(static_cast<std::size_t>(id))->state;
  if (!heuristic->getHeuristic(s, h)) return kInf;
  return weight * h;
}

bool ECBS::LowLevel::isGoal(int id) const {
  const StateType& s = space->getRobotState(static_cast<std::size_t>(id))->state;
  if (!sameJoints(s, *goal)) return false;
  const double t = s.back();
  if (last_constraint == ConstraintsCollective::kNoConstraintTime) return true;
  StateType from = s;
  StateType to = s;
  // A clearance window left open covers every wait at the goal: one wait
  // past the last constraint time stands for all of them.
  {
    const int beyond = std::max(static_cast<int>(t), last_constraint);
    from.back() = beyond;
    to.back() = beyond + 1;
    for (const auto& c : *constraints) {
      if (c->type != ConstraintType::MOTION_CLEARANCE || c->getTimeInterval().second != -1) {
        continue;
      }
      if (!space->isSatisfyingConstraint(from, to, c)) return false;
    }
  }
  if (t == -1.0 || static_cast<int>(t) >= last_constraint) return true;
  for (int tau = static_cast<int>(t); tau < last_constraint; ++tau) {
    from.back() = tau;
    to.back() = tau + 1;
    for (const auto& c : *constraints) {
      const auto interval = c->getTimeInterval();
      if (interval.second >= 0 && interval.second < tau) continue;
      if (interval.first > tau + 1) continue;
      if (!space->isSatisfyingConstraint(from, to, c)) return false;
    }
  }
  return true;
}

void ECBS::LowLevel::seed(const std::vector<Seed>& seeds) {
  const int start_id = planner->start_ids_[agent];
  {
    Node& n = nodes[start_id];
    n.g = 0.0;
    n.h = heuristicOf(start_id);
    n.f = n.h;
    if (std::isfinite(n.f)) push(start_id, n);
  }
  for (const Seed& seed : seeds) {
    Node& n = nodes[seed.id];
    if (seed.g >= n.g) continue;
    if (n.open) remove(seed.id, n);
    n.g = seed.g;
    n.d = seed.subcost;
    n.parent = seed.parent;
    n.via.clear();
    n.via_cost.clear();
    n.h = heuristicOf(seed.id);
    n.f = n.g + n.h;
    if (std::isfinite(n.f)) push(seed.id, n);
  }
}

int ECBS::LowLevel::search(double& lower_bound) {
  int checks = 0;
  while (!open.empty()) {
    // A stop request is seen at once; the clock is read every 16 expansions.
    if (planner->params().stop.stopRequested() || ((++checks & 15) == 0 && planner->timedOut())) {
      return kTimedOut;
    }
    if (focal.empty()) widen(-kInf);
    // Only a bound or f-value the factories refuse (not finite, negative)
    // leaves FOCAL empty beside a non-empty OPEN.
    if (focal.empty()) {
      throw std::logic_error(std::string(planner->name_) + ": agent " + planner->names_[agent] +
                             " has open states but none within the focal bound " +
                             std::to_string(bound) + " of f " + std::to_string(fmin()) + ".");
    }
    if (focal_budget > 0 && !f_order && expansions >= focal_budget) {
      orderByF();
      continue;
    }
    const double before = fmin();
    const int id = focal.begin()->id;
    Node& node = nodes[id];
    // The estimate ahead is made when a state first comes to the front: it
    // can only move the state back.
    if (look_ahead && !node.ahead_known) {
      focal.erase(focal.begin());
      node.ahead = conflictsAhead(id);
      node.ahead_known = true;
      focal.insert(focalKey(id, node));
      if (focal.begin()->id != id) continue;
    }
    if (isGoal(id)) {
      lower_bound = before;
      return id;
    }
    if (expansion_cap > 0 && expansions >= expansion_cap) return kExhausted;
    remove(id, node);
    node.closed = true;
    planner->low_level_expansions_ += 1;
    expansions += 1;
    expand(id);
    widen(before);
  }
  return kExhausted;
}

void ECBS::LowLevel::expand(int id) {
  seqs.clear();
  costs.clear();
  subcosts.clear();
  if (!space->getSuccessors(id, seqs, costs, subcosts)) return;
  const Node& node = nodes[id];
  const double g = node.g;
  const double d = node.d;
  for (std::size_t k = 0; k < seqs.size(); ++k) {
    const auto& seq = seqs[k];
    if (seq.size() < 2) continue;
    double cost = 0.0;
    for (double c : costs[k]) cost += c;
    double sub = 0.0;
    if (k < subcosts.size()) {
      for (double c : subcosts[k]) sub += c;
    }
    const int child = seq.back();
    Node& c = nodes[child];
    const double cg = g + cost;
    if (!(cg < c.g)) continue;
    if (time_invariant_tail) {
      const StateType& s = space->getRobotState(static_cast<std::size_t>(child))->state;
      if (s.back() >= 0.0 && static_cast<int>(s.back()) >= last_constraint) {
        auto [best, inserted] = tail_best_g.try_emplace(StateType(s.begin(), s.end() - 1), cg);
        if (!inserted) {
          if (!(cg < best->second)) continue;
          best->second = cg;
        }
      }
    }
    if (c.open) remove(child, c);
    if (c.closed) planner->stats_.num_reopened += 1;
    c.g = cg;
    c.d = d + sub;
    c.parent = id;
    c.via.assign(seq.begin() + 1, seq.end() - 1);
    c.via_cost.assign(costs[k].begin(), costs[k].end());
    if (std::isnan(c.h) || c.f == kInf) c.h = heuristicOf(child);
    c.f = c.g + c.h;
    planner->stats_.num_generated += 1;
    if (std::isfinite(c.f)) push(child, c);
  }
}

void ECBS::LowLevel::extractPath(int found, double lower_bound, AgentPath& out) {
  // Walk back, expanding each sequence into its steps.
  std::vector<int> ids;
  std::vector<double> gs;
  for (int id = found; id >= 0;) {
    const Node& n = nodes[id];
    ids.push_back(id);
    gs.push_back(n.g);
    if (n.parent < 0) break;
    double g = n.g;
    for (std::size_t v = n.via.size(); v-- > 0;) {
      if (v + 1 < n.via_cost.size()) g -= n.via_cost[v + 1];
      ids.push_back(n.via[v]);
      gs.push_back(g);
    }
    id = n.parent;
  }
  std::reverse(ids.begin(), ids.end());
  std::reverse(gs.begin(), gs.end());
  out.states.clear();
  out.ids = ids;
  out.g = gs;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    StateType s = space->getRobotState(static_cast<std::size_t>(ids[k]))->state;
    s.back() = static_cast<double>(k);
    out.states.push_back(std::move(s));
  }
  out.cost = nodes[found].g;
  out.lower_bound = std::min(lower_bound, out.cost);
}

}  // namespace qel
