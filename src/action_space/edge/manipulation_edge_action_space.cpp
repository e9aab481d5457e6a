/*
 * Answers kinematic and validity queries on per-thread copies of one planning world, so that
 * threads do not share mutable scene data. The constructor builds one manipulation space on the
 * shared world, and makeThreadWorld derives each copy from its settings and checker. A query goes
 * through threadWorld, which finds, takes or makes the calling thread's copy, and is then
 * forwarded to the space on it. A copy serves only while its scene version and source checker
 * match the shared ones. thread_worlds_mutex_ guards the two containers that hold the copies, not
 * the work done on them.
 */
#include "action_space/edge/manipulation_edge_action_space.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "action_space/manipulation_action_space.h"
#include "action_space/validity/motion_batch.h"
#include "action_space/validity/validity_backend_registry.h"
#include "action_space/validity/validity_checker.h"
#include "common/console.h"
#include "heuristics/bfs_heuristic.h"
#include "kinematics/utils.h"
#include "search/conditions/condition.h"
#include "search/conditions/condition_representative_state_mapped_mixin.h"
#include "search/conditions/condition_representative_state_mixin.h"
#include "search/robot_state.h"
#include "world/articulation.h"
#include "world/articulation_lookup.h"
#include "world/planning_world.h"

namespace qel {
namespace {

// Writes {1, 2.5} as "[1, 2.5]" and an empty vector as "[]"; the index test leaves out the
// separator before the first value.
std::string listText(const std::vector<double>& v) {
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < v.size(); ++i) out << (i ? ", " : "") << v[i];
  out << "]";
  return out.str();
}

}  // namespace

// The initialiser list moves both pointers into members, so the body must read planning_world_ and
// bfs_heuristic_; the parameters are null by then.
ManipulationEdgeActionSpace::ManipulationEdgeActionSpace(
    std::shared_ptr<PlanningWorldTpl<double>> world, const std::string& articulation_name,
    const ManipulationType& action_type, std::shared_ptr<BFSHeuristic> bfs_heuristic)
    : planning_world_(std::move(world)),
      bfs_heuristic_(std::move(bfs_heuristic)),
      articulation_name_(articulation_name) {
  q_heuristic_ = bfs_heuristic_;
  // Tested before anything else in the body, because the calls that follow dereference the world.
  if (!planning_world_) {
    throw std::runtime_error(
        "ManipulationEdgeActionSpace: no planning world given for articulation '" +
        articulation_name + "'.");
  }
  requireArticulation(planning_world_.get(), articulation_name_, "ManipulationEdgeActionSpace");
  const auto planned = planning_world_->getPlannedArticulations();
  if (planned.size() > 1) {
    console::warning() << "Warning: More than one articulation found. Setting "
                       << articulation_name_ << " as the default articulation.";
    // The list is a local copy, so clearing flags does not disturb the loop. The named
    // articulation may lose its flag here too; the call after this block sets it again.
    for (const auto& a : planned) planning_world_->setArticulationPlanned(a->getName(), false);
  }
  planning_world_->setArticulationPlanned(articulation_name_, true);
  // The manipulation space over the shared world fixes limits, mask, the
  // completed action type and the validity checker; the thread spaces are
  // copies of it.
  manipulation_ = std::make_shared<ManipulationActionSpace>(planning_world_, articulation_name_,
                                                            action_type, bfs_heuristic_.get());
  // Read back from the space instead of kept from the argument: makeThreadWorld builds the thread
  // spaces from *action_type_, so they must start from the completed type.
  action_type_ = manipulation_->arm().manipulationType();
  joint_limits_ = manipulation_->arm().jointLimits();
  angle_mask_ = manipulation_->arm().angleMask();
}

ManipulationEdgeActionSpace::~ManipulationEdgeActionSpace() = default;

// ---- threads ------------------------------------------------------------------

std::shared_ptr<ManipulationEdgeActionSpace::ThreadWorld>
ManipulationEdgeActionSpace::makeThreadWorld(std::uint64_t version,
                                             std::shared_ptr<ValidityChecker> source) const {
  // Needs a non-null source, since it is dereferenced for the clone. The order matters: the world
  // copy comes first because both the space and the cloned checker are bound to it, and source is
  // moved into the record only after its last use.
  auto tw = std::make_shared<ThreadWorld>();
  tw->world = std::make_shared<PlanningWorldTpl<double>>(*planning_world_);
  tw->scene_version = version;
  tw->space = std::make_shared<ManipulationActionSpace>(tw->world, articulation_name_,
                                                        *action_type_, bfs_heuristic_.get());
  // These two arm settings are not among the constructor's arguments, so they are carried over by
  // hand; without this a thread's arm could answer for a different move group than the shared one.
  tw->space->arm().setMoveGroupDof(manipulation_->arm().moveGroupDof());
  tw->space->arm().setOtherPlannedArticulations(manipulation_->arm().otherPlannedArticulations());
  tw->space->validity().setValidityChecker(source->cloneFor(tw->world));
  tw->source = std::move(source);
  return tw;
}

// The checker is compared by address. That is sound because each record holds a shared pointer to
// its source: the old checker stays alive, so a new one cannot turn up at the same address and
// pass for it.
bool ManipulationEdgeActionSpace::isCurrent(const ThreadWorld& tw, std::uint64_t version,
                                            const ValidityChecker* source) const {
  return tw.scene_version == version && tw.source.get() == source;
}

// Belongs before the worker threads start. It takes copies away from the threads they were
// assigned to, so a thread still using one could find it handed to another.
void ManipulationEdgeActionSpace::prepareThreads(int num_threads) {
  const std::uint64_t version = planning_world_->sceneVersion();
  std::shared_ptr<ValidityChecker> source = manipulation_->validity().validityChecker();
  std::lock_guard<std::mutex> lock(thread_worlds_mutex_);
  // Threads of an earlier search are gone; their current copies serve again.
  std::vector<std::shared_ptr<ThreadWorld>> pool;
  for (auto& entry : thread_worlds_) {
    if (isCurrent(*entry.second, version, source.get())) pool.push_back(std::move(entry.second));
  }
  for (auto& tw : prepared_worlds_) {
    if (isCurrent(*tw, version, source.get())) pool.push_back(std::move(tw));
  }
  // Moving the current copies out left null pointers in the map, which threadWorld would
  // dereference on a lookup, so the entries must go before the lock is released.
  thread_worlds_.clear();
  // Only the shortfall is made: with 3 current copies and 4 threads, one world is copied. With 6
  // current copies all 6 are kept, and a negative count is treated as zero.
  while (pool.size() < static_cast<std::size_t>(std::max(num_threads, 0))) {
    pool.push_back(makeThreadWorld(version, source));
  }
  prepared_worlds_ = std::move(pool);
}

std::shared_ptr<ManipulationEdgeActionSpace::ThreadWorld>
ManipulationEdgeActionSpace::threadWorld() {
  // Tries three sources in turn: the copy already assigned to this thread, a prepared one, and a
  // newly made one. The first two cost only a short locked section; the last copies the whole
  // world.
  const std::thread::id id = std::this_thread::get_id();
  const std::uint64_t version = planning_world_->sceneVersion();
  std::shared_ptr<ValidityChecker> source = manipulation_->validity().validityChecker();
  {
    std::lock_guard<std::mutex> lock(thread_worlds_mutex_);
    const auto it = thread_worlds_.find(id);
    // A stale entry is not erased here; one of the assignments below overwrites it. Callers still
    // holding the old pointer keep that copy alive.
    if (it != thread_worlds_.end() && isCurrent(*it->second, version, source.get())) {
      return it->second;
    }
    while (!prepared_worlds_.empty()) {
      std::shared_ptr<ThreadWorld> tw = std::move(prepared_worlds_.back());
      prepared_worlds_.pop_back();
      // Copies prepared before a scene change or a checker swap are discarded as they are popped,
      // so the loop ends with a current copy or an empty pool.
      if (!isCurrent(*tw, version, source.get())) continue;
      thread_worlds_[id] = tw;
      return tw;
    }
  }
  // Not prepared: copied here, outside the lock.
  std::shared_ptr<ThreadWorld> tw = makeThreadWorld(version, std::move(source));
  // The entry is keyed by this thread's own id, so no other thread in this method can have filled
  // it since the first lock. The mutex is needed because an insertion may rehash the map under
  // other threads.
  std::lock_guard<std::mutex> lock(thread_worlds_mutex_);
  thread_worlds_[id] = tw;
  return tw;
}

// The result is a snapshot for the present scene version. A caller that keeps it across a scene
// change holds an outdated world and has to ask again.
std::shared_ptr<PlanningWorldTpl<double>> ManipulationEdgeActionSpace::threadPlanningWorld() {
  return threadWorld()->world;
}

void ManipulationEdgeActionSpace::resetPlanningData() {
  {
    // The inner block releases the mutex before the base class clears its own data, so this lock
    // is not held during that call.
    std::lock_guard<std::mutex> lock(thread_worlds_mutex_);
    thread_worlds_.clear();
    prepared_worlds_.clear();
  }
  EdgeActionSpace::resetPlanningData();
}

// ---- statistics -----------------------------------------------------------------

void ManipulationEdgeActionSpace::addThreadWorkCounters(
    std::unordered_map<std::string, double>& stats) {
  // The backend is looked up from the shared checker, and its key prefix then serves all the
  // copies, whose checkers are clones of a shared one.
  const ValidityBackend& backend =
      ValidityBackendRegistry::instance().of(*manipulation_->validity().validityChecker());
  const std::string& prefix = backend.stats_prefix;
  std::lock_guard<std::mutex> lock(thread_worlds_mutex_);
  // Adds to what stats already holds, a missing key starting at zero: two copies with 10 and 15
  // state checks raise the config_checks entry by 25. The sums are settled only when no query is
  // running, since queries do not hold this mutex.
  auto add = [&](const ThreadWorld& tw) {
    std::unordered_map<std::string, double> part;
    tw.space->addWorkCounters(part);
    for (const auto& [key, value] : part) stats[key] += value;
    // The threads' own counters, which the backend's do not hold.
    if (prefix.empty() || !tw.space->validity().validityChecker()) return;
    const ValidityCounters& c = tw.space->validity().validityChecker()->counters();
    stats[prefix + "config_checks"] += static_cast<double>(c.state_checks);
    stats[prefix + "motion_checks"] += static_cast<double>(c.motion_checks);
    stats[prefix + "time"] += c.seconds;
  };
  for (const auto& entry : thread_worlds_) add(*entry.second);
  for (const auto& tw : prepared_worlds_) add(*tw);
  // Erased after the summing, because the thread spaces' own counters could otherwise bring these
  // keys back.
  for (const char* key : {"goal_root_ik_time", "goal_root_ik_attempts", "goal_root_ik_valid",
                          "short_prims_near_start"}) {
    stats.erase(key);
  }
}

void ManipulationEdgeActionSpace::resetThreadWorkCounters() {
  // Covers the same two containers that addThreadWorkCounters sums, so copies waiting in the pool
  // are reset as well.
  std::lock_guard<std::mutex> lock(thread_worlds_mutex_);
  for (const auto& entry : thread_worlds_) entry.second->space->resetWorkCounters();
  for (const auto& tw : prepared_worlds_) tw->space->resetWorkCounters();
}

// ---- kinematics and conditions --------------------------------------------------

void ManipulationEdgeActionSpace::forwardKinematics(const StateType& state,
                                                    std::vector<double>& pose_out, bool) {
  manipulation_->forwardKinematics(state, pose_out, true);
}

void ManipulationEdgeActionSpace::forwardKinematics(
    const StateType& state, std::vector<double>& pose_out,
    const std::shared_ptr<PlanningWorldTpl<double>>& world, bool) {
  // Moves the given world to the state and leaves it there; the pose is read from that new
  // configuration, so setQpos has to come first.
  world->setQpos(articulation_name_, Eigen::Map<const Eigen::VectorXd>(
                                         state.data(), static_cast<Eigen::Index>(state.size())));
  utils::poseVectorOf(world->getArticulation(articulation_name_)->getCurrEEPose().matrix(),
                      pose_out);
}

bool ManipulationEdgeActionSpace::inverseKinematics(const std::vector<double>& target_pose,
                                                    std::vector<double> seed,
                                                    std::vector<double>& joint_state_out) {
  return threadSpace()->inverseKinematics(target_pose, std::move(seed), joint_state_out);
}

void ManipulationEdgeActionSpace::populateRobotStateMapped(int state_id) {
  // An empty entry means not yet computed. A non-empty one is kept, so repeated calls for a state
  // run forward kinematics once.
  if (!stateMappedOf(state_id).empty()) return;
  const StateType state = getRobotState(static_cast<std::size_t>(state_id))->state;
  std::vector<double> pose;
  threadSpace()->forwardKinematics(manipulation_->jointPart(state), pose, true);
  setStateMapped(state_id, std::move(pose));
}

void ManipulationEdgeActionSpace::populateStateMapped(int state_id) {
  populateRobotStateMapped(state_id);
}

bool ManipulationEdgeActionSpace::isStateInGoalRegion(int state_id) {
  if (!bfs_heuristic_) return false;
  populateRobotStateMapped(state_id);
  const std::vector<double> m = stateMappedOf(state_id);
  const std::vector<double> g = bfs_heuristic_->getGoalPoseVector();
  // Sums the absolute offsets along the axes and ignores orientation. Offsets of 0.02 on each axis
  // give 0.06 and fail, although the straight-line distance is about 0.035. Mapped values shorter
  // than three make at() throw.
  return std::abs(m.at(0) - g.at(0)) + std::abs(m.at(1) - g.at(1)) + std::abs(m.at(2) - g.at(2)) <
         0.05;
}

bool ManipulationEdgeActionSpace::computeMetricDistanceStateToCondition(
    int state_id, const std::shared_ptr<Condition>& condition, double& distance) {
  // A mapped value is preferred because it needs no kinematics; a representative state is first
  // turned into a pose. With neither, the result is false and distance is left untouched.
  const auto mapped = representativeStateMappedOf(condition);
  const auto rep = representativeStateOf(condition);
  if (!mapped && !rep) {
    console::info() << "Condition does not have a representative state or state mapped value.";
    return false;
  }
  std::vector<double> goal;
  if (mapped) {
    console::info() << "Condition has a representative state mapped value.";
    goal = *mapped;
  } else {
    console::info() << "Condition has a representative state value.";
    threadSpace()->forwardKinematics(*rep, goal, true);
  }
  populateRobotStateMapped(state_id);
  const std::vector<double> m = stateMappedOf(state_id);
  console::info() << "Metric distance between " << listText(m) << " and " << listText(goal);
  const double dx = m.at(0) - goal.at(0), dy = m.at(1) - goal.at(1), dz = m.at(2) - goal.at(2);
  // Straight-line distance over position only, unlike the axis sum in isStateInGoalRegion: offsets
  // of 0.03, 0.04 and 0 give 0.05.
  distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  console::info() << "Distance: " << distance;
  return true;
}

bool ManipulationEdgeActionSpace::computeSatisfyingStateValFromCondition(
    const StateType& seed, const std::shared_ptr<Condition>& condition, StateType& state_out,
    double) {
  return threadSpace()->computeSatisfyingStateValFromCondition(seed, condition, state_out);
}

void ManipulationEdgeActionSpace::wrapAnglesToLimits(StateType& state) const {
  manipulation_->wrapAnglesToLimits(state);
}

void ManipulationEdgeActionSpace::getCurrJointStates(std::vector<double>& out) const {
  manipulation_->getCurrJointStates(out);
}

void ManipulationEdgeActionSpace::getCurrWorkspaceState(std::vector<double>& out) const {
  manipulation_->getCurrWorkspaceState(out);
}

// ---- validity -------------------------------------------------------------------

bool ManipulationEdgeActionSpace::isStateValid(const StateType& state) {
  // The thread's copy is looked up anew for each query, so a changed scene or a replaced checker
  // takes effect at the next call, which then pays for a new copy if none is prepared.
  return threadSpace()->isStateValid(state);
}

bool ManipulationEdgeActionSpace::isStateValid(const StateType& state, StateType& joint_state) {
  return threadSpace()->isStateValid(state, joint_state);
}

bool ManipulationEdgeActionSpace::isStateValid(const StateType& state, const StateType& seed,
                                               StateType& joint_state) {
  return threadSpace()->isStateValid(state, seed, joint_state);
}

bool ManipulationEdgeActionSpace::isPathValid(const std::vector<StateType>& path) {
  return threadSpace()->isPathValid(path);
}

bool ManipulationEdgeActionSpace::isStateToStateValid(const StateType& state_from,
                                                      const StateType& state_to) {
  return threadSpace()->isStateToStateValid(state_from, state_to);
}

std::vector<bool> ManipulationEdgeActionSpace::areStateToStateValid(
    const std::vector<std::pair<StateType, StateType>>& motions, const ValidityRequest& request) {
  ValidityChecker& checker = *manipulation_->validity().validityChecker();
  // Without batching the motions are tested in input order on the calling thread's copy, and
  // request plays no part.
  if (!checker.batchesMotions()) {
    std::vector<bool> valid;
    valid.reserve(motions.size());
    for (const auto& [a, b] : motions) valid.push_back(isStateToStateValid(a, b));
    return valid;
  }
  // A missing action type counts as configuration space.
  const bool workspace =
      action_type_ && action_type_->space_type_ != ManipulationType::ConfigurationSpace;
  // A workspace state has pose values whose number need not match the joints, so no cap is set for
  // it. In configuration space the width is the joint count, for example 7 for seven joint limits.
  const std::size_t width = workspace ? SIZE_MAX : joint_limits_.size();
  return checkMotionsInOneBatch(checker, motions, width, joint_limits_, request);
}

}  // namespace qel
