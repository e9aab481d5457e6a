#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "search/spaces/robot_edge.h"

namespace qel {

class BaseHeuristic;

// The edge registry of an edge-based action space: edges by value and by
// dense integer id (creation order), proxy-edge expansion, per-edge fields
// and the goal handed to the Q-heuristic. Safe to call from several threads:
// every lookup, insertion and field access of the registry takes
// edges_mutex_. The edge fields written through the setters must be read
// through the getters (or under edges_mutex_) while a search runs.
class ActionSpaceEdgeMixin {
 public:
  using Sequences = std::vector<std::vector<std::vector<double>>>;
  using CostVectors = std::vector<std::vector<double>>;

  ActionSpaceEdgeMixin();
  ActionSpaceEdgeMixin(const ActionSpaceEdgeMixin&) = delete;
  ActionSpaceEdgeMixin& operator=(const ActionSpaceEdgeMixin&) = delete;
  virtual ~ActionSpaceEdgeMixin();

  // Unchecked: only ids the registry issued since the last reset.
  virtual std::shared_ptr<RobotEdge> getRobotEdge(int edge_id);
  // Throw std::runtime_error "getRobotEdge via edge_pair failed. Edge not found."
  virtual std::shared_ptr<RobotEdge> getRobotEdge(const EdgePair& edge_pair);
  virtual int getRobotEdgeId(const EdgePair& edge_pair);
  virtual int getOrCreateRobotEdge(const EdgePair& edge_pair);
  virtual int getOrCreateProxyEdge(const std::vector<double>& state_val) = 0;
  virtual int getOrCreateProxyEdge(int state_id) = 0;
  virtual bool createRobotEdgesFromState(int state_id, std::vector<int>& edges_ids) = 0;
  // Throws std::runtime_error for an edge that is not a proxy.
  virtual bool createRobotEdgesFromProxy(int proxy_edge_id, std::vector<int>& edges_ids);
  // Throws std::runtime_error without a Q-heuristic.
  virtual void setGoal(const std::vector<double>& goal);
  virtual bool isStateInGoalRegion(int state_id) = 0;
  virtual void populateRobotStateMapped(int state_id) = 0;
  virtual void setEdgeActionCosts(int edge_id, const std::vector<double>& costs);
  virtual void setEdgeStateMapped(int edge_id, const std::vector<double>& state_mapped);
  virtual void setEdgeValue(int edge_id, double value);
  virtual double getEdgeValue(int edge_id);
  virtual void getActionSequences(int state_id, Sequences& action_seqs, CostVectors& action_costs,
                                  std::vector<double>& edge_values, bool check_validity) = 0;
  virtual bool getSuccessorProxy(int edge_id, const std::vector<double>& unused) = 0;
  // Drops the first argument.
  virtual bool getSuccessor(int thread_id, int edge_id, std::vector<int>& successors,
                            std::vector<double>& costs);
  virtual bool getSuccessor(int edge_id, std::vector<int>& successors,
                            std::vector<double>& costs) = 0;
  // Empties the edge registry; ids restart at 0. Takes no lock: never while
  // a search runs.
  virtual void resetPlanningData();

 protected:
  std::unordered_map<std::shared_ptr<RobotEdge>, int, RobotEdgeHash, RobotEdgeEqual> edge_ids_;
  std::vector<std::shared_ptr<RobotEdge>> robot_edges_;
  std::shared_ptr<BaseHeuristic> q_heuristic_;
  std::mutex edges_mutex_;

  // Under edges_mutex_: the id of the edge with these values, or -1.
  int findEdgeLocked(const std::vector<double>& state,
                     const std::vector<std::vector<double>>& action);
  // Under edges_mutex_: registers `edge`, returns its id.
  int insertEdgeLocked(std::shared_ptr<RobotEdge> edge);

 private:
  // Lookup key reused under the mutex.
  std::shared_ptr<RobotEdge> lookup_key_;
};

}  // namespace qel
