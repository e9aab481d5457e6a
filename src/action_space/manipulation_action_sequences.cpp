/*
 * Turns a state into candidate action sequences by adding motion primitives to it, and measures
 * the distances that decide which primitives apply. With a complete task, straight-line distances
 * to its start and goal conditions select a first batch. With a BFS heuristic, grid distances
 * select a further batch; without one, the plain primitive set is used after a warning. Results
 * are appended, with a cost vector beside each sequence, so callers pass in empty containers if
 * they want only this state's actions.
 */
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "action_space/manipulation_action_space.h"
#include "action_space/scoped_seconds.h"
#include "common/console.h"
#include "grid/occupancy_grid.h"
#include "heuristics/bfs_heuristic.h"
#include "search/conditions/condition.h"
#include "search/conditions/condition_representative_state_mapped_mixin.h"
#include "search/conditions/condition_representative_state_mixin.h"

namespace qel {
namespace {

// Used when the search has no distance for a cell. Multiplied by the resolution it makes the goal
// look extremely far: at 0.02 m per cell, about 43 million metres.
constexpr double kUnreachableCells = 2147483647.0;

// A snap marker carries positive infinity as the first value of its last waypoint. It has to be
// recognised before shifted() is applied, which would otherwise produce a state with an infinite
// joint value.
bool isSnapMarker(const std::vector<std::vector<double>>& primitive) {
  return !primitive.empty() && !primitive.back().empty() &&
         primitive.back().front() == std::numeric_limits<double>::infinity();
}

// The primitive's waypoints as absolute states from `state`.
std::vector<std::vector<double>> shifted(const std::vector<double>& state,
                                         const std::vector<std::vector<double>>& primitive) {
  // Each waypoint is an offset from the starting state, not from the waypoint before it: offsets
  // 0.1 and 0.2 on a joint at 1.0 give 1.1 and 1.2. Components the primitive doesn't cover, such
  // as a trailing time step, keep the state's value.
  std::vector<std::vector<double>> seq(primitive.size(), state);
  for (size_t i = 0; i < primitive.size(); ++i) {
    const auto& w = primitive[i];
    const size_t n = std::min(w.size(), state.size());
    for (size_t k = 0; k < n; ++k) seq[i][k] += w[k];
  }
  return seq;
}

}  // namespace

void ManipulationActionSpace::getActionSequences(int state_id, Sequences& action_seqs,
                                                 bool check_validity) {
  CostVectors costs;
  getActionSequences(state_id, action_seqs, costs, check_validity, nullptr);
}

// The record's state_mapped must be filled first, as at() throws on an empty vector. Without a
// heuristic both outputs stay untouched.
bool ManipulationActionSpace::heuristicDistances(RobotState& record, double& start_dist,
                                                 double& goal_dist) {
  if (!arm_.bfsHeuristic()) return false;
  const std::vector<double>& m = record.state_mapped;
  const auto& df = arm_.bfsHeuristic()->occupancy_grid_->getDistanceField();
  int cx = 0, cy = 0, cz = 0;
  df->worldToGrid(m.at(0), m.at(1), m.at(2), cx, cy, cz);
  double cells = kUnreachableCells;
  // The search holds a border layer: its cell counts read count + 2.
  if (arm_.bfsHeuristic()->bfs_ && arm_.bfsHeuristic()->isCellInSearchGrid(cx, cy, cz)) {
    const int d = arm_.bfsHeuristic()->bfs_->getDistance(cx, cy, cz);
    // A negative distance leaves the unreachable count in place.
    if (d >= 0) cells = static_cast<double>(d);
  }
  const double resolution = df->resolution;
  goal_dist = cells * resolution;
  const auto& s = arm_.bfsHeuristic()->start_cell_;
  // The start distance is a Manhattan count of cells that ignores obstacles, unlike the searched
  // goal distance. From start cell (2, 3, 4) to (5, 3, 2) it is 3 + 0 + 2 = 5 cells, or 0.1 m at a
  // resolution of 0.02.
  start_dist = resolution *
               static_cast<double>(std::abs(cx - s.x) + std::abs(cy - s.y) + std::abs(cz - s.z));
  return true;
}

void ManipulationActionSpace::getActionSequences(int state_id, Sequences& action_seqs,
                                                 CostVectors& action_costs, bool,
                                                 std::shared_ptr<Task> task) {
  RobotState* record = getRobotState(static_cast<size_t>(state_id));
  if (record->state_mapped.empty()) populateStateMapped(state_id);
  const StateType state = record->state;

  // Sequences added here come on top of those from the branches below. If either condition offers
  // no representative state, this batch is skipped.
  if (task && task->start_condition && task->goal_condition) {
    double d_start = 0.0, d_goal = 0.0;
    if (computeMetricDistanceStateToCondition(state_id, task->start_condition, d_start) &&
        computeMetricDistanceStateToCondition(state_id, task->goal_condition, d_goal)) {
      const ManipulationType::PrimitiveSet prims =
          arm_.manipulationType()->getAdaptivePrimActions(true, d_start, d_goal);
      for (size_t i = 0; i < prims.sequences.size(); ++i) {
        if (!isSnapMarker(prims.sequences[i])) {
          action_seqs.push_back(shifted(state, prims.sequences[i]));
          action_costs.push_back(prims.costs[i]);
          continue;
        }
        StateType goal;
        // Without a state satisfying the goal condition the marker is dropped, and the other
        // primitives still go in.
        if (!computeSatisfyingStateValFromCondition(state, task->goal_condition, goal)) continue;
        action_seqs.push_back({state, snap_.timedGoal(state, goal)});
        // One cost per waypoint: 1.0 for the jump, 0.0 for the goal, which no motion leaves.
        action_costs.push_back({1.0, 0.0});
      }
    }
  }

  if (arm_.bfsHeuristic()) {
    if (record->state_mapped.empty()) populateStateMapped(state_id);
    double d_start = 0.0, d_goal = 0.0;
    heuristicDistances(*record, d_start, d_goal);
    const ManipulationType::PrimitiveSet* selected =
        &arm_.manipulationType()->getAdaptivePrimActions(true, d_start, d_goal);
    // A type without primitives is read again when a snap sequence is
    // costed, which drops the selection cache: keep a copy then.
    ManipulationType::PrimitiveSet holder;
    if (arm_.manipulationType()->short_sequences_.empty() &&
        arm_.manipulationType()->long_sequences_.empty()) {
      holder = *selected;
      selected = &holder;
    }
    const ManipulationType::PrimitiveSet& prims = *selected;
    for (size_t i = 0; i < prims.sequences.size(); ++i) {
      if (isSnapMarker(prims.sequences[i])) {
        snapSequencesToGoal(state, action_seqs, action_costs);
      } else {
        action_seqs.push_back(shifted(state, prims.sequences[i]));
        action_costs.push_back(prims.costs[i]);
      }
    }
    return;
  }

  console::warning() << "Warning: No BFS heuristic provided. Using normal motion primitives.";
  Sequences prims;
  CostVectors prim_costs;
  arm_.manipulationType()->getPrimActionSequences(prims, prim_costs);
  for (size_t i = 0; i < prims.size(); ++i) {
    action_seqs.push_back(shifted(state, prims[i]));
    action_costs.push_back(prim_costs[i]);
  }
}

// A mapped representative is preferred because it needs no forward kinematics; otherwise the
// representative state is mapped through the arm. With neither, the result is false and distance
// is unchanged.
bool ManipulationActionSpace::computeMetricDistanceStateToCondition(
    int state_id, const std::shared_ptr<Condition>& condition, double& distance) {
  if (!condition) return false;
  std::vector<double> target;
  if (auto mapped = condition->representativeStateMapped()) {
    target = std::move(*mapped);
  } else if (const auto state = condition->representativeState()) {
    forwardKinematics(*state, arm_.articulationName(), target, false);
  } else {
    return false;
  }
  RobotState* record = getRobotState(static_cast<size_t>(state_id));
  if (record->state_mapped.empty()) populateStateMapped(state_id);
  const std::vector<double>& m = record->state_mapped;
  const double dx = m.at(0) - target.at(0);
  const double dy = m.at(1) - target.at(1);
  const double dz = m.at(2) - target.at(2);
  // Only the first three components count, so two poses at the same position but with different
  // orientations are at distance zero.
  distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  return true;
}

}  // namespace qel
