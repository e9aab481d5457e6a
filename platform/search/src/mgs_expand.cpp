// Growing the graphs of a multi-graph search: the rounds of expansions, one
// expansion with its successors and meetings, and bridges to other graphs.

#include <algorithm>

#include "mgs_search.h"

namespace qel {

// More graphs: on a stall, at the root interval, or when the pending root
// work of a non-blocking space may have finished.
bool MGS::Search::wantRoot() {
  bool want_root = roots_pending;
  if (params.stall_window > 0 && since_progress >= params.stall_window) {
    since_progress = 0;
    if (params.graph_growth == 1) want_root = true;
    if (params.anchor_switch_on_stall) stalled_for = params.stall_window;
  }
  if (params.root_interval > 0 && expanded >= next_root_at) {
    want_root = true;
    next_root_at = expanded + params.root_interval;
  }
  return want_root;
}

// A round: one expansion per graph; with anchor search the start graph
// expands once by the anchor and once by the main heuristic.
void MGS::Search::planRound() {
  rounds.clear();
  for (std::size_t gi = 0; gi < graphs.size(); ++gi) {
    if (gi != 0 || !anchored) {
      rounds.emplace_back(static_cast<int>(gi), false);
    } else if (stalled_for > 0) {
      --stalled_for;
      rounds.emplace_back(0, true);
    } else {
      if (params.anchor_search || goal_target.empty()) rounds.emplace_back(0, true);
      if (!goal_target.empty()) rounds.emplace_back(0, false);
    }
  }
}

// The expansions of the planned round, stopping once a path is found; true
// when any graph expanded.
bool MGS::Search::expandRound(bool& found) {
  bool progressed = false;
  for (const auto& [gi, anchor_choice] : rounds) {
    if (found) break;
    Graph& graph = graphs[gi];
    bool anchor_queue = anchor_choice;
    if (gi == 0) {
      if (graph.open.empty() && !graph.anchor_open.empty()) anchor_queue = true;
      if (anchor_queue && graph.anchor_open.empty()) anchor_queue = false;
    }
    const std::size_t links_before = links.size();
    const int goals_before = goal_events;
    if (!expand(gi, anchor_queue)) continue;
    progressed = true;
    if ((links.size() != links_before || goal_events != goals_before) && tryFinish()) {
      found = true;
    }
  }
  return progressed;
}

// One expansion of graph gi from the given queue; false when it is empty.
bool MGS::Search::expand(int gi, bool anchor_queue) {
  Graph& graph = graphs[gi];
  IndexedHeap& q = anchor_queue ? graph.anchor_open : graph.open;
  int id = -1;
  while (!q.empty()) {
    const int top = q.pop();
    const Node& n = node(top);
    if (n.graph == gi && !n.closed) {
      id = top;
      break;
    }
  }
  if (id < 0) return false;
  Node& n = node(id);
  n.closed = true;
  graph.open.erase(id);
  graph.anchor_open.erase(id);
  if (!params.tentative_bridge_targets) graph.tree.insert(id, state(id));
  ++expanded;
  if (gi == 0) {
    const double progress = anchored ? hAnchor(state(id)) : mainH(graph, state(id));
    if (progress < best_progress) {
      best_progress = progress;
      since_progress = 0;
    } else {
      ++since_progress;
    }
  }
  const double g_parent = n.g;
  seq_ids.clear();
  seq_costs.clear();
  expanding = id;
  expanding_graph = gi;
  expanding_g = g_parent;
  if (params.lazy_edges) {
    space.getSuccessorsLazy(id, seq_ids, seq_costs);
  } else {
    space.getSuccessors(id, seq_ids, seq_costs);
  }
  expanding = -1;
  const StateType from_state = state(id);
  // The typical move: the median length of this expansion's moves, so that
  // one long jump (a snap to the goal, say) does not stretch the bridges.
  move_lengths.clear();
  for (const auto& ids : seq_ids) {
    if (ids.size() >= 2 && ids.back() >= 0) {
      move_lengths.push_back(mgs::maxAbsDiff(from_state, state(ids.back())));
    }
  }
  if (!move_lengths.empty()) {
    auto mid = move_lengths.begin() + static_cast<std::ptrdiff_t>(move_lengths.size() / 2);
    std::nth_element(move_lengths.begin(), mid, move_lengths.end());
    step_scale = std::max(step_scale, *mid);
  }
  for (std::size_t i = 0; i < seq_ids.size(); ++i) {
    const auto& ids = seq_ids[i];
    if (ids.size() < 2 || ids.back() < 0 || ids.back() == id) continue;
    const int t = ids.back();
    if (blocked.count(mgs::pairKey(id, t))) continue;
    double cost = 0.0;
    for (double c : i < seq_costs.size() ? seq_costs[i] : std::vector<double>()) cost += c;
    if (!(cost < mgs::kInf)) continue;
    Node& tn = node(t);
    const double g = g_parent + cost;
    if (tn.graph < 0) {
      const int edge = addEdge(ids, seq_costs[i], !params.lazy_edges);
      claim(gi, t, g, edge);
      ++generated;
    } else if (tn.graph == gi) {
      if (tn.closed || !(g < tn.g)) continue;
      tn.edge = addEdge(ids, seq_costs[i], !params.lazy_edges);
      tn.g = g;
      push(gi, t);
      ++generated;
    } else if (find(tn.graph) != find(gi)) {
      linkGraphs(addEdge(ids, seq_costs[i], !params.lazy_edges));
      ++meetings;
    }
  }
  tryBridges(gi, id);
  return true;
}

// A successor of the expansion under way that the loop above would drop:
// blocked, closed or reached no cheaper in its own graph, or held by a graph
// already joined to this one. Its motion need not be checked.
bool MGS::Search::unwantedTarget(int t, double cost) {
  if (expanding < 0) return false;
  if (t == expanding || blocked.count(mgs::pairKey(expanding, t))) return true;
  const Node& tn = node(t);
  if (tn.graph < 0) return false;
  if (tn.graph == expanding_graph) return tn.closed || !(expanding_g + cost < tn.g);
  return find(tn.graph) == find(expanding_graph);
}

// Direct motions from `id` to the nearest reachable state of each graph not
// yet joined to gi; true when one was made.
bool MGS::Search::tryBridges(int gi, int id) {
  const StateType& s = state(id);
  if (step_scale <= 0.0) return false;
  const double reach = mgs::kBridgeReach * step_scale;
  bool joined = false;
  for (std::size_t oi = 0; oi < graphs.size(); ++oi) {
    const int other = static_cast<int>(oi);
    if (other == gi || find(other) == find(gi)) continue;
    Graph& og = graphs[oi];
    for (int attempt = 0; attempt < std::max(1, params.bridge_attempts); ++attempt) {
      int target = -1;
      auto keep = [&](int t) {
        const Node& n = node(t);
        return n.graph == other && (params.tentative_bridge_targets || n.closed) &&
               blocked.count(mgs::pairKey(id, t)) == 0;
      };
      if (params.bridge_nn == 1) {
        double d2 = 0.0;
        target = og.tree.nearest(s, keep, d2);
      } else {
        double best = mgs::kInf;
        for (int t : og.members) {
          if (!keep(t)) continue;
          const double h = hBetween(s, state(t));
          if (h < best) {
            best = h;
            target = t;
          }
        }
      }
      if (target < 0 || mgs::maxAbsDiff(s, state(target)) > reach) break;
      bridge_ids.clear();
      bridge_costs.clear();
      if (!space.connectStates(id, target, bridge_ids, bridge_costs) || bridge_ids.empty()) {
        blocked.insert(mgs::pairKey(id, target));
        continue;
      }
      std::vector<int> ids{id, target};
      const int edge = addEdge(ids, bridge_costs, true);
      linkGraphs(edge);
      ++bridges;
      joined = true;
      break;
    }
  }
  return joined;
}

}  // namespace qel
