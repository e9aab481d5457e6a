#include "planner_interface/single_agent_plan.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "action_space/action_space_motion_validator.h"
#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_arm.h"
#include "action_space/manipulation_arm_validity.h"
#include "action_space/validity/validity_backend_registry.h"
#include "common/console.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/ee_region_condition.h"
#include "heuristics/heuristic_factories.h"
#include "kinematics/pin_model.h"
#include "planner_interface/joint_limit_clamp.h"
#include "planner_interface/lattice_end.h"
#include "planner_interface/planner_interface_internal.h"
#include "planner_interface/postprocess_options.h"
#include "planner_interface/state_problem.h"
#include "planners/plan_space.h"
#include "planners/planner_descriptor.h"
#include "planners/planner_factory_steps.h"
#include "planners/search_planner_factories.h"
#include "planners/single_agent_planning_configuration.h"
#include "search/common/stop_request.h"
#include "search/planners/planner.h"
#include "trajectory_processing/path_geometry.h"
#include "trajectory_processing/post_process_path.h"
#include "trajectory_processing/refuting_validator.h"
#include "trajectory_processing/time_parameterization.h"
#include "vamp_backend/vamp_facade.h"
#include "world/planning_world.h"

namespace qel {

using namespace planner_interface_detail;

namespace {

using trajectory_processing::MotionValidator;
using trajectory_processing::PostProcessOptions;

const std::string kPlanPrefix = "PlanningInterface::plan: ";

// A start or joint goal holds one value per move-group joint.
void checkEndWidth(const ManipulationArm& arm, const std::vector<double>& state,
                   const std::string& what) {
  const std::size_t joints = arm.manipulationType()->state_discretization_.size();
  if (state.size() == joints) return;
  throw std::runtime_error(kPlanPrefix + what + " has " + std::to_string(state.size()) +
                           " values; the move group of '" + arm.articulationName() +
                           "' has " + std::to_string(joints) + " joints.");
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

// A joint whose URDF velocity limit is 0 loads, but no motion of it can be
// timed: refused before the search, naming the joint.
void refuseUntimedJoints(const Articulation& articulation) {
  const auto velocity_limits = articulation.getPinocchioModel()->getJointVelocityLimits(true);
  const auto names = articulation.getMoveGroupJointNames();
  const auto& joints = articulation.getMoveGroupJointIndices();
  for (std::size_t k = 0; k < joints.size(); ++k) {
    const auto& v = velocity_limits.at(joints[k]);
    if (v.size() == 0 || v[0] > 0.0) continue;
    std::ostringstream message;
    message << "PlanningInterface::plan: joint '" << (k < names.size() ? names[k] : "?") << "' of '"
            << articulation.getName() << "' has the velocity limit " << v[0]
            << " in its URDF, so no motion of it can be timed; give it a positive velocity limit.";
    throw std::invalid_argument(message.str());
  }
}

using Clock = StopCondition::Clock;

// The plan's stop condition from `begin` on: its time limit counts the work
// before the search (joining the ends to the lattice) as well as the search.
StopCondition planStopCondition(const PlannerContext& context, Clock::time_point begin) {
  const double seconds = readTimeLimit(context).value_or(kDefaultSearchTimeLimit);
  StopCondition stop;
  // Limits past a year (or infinite, or NaN) set no deadline; a clock
  // duration that long would overflow.
  if (seconds < 3.2e7) {
    stop.deadline = begin + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(std::max(seconds, 0.0)));
  }
  return stop;
}

double secondsSince(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Hands `stop` to the space's checks for the scope's life, so that one long
// motion check of the join ends with the plan too.
class JoinStopScope {
 public:
  JoinStopScope(ActionSpace& space, const StopCondition& stop) : space_(space) {
    space_.setStopCondition(stop);
  }
  ~JoinStopScope() { space_.setStopCondition(std::nullopt); }
  JoinStopScope(const JoinStopScope&) = delete;
  JoinStopScope& operator=(const JoinStopScope&) = delete;

 private:
  ActionSpace& space_;
};

// The checked pieces of the single-agent cache a plan works with.
struct PlanSetup {
  std::shared_ptr<SingleAgentPlanningConfiguration> cache;
  const PlannerDescriptor* planner = nullptr;
  PlanSpace* space = nullptr;
  BFSHeuristic* bfs = nullptr;
};

// Both ends of a request as given (wrapped into the limits), and the states
// the planner works between: for a lattice search, lattice states joined to
// the ends; otherwise the ends themselves. A pose goal has its region
// condition instead of goal states.
struct PlanEnds {
  std::vector<double> start;
  std::vector<double> searched_start;
  std::vector<double> goal;
  std::vector<double> searched_goal;
  std::shared_ptr<Condition> goal_condition;

  bool jointGoal() const { return goal_condition == nullptr; }
};

PlanSetup checkedSetup(const std::shared_ptr<SingleAgentPlanningConfiguration>& cache) {
  if (!cache) {
    throw std::runtime_error(kPlanPrefix +
                             "no single-agent planner; call make_planner() with one articulation "
                             "first (again after set_grid() or reset()).");
  }
  PlanSetup setup{cache, cache->descriptor, planSpaceOf(*cache)};
  if (!setup.space) throw std::runtime_error("Action space is not of the expected types.");
  if (!cache->planner || !setup.planner) {
    throw std::runtime_error(kPlanPrefix +
                             "the cached planner record holds no planner; call "
                             "make_planner() again.");
  }
  setup.bfs = setup.space->arm().bfsHeuristic();
  if (setup.bfs == nullptr) {
    throw std::runtime_error(kPlanPrefix + "the action space of '" +
                             setup.space->arm().articulationName() +
                             "' has no BFS heuristic to receive the goal.");
  }
  return setup;
}

// A joint-distance heuristic has no goal state to measure to under a pose
// goal; the search would fail only when it first asks (MHA*'s default anchor
// is one). A planner that solves for goal configurations itself (MGS)
// measures to those.
void checkHeuristicsTakeGoal(const SingleAgentPlanningConfiguration& cache,
                             const PlannerDescriptor& planner,
                             const utils::GoalConstraint<double>& goal) {
  if (goal.type != utils::GoalType::POSE || planner.solvesGoalConfigurations()) return;
  for (std::size_t k = 0; k < cache.heuristics.size(); ++k) {
    const std::string name = k < cache.heuristic_names.size() ? cache.heuristic_names[k] : "?";
    if (!measuresJointDistances(name)) continue;
    const ParamKey* param = planner.heuristicParam(k);
    const std::string setting = "\"" + std::string(param ? param->key : "heuristic") + "\"";
    throw std::runtime_error(kPlanPrefix + "the heuristic '" + name + "' of the " + planner.id +
                             " planner measures joint distances and cannot take a pose goal; "
                             "call make_planner() with " +
                             setting + " set to one that can, such as \"bfs\".");
  }
}

// The requested ends, wrapped; a pose goal becomes its region condition.
PlanEnds requestedEnds(const ManipulationArm& arm, const std::vector<double>& start,
                       const utils::GoalConstraint<double>& goal) {
  PlanEnds ends;
  checkEndWidth(arm, start, "the start state");
  ends.start = start;
  arm.wrapAnglesToLimits(ends.start);
  switch (goal.type) {
    case utils::GoalType::JOINTS: {
      if (goal.joints.size() != 1) {
        throw std::runtime_error(kPlanPrefix + "Goal joints size is not 1.");
      }
      const Eigen::VectorXd& joints = goal.joints.front();
      ends.goal.assign(joints.data(), joints.data() + joints.size());
      checkEndWidth(arm, ends.goal, "the goal state");
      arm.wrapAnglesToLimits(ends.goal);
      break;
    }
    case utils::GoalType::POSE:
      if (goal.poses.size() != 1)
        throw std::runtime_error(kPlanPrefix + "Goal pose size is not 1.");
      ends.goal_condition =
          std::make_shared<EERegionCondition>(mappedPose(goal.poses.front()), 0.05, 0.05);
      break;
    default:
      throw std::runtime_error(kPlanPrefix + "Goal type not supported at the moment.");
  }
  return ends;
}

// Hands the goal to the BFS heuristic, which may reject it (a goal outside
// the grid, for one). A planner without heuristics (RRT-Connect) needs no
// grid search towards a joint goal.
void handGoalToHeuristic(const PlanSetup& setup, const PlanEnds& ends) {
  if (!ends.jointGoal()) {
    setup.bfs->setGoalCondition(ends.goal_condition);
  } else if (!setup.cache->heuristics.empty()) {
    setup.bfs->setGoalStateValue(ends.searched_goal);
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
bool endsArePlannable(const PlanSpace& space, const Articulation& articulation,
                      const PlanEnds& ends) {
  std::vector<std::pair<const std::vector<double>*, const char*>> checks{
      {&ends.start, "the start state"}};
  if (ends.jointGoal()) checks.emplace_back(&ends.goal, "the goal state");
  for (const auto& [state, what] : checks) {
    const std::string problem = stateProblem(space.arm(), *space.validity().validityChecker(),
                                             articulation, *state, what);
    if (problem.empty()) continue;
    console::error(std::cerr) << kPlanPrefix << problem;
    return false;
  }
  return true;
}

// The lattice state a search runs from or to for the free end `end`: the
// nearest free one (within a step, else a few steps out) that a valid
// straight motion joins to it.
// When none is joined, a free rounding is still searched from (the splice
// then tells that the end could not be joined); when the rounding collides
// too, or the plan's time ran out first, empty, after one line on standard
// error.
std::optional<std::vector<double>> latticeEndFor(ManipulationActionSpace& space,
                                                 const Articulation& articulation,
                                                 const MotionValidator& validator,
                                                 const std::vector<double>& end, EndSide side,
                                                 const StopCondition& stop) {
  const std::string what = side == EndSide::kStart ? "the start state" : "the goal state";
  {
    const JoinStopScope scope(space, stop);
    if (auto joined = joinedLatticeState(space, validator, end, side, stop)) return joined;
  }
  if (stop.reached()) {
    console::error(std::cerr) << kPlanPrefix << "the time limit ran out while joining " << what
                              << " to the lattice.";
    return std::nullopt;
  }
  std::vector<double> rounded = end;
  space.normalizeState(rounded);
  const std::string problem =
      stateProblem(space.arm(), *space.validity().validityChecker(), articulation, rounded,
                   what + " rounded onto the lattice");
  if (problem.empty()) return rounded;
  console::error(std::cerr) << kPlanPrefix << problem
                            << " No free lattice state within four joint steps of " << what
                            << " is joined to it by a valid straight motion.";
  return std::nullopt;
}

// Fills the searched ends; false when a lattice search has no lattice state
// to run from or to.
bool chooseSearchedEnds(const PlanSetup& setup, const Articulation& articulation,
                        const MotionValidator& validator, const StopCondition& stop,
                        PlanEnds& ends) {
  // One that does not search the lattice (RRT-Connect) plans between the
  // requested ends themselves.
  if (!setup.planner->searchesLattice()) {
    ends.searched_start = ends.start;
    ends.searched_goal = ends.goal;
    return true;
  }
  ManipulationActionSpace* const lattice = setup.space->lattice();
  if (lattice == nullptr) {
    throw std::runtime_error(kPlanPrefix + "the " + setup.planner->id +
                             " planner searches a lattice, but its space has none.");
  }
  ManipulationActionSpace& space = *lattice;
  auto start = latticeEndFor(space, articulation, validator, ends.start, EndSide::kStart, stop);
  if (!start) return false;
  ends.searched_start = std::move(*start);
  if (!ends.jointGoal()) return true;
  auto goal = latticeEndFor(space, articulation, validator, ends.goal, EndSide::kGoal, stop);
  if (!goal) return false;
  ends.searched_goal = std::move(*goal);
  return true;
}

// A fresh search between the searched ends, within what is left of the
// plan's time since `begin`; false, after one line on standard error, when
// the planner cannot start or finds no path.
bool runSearch(const PlanSetup& setup, const PlanEnds& ends, Clock::time_point begin,
               std::vector<std::vector<double>>& path) {
  SingleAgentPlanningConfiguration& cache = *setup.cache;
  setup.space->resetPlanningData();
  Planner& planner = *cache.planner;
  planner.resetPlanningData();
  try {
    if (ends.goal_condition) {
      planner.initializePlanner(cache.action_space, ends.searched_start, ends.goal_condition);
    } else {
      planner.initializePlanner(cache.action_space, ends.searched_start, ends.searched_goal);
    }
  } catch (const std::exception& e) {
    console::error(std::cerr) << kPlanPrefix << e.what();
    return false;
  }
  planner.setTimeSpentBeforePlan(secondsSince(begin));
  if (!planner.plan(path)) {
    console::error(std::cerr) << "Planning failed.";
    return false;
  }
  return true;
}

std::shared_ptr<MotionValidator> motionValidatorOf(const SingleAgentPlanningConfiguration& cache,
                                                   const ValidityRequest& request = {}) {
  auto validator = makeActionSpaceValidator(cache.action_space, request);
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

// Puts the exact requested start in front when the robot can reach the
// planner's first state from it, and likewise the requested joint goal at
// the end (a lattice search stops up to a step away from it; see
// endAtRequestedGoal). An end that cannot be joined is warned of. False when
// the start could not be joined.
bool spliceRequestedEnds(std::vector<std::vector<double>>& path, const std::vector<double>& start,
                         const PlanEnds& ends, const MotionValidator& validator) {
  const bool start_joined = validator.isMotionValid(start, path.front());
  if (start_joined) {
    joinPathEnd(path, true, start);
  } else {
    console::warning(std::cerr)
        << "[KOVA]: the motion from the requested start to the planner's first state is "
           "invalid; returning a trajectory that begins at the planner's first state "
           "instead.";
  }
  if (!ends.goal.empty() && !endAtRequestedGoal(path, ends.goal, ends.searched_goal, validator)) {
    console::warning(std::cerr)
        << "[KOVA]: the motion from the planner's last state to the requested goal is "
           "invalid; returning a trajectory that ends at the planner's last state instead.";
  }
  return start_joined;
}

// The checker's seconds and motion checks so far, for a backend that
// reports its counters; zero for one that does not.
std::pair<double, double> backendTotals(const PlanSpace& space) {
  const ValidityChecker& checker = *space.validity().validityChecker();
  const ValidityBackend& backend = ValidityBackendRegistry::instance().of(checker);
  if (backend.stats_prefix.empty()) return {0.0, 0.0};
  const ValidityCounters counters = backend.countersOf(checker);
  return {counters.seconds, static_cast<double>(counters.motion_checks)};
}

// The validator post-processing asks: a sphere backend's long motions are
// first refuted where their midpoint touches on the spheres, which their
// walk would refuse (see RefutingValidator), when the path's states are the
// backend's joint vectors (a joint-space arm); null otherwise.
std::unique_ptr<MotionValidator> postProcessingValidator(
    const MotionValidator& validator, const PlanSpace& space,
    const std::vector<std::vector<double>>& path) {
  if (space.arm().manipulationType()->space_type_ != ManipulationType::ConfigurationSpace)
    return nullptr;
  auto backend = vamp_backend::vampBackendOf(space.validity().validityChecker());
  if (!backend || path.empty() || path.front().size() != vamp_backend::vampDimension(*backend))
    return nullptr;
  const auto [resolution, lanes] = vamp_backend::vampWalkResolutionAndLanes(*backend);
  // A walk of more samples than one kernel call's lanes is worth a lane of
  // its midpoint.
  return std::make_unique<trajectory_processing::RefutingValidator>(
      validator,
      [backend](const std::vector<std::vector<double>>& states) {
        return vamp_backend::vampStatesTouchOnSpheres(*backend, states);
      },
      double(resolution), double(lanes));
}

// Post-processes `path` in place; returns its seconds and the backend
// seconds and motion checks it took, which the statistics report apart from
// the search's.
std::tuple<double, double, double> postProcessMeasured(
    std::vector<std::vector<double>>& path, const SingleAgentPlanningConfiguration& cache,
    const PostProcessOptions& options, const PlanSpace& space) {
  const auto [vamp_seconds, vamp_checks] = backendTotals(space);
  const auto t0 = std::chrono::steady_clock::now();
  // Every change post-processing makes is an improvement it may forgo, so a
  // sphere backend's refusals stand without coal's second opinion (what the
  // spheres call free is free), except where coal's answer shapes the path:
  // a shortcut's farthest target and the check of the finished path, which
  // the validator confirms.
  ValidityRequest request;
  request.confirm_refusals = false;
  const auto validator = motionValidatorOf(cache, request);
  const auto refuting = postProcessingValidator(*validator, space, path);
  path = trajectory_processing::postProcessPath(path, refuting ? *refuting : *validator, options);
  const auto t1 = std::chrono::steady_clock::now();
  const double seconds =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) /
      1e9;
  const auto [vamp_seconds_after, vamp_checks_after] = backendTotals(space);
  return {seconds, vamp_seconds_after - vamp_seconds, vamp_checks_after - vamp_checks};
}

}  // namespace

SingleAgentPlan::SingleAgentPlan(const PlanningWorld& world,
                                 std::shared_ptr<SingleAgentPlanningConfiguration> cache)
    : world_(world), cache_(std::move(cache)) {}

Trajectory SingleAgentPlan::run(const std::vector<double>& given_start,
                                const utils::GoalConstraint<double>& given_goal,
                                const std::function<void()>& reset_work_counters) {
  const Clock::time_point begin = Clock::now();
  figures_ = PostProcessFigures{};
  solved_ = false;
  const PlanSetup setup = checkedSetup(cache_);
  const auto articulation = cachedArticulation(world_, *setup.cache);
  refuseUntimedJoints(*articulation);
  // Ends a rounding error outside the limits are planned from the limits.
  std::vector<double> start = given_start;
  utils::GoalConstraint<double> goal = given_goal;
  clampRequestNearLimits(setup.space->arm(), *articulation,
                         readJointLimitTolerance(setup.cache->context), start, goal);
  checkHeuristicsTakeGoal(*setup.cache, *setup.planner, goal);
  PlanEnds ends = requestedEnds(setup.space->arm(), start, goal);
  reset_work_counters();
  // A pose goal reaches the heuristic before anything is checked, as the
  // search would see it; a joint goal once its searched state is known.
  if (!ends.jointGoal()) handGoalToHeuristic(setup, ends);
  if (!endsArePlannable(*setup.space, *articulation, ends)) return Trajectory{};
  if (ends.jointGoal() && ends.start == ends.goal) {  // already there
    const PostProcessOptions options = postProcessOptionsFromContext(setup.cache->context);
    return trajectory_processing::timeParameterize({start}, timingLimitsOf(*articulation, options));
  }
  const auto validator = motionValidatorOf(*setup.cache);
  const StopCondition stop = planStopCondition(setup.cache->context, begin);
  if (!chooseSearchedEnds(setup, *articulation, *validator, stop, ends)) return Trajectory{};
  if (ends.jointGoal()) handGoalToHeuristic(setup, ends);
  std::vector<std::vector<double>> path;
  if (!runSearch(setup, ends, begin, path) || path.empty()) return Trajectory{};
  const auto options = postProcessOptionsFromContext(setup.cache->context);
  checkPathWidth(path, *articulation);
  if (!spliceRequestedEnds(path, start, ends, *validator)) figures_.start_edge_invalid = 1.0;
  std::tie(figures_.time, figures_.backend_time, figures_.backend_motion_checks) =
      postProcessMeasured(path, *setup.cache, options, *setup.space);
  figures_.backend =
      ValidityBackendRegistry::instance().of(*setup.space->validity().validityChecker()).name;
  Trajectory trajectory =
      trajectory_processing::timeParameterize(path, timingLimitsOf(*articulation, options));
  solved_ = true;
  return trajectory;
}

}  // namespace qel
