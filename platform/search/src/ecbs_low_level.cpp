/*
 * Runs one agent's focal search from binding to finished path. The calls go in order: start()
 * binds the agent and sets the limits, seed() fills OPEN, search() picks states from FOCAL and has
 * expand() push their successors, and extractPath() follows the parent links from the goal found.
 * All of them share the node table in `lists`, where a node's g, parent and intermediate steps are
 * replaced together whenever a cheaper way to it turns up.
 */
#include "ecbs_low_level.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "search/common/stop_request.h"
#include "search/spaces/subcost_constrained_action_space.h"

namespace qel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

void ECBS::LowLevel::clear() {
  lists.clear();
  window.tail_best_g.clear();
  limits.expansions = 0;
}

void ECBS::LowLevel::start(ECBS& owner, int agent_index) {
  planner = &owner;
  const auto a = static_cast<std::size_t>(agent_index);
  const bool open_window =
      agent.bind(a, owner.spaces_[a].get(), owner.low_level_heuristics_[a], &owner.goals_[a],
                 owner.params_.weight_low_level_heuristic);
  // A bound below 1 would shut even the state of smallest positive f out of FOCAL.
  lists.reset(std::max(1.0, owner.params_.low_level_focal_suboptimality));
  window.reset(open_window);
  limits.reset(owner.params_, open_window);
}

void ECBS::LowLevel::seed(const std::vector<Seed>& seeds) {
  const int start_id = planner->start_ids_[agent.agent];
  {
    ecbs::Node& n = lists.nodes[start_id];
    n.g = 0.0;
    n.h = agent.heuristicOf(start_id);
    n.f = n.h;
    if (std::isfinite(n.f)) lists.push(start_id, n);
  }
  for (const Seed& seed : seeds) {
    ecbs::Node& n = lists.nodes[seed.id];
    // Only a strictly cheaper seed replaces what is there, so among duplicates the cheapest wins
    // and the first of equals stays.
    if (seed.g >= n.g) continue;
    if (n.open) lists.remove(seed.id, n);
    n.g = seed.g;
    n.d = seed.subcost;
    n.parent = seed.parent;
    n.via.clear();
    n.via_cost.clear();
    n.h = agent.heuristicOf(seed.id);
    n.f = n.g + n.h;
    if (std::isfinite(n.f)) lists.push(seed.id, n);
  }
}

int ECBS::LowLevel::search(double& lower_bound) {
  int checks = 0;
  auto& focal = lists.focal;
  while (!lists.open.empty()) {
    // A stop request is seen at once; the clock is read every 16 expansions.
    if (planner->params().stop.stopRequested() || ((++checks & 15) == 0 && planner->timedOut())) {
      return kTimedOut;
    }
    // Minus infinity makes widen() rescan OPEN from the start rather than from the previous limit.
    if (focal.empty()) lists.widen(-kInf);
    // Only a bound or f-value the factories refuse (not finite, negative)
    // leaves FOCAL empty beside a non-empty OPEN.
    if (focal.empty()) {
      throw std::logic_error(std::string(planner->name_) + ": agent " +
                             planner->names_[agent.agent] +
                             " has open states but none within the focal bound " +
                             std::to_string(lists.bound) + " of f " +
                             std::to_string(lists.fmin()) + ".");
    }
    if (!lists.f_order && limits.focalBudgetSpent()) {
      lists.orderByF();
      continue;
    }
    // Taken before the state leaves OPEN: it is the lower bound returned with a goal, and the old
    // minimum from which widen() continues after the expansion.
    const double before = lists.fmin();
    const int id = focal.begin()->id;
    ecbs::Node& node = lists.nodes[id];
    // A state reached more cheaply than the heuristic foresaw (it is
    // weighted, so inconsistent) lowers the smallest f: the states it left
    // beyond the bound leave FOCAL until the bound reaches them again.
    if (node.f > lists.bound * before) {
      lists.leaveFocal(id, node);
      continue;
    }
    // The estimate ahead is made when a state first comes to the front: it
    // can only move the state back.
    if (limits.look_ahead && !node.ahead_known) {
      // The estimate is part of the FOCAL key, so the entry is taken out before it changes and put
      // back under the new key.
      focal.erase(focal.begin());
      node.ahead = agent.conflictsAhead(id, node.g, node.h, limits.look_ahead_points);
      node.ahead_known = true;
      focal.insert(ecbs::FocalLists::focalKey(id, node));
      if (focal.begin()->id != id) continue;
    }
    // Goals are tested when picked, not when generated, and before the cap, so a goal already at
    // the front is still returned once the cap is reached.
    if (agent.isGoal(id)) {
      lower_bound = before;
      return id;
    }
    if (limits.capReached()) return kExhausted;
    lists.remove(id, node);
    node.closed = true;
    planner->low_level_expansions_ += 1;
    limits.expansions += 1;
    expand(id);
    lists.widen(before);
  }
  return kExhausted;
}

void ECBS::LowLevel::expand(int id) {
  scratch.clear();
  if (!agent.space->getSuccessors(id, scratch.seqs, scratch.costs, scratch.subcosts)) return;
  const ecbs::Node& node = lists.nodes[id];
  const double g = node.g;
  const double d = node.d;
  for (std::size_t k = 0; k < scratch.seqs.size(); ++k) {
    const auto& seq = scratch.seqs[k];
    // Fewer than two ids means no step from parent to child.
    if (seq.size() < 2) continue;
    double cost = 0.0;
    for (double c : scratch.costs[k]) cost += c;
    double sub = 0.0;
    if (k < scratch.subcosts.size()) {
      for (double c : scratch.subcosts[k]) sub += c;
    }
    const int child = seq.back();
    ecbs::Node& c = lists.nodes[child];
    const double cg = g + cost;
    // New nodes start at infinite g, so this accepts them as well as cheaper ways to known ones; a
    // NaN cost is refused.
    if (!(cg < c.g)) continue;
    // In an open window's tail one state per joint vector, the cheapest.
    if (window.time_invariant_tail &&
        !window.admits(agent.state(child), cg, agent.last_constraint)) {
      continue;
    }
    if (c.open) lists.remove(child, c);
    if (c.closed) planner->stats_.num_reopened += 1;
    c.g = cg;
    c.d = d + sub;
    c.parent = id;
    // Both ends are left out: the sequence 4, 9, 12, 7 stores 9 and 12 here, while all three step
    // costs are kept.
    c.via.assign(seq.begin() + 1, seq.end() - 1);
    c.via_cost.assign(scratch.costs[k].begin(), scratch.costs[k].end());
    // The heuristic is computed on first reach, or again if it gave no finite f before; otherwise
    // a cheaper path reuses it.
    if (std::isnan(c.h) || c.f == kInf) c.h = agent.heuristicOf(child);
    c.f = c.g + c.h;
    planner->stats_.num_generated += 1;
    if (std::isfinite(c.f)) lists.push(child, c);
  }
}

void ECBS::LowLevel::extractPath(int found, double lower_bound, AgentPath& out) {
  // Walk back, expanding each sequence into its steps.
  std::vector<int> ids;
  std::vector<double> gs;
  for (int id = found; id >= 0;) {
    const ecbs::Node& n = lists.nodes[id];
    ids.push_back(id);
    gs.push_back(n.g);
    if (n.parent < 0) break;
    double g = n.g;
    for (std::size_t v = n.via.size(); v-- > 0;) {
      // Going backwards, the cost of the step leaving an intermediate state is subtracted to get
      // its g. For a child at 16 with step costs 1, 2, 3, the two intermediate states get 13 and
      // then 11, and the parent supplies its own 10.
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
    StateType s = agent.state(ids[k]);
    s.back() = static_cast<double>(k);
    out.states.push_back(std::move(s));
  }
  out.cost = lists.nodes[found].g;
  // Capped at the path's cost, so the reported bound never exceeds it.
  out.lower_bound = std::min(lower_bound, out.cost);
}

}  // namespace qel
