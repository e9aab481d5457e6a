// The graphs of one multi-graph search as it grows them: heuristics, the
// states each graph claims with their queues, and the roots it asks for.

#include <algorithm>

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
    : w(owner.params_.weight),
      time_limit(owner.timeLeftOf(owner.params_.time_limit)),
      planner(owner),
      params(owner.params_),
      space(*owner.space_),
      clock_start(std::chrono::steady_clock::now()),
      goal_target(goalTargetOf(owner.goal_, owner.goal_configurations_)),
      anchored(owner.params_.anchor_heuristic != nullptr ||
               owner.params_.anchor_fallback_heuristic),
      roots(owner.params_, owner.start_, goal_target.empty() ? owner.start_ : goal_target) {}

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
  switch (graph.heading) {
    case mgs::kToGoal:
      return hBetween(s, goal_target);
    case mgs::kToStart:
      return hBetween(s, planner.start_);
    default:
      return std::min(hBetween(s, planner.start_), hBetween(s, goal_target));
  }
}

void MGS::Search::push(int gi, int id) {
  Graph& graph = store.graphs[gi];
  const StateType& s = state(id);
  const double g = node(id).g;
  const double h = mainH(graph, s);
  if (h < mgs::kInf) graph.open.push(id, g + w * h, h);
  if (graph.heading == mgs::kToGoal && anchored &&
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
  Graph& graph = store.graphs[gi];
  graph.members.push_back(id);
  if (params.tentative_bridge_targets) graph.tree.insert(id, state(id));
  if (planner.isGoalState(id)) {
    graph.goals.push_back(id);
    ++counters.goal_events;
  }
  push(gi, id);
}

int MGS::Search::addGraph(mgs::Aim aim, const std::vector<int>& root_ids) {
  const int gi = static_cast<int>(store.graphs.size());
  store.graphs.emplace_back();
  store.graphs.back().aim = aim;
  store.graphs.back().heading = aim;
  store.component.push_back(gi);
  for (int id : root_ids) {
    if (node(id).graph >= 0) continue;
    store.graphs[gi].roots.push_back(id);
    claim(gi, id, 0.0, -1);
  }
  return gi;
}

// A root graph joined to the start's graphs grows towards the goal, one
// joined to the goal's towards the start: the end it is joined to is
// already reached. Its queues are keyed anew when its heading changes;
// heading for the goal, it is led by the anchor too, as the start's graph is.
void MGS::Search::reaim() {
  const int start_part = find(0);
  const int goal_part =
      store.graphs.size() > 1 && store.graphs[1].aim == mgs::kToStart ? find(1) : -1;
  for (std::size_t gi = 1; gi < store.graphs.size(); ++gi) {
    Graph& graph = store.graphs[gi];
    if (graph.aim != mgs::kToNearer) continue;
    const int part = find(static_cast<int>(gi));
    const mgs::Aim heading = part == start_part  ? mgs::kToGoal
                             : part == goal_part ? mgs::kToStart
                                                 : mgs::kToNearer;
    if (heading == graph.heading) continue;
    graph.heading = heading;
    for (int m : graph.members) {
      graph.anchor_open.erase(m);
      if (graph.open.contains(m)) graph.open.erase(m);
      else continue;
      push(static_cast<int>(gi), m);
    }
  }
}

// A best frontier state of the start graph: where a root helps most.
int MGS::Search::frontierState() {
  Graph& g0 = store.graphs[0];
  if (!g0.anchor_open.empty()) return g0.anchor_open.top().id;
  if (!g0.open.empty()) return g0.open.top().id;
  return planner.start_state_id_;
}

bool MGS::Search::requestRoot() {
  if (!roots.mayRequest(space, store.graphs.size())) return false;
  StateType root;
  const StateType* near = params.root_selection == 1 ? &state(frontierState()) : nullptr;
  if (!roots.draw(space, planner.start_, near, root)) return false;
  const int id = planner.action_space_->getOrCreateRobotState(root);
  if (node(id).graph >= 0) return true;  // already held: nothing new to grow
  addGraph(mgs::kToNearer, {id});
  ++counters.roots_added;
  return true;
}

void MGS::Search::seedGraphs() {
  // Graphs: the start, then the goal (its state or its configurations).
  addGraph(mgs::kToGoal, {planner.start_state_id_});
  std::vector<int> goal_ids;
  if (planner.goal_state_id_ >= 0) goal_ids.push_back(planner.goal_state_id_);
  for (const StateType& q : planner.goal_configurations_) {
    goal_ids.push_back(planner.action_space_->getOrCreateRobotState(q));
  }
  if (!goal_ids.empty()) addGraph(mgs::kToStart, goal_ids);

  space.prepareRoots(planner.start_, roots.rootGoal());
  if (params.graph_growth == 0 && roots.graphCap() >= 0) {
    // Roots that land in a graph already held add nothing; the tries are bounded.
    const int cap = roots.graphCap();
    for (int tries = 0;
         tries < 4 * cap && static_cast<int>(store.graphs.size()) < cap && requestRoot(); ++tries) {
    }
  }
}

}  // namespace qel
