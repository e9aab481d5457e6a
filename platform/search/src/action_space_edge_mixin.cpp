/*
 * Registers edges, each identified by a state and an action sequence, under dense integer ids.
 * robot_edges_ is indexed by id and edge_ids_ maps back from edge to id, both sharing the same
 * RobotEdge objects. The methods ending in Locked expect the caller to hold edges_mutex_, which
 * the public accessors take themselves. resetPlanningData clears both containers without the lock,
 * so it must not overlap other calls.
 */
#include "search/spaces/action_space_edge_mixin.h"

#include <iostream>
#include <stdexcept>

#include "search/base_heuristic.h"
#include "search/conditions/state_equality_condition.h"

namespace qel {

ActionSpaceEdgeMixin::ActionSpaceEdgeMixin() : lookup_key_(std::make_shared<RobotEdge>()) {
  edge_ids_.max_load_factor(1.0f);
}

ActionSpaceEdgeMixin::~ActionSpaceEdgeMixin() = default;

int ActionSpaceEdgeMixin::findEdgeLocked(const std::vector<double>& state,
                                         const std::vector<std::vector<double>>& action) {
  // Only state and action are filled in, so a lookup cannot depend on an edge's costs, value or
  // mapped state. The key is shared, hence the need for the lock.
  lookup_key_->state.assign(state.begin(), state.end());
  lookup_key_->action.assign(action.begin(), action.end());
  const auto it = edge_ids_.find(lookup_key_);
  return it == edge_ids_.end() ? -1 : it->second;
}

int ActionSpaceEdgeMixin::insertEdgeLocked(std::shared_ptr<RobotEdge> edge) {
  const int id = static_cast<int>(robot_edges_.size());
  // The vector takes its copy before the pointer is moved into the map; the other way round it
  // would store a null pointer. Callers search first, because a duplicate would get a second id
  // that the map does not know.
  robot_edges_.push_back(edge);
  edge_ids_.emplace(std::move(edge), id);
  return id;
}

std::shared_ptr<RobotEdge> ActionSpaceEdgeMixin::getRobotEdge(int edge_id) {
  std::lock_guard<std::mutex> lock(edges_mutex_);
  // The id is not range-checked and must come from this registry.
  return robot_edges_[static_cast<std::size_t>(edge_id)];
}

std::shared_ptr<RobotEdge> ActionSpaceEdgeMixin::getRobotEdge(const EdgePair& edge_pair) {
  std::unique_lock<std::mutex> lock(edges_mutex_);
  const int id = findEdgeLocked(edge_pair.first, edge_pair.second);
  if (id < 0) {
    lock.unlock();
    const char* msg = "getRobotEdge via edge_pair failed. Edge not found.";
    std::cout << msg << std::endl;
    throw std::runtime_error(msg);
  }
  return robot_edges_[static_cast<std::size_t>(id)];
}

int ActionSpaceEdgeMixin::getRobotEdgeId(const EdgePair& edge_pair) {
  std::unique_lock<std::mutex> lock(edges_mutex_);
  const int id = findEdgeLocked(edge_pair.first, edge_pair.second);
  if (id < 0) {
    lock.unlock();
    const char* msg = "getRobotEdge via edge_pair failed. Edge not found.";
    std::cout << msg << std::endl;
    throw std::runtime_error(msg);
  }
  return id;
}

int ActionSpaceEdgeMixin::getOrCreateRobotEdge(const EdgePair& edge_pair) {
  std::lock_guard<std::mutex> lock(edges_mutex_);
  const int id = findEdgeLocked(edge_pair.first, edge_pair.second);
  // Search and insertion happen under one lock, so two threads asking for the same new edge get
  // the same id.
  if (id >= 0) return id;
  auto edge = std::make_shared<RobotEdge>();
  // State and action have to be complete before insertion, since the map finds the edge by them.
  edge->state = edge_pair.first;
  edge->action = edge_pair.second;
  return insertEdgeLocked(std::move(edge));
}

bool ActionSpaceEdgeMixin::createRobotEdgesFromProxy(int proxy_edge_id,
                                                     std::vector<int>& edges_ids) {
  const int state_id = getRobotEdge(proxy_edge_id)->proxy_state_id;
  // A proxy_state_id of -1 marks an ordinary edge; any other value is the state whose edges are to
  // be created.
  if (state_id == -1) {
    throw std::runtime_error("createRobotEdgesFromProxy failed. The edge id is not a proxy.");
  }
  return createRobotEdgesFromState(state_id, edges_ids);
}

void ActionSpaceEdgeMixin::setGoal(const std::vector<double>& goal) {
  if (!q_heuristic_) {
    throw std::runtime_error("Edge Action Space - (setGoal) Q-Heuristic is not set");
  }
  // The goal vector is wrapped in an equality condition, so the heuristic receives a condition and
  // not raw values.
  q_heuristic_->setGoalCondition(std::make_shared<StateEqualityCondition>(goal));
}

void ActionSpaceEdgeMixin::setEdgeActionCosts(int edge_id, const std::vector<double>& costs) {
  // getRobotEdge locks edges_mutex_ itself, so it has to return before the lock below is taken;
  // std::mutex is not recursive. The shared pointer keeps the edge alive in between.
  const auto edge = getRobotEdge(edge_id);
  std::lock_guard<std::mutex> lock(edges_mutex_);
  edge->action_costs = costs;
}

void ActionSpaceEdgeMixin::setEdgeStateMapped(int edge_id,
                                              const std::vector<double>& state_mapped) {
  const auto edge = getRobotEdge(edge_id);
  std::lock_guard<std::mutex> lock(edges_mutex_);
  edge->state_mapped = state_mapped;
}

void ActionSpaceEdgeMixin::setEdgeValue(int edge_id, double value) {
  const auto edge = getRobotEdge(edge_id);
  std::lock_guard<std::mutex> lock(edges_mutex_);
  edge->value = value;
}

double ActionSpaceEdgeMixin::getEdgeValue(int edge_id) {
  const auto edge = getRobotEdge(edge_id);
  std::lock_guard<std::mutex> lock(edges_mutex_);
  return edge->value;
}

bool ActionSpaceEdgeMixin::getSuccessor(int /*thread_id*/, int edge_id,
                                        std::vector<int>& successors, std::vector<double>& costs) {
  // The thread id has no effect here; the call goes to the overload without it.
  return getSuccessor(edge_id, successors, costs);
}

void ActionSpaceEdgeMixin::resetPlanningData() {
  robot_edges_.clear();
  edge_ids_.clear();
}

}  // namespace qel
