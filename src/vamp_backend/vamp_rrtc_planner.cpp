/*
 * Plans a joint-space path by handing two configurations to the VAMP backend attached to a
 * ManipulationArmSpace's validity checker. initializePlanner() must succeed first: it keeps the
 * space and cuts both ends to the backend's dimension. plan() then turns away ends outside the
 * limits or in collision, runs the search on single-precision copies of them, and stores the path,
 * its costs and the statistics. reconstructPath() and isGoalState() read that stored state without
 * searching again.
 */
#include "vamp_backend/vamp_rrtc_planner.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "action_space/manipulation_arm_space.h"
#include "common/console.h"
#include "vamp_backend/vamp_facade.h"

namespace qel {

namespace {

// Compares only the leading values that have both a limit and a coordinate; extra entries on
// either side are ignored. The limits themselves count as inside.
bool withinLimits(const std::vector<std::pair<double, double>>& limits, const StateType& q) {
  const std::size_t n = std::min(limits.size(), q.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Written as a negated conjunction so that a NaN joint value, for which both comparisons are
    // false, is rejected.
    if (!(limits[i].first <= q[i] && q[i] <= limits[i].second)) return false;
  }
  return true;
}

// The sphere robots plan in single precision. Each value of `q` becomes the
// float nearest to it that lies within its joint's limits, so that the ends
// handed to RRT-Connect, and so every waypoint it returns at them, are inside
// the limits; the exact ends are joined to them afterwards by checked motions.
StateType insideLimitsInSinglePrecision(const std::vector<std::pair<double, double>>& limits,
                                        StateType q) {
  const std::size_t n = std::min(limits.size(), q.size());
  for (std::size_t i = 0; i < n; ++i) {
    float v = static_cast<float>(q[i]);
    // Rounding to float can cross a limit. With an upper limit of 0.1, the nearest float is about
    // 0.1000000015, so it steps down to the next one, about 0.099999994.
    if (static_cast<double>(v) > limits[i].second) v = std::nextafter(v, -HUGE_VALF);
    if (static_cast<double>(v) < limits[i].first) v = std::nextafter(v, HUGE_VALF);
    q[i] = static_cast<double>(v);
  }
  return q;
}

// The first `count` values of q, or q whole when count is negative or not below its size.
StateType firstValues(const StateType& q, int count) {
  if (count < 0 || static_cast<std::size_t>(count) >= q.size()) return q;
  return StateType(q.begin(), q.begin() + count);
}

}  // namespace

VampRrtcPlanner::VampRrtcPlanner(const vamp::planning::RRTCSettings& settings)
    : settings_(settings) {}

VampRrtcPlanner::~VampRrtcPlanner() = default;

void VampRrtcPlanner::initializePlanner(const std::shared_ptr<ActionSpace>& action_space,
                                        const StateType& start, const StateType& goal) {
  // Comes before the checks that throw, so a failed initialization leaves no path from an earlier
  // query to be reconstructed.
  resetPlanningData();
  action_space_ = action_space;
  const auto space = std::dynamic_pointer_cast<ManipulationArmSpace>(action_space);
  if (!space) throw std::runtime_error("vamp_rrtc: needs a ManipulationArmSpace.");
  const auto backend = vamp_backend::vampBackendOf(space->validity().validityChecker());
  if (!backend) {
    throw std::runtime_error(
        "vamp_rrtc: the VAMP backend is not attached; plan with validity_backend=vamp (or auto on "
        "a "
        "robot with a Robot_Module).");
  }
  const std::size_t d = vamp_backend::vampDimension(*backend);
  // The iterator arithmetic below needs at least d values in both states; longer ones are accepted
  // and their tail is dropped from the planning ends.
  if (start.size() < d || goal.size() < d) {
    throw std::runtime_error("vamp_rrtc: start/goal shorter than the robot's dimension.");
  }
  start_state_.assign(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(d));
  goal_state_.assign(goal.begin(), goal.begin() + static_cast<std::ptrdiff_t>(d));
  // The ids are made from the full states, not from the shortened ones, so the action space sees
  // the caller's own values.
  start_state_id_ = action_space_->getOrCreateRobotState(start);
  goal_state_id_ = action_space_->getOrCreateRobotState(goal);
}

void VampRrtcPlanner::initializePlanner(const std::shared_ptr<ActionSpace>&, const StateType&,
                                        const std::shared_ptr<Condition>&) {
  throw std::runtime_error(
      "vamp_rrtc: only joint goals are supported (RRT-Connect samples towards a goal "
      "configuration; "
      "use a search-based planner, or solve IK first, for pose goals).");
}

// Returns false with an empty `path` when there is no attached backend, an end is unusable or the
// search fails. The backend is looked up anew here, and a planner that was never initialized has a
// null space and stops at that same check.
bool VampRrtcPlanner::plan(std::vector<StateType>& path) {
  path.clear();
  const auto space = std::dynamic_pointer_cast<ManipulationArmSpace>(action_space_);
  const auto attached =
      space ? vamp_backend::vampBackendOf(space->validity().validityChecker()) : nullptr;
  if (!attached) return false;
  auto& backend = *attached;

  const auto& limits = space->arm().jointLimits();
  if (!withinLimits(limits, start_state_) || !withinLimits(limits, goal_state_)) {
    console::info() << "vamp_rrtc: the " << (withinLimits(limits, start_state_) ? "goal" : "start")
                    << " is outside the joint limits; not planning.";
    return false;
  }
  const int dof = space->arm().moveGroupDof();
  for (const auto& [end, q] : {std::pair<const char*, const StateType&>("start", start_state_),
                               std::pair<const char*, const StateType&>("goal", goal_state_)}) {
    const StateType joints = firstValues(q, dof);
    // The contact is looked up only after an end has failed the validity test, and serves just the
    // message; without one the message names no pair.
    if (vamp_backend::vampIsStateValid(backend, joints)) continue;
    const auto contact = vamp_backend::vampFindContact(backend, joints);
    console::info() << "vamp_rrtc: the " << end << " is in collision"
                    << (contact ? " ('" + contact->first + "' touches '" + contact->second + "')"
                                : std::string())
                    << "; not planning.";
    return false;
  }
  // The settings ask this planner's token, which outlives the search.
  vamp::planning::RRTCSettings settings = settings_;
  // The lambda captures nothing and gets the token through stop_context. Both are set on a local
  // copy, so settings_ never holds a pointer into this planner.
  settings.should_stop = [](const void* token) {
    return static_cast<const StopToken*>(token)->stopRequested();
  };
  settings.stop_context = &stop_;
  auto result = vamp_backend::vampPlanRrtConnect(
      backend, insideLimitsInSinglePrecision(limits, start_state_),
      insideLimitsInSinglePrecision(limits, goal_state_), settings);
  if (!result.solved) console::info() << "vamp_rrtc: no path: " << result.failure << ".";

  // Filled in before the failure return, so an unsuccessful search still reports its time and
  // iterations.
  stats_.time = result.solve_time + result.simplify_time;
  stats_.num_expanded = static_cast<int>(result.iterations);
  stats_.num_generated = static_cast<int>(result.raw_waypoints);
  stats_.bonus_stats["rrtc_iterations"] = static_cast<double>(result.iterations);
  stats_.bonus_stats["rrtc_raw_waypoints"] = static_cast<double>(result.raw_waypoints);
  stats_.bonus_stats["rrtc_waypoints"] =
      result.solved ? static_cast<double>(result.path.size()) : 0.0;
  stats_.bonus_stats["rrtc_solve_time"] = result.solve_time;
  stats_.bonus_stats["rrtc_simplify_time"] = result.simplify_time;
  if (!result.solved || result.path.empty()) return false;

  solution_path_ = std::move(result.path);
  // The ends become those of the path found, which may differ from the requested ones by the
  // rounding to float; isGoalState() compares with this new goal from here on.
  start_state_ = solution_path_.front();
  goal_state_ = solution_path_.back();
  const std::size_t n = solution_path_.size();
  // One entry per waypoint: entry i is the joint-space distance to waypoint i + 1, and the last
  // stays 0. Waypoints (0,0), (3,4), (3,5) give 5, 1, 0 and a total cost of 6.
  solution_costs_.assign(n, 0.0);
  double cost = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    double d2 = 0.0;
    const auto& a = solution_path_[i];
    const auto& b = solution_path_[i + 1];
    for (std::size_t j = 0; j < std::min(a.size(), b.size()); ++j)
      d2 += (b[j] - a[j]) * (b[j] - a[j]);
    solution_costs_[i] = std::sqrt(d2);
    cost += solution_costs_[i];
  }
  stats_.cost = cost;
  stats_.path_length = static_cast<int>(n);
  stats_.transition_costs = solution_costs_;
  stats_.suboptimality = 1.0;
  path = solution_path_;
  return true;
}

void VampRrtcPlanner::resetPlanningData() {
  stats_ = PlannerStats();
  solution_path_.clear();
  solution_costs_.clear();
}

// Overwrites `path` even when there is no solution, leaving it empty and returning false.
bool VampRrtcPlanner::reconstructPath(std::vector<StateType>& path) {
  path = solution_path_;
  return !solution_path_.empty();
}

bool VampRrtcPlanner::reconstructPath(std::vector<StateType>& path,
                                      std::vector<double>& transition_costs) {
  path = solution_path_;
  transition_costs = solution_costs_;
  return !solution_path_.empty();
}

bool VampRrtcPlanner::isGoalState(int state_id) {
  if (!action_space_) return false;
  const RobotState* record = action_space_->getRobotState(state_id);
  // A record may be longer than the goal, since ids are made from full states; only the goal's
  // leading joints are compared.
  if (!record || record->state.size() < goal_state_.size()) return false;
  for (std::size_t i = 0; i < goal_state_.size(); ++i) {
    // The tolerance applies to single joints, not to the distance as a whole: one joint off by
    // 2e-9 is enough to refuse the state.
    if (std::fabs(record->state[i] - goal_state_[i]) > 1e-9) return false;
  }
  return true;
}

}  // namespace qel
