#include "search/planners/ecbs.h"

#include "search/common/stop_request.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

#include "ecbs_low_level.h"
#include "search/base_heuristic.h"
#include "search/conditions/state_equality_condition.h"
#include "search/conflicts/edge_conflict.h"
#include "search/conflicts/vertex_conflict.h"
#include "search/constraints/constraints_collective.h"
#include "search/constraints/edge_constraint.h"
#include "search/constraints/motion_clearance_constraint.h"
#include "search/constraints/vertex_constraint.h"
#include "search/spaces/subcost_constrained_action_space.h"

namespace qel {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The high level's default heuristic: no information.
class ZeroHighLevelHeuristic : public BaseHeuristic {
 public:
  bool getHeuristic(const std::vector<double>&, const std::vector<double>&, double& dist) override {
    dist = 0.0;
    return true;
  }
  bool getHeuristic(const std::vector<double>&, double& dist) override {
    dist = 0.0;
    return true;
  }
  bool getHeuristic(const std::shared_ptr<Condition>&, double& dist) override {
    dist = 0.0;
    return true;
  }
  void setGoalStateValue(const std::vector<double>&) override {}
};

const std::vector<int>& agentsOf(const Conflict& c) {
  if (c.type == ConflictType::VERTEX) return static_cast<const VertexConflict&>(c).agent_ids;
  return static_cast<const EdgeConflict&>(c).agent_ids;
}

}  // namespace

CBSParams::CBSParams()
    : high_level_heuristic(std::make_shared<ZeroHighLevelHeuristic>()),
      conflict_types_to_constraint_types{{ConflictType::VERTEX, {ConstraintType::VERTEX}},
                                         {ConflictType::EDGE, {ConstraintType::EDGE}}} {
  time_limit = 60.0;
  verbose = false;
  heuristic = high_level_heuristic.get();
}

ECBS::ECBS(const ECBSParams& params) : params_(params), low_(std::make_unique<LowLevel>()) {
  if (!params_.heuristic) {
    if (!params_.high_level_heuristic) {
      params_.high_level_heuristic = std::make_shared<ZeroHighLevelHeuristic>();
    }
    params_.heuristic = params_.high_level_heuristic.get();
  }
}

ECBS::~ECBS() = default;

void ECBS::initializePlanner(
    const std::vector<std::shared_ptr<SubcostConstrainedActionSpace>>& spaces,
    const std::vector<std::string>& names, const std::vector<StateType>& starts,
    const std::vector<StateType>& goals) {
  if (spaces.empty()) throw std::invalid_argument(std::string(name_) + ": no agents given.");
  if (names.size() != spaces.size() || starts.size() != spaces.size() ||
      goals.size() != spaces.size()) {
    throw std::invalid_argument(
        std::string(name_) + ": " + std::to_string(spaces.size()) + " action spaces, " +
        std::to_string(names.size()) + " names, " + std::to_string(starts.size()) + " starts and " +
        std::to_string(goals.size()) + " goals; one of each per agent is needed.");
  }
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    if (!spaces[i]) {
      throw std::invalid_argument(std::string(name_) + ": no action space for agent " + names[i] +
                                  ".");
    }
    if (starts[i].size() != goals[i].size() || starts[i].empty()) {
      throw std::invalid_argument(std::string(name_) + ": agent " + names[i] + " has a start of " +
                                  std::to_string(starts[i].size()) + " values and a goal of " +
                                  std::to_string(goals[i].size()) + ".");
    }
  }
  std::vector<BaseHeuristic*> heuristics = low_level_heuristics_.size() == spaces.size()
                                               ? low_level_heuristics_
                                               : params_.low_level_heuristic_ptrs;
  if (!heuristics.empty() && heuristics.size() != spaces.size()) {
    throw std::invalid_argument(std::string(name_) + ": " + std::to_string(heuristics.size()) +
                                " low-level heuristics for " + std::to_string(spaces.size()) +
                                " agents.");
  }
  heuristics.resize(spaces.size(), nullptr);

  spaces_ = spaces;
  names_ = names;
  starts_ = starts;
  goals_ = goals;
  low_level_heuristics_ = heuristics;
  start_ids_.assign(spaces.size(), -1);
  solution_.clear();
  stats_ = PlannerStats{};
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    spaces_[i]->constraints_collective_->clearConstraints();
    start_ids_[i] = spaces_[i]->getOrCreateRobotState(starts_[i]);
    spaces_[i]->getOrCreateRobotState(goals_[i]);
    if (BaseHeuristic* h = low_level_heuristics_[i]) {
      try {
        h->setGoalStateValue(goals_[i]);
      } catch (const std::runtime_error&) {
        h->setGoalCondition(std::make_shared<StateEqualityCondition>(goals_[i]));
      }
    }
  }
}

void ECBS::setLowLevelHeuristics(std::vector<BaseHeuristic*> heuristics) {
  low_level_heuristics_ = std::move(heuristics);
}

bool ECBS::plan(std::vector<StateType>&) {
  throw std::runtime_error(std::string(name_) +
                           " plans several agents: initialise it with action spaces and call "
                           "plan with a map of paths.");
}

void ECBS::resetPlanningData() {
  Planner::resetPlanningData();
  solution_.clear();
  low_->clear();
  stats_ = PlannerStats{};
  low_level_expansions_ = 0;
  low_level_searches_ = 0;
}

PlannerStats ECBS::getStats() const { return stats_; }
PlannerStats ECBS::getStats() { return stats_; }

bool ECBS::timedOut() const {
  if (params_.stop.stopRequested()) return true;
  if (!std::isfinite(params_.time_limit)) return false;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count() >
         params_.time_limit;
}

void ECBS::prepareSpace(int agent, const HighLevelNode& node) {
  auto& space = *spaces_[static_cast<std::size_t>(agent)];
  space.constraints_collective_->setConstraints(node.constraints[static_cast<std::size_t>(agent)]);
  auto context = space.constraints_collective_->getConstraintsContext();
  context->agent_names = names_;
  context->agent_paths.clear();
  for (std::size_t j = 0; j < node.paths.size(); ++j) {
    if (static_cast<int>(j) == agent || !node.paths[j]) continue;
    context->agent_paths[static_cast<int>(j)] = node.paths[j]->states;
  }
}

std::vector<ECBS::Seed> ECBS::seedsFor(int, const HighLevelNode&, const HighLevelNode&) {
  return {};
}

bool ECBS::lowLevelSearch(int agent, const std::vector<Seed>& seeds, AgentPath& out) {
  LowLevel& ll = *low_;
  ll.start(*this, agent);
  low_level_searches_ += 1;
  ll.seed(seeds);
  double lower_bound = 0.0;
  const int found = ll.search(lower_bound);
  if (found == LowLevel::kTimedOut) return false;
  if (found == LowLevel::kExhausted) {
    if (params_.trace_low_level || params_.verbose) {
      std::cout << name_ << ": agent " << names_[static_cast<std::size_t>(agent)]
                << " found no path (" << ll.lists.nodes.size() << " states, "
                << (timedOut() ? "timed out" : "exhausted") << ")" << std::endl;
    }
    return false;
  }
  ll.extractPath(found, lower_bound, out);
  return true;
}

bool ECBS::replan(int agent, HighLevelNode& node, const HighLevelNode* parent) {
  prepareSpace(agent, node);
  std::vector<Seed> seeds;
  if (parent) seeds = seedsFor(agent, *parent, node);
  auto path = std::make_shared<AgentPath>();
  const auto started = std::chrono::steady_clock::now();
  const bool found = lowLevelSearch(agent, seeds, *path);
  low_level_seconds_ +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!found) return false;
  if (params_.trace_low_level || params_.verbose) {
    std::cout << name_ << ": agent " << names_[static_cast<std::size_t>(agent)] << " path of "
              << path->states.size() << " states, cost " << path->cost << std::endl;
  }
  node.paths[static_cast<std::size_t>(agent)] = std::move(path);
  node.cost = 0.0;
  node.lower_bound = 0.0;
  for (const auto& p : node.paths) {
    if (!p) continue;
    node.cost += p->cost;
    node.lower_bound += p->lower_bound;
  }
  return true;
}

void ECBS::findConflicts(HighLevelNode& node) {
  const auto started = std::chrono::steady_clock::now();
  auto paths = std::make_shared<std::unordered_map<int, PathType>>();
  for (std::size_t j = 0; j < node.paths.size(); ++j) {
    (*paths)[static_cast<int>(j)] = node.paths[j]->states;
  }
  std::vector<ConflictType> types;
  for (const auto& entry : params_.conflict_types_to_constraint_types) types.push_back(entry.first);
  std::vector<std::shared_ptr<Conflict>> conflicts;
  if (params_.count_conflicting_pairs) {
    spaces_.front()->getPathsConflicts(paths, conflicts, types, -1, names_, 0, -1);
    std::set<std::pair<int, int>> pairs;
    for (const auto& c : conflicts) {
      const auto& ids = agentsOf(*c);
      if (ids.size() >= 2) pairs.insert({std::min(ids[0], ids[1]), std::max(ids[0], ids[1])});
    }
    node.conflicts = static_cast<int>(pairs.size());
    node.first_conflict = conflicts.empty() ? nullptr : conflicts.front();
  } else {
    // The first conflict (the earliest) is the one to resolve; the count
    // that orders the focal list is the agents' subcosts along their paths
    // against each other, which costs one query per step and agent instead
    // of a full scan.
    spaces_.front()->getPathsConflicts(paths, conflicts, types, 1, names_, 0, -1);
    node.first_conflict = conflicts.empty() ? nullptr : conflicts.front();
    double count = 0.0;
    if (node.first_conflict) {
      for (std::size_t i = 0; i < node.paths.size(); ++i) {
        prepareSpace(static_cast<int>(i), node);
        const auto& states = node.paths[i]->states;
        for (std::size_t k = 1; k < states.size(); ++k) {
          double sub = 0.0;
          spaces_[i]->getTransitionSubcost(states[k - 1], states[k], sub);
          count += sub;
        }
      }
      count = std::max(count, 1.0);
    }
    node.conflicts = static_cast<int>(std::ceil(count));
  }
  conflict_seconds_ +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

bool ECBS::plan(std::unordered_map<int, PathType>& paths) {
  paths.clear();
  if (spaces_.empty()) {
    throw std::runtime_error(std::string(name_) + ": plan called before initializePlanner.");
  }
  startSearch();
  const double high_bound = std::max(1.0, params_.high_level_focal_suboptimality);
  OpenList open;
  if (!pushRoot(open)) return finishSearch(false);
  while (!open.empty()) {
    if (timedOut()) return finishSearch(false);
    const double lb_min = lowestBound(open);
    const std::size_t pick = pickFromFocal(open, high_bound * lb_min);
    std::unique_ptr<HighLevelNode> node = std::move(open[pick]);
    open[pick] = std::move(open.back());
    open.pop_back();
    if (!node->pending_agents.empty()) {
      if (!replanPending(*node)) continue;
      findConflicts(*node);
      open.push_back(std::move(node));
      continue;
    }
    stats_.num_expanded += 1;
    if (params_.trace_high_level || params_.verbose) {
      std::cout << name_ << ": node " << node->id << " cost " << node->cost << " bound "
                << node->lower_bound << " conflicts " << node->conflicts << std::endl;
    }
    if (!node->first_conflict) {
      acceptSolution(*node, lb_min, paths);
      return finishSearch(true);
    }
    const Conflict& conflict = *node->first_conflict;
    if (params_.conflict_ending_constraints && pushEndingChildren(*node, conflict, open)) continue;
    pushConstrainedChildren(*node, conflict, open);
  }
  return finishSearch(false);
}

void ECBS::startSearch() {
  started_ = std::chrono::steady_clock::now();
  stats_ = PlannerStats{};
  low_level_expansions_ = 0;
  low_level_searches_ = 0;
  low_level_seconds_ = 0.0;
  conflict_seconds_ = 0.0;
  deferred_children_ = 0;
  next_node_id_ = 0;
}

bool ECBS::finishSearch(bool ok) {
  stats_.time = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  stats_.bonus_stats["num_low_level_expansions"] = static_cast<double>(low_level_expansions_);
  stats_.bonus_stats["num_low_level_searches"] = static_cast<double>(low_level_searches_);
  stats_.bonus_stats["low_level_time"] = low_level_seconds_;
  stats_.bonus_stats["conflicts_time"] = conflict_seconds_;
  stats_.bonus_stats["num_deferred_children"] = static_cast<double>(deferred_children_);
  if (params_.verbose) {
    std::cout << name_ << ": " << stats_.num_expanded << " high-level expansions, "
              << low_level_searches_ << " low-level searches (" << low_level_expansions_
              << " expansions, " << low_level_seconds_ << " s), conflict scans "
              << conflict_seconds_ << " s" << std::endl;
  }
  return ok;
}

bool ECBS::pushRoot(OpenList& open) {
  const std::size_t n = spaces_.size();
  auto root = std::make_unique<HighLevelNode>();
  root->constraints.assign(n, {});
  root->paths.assign(n, nullptr);
  root->id = next_node_id_++;
  for (std::size_t i = 0; i < n; ++i) {
    if (!replan(static_cast<int>(i), *root, nullptr)) return false;
  }
  findConflicts(*root);
  open.push_back(std::move(root));
  stats_.num_generated += 1;
  return true;
}

double ECBS::lowestBound(const OpenList& open) {
  double lb_min = kInf;
  for (const auto& node : open) lb_min = std::min(lb_min, node->lower_bound);
  return lb_min;
}

std::size_t ECBS::pickFromFocal(const OpenList& open, double focal_cost) const {
  std::size_t pick = 0;
  for (std::size_t k = 1; k < open.size(); ++k) {
    const HighLevelNode& a = *open[k];
    const HighLevelNode& b = *open[pick];
    const bool a_in = a.cost <= focal_cost;
    const bool b_in = b.cost <= focal_cost;
    if (a_in != b_in) {
      if (a_in) pick = k;
      continue;
    }
    if (!a_in) {
      if (a.lower_bound < b.lower_bound) pick = k;
      continue;
    }
    if (params_.conflict_ending_constraints) {
      // Children not planned yet last; then by conflicts, the weak child
      // after the ones that end the conflict, and cost.
      const bool a_late = !a.pending_agents.empty(), b_late = !b.pending_agents.empty();
      if (a_late != b_late) {
        if (!a_late) pick = k;
        continue;
      }
      if (a.conflicts != b.conflicts) {
        if (a.conflicts < b.conflicts) pick = k;
        continue;
      }
      if (a.weak != b.weak) {
        if (!a.weak) pick = k;
        continue;
      }
      if (a.cost < b.cost) pick = k;
      continue;
    }
    if (a.conflicts < b.conflicts || (a.conflicts == b.conflicts && a.cost < b.cost)) pick = k;
  }
  return pick;
}

void ECBS::acceptSolution(const HighLevelNode& node, double lb_min,
                          std::unordered_map<int, PathType>& paths) {
  for (std::size_t i = 0; i < node.paths.size(); ++i) {
    paths[static_cast<int>(i)] = node.paths[i]->states;
  }
  solution_ = paths;
  stats_.cost = node.cost;
  stats_.suboptimality = lb_min > 0.0 ? node.cost / lb_min : 1.0;
  stats_.path_length = 0;
  for (const auto& p : node.paths) {
    stats_.path_length = std::max(stats_.path_length, static_cast<int>(p->states.size()));
  }
}

bool ECBS::pushEndingChildren(const HighLevelNode& node, const Conflict& conflict,
                              OpenList& open) {
  std::vector<Branch> branches = endingBranches(node, conflict);
  if (branches.empty()) return false;
  for (Branch& branch : branches) {
    auto child = std::make_unique<HighLevelNode>(node);
    child->id = next_node_id_++;
    std::vector<int> agents_of_branch;
    for (auto& [agent, constraint] : branch.constraints) {
      const auto a = static_cast<std::size_t>(agent);
      if (std::find(agents_of_branch.begin(), agents_of_branch.end(), agent) ==
          agents_of_branch.end()) {
        agents_of_branch.push_back(agent);
        child->pending_known.push_back(node.constraints[a].size());
      }
      child->constraints[a].push_back(std::move(constraint));
    }
    child->pending_agents = agents_of_branch;
    child->weak = branch.deferred;
    if (branch.deferred) {
      deferred_children_ += 1;
      stats_.num_generated += 1;
      open.push_back(std::move(child));
      continue;
    }
    if (!replanPending(*child)) continue;
    findConflicts(*child);
    stats_.num_generated += 1;
    open.push_back(std::move(child));
  }
  return true;
}

std::vector<std::shared_ptr<Constraint>> ECBS::constraintsOf(const Conflict& conflict,
                                                             std::size_t k) const {
  const auto found = params_.conflict_types_to_constraint_types.find(conflict.type);
  if (found == params_.conflict_types_to_constraint_types.end()) return {};
  std::vector<std::shared_ptr<Constraint>> added;
  for (ConstraintType kind : found->second) {
    if (conflict.type == ConflictType::VERTEX && kind == ConstraintType::VERTEX) {
      added.push_back(std::make_shared<VertexConstraint>(
          static_cast<const VertexConflict&>(conflict).states[k]));
    } else if (conflict.type == ConflictType::EDGE && kind == ConstraintType::EDGE) {
      const auto& e = static_cast<const EdgeConflict&>(conflict);
      added.push_back(std::make_shared<EdgeConstraint>(e.from_states[k], e.to_states[k]));
    } else if (conflict.type == ConflictType::EDGE && kind == ConstraintType::VERTEX) {
      added.push_back(std::make_shared<VertexConstraint>(
          static_cast<const EdgeConflict&>(conflict).to_states[k]));
    } else {
      throw std::runtime_error(std::string(name_) + ": no rule turns a conflict of type " +
                               std::to_string(static_cast<int>(conflict.type)) +
                               " into constraints of type " +
                               std::to_string(static_cast<int>(kind)) + ".");
    }
  }
  return added;
}

void ECBS::pushConstrainedChildren(const HighLevelNode& node, const Conflict& conflict,
                                   OpenList& open) {
  const std::size_t n = spaces_.size();
  const std::vector<int>& agents = agentsOf(conflict);
  std::vector<int> done;
  for (std::size_t k = 0; k < agents.size(); ++k) {
    const int agent = agents[k];
    if (agent < 0 || static_cast<std::size_t>(agent) >= n) continue;
    if (std::find(done.begin(), done.end(), agent) != done.end()) continue;
    done.push_back(agent);
    const std::vector<std::shared_ptr<Constraint>> added = constraintsOf(conflict, k);
    if (added.empty()) continue;
    auto child = std::make_unique<HighLevelNode>(node);
    child->id = next_node_id_++;
    auto& list = child->constraints[static_cast<std::size_t>(agent)];
    list.insert(list.end(), added.begin(), added.end());
    if (!replan(agent, *child, &node)) continue;
    findConflicts(*child);
    stats_.num_generated += 1;
    open.push_back(std::move(child));
  }
}

bool ECBS::replanPending(HighLevelNode& node) {
  // The parent as the replans see it: the child's paths (still the
  // parent's) under the constraints the parent had.
  HighLevelNode parent = node;
  parent.pending_agents.clear();
  parent.pending_known.clear();
  for (std::size_t k = 0; k < node.pending_agents.size(); ++k) {
    auto& list = parent.constraints[static_cast<std::size_t>(node.pending_agents[k])];
    list.resize(std::min(list.size(), node.pending_known[k]));
  }
  const std::vector<int> agents = std::move(node.pending_agents);
  node.pending_agents.clear();
  node.pending_known.clear();
  for (int agent : agents) {
    if (!replan(agent, node, &parent)) return false;
  }
  return true;
}

// Two agents a and b conflict in the step from t to t + 1 (at its end for a
// vertex conflict, on the way for an edge conflict). Every split below is
// complete: each conflict-free joint solution satisfies the constraints of
// at least one child, so no solution is lost. The spaces test clearance at
// samples the conflict scan also looks at, so two agents that are not clear
// there are a conflict the scan finds: a conflict-free solution is clear.
//
// b parked (its path ended by t; a still moving): split on b's arrival.
// Either b arrives after t, i.e. is not at its goal at t (a vertex
// constraint, which the goal test extends over the wait at the goal), or b
// arrives by t and then stands at its goal at every later step, so in a
// conflict-free solution a's state at every step from t + 1 on, and its
// motion into each, is clear of b standing there: an open window (on the
// states, and on the conflicting step's motion for an edge conflict). One
// child ends the conflict for good instead of one step at a time. (A search
// under an open window that exceeds the expansion cap is dropped: that child
// alone gives up completeness for time.)
//
// Both moving: three children. (1) a is clear of b's state (vertex) or
// motion (edge) over that step; (2) b is clear of a's; (3) neither agent
// takes its conflicting state or transition (the vertex or edge constraints
// of the plain search, on both agents). A conflict-free solution in which b
// takes its conflicting state or transition satisfies (1), as a is then
// clear of it; one in which a takes its own satisfies (2); any other
// satisfies (3). Children (1) and (2) forbid a whole region of one agent's
// space, so a lattice step aside does not bring the conflict back; (3) is
// replanned only when picked.
std::vector<ECBS::Branch> ECBS::endingBranches(const HighLevelNode& node,
                                               const Conflict& conflict) const {
  const std::vector<int>& ids = agentsOf(conflict);
  const int agents = static_cast<int>(node.paths.size());
  if (ids.size() != 2 || ids[0] == ids[1] || ids[0] < 0 || ids[1] < 0 || ids[0] >= agents ||
      ids[1] >= agents) {
    return {};
  }
  const bool vertex = conflict.type == ConflictType::VERTEX;
  std::vector<StateType> from(2), to(2);
  if (vertex) {
    const auto& v = static_cast<const VertexConflict&>(conflict);
    if (v.states.size() != 2) return {};
    to = v.states;
    from = v.states;
  } else if (conflict.type == ConflictType::EDGE) {
    const auto& e = static_cast<const EdgeConflict&>(conflict);
    if (e.from_states.size() != 2 || e.to_states.size() != 2) return {};
    from = e.from_states;
    to = e.to_states;
  } else {
    return {};
  }
  if (to[0].empty() || to[1].empty()) return {};
  const int arrival = static_cast<int>(to[0].back());
  const int t = arrival - 1;
  if (t < 0) return {};

  auto lastTime = [&](int agent) {
    return static_cast<int>(node.paths[static_cast<std::size_t>(agent)]->states.size()) - 1;
  };
  const bool parked0 = lastTime(ids[0]) <= t;
  const bool parked1 = lastTime(ids[1]) <= t;
  std::vector<Branch> branches;
  if (parked0 != parked1) {
    const int parked = parked0 ? ids[0] : ids[1];
    const int mover = parked0 ? ids[1] : ids[0];
    const StateType& goal = node.paths[static_cast<std::size_t>(parked)]->states.back();
    // States from the conflict's step on (one test each), and for an edge
    // conflict the conflicting step's motion too, so that the same motion
    // cannot come back.
    auto window = std::make_shared<MotionClearanceConstraint>(
        std::vector<int>{parked}, std::vector<StateType>{goal}, std::vector<StateType>{goal},
        arrival, -1, false);
    // The mover ends at its own goal for good: when that touches the parked
    // agent, the child holds no solution.
    StateType stay_from = goals_[static_cast<std::size_t>(mover)];
    StateType stay_to = stay_from;
    stay_from.back() = static_cast<double>(arrival);
    stay_to.back() = static_cast<double>(arrival + 1);
    if (spaces_[static_cast<std::size_t>(mover)]->isSatisfyingConstraint(stay_from, stay_to,
                                                                         window)) {
      Branch clear;
      clear.constraints.push_back({mover, std::move(window)});
      if (!vertex) {
        clear.constraints.push_back(
            {mover, std::make_shared<MotionClearanceConstraint>(
                        std::vector<int>{parked}, std::vector<StateType>{goal},
                        std::vector<StateType>{goal}, arrival, arrival, true)});
      }
      branches.push_back(std::move(clear));
    }
    // At t = 0 the parked agent stands at its start, which is its goal: it
    // cannot arrive later, and that child holds no solution.
    if (t > 0) {
      StateType at_t = goal;
      at_t.back() = static_cast<double>(t);
      Branch later;
      later.constraints.push_back({parked, std::make_shared<VertexConstraint>(at_t)});
      branches.push_back(std::move(later));
    }
    return branches;
  }
  for (int k = 0; k < 2; ++k) {
    const int self = ids[static_cast<std::size_t>(k)];
    const std::size_t other = static_cast<std::size_t>(1 - k);
    Branch clear;
    clear.constraints.push_back(
        {self, std::make_shared<MotionClearanceConstraint>(
                   std::vector<int>{ids[other]}, std::vector<StateType>{from[other]},
                   std::vector<StateType>{to[other]}, arrival, arrival, !vertex)});
    branches.push_back(std::move(clear));
  }
  Branch neither;
  neither.deferred = true;
  for (std::size_t k = 0; k < 2; ++k) {
    std::shared_ptr<Constraint> c;
    if (vertex) {
      c = std::make_shared<VertexConstraint>(to[k]);
    } else {
      c = std::make_shared<EdgeConstraint>(from[k], to[k]);
    }
    neither.constraints.push_back({ids[k], std::move(c)});
  }
  branches.push_back(std::move(neither));
  return branches;
}

EAECBS::EAECBS(const EAECBSParams& params) : ECBS(params), ea_params_(params) { name_ = "xECBS"; }

EAECBS::~EAECBS() = default;

std::vector<ECBS::Seed> EAECBS::seedsFor(int agent, const HighLevelNode& parent,
                                         const HighLevelNode& child) {
  std::vector<Seed> seeds;
  if (ea_params_.experience_reuse == 0) return seeds;
  const auto a = static_cast<std::size_t>(agent);
  const auto& old = parent.paths[a];
  if (!old || old->states.size() < 3) return seeds;
  SubcostConstrainedActionSpace& space = *spaces_[a];
  const auto& constraints = child.constraints[a];
  // The parent's path satisfied the parent's constraints; only the new ones
  // can cut it. The last state (the goal) is never reused: it is the goal
  // test's business.
  const std::size_t known = parent.constraints[a].size();
  double subcost = 0.0;
  for (std::size_t k = 1; k + 1 < old->states.size(); ++k) {
    const StateType& from = old->states[k - 1];
    const StateType& to = old->states[k];
    bool ok = true;
    for (std::size_t c = known; c < constraints.size() && ok; ++c) {
      ok = space.isSatisfyingConstraint(from, to, constraints[c]);
    }
    if (!ok) break;
    double sub = 0.0;
    space.getTransitionSubcost(from, to, sub);
    subcost += sub;
    seeds.push_back({old->ids[k], old->ids[k - 1], old->g[k], subcost});
  }
  return seeds;
}

}  // namespace qel
