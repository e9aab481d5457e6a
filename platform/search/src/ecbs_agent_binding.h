#pragma once

// The agent an ECBS low-level search plans for: its space, heuristic, goal
// and constraints, and what the search asks of them.

#include <cstddef>
#include <memory>
#include <vector>

#include "search/common/types.h"

namespace qel {

class BaseHeuristic;
class SubcostConstrainedActionSpace;
class Constraint;

namespace ecbs {

struct AgentBinding {
  // Takes the agent and reads its constraints; whether they leave a
  // clearance window open is returned.
  bool bind(std::size_t agent_index, SubcostConstrainedActionSpace* agent_space,
            BaseHeuristic* agent_heuristic, const StateType* agent_goal, double heuristic_weight);
  const StateType& state(int id) const;
  double heuristicOf(int id) const;
  // At the goal, and free to stay there: paths end on arrival and the agent
  // waits at its goal from then on, which no constraint may forbid.
  bool isGoal(int id) const;
  // Conflicts estimated at `points` points on the straight way from state
  // `id` (reached at cost g, heuristic h) to the goal.
  double conflictsAhead(int id, double g, double h, int points) const;

  std::size_t agent = 0;
  SubcostConstrainedActionSpace* space = nullptr;
  BaseHeuristic* heuristic = nullptr;
  const StateType* goal = nullptr;
  const std::vector<std::shared_ptr<Constraint>>* constraints = nullptr;
  int last_constraint = 0;
  double weight = 1.0;
};

}  // namespace ecbs
}  // namespace qel
