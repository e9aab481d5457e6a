#include "search/planners/mgs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "search/action_space_mgs.h"
#include "search/base_heuristic.h"
#include "search/common/indexed_heap.h"
#include "search/conditions/condition.h"

namespace qel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Bridges are tried to partners at most this many of the largest single
// moves seen away (joint-wise), so a bridge is a short motion.
constexpr double kBridgeReach = 3.0;

double maxAbsDiff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) m = std::max(m, std::abs(a[k] - b[k]));
  return m;
}

std::uint64_t pairKey(int a, int b) {
  if (a > b) std::swap(a, b);
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
         static_cast<std::uint32_t>(b);
}

// Insert-only kd-tree over state vectors, nearest by Euclidean distance.
// Entries that left their graph are skipped through `keep`.
class KdTree {
 public:
  void clear() {
    nodes_.clear();
    values_.clear();
    dim_ = 0;
  }
  std::size_t size() const { return nodes_.size(); }

  void insert(int id, const std::vector<double>& v) {
    if (nodes_.empty()) dim_ = v.size();
    if (v.size() != dim_ || dim_ == 0) return;
    const int index = static_cast<int>(nodes_.size());
    nodes_.push_back(Node{id, -1, -1});
    values_.insert(values_.end(), v.begin(), v.end());
    if (index == 0) return;
    int at = 0;
    std::size_t depth = 0;
    for (;;) {
      const std::size_t axis = depth % dim_;
      int& next = v[axis] < value(at)[axis] ? nodes_[at].left : nodes_[at].right;
      if (next < 0) {
        next = index;
        return;
      }
      at = next;
      ++depth;
    }
  }

  template <class Keep>
  int nearest(const std::vector<double>& q, Keep keep, double& best_d2) const {
    best_d2 = kInf;
    int best = -1;
    if (nodes_.empty() || q.size() != dim_) return -1;
    search(0, 0, q, keep, best, best_d2);
    return best;
  }

 private:
  struct Node {
    int id;
    int left;
    int right;
  };
  const double* value(int i) const { return values_.data() + static_cast<std::size_t>(i) * dim_; }

  template <class Keep>
  void search(int at, std::size_t depth, const std::vector<double>& q, Keep& keep, int& best,
              double& best_d2) const {
    // Iterative along the near side, recursive on the far side.
    while (at >= 0) {
      const double* v = value(at);
      if (keep(nodes_[at].id)) {
        double d2 = 0.0;
        for (std::size_t k = 0; k < dim_; ++k) d2 += (q[k] - v[k]) * (q[k] - v[k]);
        if (d2 < best_d2) {
          best_d2 = d2;
          best = nodes_[at].id;
        }
      }
      const std::size_t axis = depth % dim_;
      const double diff = q[axis] - v[axis];
      const int near = diff < 0 ? nodes_[at].left : nodes_[at].right;
      const int far = diff < 0 ? nodes_[at].right : nodes_[at].left;
      if (far >= 0 && diff * diff < best_d2) search(far, depth + 1, q, keep, best, best_d2);
      at = near;
      ++depth;
    }
  }

  std::vector<Node> nodes_;
  std::vector<double> values_;
  std::size_t dim_ = 0;
};

}  // namespace

// Everything one plan() builds; dropped by the next initialisation.
struct MGS::Search {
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
    std::vector<int> roots;
    std::vector<int> members;  // every state the graph ever claimed
    std::vector<int> goals;    // goal states the graph holds
    IndexedHeap open;
    IndexedHeap anchor_open;
    KdTree tree;
  };

  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<int> edge_ids;
  std::vector<double> edge_costs;
  std::vector<Link> links;
  std::vector<Graph> graphs;
  std::vector<int> component;  // union-find parent per graph
  std::unordered_set<std::uint64_t> blocked;  // motions found invalid
  double step_scale = 0.0;

  int expanded = 0;
  int generated = 0;
  int bridges = 0;
  int meetings = 0;
  int lazy_checked = 0;
  int lazy_invalid = 0;
  int roots_added = 0;
  bool roots_exhausted = false;
  bool roots_pending = false;
  double best_progress = kInf;
  int since_progress = 0;
  int stalled_for = 0;
  int next_root_at = 0;

  Node& node(int id) {
    if (static_cast<std::size_t>(id) >= nodes.size()) {
      nodes.resize(std::max<std::size_t>(static_cast<std::size_t>(id) + 1, nodes.size() * 2));
    }
    return nodes[id];
  }

  int find(int g) {
    while (component[g] != g) {
      component[g] = component[component[g]];
      g = component[g];
    }
    return g;
  }
  void unite(int a, int b) { component[find(a)] = find(b); }
  void rebuildComponents() {
    for (std::size_t g = 0; g < component.size(); ++g) component[g] = static_cast<int>(g);
    for (const Link& l : links) {
      if (l.alive) unite(l.graph_a, l.graph_b);
    }
  }

  int addEdge(const std::vector<int>& ids, const std::vector<double>& costs, bool checked) {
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
  std::vector<std::size_t> cost_begin;  // per edge: its first step cost in edge_costs
  int goal_events = 0;                   // goal states claimed so far
};

MGS::MGS(const MGSParams& params) : params_(params) {}

MGS::~MGS() = default;

void MGS::prepare(const std::shared_ptr<ActionSpace>& action_space, const StateType& start) {
  if (!params_.heuristic) throw std::runtime_error("MGS: the main heuristic is null");
  auto space = std::dynamic_pointer_cast<ActionSpaceMGS>(action_space);
  if (!space) {
    throw std::runtime_error("MGS: the action space is not a multi-graph space (ActionSpaceMGS)");
  }
  space_ = std::move(space);
  start_ = start;
  goal_.clear();
  goal_configurations_.clear();
  search_.reset();
  path_.clear();
  path_costs_.clear();
  stats_ = PlannerStats();
}

void MGS::initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                            const StateType& start, const StateType& goal) {
  prepare(action_space, start);
  Planner::initializePlanner(action_space, start, goal);
  goal_ = goal;
  for (BaseHeuristic* h : {params_.heuristic, params_.anchor_heuristic,
                           params_.anchor_fallback_heuristic}) {
    if (!h) continue;
    h->setGoalStateValue(goal);
    h->setStartStateValue(start);
  }
}

void MGS::initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                            const StateType& start,
                            const std::shared_ptr<Condition>& goal_condition) {
  prepare(action_space, start);
  Planner::initializePlanner(action_space, start, goal_condition);
  if (params_.goal_roots > 0) {
    space_->goalConfigurations(start, goal_condition, params_.goal_roots, goal_configurations_);
  }
  // Heuristics between two states aim at a goal configuration; those that
  // measure to the goal take the condition.
  for (BaseHeuristic* h : {params_.heuristic, params_.anchor_heuristic,
                           params_.anchor_fallback_heuristic}) {
    if (!h) continue;
    if (h == params_.heuristic && !goal_configurations_.empty()) {
      h->setGoalStateValue(goal_configurations_.front());
    } else {
      h->setGoalCondition(goal_condition);
    }
    h->setStartStateValue(start);
  }
}

void MGS::resetPlanningData() {
  search_.reset();
  space_.reset();
  start_.clear();
  goal_.clear();
  goal_configurations_.clear();
  path_.clear();
  path_costs_.clear();
  Planner::resetPlanningData();
}

bool MGS::reconstructPath(std::vector<StateType>& path) {
  path = path_;
  return !path_.empty();
}

bool MGS::reconstructPath(std::vector<StateType>& path, std::vector<double>& transition_costs) {
  path = path_;
  transition_costs = path_costs_;
  return !path_.empty();
}

bool MGS::plan(std::vector<StateType>& path) {
  path.clear();
  if (!space_ || start_state_id_ < 0) {
    throw std::runtime_error("MGS plan: the planner is not initialised");
  }
  search_ = std::make_unique<Search>();
  Search& S = *search_;
  path_.clear();
  path_costs_.clear();
  stats_ = PlannerStats();
  const auto clock_start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start).count();
  };
  const double w = params_.weight;
  const StateType& goal_target = !goal_.empty()                  ? goal_
                                 : !goal_configurations_.empty() ? goal_configurations_.front()
                                                                 : StateType();
  // The root work of the space pairs the start with a goal state; for a
  // condition without a configuration the start stands in for it.
  const StateType root_goal = goal_target.empty() ? start_ : goal_target;
  // Spread of draws around the midpoint for spaces that sample roots there.
  double root_radius = 0.0;
  for (std::size_t k = 0; k < std::min(start_.size(), root_goal.size()); ++k) {
    root_radius += (root_goal[k] - start_[k]) * (root_goal[k] - start_[k]);
  }
  root_radius = 0.5 * std::sqrt(root_radius);

  auto state = [&](int id) -> const StateType& {
    return action_space_->getRobotState(static_cast<std::size_t>(id))->state;
  };
  auto hBetween = [&](const StateType& a, const StateType& b) {
    double h = 0.0;
    if (b.empty() || !params_.heuristic->getHeuristic(a, b, h) || h != h) return kInf;
    return h;
  };
  auto hAnchor = [&](const StateType& s) {
    double h = 0.0;
    if (params_.anchor_heuristic && params_.anchor_heuristic->getHeuristic(s, h) && h == h &&
        h < kInf) {
      return h;
    }
    if (params_.anchor_fallback_heuristic &&
        params_.anchor_fallback_heuristic->getHeuristic(s, h) && h == h) {
      return h;
    }
    return kInf;
  };
  auto mainH = [&](const Search::Graph& graph, const StateType& s) {
    switch (graph.aim) {
      case Search::kToGoal:
        return hBetween(s, goal_target);
      case Search::kToStart:
        return hBetween(s, start_);
      default:
        return std::min(hBetween(s, start_), hBetween(s, goal_target));
    }
  };
  const bool anchored = params_.anchor_heuristic != nullptr || params_.anchor_fallback_heuristic;

  auto push = [&](int gi, int id) {
    Search::Graph& graph = S.graphs[gi];
    const StateType& s = state(id);
    const double g = S.node(id).g;
    const double h = mainH(graph, s);
    if (h < kInf) graph.open.push(id, g + w * h, h);
    if (gi == 0 && anchored &&
        (params_.anchor_search || params_.anchor_switch_on_stall || goal_target.empty())) {
      const double ha = hAnchor(s);
      if (ha < kInf) graph.anchor_open.push(id, g + w * ha, ha);
    }
  };

  auto claim = [&](int gi, int id, double g, int edge) {
    Search::Node& n = S.node(id);
    n.graph = gi;
    n.g = g;
    n.edge = edge;
    n.closed = false;
    Search::Graph& graph = S.graphs[gi];
    graph.members.push_back(id);
    if (params_.tentative_bridge_targets) graph.tree.insert(id, state(id));
    if (isGoalState(id)) {
      graph.goals.push_back(id);
      ++S.goal_events;
    }
    push(gi, id);
  };

  auto addGraph = [&](Search::Aim aim, const std::vector<int>& roots) {
    const int gi = static_cast<int>(S.graphs.size());
    S.graphs.emplace_back();
    S.graphs.back().aim = aim;
    S.component.push_back(gi);
    for (int id : roots) {
      if (S.node(id).graph >= 0) continue;
      S.graphs[gi].roots.push_back(id);
      claim(gi, id, 0.0, -1);
    }
    return gi;
  };

  // Graphs: the start, then the goal (its state or its configurations).
  addGraph(Search::kToGoal, {start_state_id_});
  {
    std::vector<int> goal_ids;
    if (goal_state_id_ >= 0) goal_ids.push_back(goal_state_id_);
    for (const StateType& q : goal_configurations_) {
      goal_ids.push_back(action_space_->getOrCreateRobotState(q));
    }
    if (!goal_ids.empty()) addGraph(Search::kToStart, goal_ids);
  }
  const int graph_cap = params_.num_graphs >= 2 ? params_.num_graphs : -1;

  auto linkGraphs = [&](int edge) {
    const Search::Edge& e = S.edges[edge];
    const int a = S.node(e.from).graph, b = S.node(e.to).graph;
    S.links.push_back(Search::Link{edge, a, b});
    S.unite(a, b);
  };

  // A best frontier state of the start graph: where a root helps most.
  auto frontierState = [&]() -> int {
    Search::Graph& g0 = S.graphs[0];
    if (!g0.anchor_open.empty()) return g0.anchor_open.top().id;
    if (!g0.open.empty()) return g0.open.top().id;
    return start_state_id_;
  };

  auto requestRoot = [&]() {
    if (S.roots_exhausted) return false;
    if (graph_cap >= 0 && static_cast<int>(S.graphs.size()) >= graph_cap) return false;
    if (params_.nonblocking_roots) {
      const int availability = space_->rootAvailability();
      S.roots_pending = availability == 1;
      if (availability == 2) S.roots_exhausted = true;
      if (availability != 0) return false;
    }
    StateType root;
    const bool ok = params_.root_selection == 1
                        ? space_->generateRootNear(start_, root_goal, state(frontierState()), root)
                        : space_->generateRandomState(start_, root_goal, root_radius, root);
    if (!ok) {
      if (!params_.nonblocking_roots) S.roots_exhausted = true;
      return false;
    }
    const int id = action_space_->getOrCreateRobotState(root);
    if (S.node(id).graph >= 0) return true;  // already held: nothing new to grow
    addGraph(Search::kToNearer, {id});
    ++S.roots_added;
    return true;
  };

  space_->prepareRoots(start_, root_goal);
  if (params_.graph_growth == 0 && graph_cap >= 0) {
    // Roots that land in a graph already held add nothing; the tries are bounded.
    for (int tries = 0; tries < 4 * graph_cap && static_cast<int>(S.graphs.size()) < graph_cap &&
                        requestRoot();
         ++tries) {
    }
  }

  // Cuts the tree below `child` out of its graph: the motion into it is blocked.
  auto cutSubtree = [&](int child) {
    const int gi = S.node(child).graph;
    if (gi < 0) return;
    Search::Graph& graph = S.graphs[gi];
    std::vector<char> mark(S.nodes.size(), 0);  // 0 unknown, 1 cut, 2 kept
    mark[child] = 1;
    std::vector<int> chain;
    for (int m : graph.members) {
      if (S.node(m).graph != gi) continue;
      chain.clear();
      int at = m;
      char verdict = 2;
      while (true) {
        if (mark[at] != 0) {
          verdict = mark[at];
          break;
        }
        chain.push_back(at);
        const int e = S.nodes[at].edge;
        if (e < 0) break;
        at = S.edges[e].from;
      }
      for (int c : chain) mark[c] = verdict;
    }
    const int parent = S.edges[S.nodes[child].edge].from;
    for (int m : graph.members) {
      if (mark[m] != 1 || S.node(m).graph != gi) continue;
      Search::Node& n = S.nodes[m];
      n = Search::Node();
      graph.open.erase(m);
      graph.anchor_open.erase(m);
    }
    graph.goals.erase(std::remove_if(graph.goals.begin(), graph.goals.end(),
                                     [&](int id) { return S.node(id).graph != gi; }),
                      graph.goals.end());
    for (Search::Link& l : S.links) {
      if (!l.alive) continue;
      const Search::Edge& e = S.edges[l.edge];
      if (S.node(e.from).graph != l.graph_a || S.node(e.to).graph != l.graph_b) l.alive = false;
    }
    S.rebuildComponents();
    // The parent offers its other successors again.
    if (S.node(parent).graph == gi) {
      S.nodes[parent].closed = false;
      push(gi, parent);
    }
  };

  // Walks from `id` to its tree root: the edges in walking order.
  auto upEdges = [&](int id) {
    std::vector<int> out;
    while (S.node(id).edge >= 0) {
      out.push_back(S.nodes[id].edge);
      id = S.edges[S.nodes[id].edge].from;
    }
    return out;
  };

  struct Step {
    int edge;
    bool forward;
  };
  // Tree path from u to v of one graph, or false when they hang from
  // different roots.
  auto treePath = [&](int u, int v, std::vector<Step>& steps) {
    const std::vector<int> up_u = upEdges(u), up_v = upEdges(v);
    auto rootOf = [&](int id, const std::vector<int>& up) {
      return up.empty() ? id : S.edges[up.back()].from;
    };
    if (rootOf(u, up_u) != rootOf(v, up_v)) return false;
    std::size_t iu = up_u.size(), iv = up_v.size();
    while (iu > 0 && iv > 0 && up_u[iu - 1] == up_v[iv - 1]) {
      --iu;
      --iv;
    }
    for (std::size_t k = 0; k < iu; ++k) steps.push_back(Step{up_u[k], false});
    for (std::size_t k = iv; k > 0; --k) steps.push_back(Step{up_v[k - 1], true});
    return true;
  };

  // Graph route from the start graph to a graph with a goal, over live links.
  auto findRoute = [&](std::vector<Step>& steps, int& goal_state) {
    const int n = static_cast<int>(S.graphs.size());
    std::vector<int> via_link(n, -2), entry(n, -1);
    std::vector<int> queue{0};
    via_link[0] = -1;
    entry[0] = start_state_id_;
    for (std::size_t qi = 0; qi < queue.size(); ++qi) {
      const int gi = queue[qi];
      for (int goal : S.graphs[gi].goals) {
        std::vector<Step> tail;
        if (!treePath(entry[gi], goal, tail)) continue;
        // Unwind the chain of links back to the start graph.
        std::vector<std::vector<Step>> pieces{tail};
        int at = gi;
        bool ok = true;
        while (via_link[at] >= 0) {
          const Search::Link& l = S.links[via_link[at]];
          const Search::Edge& e = S.edges[l.edge];
          const bool forward = l.graph_b == at;
          const int prev = forward ? l.graph_a : l.graph_b;
          const int exit_state = forward ? e.from : e.to;
          std::vector<Step> piece;
          if (!treePath(entry[prev], exit_state, piece)) {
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
      for (std::size_t li = 0; li < S.links.size(); ++li) {
        const Search::Link& l = S.links[li];
        if (!l.alive || (l.graph_a != gi && l.graph_b != gi)) continue;
        const int other = l.graph_a == gi ? l.graph_b : l.graph_a;
        if (via_link[other] != -2) continue;
        const Search::Edge& e = S.edges[l.edge];
        via_link[other] = static_cast<int>(li);
        entry[other] = l.graph_a == gi ? e.to : e.from;
        queue.push_back(other);
      }
    }
    return false;
  };

  // Checks the unchecked motions of a route; false after cutting out the
  // first blocked one.
  auto verifyRoute = [&](const std::vector<Step>& steps) {
    std::vector<int> verified_now;
    for (const Step& st : steps) {
      Search::Edge& e = S.edges[st.edge];
      if (e.checked) continue;
      std::vector<int> ids(S.edge_ids.begin() + e.ids_begin,
                           S.edge_ids.begin() + e.ids_begin + e.ids_len);
      int first_invalid = -1;
      ++S.lazy_checked;
      if (space_->isEdgeValid(ids, first_invalid)) {
        e.checked = true;
        verified_now.push_back(st.edge);
        continue;
      }
      ++S.lazy_invalid;
      S.blocked.insert(pairKey(e.from, e.to));
      if (!params_.lazy_prefix_salvage) {
        for (int v : verified_now) S.edges[v].checked = false;
      }
      bool is_link = false;
      for (Search::Link& l : S.links) {
        if (l.alive && l.edge == st.edge) {
          l.alive = false;
          is_link = true;
        }
      }
      if (is_link) {
        S.rebuildComponents();
      } else {
        cutSubtree(e.to);
      }
      return false;
    }
    return true;
  };

  auto tryFinish = [&]() {
    bool any_goal = false;
    for (std::size_t gi = 0; gi < S.graphs.size(); ++gi) {
      if (!S.graphs[gi].goals.empty() && S.find(static_cast<int>(gi)) == S.find(0)) any_goal = true;
    }
    if (!any_goal) return false;
    for (;;) {
      std::vector<Step> steps;
      int goal_state = -1;
      if (!findRoute(steps, goal_state)) return false;
      if (!verifyRoute(steps)) continue;
      path_.clear();
      path_costs_.clear();
      path_.push_back(state(start_state_id_));
      for (const Step& st : steps) {
        const Search::Edge& e = S.edges[st.edge];
        const std::size_t n = e.ids_len;
        const std::size_t cb = S.cost_begin[st.edge];
        for (std::size_t k = 1; k < n; ++k) {
          const std::size_t i = st.forward ? k : n - 1 - k;
          const std::size_t c = st.forward ? k - 1 : n - 1 - k;
          path_.push_back(state(S.edge_ids[e.ids_begin + i]));
          path_costs_.push_back(S.edge_costs[cb + c]);
        }
      }
      (void)goal_state;
      return true;
    }
  };

  auto addEdge = [&](const std::vector<int>& ids, const std::vector<double>& costs,
                     bool checked) {
    S.cost_begin.push_back(S.edge_costs.size());
    return S.addEdge(ids, costs, checked);
  };

  std::vector<std::vector<int>> seq_ids;
  std::vector<std::vector<double>> seq_costs;
  std::vector<double> move_lengths;
  std::vector<int> bridge_ids;
  std::vector<double> bridge_costs;

  auto tryBridges = [&](int gi, int id) {
    const StateType& s = state(id);
    if (S.step_scale <= 0.0) return false;
    const double reach = kBridgeReach * S.step_scale;
    bool joined = false;
    for (std::size_t oi = 0; oi < S.graphs.size(); ++oi) {
      const int other = static_cast<int>(oi);
      if (other == gi || S.find(other) == S.find(gi)) continue;
      Search::Graph& og = S.graphs[oi];
      for (int attempt = 0; attempt < std::max(1, params_.bridge_attempts); ++attempt) {
        int target = -1;
        auto keep = [&](int t) {
          const Search::Node& n = S.node(t);
          return n.graph == other && (params_.tentative_bridge_targets || n.closed) &&
                 S.blocked.count(pairKey(id, t)) == 0;
        };
        if (params_.bridge_nn == 1) {
          double d2 = 0.0;
          target = og.tree.nearest(s, keep, d2);
        } else {
          double best = kInf;
          for (int t : og.members) {
            if (!keep(t)) continue;
            const double h = hBetween(s, state(t));
            if (h < best) {
              best = h;
              target = t;
            }
          }
        }
        if (target < 0 || maxAbsDiff(s, state(target)) > reach) break;
        bridge_ids.clear();
        bridge_costs.clear();
        if (!space_->connectStates(id, target, bridge_ids, bridge_costs) || bridge_ids.empty()) {
          S.blocked.insert(pairKey(id, target));
          continue;
        }
        std::vector<int> ids{id, target};
        const int edge = addEdge(ids, bridge_costs, true);
        linkGraphs(edge);
        ++S.bridges;
        joined = true;
        break;
      }
    }
    return joined;
  };

  // One expansion of graph gi from the given queue; false when it is empty.
  auto expand = [&](int gi, bool anchor_queue) {
    Search::Graph& graph = S.graphs[gi];
    IndexedHeap& q = anchor_queue ? graph.anchor_open : graph.open;
    int id = -1;
    while (!q.empty()) {
      const int top = q.pop();
      const Search::Node& n = S.node(top);
      if (n.graph == gi && !n.closed) {
        id = top;
        break;
      }
    }
    if (id < 0) return false;
    Search::Node& n = S.node(id);
    n.closed = true;
    graph.open.erase(id);
    graph.anchor_open.erase(id);
    if (!params_.tentative_bridge_targets) graph.tree.insert(id, state(id));
    ++S.expanded;
    if (gi == 0) {
      const double progress = anchored ? hAnchor(state(id)) : mainH(graph, state(id));
      if (progress < S.best_progress) {
        S.best_progress = progress;
        S.since_progress = 0;
      } else {
        ++S.since_progress;
      }
    }
    const double g_parent = n.g;
    seq_ids.clear();
    seq_costs.clear();
    if (params_.lazy_edges) {
      space_->getSuccessorsLazy(id, seq_ids, seq_costs);
    } else {
      space_->getSuccessors(id, seq_ids, seq_costs);
    }
    const StateType from_state = state(id);
    // The typical move: the median length of this expansion's moves, so that
    // one long jump (a snap to the goal, say) does not stretch the bridges.
    move_lengths.clear();
    for (const auto& ids : seq_ids) {
      if (ids.size() >= 2 && ids.back() >= 0) move_lengths.push_back(maxAbsDiff(from_state, state(ids.back())));
    }
    if (!move_lengths.empty()) {
      auto mid = move_lengths.begin() + static_cast<std::ptrdiff_t>(move_lengths.size() / 2);
      std::nth_element(move_lengths.begin(), mid, move_lengths.end());
      S.step_scale = std::max(S.step_scale, *mid);
    }
    for (std::size_t i = 0; i < seq_ids.size(); ++i) {
      const auto& ids = seq_ids[i];
      if (ids.size() < 2 || ids.back() < 0 || ids.back() == id) continue;
      const int t = ids.back();
      if (S.blocked.count(pairKey(id, t))) continue;
      double cost = 0.0;
      for (double c : i < seq_costs.size() ? seq_costs[i] : std::vector<double>()) cost += c;
      if (!(cost < kInf)) continue;
      Search::Node& tn = S.node(t);
      const double g = g_parent + cost;
      if (tn.graph < 0) {
        const int edge = addEdge(ids, seq_costs[i], !params_.lazy_edges);
        claim(gi, t, g, edge);
        ++S.generated;
      } else if (tn.graph == gi) {
        if (tn.closed || !(g < tn.g)) continue;
        tn.edge = addEdge(ids, seq_costs[i], !params_.lazy_edges);
        tn.g = g;
        push(gi, t);
        ++S.generated;
      } else if (S.find(tn.graph) != S.find(gi)) {
        linkGraphs(addEdge(ids, seq_costs[i], !params_.lazy_edges));
        ++S.meetings;
      }
    }
    tryBridges(gi, id);
    return true;
  };

  bool found = false;
  std::vector<std::pair<int, bool>> rounds;
  if (tryFinish()) found = true;
  while (!found) {
    if (!(elapsed() < params_.time_limit)) break;
    // More graphs: on a stall, at the root interval, or when the pending
    // root work of a non-blocking space may have finished.
    bool want_root = S.roots_pending;
    if (params_.stall_window > 0 && S.since_progress >= params_.stall_window) {
      S.since_progress = 0;
      if (params_.graph_growth == 1) want_root = true;
      if (params_.anchor_switch_on_stall) S.stalled_for = params_.stall_window;
    }
    if (params_.root_interval > 0 && S.expanded >= S.next_root_at) {
      want_root = true;
      S.next_root_at = S.expanded + params_.root_interval;
    }
    if (want_root) requestRoot();

    bool progressed = false;
    // A round: one expansion per graph; with anchor search the start graph
    // expands once by the anchor and once by the main heuristic.
    rounds.clear();
    for (std::size_t gi = 0; gi < S.graphs.size(); ++gi) {
      if (gi != 0 || !anchored) {
        rounds.emplace_back(static_cast<int>(gi), false);
      } else if (S.stalled_for > 0) {
        --S.stalled_for;
        rounds.emplace_back(0, true);
      } else {
        if (params_.anchor_search || goal_target.empty()) rounds.emplace_back(0, true);
        if (!goal_target.empty()) rounds.emplace_back(0, false);
      }
    }
    for (const auto& [gi, anchor_choice] : rounds) {
      if (found) break;
      Search::Graph& graph = S.graphs[gi];
      bool anchor_queue = anchor_choice;
      if (gi == 0) {
        if (graph.open.empty() && !graph.anchor_open.empty()) anchor_queue = true;
        if (anchor_queue && graph.anchor_open.empty()) anchor_queue = false;
      }
      const std::size_t links_before = S.links.size();
      const int goals_before = S.goal_events;
      if (!expand(gi, anchor_queue)) continue;
      progressed = true;
      if ((S.links.size() != links_before || S.goal_events != goals_before) && tryFinish()) {
        found = true;
      }
    }
    if (!found && !progressed) {
      // Every graph is spent: only new roots can help.
      if (!S.roots_exhausted && requestRoot()) continue;
      if (S.roots_pending) {
        std::this_thread::yield();
        continue;
      }
      break;
    }
  }

  stats_.time = elapsed();
  stats_.num_expanded = S.expanded;
  stats_.num_generated = S.generated;
  stats_.bonus_stats["mgs_graphs"] = static_cast<double>(S.graphs.size());
  stats_.bonus_stats["mgs_roots"] = S.roots_added;
  stats_.bonus_stats["mgs_bridges"] = S.bridges;
  stats_.bonus_stats["mgs_meetings"] = S.meetings;
  stats_.bonus_stats["mgs_lazy_edges_checked"] = S.lazy_checked;
  stats_.bonus_stats["mgs_lazy_edges_invalid"] = S.lazy_invalid;
  if (found) {
    double cost = 0.0;
    for (double c : path_costs_) cost += c;
    stats_.cost = cost;
    stats_.path_length = static_cast<int>(path_.size());
    stats_.transition_costs = path_costs_;
    stats_.suboptimality = w;
    path = path_;
  }
  if (params_.verbose) {
    std::cout << "MGS: " << (found ? "path of cost " + std::to_string(stats_.cost) : "no path")
              << " after " << S.expanded << " expansions in " << S.graphs.size() << " graphs, "
              << stats_.time << " s" << std::endl;
  }
  return found;
}

}  // namespace qel
