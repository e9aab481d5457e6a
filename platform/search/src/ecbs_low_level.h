#pragma once

// The low level of ECBS, private to its sources: one focal search of one
// agent under its constraints, with its steps as members.

#include <cstddef>
#include <limits>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "search/common/state_hash.h"
#include "search/planners/ecbs.h"

namespace qel {

// One focal search of one agent: OPEN by f, FOCAL (the OPEN states with f
// within the bound of the smallest f) by accumulated subcost.
struct ECBS::LowLevel {
  struct Node {
    double g = std::numeric_limits<double>::infinity();
    double h = 0.0;
    double f = std::numeric_limits<double>::infinity();
    double d = 0.0;      // subcost (conflicts) accumulated from the start
    double ahead = 0.0;  // estimated conflicts still to come
    bool ahead_known = false;
    int parent = -1;
    std::vector<int> via;          // intermediate ids of the sequence from the parent
    std::vector<double> via_cost;  // step costs of that sequence
    bool open = false;
    bool in_focal = false;
    bool closed = false;
  };
  struct OpenKey {
    double f;
    int id;
    bool operator<(const OpenKey& o) const { return f < o.f || (f == o.f && id < o.id); }
  };
  // By the conflicts expected in all (those so far and those ahead, 0 until
  // estimated), then by the conflicts so far.
  struct FocalKey {
    double expected;
    double d;
    double f;
    double g;
    int id;
    bool operator<(const FocalKey& o) const {
      if (expected != o.expected) return expected < o.expected;
      if (d != o.d) return d < o.d;
      if (f != o.f) return f < o.f;
      if (g != o.g) return g > o.g;  // deeper first among equals
      return id < o.id;
    }
  };

  // What search() ends with besides a goal id.
  static constexpr int kExhausted = -1;
  static constexpr int kTimedOut = -2;

  std::unordered_map<int, Node> nodes;
  std::set<OpenKey> open;
  std::set<FocalKey> focal;
  double bound = 1.0;

  struct JointsHash {
    std::size_t operator()(const std::vector<double>& v) const {
      return static_cast<std::size_t>(hashStateValues(0, v));
    }
  };
  // With a clearance window left open every constraint is the same at each
  // step from the last constraint time on: states there differ by their
  // time alone, so one per joint vector (the cheapest) is searched and an
  // agent whose goal the window shuts off runs out of states.
  bool time_invariant_tail = false;
  std::unordered_map<std::vector<double>, double, JointsHash> tail_best_g;
  // Expansions after which a search with an open window gives up (0: none).
  long expansion_cap = 0;
  long expansions = 0;
  // Expansions after which FOCAL is ordered by f (0: never), and whether it is.
  long focal_budget = 0;
  bool f_order = false;
  bool look_ahead = false;
  int look_ahead_points = 0;

  // The agent of the current search, set by start().
  ECBS* planner = nullptr;
  std::size_t agent = 0;
  SubcostConstrainedActionSpace* space = nullptr;
  BaseHeuristic* heuristic = nullptr;
  const StateType* goal = nullptr;
  const std::vector<std::shared_ptr<Constraint>>* constraints = nullptr;
  int last_constraint = 0;
  double weight = 1.0;

  // Successors of one expansion.
  std::vector<std::vector<int>> seqs;
  std::vector<std::vector<double>> costs;
  std::vector<std::vector<double>> subcosts;

  void clear();
  double fmin() const;
  static FocalKey focalKey(int id, const Node& n);
  // Conflicts estimated on the straight way from the state to the goal.
  double conflictsAhead(int id);
  // FOCAL from now on holds the states of the smallest f alone.
  void orderByF();
  void push(int id, Node& n);
  void remove(int id, Node& n);
  // After the smallest f rose from `before`, the states now within the bound join FOCAL.
  void widen(double before);

  // Empties the lists and takes the agent's space, heuristic, goal and bound.
  void start(ECBS& owner, int agent_index);
  double heuristicOf(int id) const;
  // At the goal, and free to stay there: paths end on arrival and the agent
  // waits at its goal from then on, which no constraint may forbid.
  bool isGoal(int id) const;
  // OPEN holds the agent's start and the seeds that improve on it.
  void seed(const std::vector<Seed>& seeds);
  // Expands FOCAL's best state until a goal is picked: its id, with the
  // smallest f at that moment in lower_bound; kExhausted or kTimedOut.
  int search(double& lower_bound);
  // Successors of an expanded state into OPEN, improved ones reopened.
  void expand(int id);
  // The path to `found`, each sequence expanded into its steps; state k at time k.
  void extractPath(int found, double lower_bound, AgentPath& out);
};

}  // namespace qel
