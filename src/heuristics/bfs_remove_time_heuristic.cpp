/*
 * Drops the trailing time value from each timed state and passes the joint values on to
 * BFSHeuristic. The one-state getHeuristic also remembers results per joint vector and empties
 * that memo when memoIsCurrent reports a change.
 */
#include "heuristics/bfs_remove_time_heuristic.h"

#include <stdexcept>

#include "search/conditions/state_equality_condition.h"

namespace qel {

namespace {

// Returns a copy, leaving the caller's state whole. A state of one value yields an empty joint
// vector; an empty one throws, naming the operation.
std::vector<double> withoutTime(const std::vector<double>& s, const char* operation) {
  if (s.empty()) {
    throw std::runtime_error(std::string("BFSRemoveTimeHeuristic::") + operation +
                             ": a timed state needs at least one value.");
  }
  return std::vector<double>(s.begin(), s.end() - 1);
}

}  // namespace

bool BFSRemoveTimeHeuristic::getHeuristic(const std::vector<double>& s1,
                                          const std::vector<double>& s2, double& dist) {
  const std::vector<double> a = withoutTime(s1, "getHeuristic");
  if (!pairReachesGoalCell(a, withoutTime(s2, "getHeuristic"))) return false;
  // Qualified: a has already lost its time value.
  return BFSHeuristic::getHeuristic(a, dist);
}

// Compares stored copies because the settings are public and can be written without notice. The
// initial run count of -1 matches no real count, so the first call fills the memo's keys.
bool BFSRemoveTimeHeuristic::memoIsCurrent() const {
  return memo_.bfs_runs == bfs_runs_ && memo_.scene_version == scene_version_ &&
         memo_.cost_per_cell == cost_per_cell_ && memo_.orientation_weight == orientation_weight_;
}

bool BFSRemoveTimeHeuristic::getHeuristic(const std::vector<double>& s, double& dist) {
  std::vector<double> joints = withoutTime(s, "getHeuristic");
  if (!memoIsCurrent()) {
    memo_.values.clear();
    memo_.bfs_runs = bfs_runs_;
    memo_.scene_version = scene_version_;
    memo_.cost_per_cell = cost_per_cell_;
    memo_.orientation_weight = orientation_weight_;
  }
  const auto found = memo_.values.find(joints);
  // Clearing a goal does not change the run count, so without the isGoalSet test a remembered
  // value would be returned where the base class throws.
  if (found != memo_.values.end() && isGoalSet()) {
    dist = found->second;
    heuristic_calls_ += 1;
    return true;
  }
  if (!BFSHeuristic::getHeuristic(joints, dist)) return false;
  // Unreachable results are remembered too, since the base returns true for them.
  memo_.values.emplace(std::move(joints), dist);
  return true;
}

void BFSRemoveTimeHeuristic::setGoalStateValue(const std::vector<double>& goal) {
  const std::vector<double> joints = withoutTime(goal, "setGoalStateValue");
  BFSHeuristic::setGoalStateValue(joints);
  goal_condition_ = std::make_shared<StateEqualityCondition>(joints);
}

void BFSRemoveTimeHeuristic::setStartStateValue(const std::vector<double>& start) {
  BFSHeuristic::setStartStateValue(withoutTime(start, "setStartStateValue"));
}

}  // namespace qel
