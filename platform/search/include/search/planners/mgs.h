#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "search/planners/planner.h"
#include "search/planners/planner_params.h"

namespace qel {

class ActionSpaceMGS;
class BaseHeuristic;

struct MGSParams : PlannerParams {
  BaseHeuristic* heuristic = nullptr;                  // between two states; not owned
  BaseHeuristic* anchor_heuristic = nullptr;           // to the goal; not owned
  BaseHeuristic* anchor_fallback_heuristic = nullptr;  // where the anchor has no value
  bool anchor_switch_on_stall = false;   // a stalled start graph follows the anchor alone
  int num_graphs = -1;                   // start, goal and roots; below 2: no cap on roots
  double weight = 10.0;                  // f = g + weight * h in every graph
  int graph_growth = 1;                  // 0: all roots up front, 1: a root per stall
  int stall_window = 50;                 // start-graph expansions without progress
  int root_interval = 0;                 // > 0: also a root every that many expansions
  int root_selection = 1;                // 0: as the space hands them out, 1: near the frontier
  bool nonblocking_roots = false;        // ask for a root only when one is ready
  int goal_roots = 1;                    // goal configurations that root the goal graph
  int bridge_nn = 1;                     // bridge partner: 0 heuristic scan, 1 kd-tree
  int bridge_attempts = 1;               // bridge tries per expansion and other graph
  bool anchor_search = true;             // the start graph also expands by the anchor
  bool lazy_edges = false;               // motions are checked only on a candidate path
  bool lazy_prefix_salvage = true;       // edges found valid stay checked after a failure
  bool tentative_bridge_targets = true;  // bridges may end at states not yet expanded
  std::string trace_path;                // unused; kept for callers that set it
};

// Multi-graph search: a graph grows from the start, one from the goal
// (configurations satisfying it), and further graphs from roots the space
// hands out. Graphs join where they reach a common state or where a direct
// motion (a bridge) connects two of them; the search ends when the start's
// graphs hold a goal state. With lazy edges, the motions on a candidate
// path are checked before it is returned; a blocked one is cut out of its
// graph (with what hangs below it) and the search goes on.
//
// The action space must be an ActionSpaceMGS.
class MGS : public Planner {
 public:
  explicit MGS(const MGSParams& params);
  ~MGS() override;

  using Planner::initializePlanner;
  void initializePlanner(const std::shared_ptr<ActionSpace>& action_space, const StateType& start,
                         const StateType& goal) override;
  void initializePlanner(const std::shared_ptr<ActionSpace>& action_space, const StateType& start,
                         const std::shared_ptr<Condition>& goal_condition) override;
  bool plan(std::vector<StateType>& path) override;
  void resetPlanningData() override;
  bool reconstructPath(std::vector<StateType>& path) override;
  bool reconstructPath(std::vector<StateType>& path,
                       std::vector<double>& transition_costs) override;

 private:
  struct Search;

  void prepare(const std::shared_ptr<ActionSpace>& action_space, const StateType& start);

  MGSParams params_;
  std::shared_ptr<ActionSpaceMGS> space_;
  StateType start_;
  StateType goal_;  // the goal state, or empty for a condition
  std::vector<StateType> goal_configurations_;
  std::unique_ptr<Search> search_;
  std::vector<StateType> path_;
  std::vector<double> path_costs_;
};

}  // namespace qel
