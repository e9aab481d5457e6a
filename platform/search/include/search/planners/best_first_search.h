#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "search/planners/planner.h"
#include "search/planners/planner_params.h"

namespace qel {

class BaseHeuristic;

struct BestFirstSearchParams : PlannerParams {
  BaseHeuristic* heuristic = nullptr;  // not owned
};

// Shared machinery of the best-first planners: per-state search nodes indexed
// by registry id, successor generation into reused buffers, lazy heuristic
// values, path reconstruction through multi-step action sequences, timing.
// Derived planners own their open lists and the search loop.
class BestFirstSearch : public Planner {
 public:
  using Planner::initializePlanner;

  void initializePlanner(const std::shared_ptr<ActionSpace>& action_space, const StateType& start,
                         const StateType& goal) override;
  void initializePlanner(const std::shared_ptr<ActionSpace>& action_space, const StateType& start,
                         const std::shared_ptr<Condition>& goal_condition) override;
  void resetPlanningData() override;
  bool reconstructPath(std::vector<StateType>& path) override;
  bool reconstructPath(std::vector<StateType>& path,
                       std::vector<double>& transition_costs) override;

 protected:
  static constexpr double kInf = std::numeric_limits<double>::infinity();

  // 32 bytes: the search touches one node per successor, so size is speed.
  struct Node {
    double g = kInf;
    double h = std::numeric_limits<double>::quiet_NaN();  // NaN until computed
    int parent = -1;
    int edge = -1;             // the action from parent, in edges_
    std::uint32_t closed = 0;  // stamp of the iteration that closed the node
    std::uint32_t aux = 0;     // planner-specific stamp
  };

  // An action as it was taken: its cost and, for multi-step actions, the
  // intermediate states and per-step costs.
  struct Edge {
    double cost;
    int via_begin;  // in via_ids_; via_len ids
    int via_len;
    int via_cost_begin;  // in via_costs_; via_len + 1 step costs
  };

  // One successor of the last expansion.
  struct Successor {
    int id;
    double cost;
    int sequence;  // index into successor_ids_ / successor_costs_
  };

  explicit BestFirstSearch(const BestFirstSearchParams& params);

  // Heuristics whose goal and start the initialisation sets.
  virtual std::vector<BaseHeuristic*> heuristics() const;
  // Clears the search data (nodes, queues) of a derived planner.
  virtual void clearSearch();

  Node& node(int id) {
    if (static_cast<std::size_t>(id) >= nodes_.size()) growNodes(id);
    return nodes_[id];
  }
  // Heuristic of a state (infinity when the heuristic gives no value).
  double evaluate(BaseHeuristic* heuristic, int id);
  double heuristicOf(int id) {
    Node& n = node(id);
    if (n.h != n.h) n.h = evaluate(params_.heuristic, id);
    return n.h;
  }
  // Fills successors_ for state `id`; returns their count.
  std::size_t generateSuccessors(int id);
  // Makes `parent` the parent of `child` through sequence `sequence` of the last expansion.
  void setParent(int child, int parent, const Successor& succ, double g);

  void startClock();
  bool timedOut(double limit);
  double elapsed() const;
  // Writes the path to `goal` and its figures into stats_ and `path`.
  bool finishWithPath(int goal, double suboptimality, std::vector<StateType>& path);

  BestFirstSearchParams params_;
  std::vector<Node> nodes_;
  std::vector<Successor> successors_;
  int goal_found_ = -1;

 private:
  void growNodes(int id);

  std::vector<std::vector<int>> successor_ids_;
  std::vector<std::vector<double>> successor_costs_;
  std::vector<Edge> edges_;
  std::vector<int> via_ids_;
  std::vector<double> via_costs_;  // step costs of multi-step actions
  std::chrono::steady_clock::time_point clock_start_;
};

}  // namespace qel
