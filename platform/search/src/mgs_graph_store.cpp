/*
 * Stores each tree as parent edges in flat arrays and tracks which graphs are joined. Edges are
 * only appended, so an edge index held by a node, link or route step stays valid. Links feed a
 * union-find that cannot split, hence the rebuild from live links after one dies.
 */
#include "mgs_graph_store.h"

#include <algorithm>

namespace qel {
namespace mgs {

// Growth moves the table, so a Node reference must not be kept across a call with a larger id.
// With 10 nodes, id 12 grows it to 20 and id 50 to 51.
Node& GraphStore::node(int id) {
  if (static_cast<std::size_t>(id) >= nodes.size()) {
    nodes.resize(std::max<std::size_t>(static_cast<std::size_t>(id) + 1, nodes.size() * 2));
  }
  return nodes[id];
}

int GraphStore::find(int g) {
  while (component[g] != g) {
    component[g] = component[component[g]];
    g = component[g];
  }
  return g;
}

void GraphStore::unite(int a, int b) { component[find(a)] = find(b); }

void GraphStore::rebuildComponents() {
  for (std::size_t g = 0; g < component.size(); ++g) component[g] = static_cast<int>(g);
  for (const Link& l : links) {
    if (l.alive) unite(l.graph_a, l.graph_b);
  }
}

// Stores one cost per step: missing costs count as 0 and surplus ones go into the last step. Ids
// {4, 7, 9} with costs {1, 2, 3} store 1 and 5, total 6.
int GraphStore::addEdge(const std::vector<int>& ids, const std::vector<double>& costs,
                        bool checked) {
  cost_begin.push_back(edge_costs.size());
  Edge e{ids.front(), ids.back(), edge_ids.size(), ids.size(), 0.0, checked};
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
    double c = i < costs.size() ? costs[i] : 0.0;
    if (i + 2 == ids.size()) {
      for (std::size_t k = ids.size() - 1; k < costs.size(); ++k) c += costs[k];
    }
    edge_costs.push_back(c);
    e.cost += c;
  }
  if (ids.size() == 1) edge_costs.push_back(0.0);
  edge_ids.insert(edge_ids.end(), ids.begin(), ids.end());
  edges.push_back(e);
  return static_cast<int>(edges.size()) - 1;
}

// Both ends must be held by a graph. The owners are recorded now so that cutSubtree() can tell
// when an end has left.
void GraphStore::linkGraphs(int edge) {
  const Edge& e = edges[edge];
  const int a = node(e.from).graph, b = node(e.to).graph;
  links.push_back(Link{edge, a, b});
  unite(a, b);
}

std::vector<int> GraphStore::upEdges(int id) {
  std::vector<int> out;
  while (node(id).edge >= 0) {
    out.push_back(nodes[id].edge);
    id = edges[nodes[id].edge].from;
  }
  return out;
}

bool GraphStore::treePath(int u, int v, std::vector<Step>& steps) {
  const std::vector<int> up_u = upEdges(u), up_v = upEdges(v);
  auto rootOf = [&](int id, const std::vector<int>& up) {
    return up.empty() ? id : edges[up.back()].from;
  };
  if (rootOf(u, up_u) != rootOf(v, up_v)) return false;
  std::size_t iu = up_u.size(), iv = up_v.size();
  // Both lists end at the root, so shared edges are stripped from the back. Up-edges {5, 3, 1} and
  // {8, 3, 1} leave 5 walked backward, then 8 forward.
  while (iu > 0 && iv > 0 && up_u[iu - 1] == up_v[iv - 1]) {
    --iu;
    --iv;
  }
  for (std::size_t k = 0; k < iu; ++k) steps.push_back(Step{up_u[k], false});
  for (std::size_t k = iv; k > 0; --k) steps.push_back(Step{up_v[k - 1], true});
  return true;
}

}  // namespace mgs
}  // namespace qel
