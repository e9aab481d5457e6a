// Single-agent planning: lattice-snapped start and goal, search, start
// splice, post-processing and time parameterisation.

#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "action_space/action_space_motion_validator.h"
#include "action_space/manipulation_action_space.h"
#include "action_space/validity_backend_registry.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/ee_region_condition.h"
#include "heuristics/euclidean_heuristic.h"
#include "heuristics/joint_angles_heuristic.h"
#include "kinematics/pin_model.h"
#include "planner_interface/planner_interface.h"
#include "planner_interface/joint_limit_clamp.h"
#include "planner_interface/planner_interface_internal.h"
#include "planner_interface/postprocess_options.h"
#include "planner_interface/state_problem.h"
#include "planners/planner_factory_steps.h"
#include "planners/single_agent_planning_configuration.h"
#include "search/planners/planner.h"
#include "trajectory_processing/path_geometry.h"
#include "trajectory_processing/post_process_path.h"
#include "trajectory_processing/time_parameterization.h"
#include "world/planning_world.h"

namespace qel {

using namespace planner_interface_detail;

namespace {

using trajectory_processing::MotionValidator;
using trajectory_processing::PostProcessOptions;

const std::string kPlanPrefix = "PlanningInterface::plan: ";

// Rounded onto the lattice the way the action space rounds successors:
// wrapped into the joint limits, then each value to the nearest multiple of
// its step that stays inside the limits.
std::vector<double> snapToLattice(const ManipulationActionSpace& space,
                                  const std::vector<double>& state, const std::string& what) {
  const std::vector<double>& steps = space.manipulationType()->state_discretization_;
  if (state.size() != steps.size()) {
    throw std::runtime_error(kPlanPrefix + what + " has " + std::to_string(state.size()) +
                             " values; the move group of '" + space.articulationName() +
                             "' has " + std::to_string(steps.size()) + " joints.");
  }
  std::vector<double> out = state;
  space.normalizeState(out);
  return out;
}

// [x, y, z, roll, pitch, yaw] of a pose.
std::vector<double> mappedPose(const Pose<double>& pose) {
  const Eigen::Vector3d angles = utils::rotationToRollPitchYaw(pose.q);
  return {pose.p.x(), pose.p.y(), pose.p.z(), angles[0], angles[1], angles[2]};
}

trajectory_processing::TimingLimits timingLimitsOf(const Articulation& articulation,
                                                   const PostProcessOptions& options) {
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

// The checked pieces of the single-agent cache a plan works with.
struct PlanSetup {
  std::shared_ptr<SingleAgentPlanningConfiguration> cache;
  std::shared_ptr<ManipulationActionSpace> space;
  BFSHeuristic* bfs = nullptr;
};

// Both ends of a request: as given (wrapped into the limits) and rounded onto
// the lattice; a pose goal has its region condition instead of states.
struct PlanEnds {
  std::vector<double> start;
  std::vector<double> lattice_start;
  std::vector<double> goal;
  std::vector<double> lattice_goal;
  std::shared_ptr<Condition> goal_condition;

  bool jointGoal() const { return goal_condition == nullptr; }
};

PlanSetup checkedSetup(const std::shared_ptr<SingleAgentPlanningConfiguration>& cache) {
  if (!cache) {
    throw std::runtime_error(kPlanPrefix +
                             "no single-agent planner; call make_planner() with one articulation "
                             "first (again after set_grid() or reset()).");
  }
  PlanSetup setup{cache, manipulationSpaceOf(*cache)};
  if (!setup.space) throw std::runtime_error("Action space is not of the expected types.");
  if (!cache->planner) {
    throw std::runtime_error(kPlanPrefix + "the cached planner record holds no planner; call "
                                           "make_planner() again.");
  }
  setup.bfs = setup.space->bfsHeuristic();
  if (setup.bfs == nullptr) {
    throw std::runtime_error(kPlanPrefix + "the action space of '" +
                             setup.space->articulationName() +
                             "' has no BFS heuristic to receive the goal.");
  }
  return setup;
}

// A joint-distance heuristic has no goal state to measure to under a pose
// goal; the search would fail only when it first asks (MHA*'s default anchor
// is one). MGS measures to the goal configurations it solves for itself.
void checkHeuristicsTakeGoal(const SingleAgentPlanningConfiguration& cache,
                             const utils::GoalConstraint<double>& goal) {
  if (goal.type != utils::GoalType::POSE || cache.planner_name == "MGS") return;
  for (std::size_t k = 0; k < cache.heuristics.size(); ++k) {
    const BaseHeuristic* h = cache.heuristics[k].get();
    if (dynamic_cast<const JointAnglesHeuristic*>(h) == nullptr &&
        dynamic_cast<const EuclideanHeuristic*>(h) == nullptr) {
      continue;
    }
    const std::string name = k < cache.heuristic_names.size() ? cache.heuristic_names[k] : "?";
    // wPA*SE names its second heuristic on its own; MHA* keeps a list.
    const std::string setting = k == 0 ? "\"heuristic\""
                                : cache.planner_name == "wPASE" ? "\"i_heuristic\""
                                                                : "\"inadmissible_heuristics\"";
    throw std::runtime_error(kPlanPrefix + "the heuristic '" + name + "' of the " +
                             cache.planner_name +
                             " planner measures joint distances and cannot take a pose goal; "
                             "call make_planner() with " + setting +
                             " set to one that can, such as \"bfs\".");
  }
}

PlanEnds startEnds(const ManipulationActionSpace& space, const std::vector<double>& start) {
  PlanEnds ends;
  ends.lattice_start = snapToLattice(space, start, "the start state");
  ends.start = start;
  space.wrapAnglesToLimits(ends.start);
  return ends;
}

// Completes `ends` with the goal and hands it to the BFS heuristic, which
// may reject it (a goal outside the grid, for one).
void handGoalToHeuristic(const PlanSetup& setup, const utils::GoalConstraint<double>& goal,
                         PlanEnds& ends) {
  switch (goal.type) {
    case utils::GoalType::JOINTS: {
      if (goal.joints.size() != 1) {
        throw std::runtime_error(kPlanPrefix + "Goal joints size is not 1.");
      }
      const Eigen::VectorXd& joints = goal.joints.front();
      ends.goal.assign(joints.data(), joints.data() + joints.size());
      ends.lattice_goal = snapToLattice(*setup.space, ends.goal, "the goal state");
      // A planner without heuristics (RRT-Connect) needs no grid search.
      if (!setup.cache->heuristics.empty()) setup.bfs->setGoalStateValue(ends.lattice_goal);
      setup.space->wrapAnglesToLimits(ends.goal);
      break;
    }
    case utils::GoalType::POSE: {
      if (goal.poses.size() != 1) throw std::runtime_error(kPlanPrefix + "Goal pose size is not 1.");
      ends.goal_condition =
          std::make_shared<EERegionCondition>(mappedPose(goal.poses.front()), 0.05, 0.05);
      setup.bfs->setGoalCondition(ends.goal_condition);
      break;
    }
    default:
      throw std::runtime_error(kPlanPrefix + "Goal type not supported at the moment.");
  }
}

std::shared_ptr<Articulation> cachedArticulation(const PlanningWorld& world,
                                                 const SingleAgentPlanningConfiguration& cache) {
  auto articulation = world.getArticulation(cache.group_name);
  if (!articulation) {
    throw std::runtime_error(kPlanPrefix + "articulation '" + cache.group_name +
                             "' of the cached planner is no longer in the planning world.");
  }
  return articulation;
}

// A search from or to a state the arm cannot take would return motions that
// collide or leave the limits; false, after one line on standard error, for
// the first end that is such a state.
bool endsArePlannable(ManipulationActionSpace& space, const Articulation& articulation,
                      const PlanEnds& ends) {
  std::vector<std::pair<const std::vector<double>*, const char*>> checks{
      {&ends.start, "the start state"},
      {&ends.lattice_start, "the start state rounded onto the lattice"}};
  if (ends.jointGoal()) {
    checks.emplace_back(&ends.goal, "the goal state");
    checks.emplace_back(&ends.lattice_goal, "the goal state rounded onto the lattice");
  }
  for (const auto& [state, what] : checks) {
    const std::string problem = stateProblem(space, articulation, *state, what);
    if (problem.empty()) continue;
    std::cerr << kRed << kPlanPrefix << problem << kReset << std::endl;
    return false;
  }
  return true;
}

// A fresh search from the lattice start; false, after one line on standard
// error, when the planner cannot start or finds no path.
bool runSearch(const PlanSetup& setup, const PlanEnds& ends,
               std::vector<std::vector<double>>& path) {
  SingleAgentPlanningConfiguration& cache = *setup.cache;
  setup.space->resetPlanningData();
  if (cache.action_space.get() != static_cast<ActionSpace*>(setup.space.get())) {
    cache.action_space->resetPlanningData();
  }
  Planner& planner = *cache.planner;
  planner.resetPlanningData();
  try {
    if (ends.goal_condition) {
      planner.initializePlanner(cache.action_space, ends.lattice_start, ends.goal_condition);
    } else {
      planner.initializePlanner(cache.action_space, ends.lattice_start, ends.lattice_goal);
    }
  } catch (const std::exception& e) {
    std::cerr << kRed << kPlanPrefix << e.what() << kReset << std::endl;
    return false;
  }
  if (!planner.plan(path)) {
    std::cerr << kRed << "Planning failed." << kReset << std::endl;
    return false;
  }
  return true;
}

std::shared_ptr<MotionValidator> motionValidatorOf(const SingleAgentPlanningConfiguration& cache) {
  auto validator = makeActionSpaceValidator(cache.action_space);
  if (!validator) {
    throw std::runtime_error(kPlanPrefix + "no motion validator for the action space.");
  }
  return validator;
}

void checkPathWidth(const std::vector<std::vector<double>>& path,
                    const Articulation& articulation) {
  const std::size_t dof = articulation.getQposDim();
  if (path.front().size() == dof) return;
  throw std::runtime_error(kPlanPrefix + "path state width " + std::to_string(path.front().size()) +
                           " does not match the move group's " + std::to_string(dof) +
                           " joints; timed states are not supported on the single-agent path.");
}

// `state` replaces `end` when they coincide, else goes beside it.
void joinAt(std::vector<std::vector<double>>& path, bool front, const std::vector<double>& state) {
  std::vector<double>& end = front ? path.front() : path.back();
  if (trajectory_processing::stateDistance(state, end) <= 1e-12) {
    end = state;
  } else {
    path.insert(front ? path.begin() : path.end(), state);
  }
}

// Puts the exact requested start in front when the robot can reach the
// lattice from it, and likewise the requested joint goal at the end (the
// search stops on the lattice, up to half a step away from it). False when
// the start could not be joined.
bool spliceRequestedEnds(std::vector<std::vector<double>>& path, const std::vector<double>& start,
                         const PlanEnds& ends, const MotionValidator& validator) {
  const bool start_joined = validator.isMotionValid(start, path.front());
  if (start_joined) {
    joinAt(path, true, start);
  } else {
    std::cerr << kYellow
              << "[KOVA]: the motion from the requested start to the planner's first state is "
                 "invalid; returning a trajectory that begins at the planner's first state "
                 "instead."
              << kReset << std::endl;
  }
  if (!ends.goal.empty() && validator.isMotionValid(path.back(), ends.goal)) {
    joinAt(path, false, ends.goal);
  }
  return start_joined;
}

// The checker's seconds and motion checks so far, for a backend that
// reports its counters; zero for one that does not.
std::pair<double, double> backendTotals(const ManipulationActionSpace& space) {
  const ValidityChecker& checker = *space.validityChecker();
  const ValidityBackend& backend = ValidityBackendRegistry::instance().of(checker);
  if (backend.stats_prefix.empty()) return {0.0, 0.0};
  const ValidityCounters counters = backend.countersOf(checker);
  return {counters.seconds, static_cast<double>(counters.motion_checks)};
}

// Post-processes `path` in place; returns its seconds and the backend
// seconds and motion checks it took, which the statistics report apart from
// the search's.
std::tuple<double, double, double> postProcessMeasured(std::vector<std::vector<double>>& path,
                                                       const MotionValidator& validator,
                                                       const PostProcessOptions& options,
                                                       const ManipulationActionSpace& space) {
  const auto [vamp_seconds, vamp_checks] = backendTotals(space);
  const auto t0 = std::chrono::steady_clock::now();
  // Every change post-processing makes is an improvement it may forgo, so a
  // sphere backend's refusals stand without coal's second opinion (what the
  // spheres call free is free), except where coal's answer shapes the path:
  // a shortcut's farthest target and the check of the finished path.
  ValidityChecker& checker = *space.validityChecker();
  const bool confirmed = checker.setRefusalsConfirmed(false);
  try {
    path = trajectory_processing::postProcessPath(path, validator, options);
  } catch (...) {
    checker.setRefusalsConfirmed(confirmed);
    throw;
  }
  checker.setRefusalsConfirmed(confirmed);
  const auto t1 = std::chrono::steady_clock::now();
  const double seconds =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) /
      1e9;
  const auto [vamp_seconds_after, vamp_checks_after] = backendTotals(space);
  return {seconds, vamp_seconds_after - vamp_seconds, vamp_checks_after - vamp_checks};
}

}  // namespace

Trajectory PlannerInterface::Plan(const std::vector<double>& given_start,
                                  const utils::GoalConstraint<double>& given_goal) {
  postprocess_time_ = postprocess_start_edge_invalid_ = 0.0;
  postprocess_vamp_time_ = postprocess_vamp_motion_checks_ = 0.0;
  const PlanSetup setup = checkedSetup(single_agent_cache_);
  const auto articulation = cachedArticulation(*planning_world_, *setup.cache);
  // Ends a rounding error outside the limits are planned from the limits.
  std::vector<double> start = given_start;
  utils::GoalConstraint<double> goal = given_goal;
  clampRequestNearLimits(*setup.space, *articulation,
                         readJointLimitTolerance(setup.cache->context), start, goal);
  checkHeuristicsTakeGoal(*setup.cache, goal);
  PlanEnds ends = startEnds(*setup.space, start);
  resetWorkCounters();
  handGoalToHeuristic(setup, goal, ends);
  if (!endsArePlannable(*setup.space, *articulation, ends)) return Trajectory{};
  if (ends.jointGoal() && ends.start == ends.goal) {  // already there
    const PostProcessOptions options = postProcessOptionsFromContext(setup.cache->context);
    return trajectory_processing::timeParameterize({start}, timingLimitsOf(*articulation, options));
  }
  std::vector<std::vector<double>> path;
  if (!runSearch(setup, ends, path) || path.empty()) return Trajectory{};
  const auto validator = motionValidatorOf(*setup.cache);
  const auto options = postProcessOptionsFromContext(setup.cache->context);
  checkPathWidth(path, *articulation);
  if (!spliceRequestedEnds(path, start, ends, *validator)) postprocess_start_edge_invalid_ = 1.0;
  std::tie(postprocess_time_, postprocess_vamp_time_, postprocess_vamp_motion_checks_) =
      postProcessMeasured(path, *validator, options, *setup.space);
  Trajectory trajectory =
      trajectory_processing::timeParameterize(path, timingLimitsOf(*articulation, options));
  std::cout << kBoldGreen << "[KOVA]: Planning completed in " << getPlanningStats().time
            << " sec." << kReset << std::endl;
  return trajectory;
}

}  // namespace qel
