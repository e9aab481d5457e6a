/*
 * Answers a low-level search's questions about one agent: state values, weighted heuristic, goal
 * test and estimated conflicts ahead. bind() must come first, since the other methods read the
 * pointers, weight and last constraint time it stores. A state holds its joints first and its time
 * as the last element, so goal comparison leaves that element out, while constraint checks
 * overwrite it to try waits at chosen times.
 */
#include "ecbs_agent_binding.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "search/base_heuristic.h"
#include "search/constraints/constraints_collective.h"
#include "search/spaces/subcost_constrained_action_space.h"

namespace qel {
namespace ecbs {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Exact comparison of everything but the trailing time; states of different length, or empty ones,
// never match.
bool sameJoints(const StateType& a, const StateType& b) {
  if (a.size() != b.size() || a.empty()) return false;
  for (std::size_t k = 0; k + 1 < a.size(); ++k) {
    if (!(a[k] == b[k])) return false;
  }
  return true;
}

}  // namespace

bool AgentBinding::bind(std::size_t agent_index, SubcostConstrainedActionSpace* agent_space,
                        BaseHeuristic* agent_heuristic, const StateType* agent_goal,
                        double heuristic_weight) {
  agent = agent_index;
  space = agent_space;
  heuristic = agent_heuristic;
  goal = agent_goal;
  last_constraint = space->constraints_collective_->getLastConstraintTime();
  weight = heuristic_weight;
  constraints = &space->constraints_collective_->getConstraints();
  bool open_window = false;
  for (const auto& c : *constraints) {
    // An interval end of -1 marks a clearance constraint with no last step.
    if (c->type == ConstraintType::MOTION_CLEARANCE && c->getTimeInterval().second == -1) {
      open_window = true;
    }
  }
  return open_window;
}

const StateType& AgentBinding::state(int id) const {
  return space->getRobotState(static_cast<std::size_t>(id))->state;
}

double AgentBinding::heuristicOf(int id) const {
  if (!heuristic) return 0.0;
  double h = 0.0;
  // Infinity marks a state with no heuristic value; the search lists finite f only, so such a
  // state is never expanded.
  if (!heuristic->getHeuristic(state(id), h)) return kInf;
  return weight * h;
}

bool AgentBinding::isGoal(int id) const {
  const StateType& s = state(id);
  if (!sameJoints(s, *goal)) return false;
  const double t = s.back();
  if (last_constraint == ConstraintsCollective::kNoConstraintTime) return true;
  StateType from = s;
  StateType to = s;
  // A clearance window left open covers every wait at the goal: one wait
  // past the last constraint time stands for all of them.
  {
    const int beyond = std::max(static_cast<int>(t), last_constraint);
    from.back() = beyond;
    to.back() = beyond + 1;
    for (const auto& c : *constraints) {
      if (c->type != ConstraintType::MOTION_CLEARANCE || c->getTimeInterval().second != -1) {
        continue;
      }
      if (!space->isSatisfyingConstraint(from, to, c)) return false;
    }
  }
  if (t == -1.0 || static_cast<int>(t) >= last_constraint) return true;
  // Tries each one-step wait up to the last constraint time: arriving at 5 with the last at 8
  // checks 5-6, 6-7 and 7-8.
  for (int tau = static_cast<int>(t); tau < last_constraint; ++tau) {
    from.back() = tau;
    to.back() = tau + 1;
    for (const auto& c : *constraints) {
      const auto interval = c->getTimeInterval();
      // A negative end is not taken as already over, so open intervals are still checked.
      if (interval.second >= 0 && interval.second < tau) continue;
      if (interval.first > tau + 1) continue;
      if (!space->isSatisfyingConstraint(from, to, c)) return false;
    }
  }
  return true;
}

double AgentBinding::conflictsAhead(int id, double g, double h, int points) const {
  const StateType& s = state(id);
  const double t = s.back();
  // The pace so far (cost per time step) turns the heuristic into steps;
  // the start has no pace yet.
  if (!(t >= 1.0) || !(g > 0.0) || !std::isfinite(h) || sameJoints(s, *goal)) return 0.0;
  const double per_step = g / t;
  // Dividing by the weight recovers the unweighted heuristic. With g 6 at time 3, h 8 and weight
  // 2, the pace is 2 and the remaining cost 4, so 2 steps; two points then fall at times 4 and 5.
  const double steps = std::min(1000.0, std::ceil((h / std::max(weight, 1e-9)) / per_step));
  double ahead = 0.0;
  StateType point(s.size());
  for (int k = 1; k <= points; ++k) {
    const double f = static_cast<double>(k) / points;
    for (std::size_t j = 0; j + 1 < s.size() && j + 1 < goal->size(); ++j) {
      point[j] = s[j] + f * ((*goal)[j] - s[j]);
    }
    point.back() = t + std::max(1.0, std::round(f * steps));
    double sub = 0.0;
    space->getTransitionSubcost(s, point, sub);
    ahead += sub;
  }
  return ahead;
}

}  // namespace ecbs
}  // namespace qel
