// The graphs of one multi-graph search: their states and queues, the roots
// they grow from, and the union-find of graphs joined by live links.

#include <algorithm>
#include <cmath>

#include "mgs_search.h"
#include "search/base_heuristic.h"

namespace qel {
namespace {

const StateType& goalTargetOf(const StateType& goal, const std::vector<StateType>& configurations) {
  static const StateType kNone;
  return !goal.empty() ? goal : !configurations.empty() ? configurations.front() : kNone;
}

}  // namespace

MGS::Search::Search(MGS& owner)
    : planner(owner),
      params(owner.params_),
      space(*owner.space_),
      clock_start(std::chrono::steady_clock::now()),
      w(owner.params_.weight),
      goal_target(goalTargetOf(owner.goal_, owner.goal_configurations_)),
      root_goal(goal_target.empty() ? owner.start_ : goal_target),
      anchored(owner.params_.anchor_heuristic != nullptr ||
               owner.params_.anchor_fallback_heuristic),
      graph_cap(owner.params_.num_graphs >= 2 ? owner.params_.num_graphs : -1) {
  const StateType& start = owner.start_;
  for (std::size_t k = 0; k < std::min(start.size(), root_goal.size()); ++k) {
    root_radius += (root_goal[k] - start[k]) * (root_goal[k] - start[k]);
  }
  root_radius = 0.5 * std::sqrt(root_radius);
}

double MGS::Search::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start).count();
}

const StateType& MGS::Search::state(int id) const {
  return planner.action_space_->getRobotState(static_cast<std::size_t>(id))->state;
}

double MGS::Search::hBetween(const StateType& a, const StateType& b) const {
  double h = 0.0;
  if (b.empty() || !params.heuristic->getHeuristic(a, b, h) || h != h) return mgs::kInf;
  return h;
}

double MGS::Search::hAnchor(const StateType& s) const {
  double h = 0.0;
  if (params.anchor_heuristic && params.anchor_heuristic->getHeuristic(s, h) && h == h &&
      h < mgs::kInf) {
    return h;
  }
  if (params.anchor_fallback_heuristic && params.anchor_fallback_heuristic->getHeuristic(s, h) &&
      h == h) {
    return h;
  }
  return mgs::kInf;
}

double MGS::Search::mainH(const Graph& graph, const StateType& s) const {
  switch (graph.aim) {
    case kToGoal:
      return hBetween(s, goal_target);
    case kToStart:
      return hBetween(s, planner.start_);
    default:
      return std::min(hBetween(s, planner.start_), hBetween(s, goal_target));
  }
}

MGS::Search::Node& MGS::Search::node(int id) {
  if (static_cast<std::size_t>(id) >= nodes.size()) {
    nodes.resize(std::max<std::size_t>(static_cast<std::size_t>(id) + 1, nodes.size() * 2));
  }
  return nodes[id];
}

int MGS::Search::find(int g) {
  while (component[g] != g) {
    component[g] = component[component[g]];
    g = component[g];
  }
  return g;
}

void MGS::Search::unite(int a, int b) { component[find(a)] = find(b); }

void MGS::Search::rebuildComponents() {
  for (std::size_t g = 0; g < component.size(); ++g) component[g] = static_cast<int>(g);
  for (const Link& l : links) {
    if (l.alive) unite(l.graph_a, l.graph_b);
  }
}

int MGS::Search::addEdge(const std::vector<int>& ids, const std::vector<double>& costs,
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

void MGS::Search::push(int gi, int id) {
  Graph& graph = graphs[gi];
  const StateType& s = state(id);
  const double g = node(id).g;
  const double h = mainH(graph, s);
  if (h < mgs::kInf) graph.open.push(id, g + w * h, h);
  if (gi == 0 && anchored &&
      (params.anchor_search || params.anchor_switch_on_stall || goal_target.empty())) {
    const double ha = hAnchor(s);
    if (ha < mgs::kInf) graph.anchor_open.push(id, g + w * ha, ha);
  }
}

void MGS::Search::claim(int gi, int id, double g, int edge) {
  Node& n = node(id);
  n.graph = gi;
  n.g = g;
  n.edge = edge;
  n.closed = false;
  Graph& graph = graphs[gi];
  graph.members.push_back(id);
  if (params.tentative_bridge_targets) graph.tree.insert(id, state(id));
  if (planner.isGoalState(id)) {
    graph.goals.push_back(id);
    ++goal_events;
  }
  push(gi, id);
}

int MGS::Search::addGraph(Aim aim, const std::vector<int>& roots) {
  const int gi = static_cast<int>(graphs.size());
  graphs.emplace_back();
  graphs.back().aim = aim;
  component.push_back(gi);
  for (int id : roots) {
    if (node(id).graph >= 0) continue;
    graphs[gi].roots.push_back(id);
    claim(gi, id, 0.0, -1);
  }
  return gi;
}

void MGS::Search::linkGraphs(int edge) {
  const Edge& e = edges[edge];
  const int a = node(e.from).graph, b = node(e.to).graph;
  links.push_back(Link{edge, a, b});
  unite(a, b);
}

// A best frontier state of the start graph: where a root helps most.
int MGS::Search::frontierState() {
  Graph& g0 = graphs[0];
  if (!g0.anchor_open.empty()) return g0.anchor_open.top().id;
  if (!g0.open.empty()) return g0.open.top().id;
  return planner.start_state_id_;
}

bool MGS::Search::requestRoot() {
  if (roots_exhausted) return false;
  if (graph_cap >= 0 && static_cast<int>(graphs.size()) >= graph_cap) return false;
  if (params.nonblocking_roots) {
    const int availability = space.rootAvailability();
    roots_pending = availability == 1;
    if (availability == 2) roots_exhausted = true;
    if (availability != 0) return false;
  }
  StateType root;
  const bool ok =
      params.root_selection == 1
          ? space.generateRootNear(planner.start_, root_goal, state(frontierState()), root)
          : space.generateRandomState(planner.start_, root_goal, root_radius, root);
  if (!ok) {
    if (!params.nonblocking_roots) roots_exhausted = true;
    return false;
  }
  const int id = planner.action_space_->getOrCreateRobotState(root);
  if (node(id).graph >= 0) return true;  // already held: nothing new to grow
  addGraph(kToNearer, {id});
  ++roots_added;
  return true;
}

void MGS::Search::seedGraphs() {
  // Graphs: the start, then the goal (its state or its configurations).
  addGraph(kToGoal, {planner.start_state_id_});
  std::vector<int> goal_ids;
  if (planner.goal_state_id_ >= 0) goal_ids.push_back(planner.goal_state_id_);
  for (const StateType& q : planner.goal_configurations_) {
    goal_ids.push_back(planner.action_space_->getOrCreateRobotState(q));
  }
  if (!goal_ids.empty()) addGraph(kToStart, goal_ids);

  space.prepareRoots(planner.start_, root_goal);
  if (params.graph_growth == 0 && graph_cap >= 0) {
    // Roots that land in a graph already held add nothing; the tries are bounded.
    for (int tries = 0;
         tries < 4 * graph_cap && static_cast<int>(graphs.size()) < graph_cap && requestRoot();
         ++tries) {
    }
  }
}

}  // namespace qel
