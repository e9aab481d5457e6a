#pragma once

// The state of one MGS::plan and its steps. Private to the planner's
// sources: mgs.cpp drives it, mgs_graphs.cpp grows the graphs,
// mgs_expand.cpp expands and bridges them, mgs_route.cpp turns joined graphs
// into a checked path. The data it works on rests in parts of their own: the
// graph store, the root schedule, the work counters and the scratch buffers.

#include <chrono>
#include <cstddef>
#include <vector>

#include "mgs_graph_store.h"
#include "mgs_root_schedule.h"
#include "mgs_scratch.h"
#include "mgs_work_counters.h"
#include "search/action_space_mgs.h"
#include "search/planners/mgs.h"

namespace qel {

// Everything one plan() builds; dropped by the next initialisation.
struct MGS::Search {
 public:
  // Starts the clock; the planner must be initialised.
  explicit Search(MGS& owner);

  // The start and goal graphs, the space's root work, and the roots grown up
  // front.
  void seedGraphs();
  // Rounds of expansions until a path is found (left in the planner's path),
  // the time is up or nothing can grow.
  bool run();
  double elapsed() const;
  std::size_t graphCount() const { return store.graphs.size(); }
  // A successor of the expansion under way that it would drop.
  bool unwantedTarget(int t, double cost);

  const double w;
  // Seconds this search may run: the time limit less what the caller spent
  // before plan().
  const double time_limit;
  mgs::WorkCounters counters;

 private:
  using Node = mgs::Node;
  using Edge = mgs::Edge;
  using Link = mgs::Link;
  using Graph = mgs::Graph;
  using Step = mgs::Step;

  // mgs_graphs.cpp: the graphs' states, queues and roots.
  const StateType& state(int id) const;
  double hBetween(const StateType& a, const StateType& b) const;
  double hAnchor(const StateType& s) const;
  double mainH(const Graph& graph, const StateType& s) const;
  Node& node(int id) { return store.node(id); }
  int find(int g) { return store.find(g); }
  void push(int gi, int id);
  void claim(int gi, int id, double g, int edge);
  int addGraph(mgs::Aim aim, const std::vector<int>& root_ids);
  void reaim();
  int frontierState();
  bool requestRoot();

  // mgs_expand.cpp: growing the graphs.
  void planRound();
  bool expandRound(bool& found);
  bool expand(int gi, bool anchor_queue);
  bool tryBridges(int gi, int id);
  bool nearFailedBridge(const StateType& s, int t) const;


  // mgs_route.cpp: from joined graphs to a checked path.
  void cutSubtree(int child);
  bool findRoute(std::vector<Step>& steps, int& goal_state);
  bool verifyRoute(const std::vector<Step>& steps);
  bool tryFinish();

  MGS& planner;  // start, goals and the path out
  const MGSParams& params;
  ActionSpaceMGS& space;
  const std::chrono::steady_clock::time_point clock_start;

  const StateType goal_target;  // the goal state or first configuration; empty for neither
  const bool anchored;
  // The root work of the space pairs the start with a goal state; for a
  // condition without a configuration the start stands in for it.
  mgs::RootSchedule roots;
  mgs::GraphStore store;
  mgs::Scratch scratch;
  double step_scale = 0.0;
  // The expansion under way, for unwantedTarget; -1 between expansions.
  int expanding = -1;
  int expanding_graph = -1;
  double expanding_g = 0.0;
};

}  // namespace qel
