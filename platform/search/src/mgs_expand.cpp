// Growing the graphs of a multi-graph search: the rounds of expansions, one
// expansion with its successors and meetings, and bridges to other graphs.

#include <algorithm>

#include "mgs_search.h"

namespace qel {

// A round: one expansion per graph; with anchor search the start graph
// expands once by the anchor and once by the main heuristic.
void MGS::Search::planRound() {
  reaim();
  scratch.rounds.clear();
  for (std::size_t gi = 0; gi < store.graphs.size(); ++gi) {
    Graph& graph = store.graphs[gi];
    if (gi != 0 && anchored && graph.heading == mgs::kToGoal) {
      // A root graph joined to the start's: by the anchor and by the main
      // heuristic in turn, one expansion a round like the other roots.
      graph.anchor_turn = !graph.anchor_turn && params.anchor_search;
      scratch.rounds.emplace_back(static_cast<int>(gi), graph.anchor_turn);
    } else if (gi != 0 || !anchored) {
      scratch.rounds.emplace_back(static_cast<int>(gi), false);
    } else if (roots.followAnchorOnly()) {
      scratch.rounds.emplace_back(0, true);
    } else {
      if (params.anchor_search || goal_target.empty()) scratch.rounds.emplace_back(0, true);
      if (!goal_target.empty()) scratch.rounds.emplace_back(0, false);
    }
  }
}

// The expansions of the planned round, stopping once a path is found; true
// when any graph expanded.
bool MGS::Search::expandRound(bool& found) {
  bool progressed = false;
  for (const auto& [gi, anchor_choice] : scratch.rounds) {
    if (found) break;
    Graph& graph = store.graphs[gi];
    bool anchor_queue = anchor_choice;
    if (graph.open.empty() && !graph.anchor_open.empty()) anchor_queue = true;
    if (anchor_queue && graph.anchor_open.empty()) anchor_queue = false;
    const std::size_t links_before = store.links.size();
    const int goals_before = counters.goal_events;
    if (!expand(gi, anchor_queue)) continue;
    progressed = true;
    if ((store.links.size() != links_before || counters.goal_events != goals_before) &&
        tryFinish()) {
      found = true;
    }
  }
  return progressed;
}

// One expansion of graph gi from the given queue; false when it is empty.
bool MGS::Search::expand(int gi, bool anchor_queue) {
  Graph& graph = store.graphs[gi];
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
  ++counters.expanded;
  if (gi == 0) {
    const double progress = anchored ? hAnchor(state(id)) : mainH(graph, state(id));
    roots.noteProgress(progress);
  }
  const double g_parent = n.g;
  scratch.seq_ids.clear();
  scratch.seq_costs.clear();
  expanding = id;
  expanding_graph = gi;
  expanding_g = g_parent;
  if (params.lazy_edges) {
    space.getSuccessorsLazy(id, scratch.seq_ids, scratch.seq_costs);
  } else {
    space.getSuccessors(id, scratch.seq_ids, scratch.seq_costs);
  }
  expanding = -1;
  const StateType from_state = state(id);
  // The typical move: the median length of this expansion's moves, so that
  // one long jump (a snap to the goal, say) does not stretch the bridges.
  scratch.move_lengths.clear();
  for (const auto& ids : scratch.seq_ids) {
    if (ids.size() >= 2 && ids.back() >= 0) {
      scratch.move_lengths.push_back(mgs::maxAbsDiff(from_state, state(ids.back())));
    }
  }
  step_scale = std::max(step_scale, scratch.medianMoveLength());
  for (std::size_t i = 0; i < scratch.seq_ids.size(); ++i) {
    const auto& ids = scratch.seq_ids[i];
    if (ids.size() < 2 || ids.back() < 0 || ids.back() == id) continue;
    const int t = ids.back();
    if (store.blocked.count(mgs::pairKey(id, t))) continue;
    double cost = 0.0;
    for (double c : i < scratch.seq_costs.size() ? scratch.seq_costs[i] : std::vector<double>()) {
      cost += c;
    }
    if (!(cost < mgs::kInf)) continue;
    Node& tn = node(t);
    const double g = g_parent + cost;
    if (tn.graph < 0) {
      const int edge = store.addEdge(ids, scratch.seq_costs[i], !params.lazy_edges);
      claim(gi, t, g, edge);
      ++counters.generated;
    } else if (tn.graph == gi) {
      if (tn.closed || !(g < tn.g)) continue;
      tn.edge = store.addEdge(ids, scratch.seq_costs[i], !params.lazy_edges);
      tn.g = g;
      push(gi, t);
      ++counters.generated;
    } else if (find(tn.graph) != find(gi)) {
      store.linkGraphs(store.addEdge(ids, scratch.seq_costs[i], !params.lazy_edges));
      ++counters.meetings;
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
  if (t == expanding || store.blocked.count(mgs::pairKey(expanding, t))) return true;
  const Node& tn = node(t);
  if (tn.graph < 0) return false;
  if (tn.graph == expanding_graph) return tn.closed || !(expanding_g + cost < tn.g);
  return find(tn.graph) == find(expanding_graph);
}

// Whether a bridge to `t` already failed from a state within one move of
// `s`: the motion from `s` would sweep nearly the same space, and the
// neighbours of a state that met an obstacle on the way to `t` would ask
// the same question one after another.
bool MGS::Search::nearFailedBridge(const StateType& s, int t) const {
  const auto it = store.failed_bridges.find(t);
  if (it == store.failed_bridges.end()) return false;
  for (int from : it->second) {
    if (mgs::maxAbsDiff(s, state(from)) <= step_scale) return true;
  }
  return false;
}

// Direct motions from `id` to the nearest reachable state of each graph not
// yet joined to gi; true when one was made.
bool MGS::Search::tryBridges(int gi, int id) {
  const StateType& s = state(id);
  if (step_scale <= 0.0) return false;
  const double reach = mgs::kBridgeReach * step_scale;
  bool joined = false;
  for (std::size_t oi = 0; oi < store.graphs.size(); ++oi) {
    const int other = static_cast<int>(oi);
    if (other == gi || find(other) == find(gi)) continue;
    Graph& og = store.graphs[oi];
    for (int attempt = 0; attempt < std::max(1, params.bridge_attempts); ++attempt) {
      int target = -1;
      auto keep = [&](int t) {
        const Node& n = node(t);
        return n.graph == other && (params.tentative_bridge_targets || n.closed) &&
               store.blocked.count(mgs::pairKey(id, t)) == 0 && !nearFailedBridge(s, t);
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
      scratch.bridge_ids.clear();
      scratch.bridge_costs.clear();
      if (!space.connectStates(id, target, scratch.bridge_ids, scratch.bridge_costs) ||
          scratch.bridge_ids.empty()) {
        store.blocked.insert(mgs::pairKey(id, target));
        store.failed_bridges[target].push_back(id);
        continue;
      }
      std::vector<int> ids{id, target};
      const int edge = store.addEdge(ids, scratch.bridge_costs, true);
      store.linkGraphs(edge);
      ++counters.bridges;
      joined = true;
      break;
    }
  }
  return joined;
}

}  // namespace qel
