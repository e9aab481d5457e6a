// Single-agent planning: lattice-snapped start and goal, search, start
// splice, post-processing and time parameterisation.

#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "action_space/manipulation_action_space.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/ee_region_condition.h"
#include "heuristics/euclidean_heuristic.h"
#include "heuristics/joint_angles_heuristic.h"
#include "kinematics/pin_model.h"
#include "planner_interface/planner_interface.h"
#include "planner_interface/planner_interface_internal.h"
#include "planner_interface/postprocess_options.h"
#include "planners/single_agent_planning_configuration.h"
#include "search/planners/planner.h"
#include "trajectory_processing/action_space_motion_validator.h"
#include "trajectory_processing/path_geometry.h"
#include "trajectory_processing/post_process_path.h"
#include "trajectory_processing/time_parameterization.h"
#include "world/planning_world.h"

namespace qel {

using namespace planner_interface_detail;

namespace {

const std::string kPlanPrefix = "PlanningInterface::plan: ";

// Rounded onto the lattice the way the action space rounds successors:
// wrapped into the joint limits, then each value to the nearest multiple of
// its step that stays inside the limits.
std::vector<double> snapToLattice(const ManipulationActionSpace& space,
                                  const std::vector<double>& state, const std::string& what) {
  const std::vector<double>& steps = space.manipulation_type_->state_discretization_;
  if (state.size() != steps.size()) {
    throw std::runtime_error(kPlanPrefix + what + " has " + std::to_string(state.size()) +
                             " values; the move group of '" + space.articulation_name_ +
                             "' has " + std::to_string(steps.size()) + " joints.");
  }
  std::vector<double> out = state;
  space.normalizeState(out);
  return out;
}

// [x, y, z, roll, pitch, yaw] of a pose.
std::vector<double> mappedPose(const Pose<double>& pose) {
  const double x = pose.q.x(), y = pose.q.y(), z = pose.q.z(), w = pose.q.w();
  const double a = 2.0 * (w * x + y * z);
  const double b = 1.0 - 2.0 * (x * x + y * y);
  const double roll = std::atan2(a, b);
  const double pitch = std::atan2(2.0 * (w * y - x * z), std::sqrt(a * a + b * b));
  const double yaw = std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z));
  return {pose.p.x(), pose.p.y(), pose.p.z(), roll, pitch, yaw};
}

// Why the arm cannot stand at `state` (limits first, then contact), or an
// empty text when it can.
std::string stateProblem(ManipulationActionSpace& space, const Articulation& articulation,
                         const std::vector<double>& state, const std::string& what) {
  const auto names = articulation.getMoveGroupJointNames();
  for (std::size_t k = 0; k < state.size() && k < space.joint_limits_.size(); ++k) {
    const auto [lower, upper] = space.joint_limits_[k];
    if (lower <= state[k] && state[k] <= upper) continue;
    std::ostringstream text;
    text << what << " is outside the limits of joint '" << (k < names.size() ? names[k] : "?")
         << "': " << state[k] << " is not in [" << lower << ", " << upper << "].";
    return text.str();
  }
  const auto contact = space.validityChecker()->findContact(state);
  if (!contact) return {};
  if (contact->first.empty()) return what + " is in collision.";
  return what + " is in collision: '" + contact->first + "' touches '" + contact->second + "'.";
}

trajectory_processing::TimingLimits timingLimitsOf(
    const Articulation& articulation, const trajectory_processing::PostProcessOptions& options) {
  trajectory_processing::TimingLimits limits;
  const auto velocity_limits = articulation.getPinocchioModel()->getJointVelocityLimits(true);
  for (const std::size_t joint : articulation.getMoveGroupJointIndices()) {
    const auto& v = velocity_limits.at(joint);
    limits.velocity.push_back((v.size() > 0 ? v[0] : 0.0) * options.velocity_scale);
  }
  if (!options.accel_limits.empty()) {
    limits.acceleration = options.accel_limits;
  } else {
    for (const double v : limits.velocity) limits.acceleration.push_back(v * options.accel_scale);
  }
  return limits;
}

double bonusValue(const PlannerStats& stats, const char* key) {
  const auto it = stats.bonus_stats.find(key);
  return it == stats.bonus_stats.end() ? 0.0 : it->second;
}

}  // namespace

Trajectory PlannerInterface::Plan(const std::vector<double>& start,
                                  const utils::GoalConstraint<double>& goal) {
  postprocess_time_ = 0.0;
  postprocess_start_edge_invalid_ = 0.0;
  postprocess_vamp_time_ = 0.0;
  postprocess_vamp_motion_checks_ = 0.0;

  if (!single_agent_cache_) {
    throw std::runtime_error(kPlanPrefix +
                             "no single-agent planner; call make_planner() with one articulation "
                             "first (again after set_grid() or reset()).");
  }
  const std::shared_ptr<SingleAgentPlanningConfiguration> cache = single_agent_cache_;
  const auto space = manipulationSpaceOf(*cache);
  if (!space) throw std::runtime_error("Action space is not of the expected types.");
  if (!cache->planner) {
    throw std::runtime_error(kPlanPrefix + "the cached planner record holds no planner; call "
                                           "make_planner() again.");
  }
  BFSHeuristic* bfs = space->bfs_heuristic_;
  if (bfs == nullptr) {
    throw std::runtime_error(kPlanPrefix + "the action space of '" + space->articulation_name_ +
                             "' has no BFS heuristic to receive the goal.");
  }

  // A joint-distance heuristic has no goal state to measure to under a pose
  // goal; the search would fail only when it first asks (MHA*'s default
  // anchor is one).
  // MGS measures to the goal configurations it solves for itself.
  if (goal.type == utils::GoalType::POSE && cache->planner_name != "MGS") {
    for (std::size_t k = 0; k < cache->heuristics.size(); ++k) {
      const BaseHeuristic* h = cache->heuristics[k].get();
      if (dynamic_cast<const JointAnglesHeuristic*>(h) == nullptr &&
          dynamic_cast<const EuclideanHeuristic*>(h) == nullptr) {
        continue;
      }
      const std::string name = k < cache->heuristic_names.size() ? cache->heuristic_names[k] : "?";
      // wPA*SE names its second heuristic on its own; MHA* keeps a list.
      const std::string setting = k == 0 ? "\"heuristic\""
                                  : cache->planner_name == "wPASE" ? "\"i_heuristic\""
                                                                   : "\"inadmissible_heuristics\"";
      throw std::runtime_error(kPlanPrefix + "the heuristic '" + name + "' of the " +
                               cache->planner_name +
                               " planner measures joint distances and cannot take a pose goal; "
                               "call make_planner() with " + setting +
                               " set to one that can, such as \"bfs\".");
    }
  }

  const std::vector<double> lattice_start = snapToLattice(*space, start, "the start state");
  resetWorkCounters();

  std::vector<double> goal_state;
  std::shared_ptr<Condition> goal_condition;
  switch (goal.type) {
    case utils::GoalType::JOINTS: {
      if (goal.joints.size() != 1) {
        throw std::runtime_error(kPlanPrefix + "Goal joints size is not 1.");
      }
      const Eigen::VectorXd& joints = goal.joints.front();
      goal_state = snapToLattice(*space, std::vector<double>(joints.data(), joints.data() + joints.size()),
                                 "the goal state");
      bfs->setGoalStateValue(goal_state);
      break;
    }
    case utils::GoalType::POSE: {
      if (goal.poses.size() != 1) throw std::runtime_error(kPlanPrefix + "Goal pose size is not 1.");
      goal_condition = std::make_shared<EERegionCondition>(mappedPose(goal.poses.front()), 0.05, 0.05);
      bfs->setGoalCondition(goal_condition);
      break;
    }
    default:
      throw std::runtime_error(kPlanPrefix + "Goal type not supported at the moment.");
  }

  const auto articulation = planning_world_->getArticulation(cache->group_name);
  if (!articulation) {
    throw std::runtime_error(kPlanPrefix + "articulation '" + cache->group_name +
                             "' of the cached planner is no longer in the planning world.");
  }
  // A search from or to a state the arm cannot take would return motions
  // that collide or leave the limits; both ends are checked as given
  // (wrapped into the limits) and as rounded onto the lattice.
  std::vector<std::pair<std::vector<double>, std::string>> ends;
  std::vector<double> wrapped_start = start;
  space->wrapAnglesToLimits(wrapped_start);
  ends.emplace_back(wrapped_start, "the start state");
  ends.emplace_back(lattice_start, "the start state rounded onto the lattice");
  std::vector<double> wrapped_goal;
  if (goal.type == utils::GoalType::JOINTS) {
    const Eigen::VectorXd& joints = goal.joints.front();
    wrapped_goal.assign(joints.data(), joints.data() + joints.size());
    space->wrapAnglesToLimits(wrapped_goal);
    ends.emplace_back(wrapped_goal, "the goal state");
    ends.emplace_back(goal_state, "the goal state rounded onto the lattice");
  }
  for (const auto& [state, what] : ends) {
    const std::string problem = stateProblem(*space, *articulation, state, what);
    if (problem.empty()) continue;
    std::cerr << kRed << kPlanPrefix << problem << kReset << std::endl;
    return Trajectory{};
  }
  // Already there: the valid start itself is the whole motion.
  if (goal.type == utils::GoalType::JOINTS && ends[0].first == ends[2].first) {
    return trajectory_processing::timeParameterize(
        {start}, timingLimitsOf(*articulation, postProcessOptionsFromContext(cache->context)));
  }

  space->resetPlanningData();
  if (cache->action_space.get() != static_cast<ActionSpace*>(space.get())) {
    cache->action_space->resetPlanningData();
  }
  Planner& planner = *cache->planner;
  planner.resetPlanningData();
  try {
    if (goal_condition) {
      planner.initializePlanner(cache->action_space, lattice_start, goal_condition);
    } else {
      planner.initializePlanner(cache->action_space, lattice_start, goal_state);
    }
  } catch (const std::exception& e) {
    std::cerr << kRed << kPlanPrefix << e.what() << kReset << std::endl;
    return Trajectory{};
  }

  std::vector<std::vector<double>> path;
  if (!planner.plan(path)) {
    std::cerr << kRed << "Planning failed." << kReset << std::endl;
    return Trajectory{};
  }
  if (path.empty()) return Trajectory{};

  const auto validator = trajectory_processing::makeActionSpaceValidator(cache->action_space);
  if (!validator) throw std::runtime_error(kPlanPrefix + "no motion validator for the action space.");
  const trajectory_processing::PostProcessOptions options =
      postProcessOptionsFromContext(cache->context);

  const std::size_t dof = articulation->getQposDim();
  if (path.front().size() != dof) {
    throw std::runtime_error(kPlanPrefix + "path state width " +
                             std::to_string(path.front().size()) + " does not match the move group's " +
                             std::to_string(dof) +
                             " joints; timed states are not supported on the single-agent path.");
  }

  // The exact requested start goes in front when the robot can reach the
  // lattice from it.
  if (validator->isMotionValid(start, path.front())) {
    if (trajectory_processing::stateDistance(start, path.front()) <= 1e-12) {
      path.front() = start;
    } else {
      path.insert(path.begin(), start);
    }
  } else {
    postprocess_start_edge_invalid_ = 1.0;
    std::cerr << kYellow
              << "[KOVA]: the motion from the requested start to the planner's first state is "
                 "invalid; returning a trajectory that begins at the planner's first state "
                 "instead."
              << kReset << std::endl;
  }
  // Likewise the exact requested joint goal at the end: the search stops on
  // the lattice, up to half a step away from it.
  if (!wrapped_goal.empty() && validator->isMotionValid(path.back(), wrapped_goal)) {
    if (trajectory_processing::stateDistance(wrapped_goal, path.back()) <= 1e-12) {
      path.back() = wrapped_goal;
    } else {
      path.push_back(wrapped_goal);
    }
  }

  const PlannerStats before = getPlanningStats();
  const auto t0 = std::chrono::steady_clock::now();
  path = trajectory_processing::postProcessPath(path, *validator, options);
  const auto t1 = std::chrono::steady_clock::now();
  postprocess_time_ =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) /
      1e9;
  const PlannerStats after = getPlanningStats();
  postprocess_vamp_time_ = bonusValue(after, "vamp_time") - bonusValue(before, "vamp_time");
  postprocess_vamp_motion_checks_ =
      bonusValue(after, "vamp_motion_checks") - bonusValue(before, "vamp_motion_checks");

  Trajectory trajectory =
      trajectory_processing::timeParameterize(path, timingLimitsOf(*articulation, options));

  const PlannerStats stats = getPlanningStats();
  std::cout << kBoldGreen << "[KOVA]: Planning completed in " << stats.time << " sec." << kReset
            << std::endl;
  return trajectory;
}

}  // namespace qel
