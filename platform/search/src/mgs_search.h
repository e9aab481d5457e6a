#pragma once

// The state of one MGS::plan and its steps as members. Private to the
// planner's sources: mgs.cpp drives it, mgs_graphs.cpp grows the graphs,
// mgs_expand.cpp expands and bridges them, mgs_route.cpp turns joined graphs
// into a checked path.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mgs_kd_tree.h"
#include "search/action_space_mgs.h"
#include "search/common/indexed_heap.h"
#include "search/planners/mgs.h"

namespace qel {

// Everything one plan() builds; dropped by the next initialisation.
struct MGS::Search {
  enum Aim { kToGoal, kToStart, kToNearer };

  struct Node {
    double g = mgs::kInf;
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
    std::vector<int> roots;
    std::vector<int> members;  // every state the graph ever claimed
    std::vector<int> goals;    // goal states the graph holds
    IndexedHeap open;
    IndexedHeap anchor_open;
    mgs::KdTree tree;
  };

  // One motion of a route, walked forward (from -> to) or backward.
  struct Step {
    int edge;
    bool forward;
  };

  // Starts the clock; the planner must be initialised.
  explicit Search(MGS& owner);

  // The start and goal graphs, the space's root work, and the roots grown up
  // front.
  void seedGraphs();
  // Rounds of expansions until a path is found (left in the planner's path),
  // the time is up or nothing can grow.
  bool run();
  double elapsed() const;

  // mgs_graphs.cpp: the graphs, their queues and their joins.
  const StateType& state(int id) const;
  double hBetween(const StateType& a, const StateType& b) const;
  double hAnchor(const StateType& s) const;
  double mainH(const Graph& graph, const StateType& s) const;
  Node& node(int id);
  int find(int g);
  void unite(int a, int b);
  void rebuildComponents();
  int addEdge(const std::vector<int>& ids, const std::vector<double>& costs, bool checked);
  void push(int gi, int id);
  void claim(int gi, int id, double g, int edge);
  int addGraph(Aim aim, const std::vector<int>& roots);
  void linkGraphs(int edge);
  int frontierState();
  bool requestRoot();

  // mgs_expand.cpp: growing the graphs.
  bool wantRoot();
  void planRound();
  bool expandRound(bool& found);
  bool expand(int gi, bool anchor_queue);
  bool unwantedTarget(int t, double cost);
  bool tryBridges(int gi, int id);

  // mgs_route.cpp: from joined graphs to a checked path.
  void cutSubtree(int child);
  std::vector<int> upEdges(int id);
  bool treePath(int u, int v, std::vector<Step>& steps);
  bool findRoute(std::vector<Step>& steps, int& goal_state);
  bool verifyRoute(const std::vector<Step>& steps);
  bool tryFinish();

  MGS& planner;  // start, goals and the path out
  const MGSParams& params;
  ActionSpaceMGS& space;
  const std::chrono::steady_clock::time_point clock_start;
  const double w;
  const StateType goal_target;  // the goal state or first configuration; empty for neither
  // The root work of the space pairs the start with a goal state; for a
  // condition without a configuration the start stands in for it.
  const StateType root_goal;
  double root_radius = 0.0;  // spread of draws around the midpoint
  const bool anchored;
  const int graph_cap;

  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<int> edge_ids;
  std::vector<double> edge_costs;
  std::vector<std::size_t> cost_begin;  // per edge: its first step cost in edge_costs
  std::vector<Link> links;
  std::vector<Graph> graphs;
  std::vector<int> component;                 // union-find parent per graph
  std::unordered_set<std::uint64_t> blocked;  // motions found invalid
  double step_scale = 0.0;

  int expanded = 0;
  int generated = 0;
  int bridges = 0;
  int meetings = 0;
  int lazy_checked = 0;
  int lazy_invalid = 0;
  int roots_added = 0;
  int goal_events = 0;  // goal states claimed so far
  bool roots_exhausted = false;
  bool roots_pending = false;
  double best_progress = mgs::kInf;
  int since_progress = 0;
  int stalled_for = 0;
  int next_root_at = 0;
  // The expansion under way, for unwantedTarget; -1 between expansions.
  int expanding = -1;
  int expanding_graph = -1;
  double expanding_g = 0.0;

  // Scratch of one expansion and one round.
  std::vector<std::vector<int>> seq_ids;
  std::vector<std::vector<double>> seq_costs;
  std::vector<double> move_lengths;
  std::vector<int> bridge_ids;
  std::vector<double> bridge_costs;
  std::vector<std::pair<int, bool>> rounds;
};

}  // namespace qel
