#pragma once

// The graphs of one multi-graph search as plain data: the states with their
// owner and tree edge, the motions found, the links that join graphs and the
// union-find over them. Heuristics, queues' priorities and the space stay
// with the search that drives the store.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mgs_kd_tree.h"
#include "search/common/indexed_heap.h"

namespace qel {
namespace mgs {

enum Aim { kToGoal, kToStart, kToNearer };

struct Node {
  double g = kInf;
  int graph = -1;  // owner; -1 for a state no graph holds
  int edge = -1;   // tree edge from the parent, in edges
  bool closed = false;
};

// A motion as an id sequence [from, waypoints..., to] with its step costs.
struct Edge {
  int from;
  int to;
  std::size_t ids_begin;
  std::size_t ids_len;
  double cost;
  bool checked;
};

struct Link {
  int edge;
  int graph_a;  // owner of the edge's from state
  int graph_b;  // owner of its to state
  bool alive = true;
};

struct Graph {
  Aim aim;
  // What the main heuristic measures to now: a root graph joined to the
  // start's or the goal's graphs heads for the other end.
  Aim heading;
  bool anchor_turn = false;  // a joined root graph's next expansion is by the anchor
  std::vector<int> roots;
  std::vector<int> members;  // every state the graph ever claimed
  std::vector<int> goals;    // goal states the graph holds
  IndexedHeap open;
  IndexedHeap anchor_open;
  KdTree tree;
};

// One motion of a route, walked forward (from -> to) or backward.
struct Step {
  int edge;
  bool forward;
};

struct GraphStore {
  // The node of a state id, growing the table as ids appear.
  Node& node(int id);
  // Union-find over graphs: joined by live links.
  int find(int g);
  void unite(int a, int b);
  void rebuildComponents();
  int addEdge(const std::vector<int>& ids, const std::vector<double>& costs, bool checked);
  // A link over `edge` between the graphs holding its ends.
  void linkGraphs(int edge);
  // Walks from `id` to its tree root: the edges in walking order.
  std::vector<int> upEdges(int id);
  // Tree path from u to v of one graph, or false when they hang from
  // different roots.
  bool treePath(int u, int v, std::vector<Step>& steps);

  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<int> edge_ids;
  std::vector<double> edge_costs;
  std::vector<std::size_t> cost_begin;  // per edge: its first step cost in edge_costs
  std::vector<Link> links;
  std::vector<Graph> graphs;
  std::vector<int> component;                 // union-find parent per graph
  std::unordered_set<std::uint64_t> blocked;  // motions found invalid
  // Per bridge target, the states a bridge to it failed from.
  std::unordered_map<int, std::vector<int>> failed_bridges;
};

}  // namespace mgs
}  // namespace qel
