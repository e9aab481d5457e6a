// From joined graphs to a path: a route over live links from the start
// graph to a goal, its unchecked motions checked, and a blocked motion cut
// out of its graph with what hangs below it.

#include <algorithm>

#include "mgs_search.h"

namespace qel {

// Cuts the tree below `child` out of its graph: the motion into it is blocked.
void MGS::Search::cutSubtree(int child) {
  const int gi = node(child).graph;
  if (gi < 0) return;
  Graph& graph = store.graphs[gi];
  std::vector<char> mark(store.nodes.size(), 0);  // 0 unknown, 1 cut, 2 kept
  mark[child] = 1;
  std::vector<int> chain;
  for (int m : graph.members) {
    if (node(m).graph != gi) continue;
    chain.clear();
    int at = m;
    char verdict = 2;
    while (true) {
      if (mark[at] != 0) {
        verdict = mark[at];
        break;
      }
      chain.push_back(at);
      const int e = store.nodes[at].edge;
      if (e < 0) break;
      at = store.edges[e].from;
    }
    for (int c : chain) mark[c] = verdict;
  }
  const int parent = store.edges[store.nodes[child].edge].from;
  for (int m : graph.members) {
    if (mark[m] != 1 || node(m).graph != gi) continue;
    Node& n = store.nodes[m];
    n = Node();
    graph.open.erase(m);
    graph.anchor_open.erase(m);
  }
  graph.goals.erase(std::remove_if(graph.goals.begin(), graph.goals.end(),
                                   [&](int id) { return node(id).graph != gi; }),
                    graph.goals.end());
  for (Link& l : store.links) {
    if (!l.alive) continue;
    const Edge& e = store.edges[l.edge];
    if (node(e.from).graph != l.graph_a || node(e.to).graph != l.graph_b) l.alive = false;
  }
  store.rebuildComponents();
  // The parent offers its other successors again.
  if (node(parent).graph == gi) {
    store.nodes[parent].closed = false;
    push(gi, parent);
  }
}

// Graph route from the start graph to a graph with a goal, over live links.
bool MGS::Search::findRoute(std::vector<Step>& steps, int& goal_state) {
  const int n = static_cast<int>(store.graphs.size());
  std::vector<int> via_link(n, -2), entry(n, -1);
  std::vector<int> queue{0};
  via_link[0] = -1;
  entry[0] = planner.start_state_id_;
  for (std::size_t qi = 0; qi < queue.size(); ++qi) {
    const int gi = queue[qi];
    for (int goal : store.graphs[gi].goals) {
      std::vector<Step> tail;
      if (!store.treePath(entry[gi], goal, tail)) continue;
      // Unwind the chain of links back to the start graph.
      std::vector<std::vector<Step>> pieces{tail};
      int at = gi;
      bool ok = true;
      while (via_link[at] >= 0) {
        const Link& l = store.links[via_link[at]];
        const Edge& e = store.edges[l.edge];
        const bool forward = l.graph_b == at;
        const int prev = forward ? l.graph_a : l.graph_b;
        const int exit_state = forward ? e.from : e.to;
        std::vector<Step> piece;
        if (!store.treePath(entry[prev], exit_state, piece)) {
          ok = false;
          break;
        }
        piece.push_back(Step{l.edge, forward});
        pieces.push_back(std::move(piece));
        at = prev;
      }
      if (!ok) continue;
      steps.clear();
      for (std::size_t k = pieces.size(); k > 0; --k) {
        steps.insert(steps.end(), pieces[k - 1].begin(), pieces[k - 1].end());
      }
      goal_state = goal;
      return true;
    }
    for (std::size_t li = 0; li < store.links.size(); ++li) {
      const Link& l = store.links[li];
      if (!l.alive || (l.graph_a != gi && l.graph_b != gi)) continue;
      const int other = l.graph_a == gi ? l.graph_b : l.graph_a;
      if (via_link[other] != -2) continue;
      const Edge& e = store.edges[l.edge];
      via_link[other] = static_cast<int>(li);
      entry[other] = l.graph_a == gi ? e.to : e.from;
      queue.push_back(other);
    }
  }
  return false;
}

// Checks the unchecked motions of a route; false after cutting out the
// first blocked one.
bool MGS::Search::verifyRoute(const std::vector<Step>& steps) {
  std::vector<int> verified_now;
  for (const Step& st : steps) {
    Edge& e = store.edges[st.edge];
    if (e.checked) continue;
    std::vector<int> ids(store.edge_ids.begin() + e.ids_begin,
                         store.edge_ids.begin() + e.ids_begin + e.ids_len);
    int first_invalid = -1;
    ++counters.lazy_checked;
    if (space.isEdgeValid(ids, first_invalid)) {
      e.checked = true;
      verified_now.push_back(st.edge);
      continue;
    }
    ++counters.lazy_invalid;
    store.blocked.insert(mgs::pairKey(e.from, e.to));
    if (!params.lazy_prefix_salvage) {
      for (int v : verified_now) store.edges[v].checked = false;
    }
    bool is_link = false;
    for (Link& l : store.links) {
      if (l.alive && l.edge == st.edge) {
        l.alive = false;
        is_link = true;
      }
    }
    if (is_link) {
      store.rebuildComponents();
    } else {
      cutSubtree(e.to);
    }
    return false;
  }
  return true;
}

// A checked route from the start to a goal, left in the planner's path;
// false while the start's graphs hold no goal or no route survives checking.
bool MGS::Search::tryFinish() {
  bool any_goal = false;
  for (std::size_t gi = 0; gi < store.graphs.size(); ++gi) {
    if (!store.graphs[gi].goals.empty() && find(static_cast<int>(gi)) == find(0)) any_goal = true;
  }
  if (!any_goal) return false;
  for (;;) {
    std::vector<Step> steps;
    int goal_state = -1;
    if (!findRoute(steps, goal_state)) return false;
    if (!verifyRoute(steps)) continue;
    planner.path_.clear();
    planner.path_costs_.clear();
    planner.path_.push_back(state(planner.start_state_id_));
    for (const Step& st : steps) {
      const Edge& e = store.edges[st.edge];
      const std::size_t n = e.ids_len;
      const std::size_t cb = store.cost_begin[st.edge];
      for (std::size_t k = 1; k < n; ++k) {
        const std::size_t i = st.forward ? k : n - 1 - k;
        const std::size_t c = st.forward ? k - 1 : n - 1 - k;
        planner.path_.push_back(state(store.edge_ids[e.ids_begin + i]));
        planner.path_costs_.push_back(store.edge_costs[cb + c]);
      }
    }
    (void)goal_state;
    return true;
  }
}

}  // namespace qel
