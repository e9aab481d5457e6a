#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "search/common/types.h"
#include "search/conflicts/conflict.h"
#include "search/constraints/constraint.h"
#include "search/planners/best_first_search.h"
#include "search/planners/planner.h"

namespace qel {

class BaseHeuristic;
class SubcostConstrainedActionSpace;

// Conflict-based search over several agents, each with its own timed action
// space. The high level picks a conflict between the agents' paths and
// branches into one child per agent involved, each with a new constraint on
// that agent; the low level replans one agent under its constraints.
struct CBSParams : BestFirstSearchParams {
  CBSParams();

  // The high level's heuristic, owned here; `heuristic` points at it.
  std::shared_ptr<BaseHeuristic> high_level_heuristic;
  // Best-first high level on the heuristic alone instead of the cost.
  bool is_best_first = false;
  // One per agent, in the agent order given to initializePlanner (not owned).
  std::vector<BaseHeuristic*> low_level_heuristic_ptrs;
  // f = g + weight * h in the low-level searches.
  double weight_low_level_heuristic = 1.0;
  // Constraint types placed on each agent of a conflict of a given type.
  std::map<ConflictType, std::vector<ConstraintType>> conflict_types_to_constraint_types;
  // One line per high-level expansion / per low-level search on stdout.
  bool trace_high_level = false;
  bool trace_low_level = false;
};

struct ECBSParams : CBSParams {
  // Focal order of the high level by conflicting agent pairs instead of
  // conflicts.
  bool count_conflicting_pairs = false;
  // The solution's sum of costs is at most high * optimal; each low-level
  // path at most low * the agent's optimum under its constraints.
  double high_level_focal_suboptimality = 2.0;
  double low_level_focal_suboptimality = 2.0;
  // Conflicts between two agents are resolved by constraints that end them
  // (clearance of the other agent's state or motion, over all later steps
  // once that agent has parked at its goal) instead of only the vertex and
  // edge constraints of the conflict-type table. The agents' spaces must
  // know MotionClearanceConstraint.
  bool conflict_ending_constraints = false;
  // A low-level search under a clearance window left open gives up after
  // this many expansions (0: never): its states beyond the window's start
  // are finite but may be too many to run out of when the parked agent
  // shuts the goal off. The child is then dropped; its sibling, in which
  // the parked agent arrives later, stays.
  long open_window_expansion_cap = 20000;
  // Low-level focal order: a state's conflicts so far plus an estimate of
  // those still to come (the other agents met at a few points of the
  // straight way from it to the goal, reached at the pace the path so far
  // kept), the conflicts so far breaking ties. Each estimate costs a few
  // subcost queries, made only for states that reach the front of FOCAL.
  bool low_level_look_ahead = true;
  int look_ahead_points = 2;
  // Under conflict-ending constraints, a low-level search that has expanded
  // this many states (0: never) orders FOCAL by f from then on (a bound of
  // 1, the expected conflicts breaking ties among equal f): a region of few
  // conflicts so far that holds no way to the goal is not searched through
  // (a third arm's first search could spend its whole time there), and the
  // high level ends the conflicts the paths then bring.
  long low_level_focal_budget = 0;
};

struct EAECBSParams : ECBSParams {
  // 0: no reuse. 1: a replanned agent's search starts from its parent
  // node's path, as far as that path still satisfies the constraints.
  int experience_reuse = 1;
};

// Enhanced CBS: focal lists at both levels. The high level expands, among
// the nodes whose cost is within the high bound of the smallest lower bound,
// the one with the fewest conflicts; the low level expands, among the states
// whose f is within the low bound of the smallest f, the one with the fewest
// conflicts expected (so far, from the spaces' subcosts, and ahead), the
// fewest so far among equals; past its focal budget, among the states of the
// smallest f alone. The sum of costs found is at most
// high * the optimal sum of costs (with a weight of 1 on admissible
// heuristics).
//
// Timed states are joint values followed by a time step; a goal carries time
// -1 and is reached at any time from the agent's last constraint time on.
// Paths come back with state k at time k.
class ECBS : public Planner {
 public:
  explicit ECBS(const ECBSParams& params);
  ~ECBS() override;

  using Planner::initializePlanner;
  // Throws std::invalid_argument for lists of different lengths, no agent, a
  // null space, or starts and goals of different sizes.
  void initializePlanner(const std::vector<std::shared_ptr<SubcostConstrainedActionSpace>>& spaces,
                         const std::vector<std::string>& names,
                         const std::vector<StateType>& starts, const std::vector<StateType>& goals);
  // Replaces the low-level heuristics; one per agent in initializePlanner's order.
  void setLowLevelHeuristics(std::vector<BaseHeuristic*> heuristics);

  // Paths by agent index; false when no solution was found in time.
  virtual bool plan(std::unordered_map<int, PathType>& paths);
  // Single-path planning is not what this planner does: throws.
  bool plan(std::vector<StateType>& path) override;
  void resetPlanningData() override;
  PlannerStats getStats() const override;
  PlannerStats getStats() override;

  const ECBSParams& params() const { return params_; }

 protected:
  // A path of one agent with the registry ids and the cost up to each state.
  struct AgentPath {
    PathType states;
    std::vector<int> ids;
    std::vector<double> g;
    double cost = 0.0;
    double lower_bound = 0.0;
  };

  struct HighLevelNode {
    std::vector<std::vector<std::shared_ptr<Constraint>>> constraints;  // per agent
    std::vector<std::shared_ptr<AgentPath>> paths;                      // shared with parents
    double cost = 0.0;
    double lower_bound = 0.0;
    int conflicts = 0;
    std::shared_ptr<Conflict> first_conflict;
    int id = 0;
    // A child whose replans are put off until it is picked: these agents,
    // whose constraint lists held this many entries in the parent. Its
    // cost, bound and conflicts are the parent's until then.
    std::vector<int> pending_agents;
    std::vector<std::size_t> pending_known;
    // Made by the child that only moves both agents off their conflicting
    // states: among equals in FOCAL, the others go first.
    bool weak = false;
  };

  // One child of a conflict: constraints per agent; deferred children are
  // replanned only when picked.
  struct Branch {
    std::vector<std::pair<int, std::shared_ptr<Constraint>>> constraints;
    bool deferred = false;
  };

  // A state a low-level search starts with besides the start: its id, the
  // id it is reached from, g and accumulated subcost.
  struct Seed {
    int id;
    int parent;
    double g;
    double subcost;
  };

  // States to put into a replanned agent's search; none here.
  virtual std::vector<Seed> seedsFor(int agent, const HighLevelNode& parent,
                                     const HighLevelNode& child);
  // Makes the agent's space see the node's constraints and the other agents' paths.
  void prepareSpace(int agent, const HighLevelNode& node);
  bool replan(int agent, HighLevelNode& node, const HighLevelNode* parent);
  void findConflicts(HighLevelNode& node);
  // The children that end a two-agent conflict; empty when the conflict is
  // not one of two distinct agents.
  std::vector<Branch> endingBranches(const HighLevelNode& node, const Conflict& conflict) const;
  // Replans the pending agents of a deferred child; false when one has no path.
  bool replanPending(HighLevelNode& node);
  bool timedOut() const;

  // The steps of plan, in the order it takes them.
  using OpenList = std::vector<std::unique_ptr<HighLevelNode>>;
  // Clears the counters and starts the clock.
  void startSearch();
  // Writes the statistics; returns ok.
  bool finishSearch(bool ok);
  // Plans every agent alone into the root; false when one has no path.
  bool pushRoot(OpenList& open);
  static double lowestBound(const OpenList& open);
  // The node to expand: in FOCAL (cost at most focal_cost) by the fewest
  // conflicts, else the lowest bound.
  std::size_t pickFromFocal(const OpenList& open, double focal_cost) const;
  // Copies a conflict-free node's paths out and records its statistics.
  void acceptSolution(const HighLevelNode& node, double lb_min,
                      std::unordered_map<int, PathType>& paths);
  // The children that end the conflict for good; false when it has none.
  bool pushEndingChildren(const HighLevelNode& node, const Conflict& conflict, OpenList& open);
  // One child per agent of the conflict under the plain constraints.
  void pushConstrainedChildren(const HighLevelNode& node, const Conflict& conflict,
                               OpenList& open);
  // The constraints of the conflict's k-th agent, by the conflict-to-constraint table.
  std::vector<std::shared_ptr<Constraint>> constraintsOf(const Conflict& conflict,
                                                         std::size_t k) const;

  ECBSParams params_;
  std::vector<std::shared_ptr<SubcostConstrainedActionSpace>> spaces_;
  std::vector<std::string> names_;
  std::vector<StateType> starts_;
  std::vector<StateType> goals_;
  std::vector<int> start_ids_;
  std::vector<BaseHeuristic*> low_level_heuristics_;
  std::unordered_map<int, PathType> solution_;
  std::chrono::steady_clock::time_point started_;
  long low_level_expansions_ = 0;
  long low_level_searches_ = 0;
  double low_level_seconds_ = 0.0;
  double conflict_seconds_ = 0.0;
  long deferred_children_ = 0;
  int next_node_id_ = 0;
  const char* name_ = "ECBS";

 private:
  struct LowLevel;
  bool lowLevelSearch(int agent, const std::vector<Seed>& seeds, AgentPath& out);
  std::unique_ptr<LowLevel> low_;
};

// xECBS: ECBS that reuses what earlier high-level nodes found. A replanned
// agent's search begins with the part of its parent node's path that the new
// constraints leave valid, so most of a replan is not searched again. The
// action spaces may in addition keep a memo of transition validity.
class EAECBS : public ECBS {
 public:
  explicit EAECBS(const EAECBSParams& params);
  ~EAECBS() override;

  using ECBS::initializePlanner;
  using ECBS::plan;

 protected:
  std::vector<Seed> seedsFor(int agent, const HighLevelNode& parent,
                             const HighLevelNode& child) override;

 private:
  EAECBSParams ea_params_;
};

}  // namespace qel
