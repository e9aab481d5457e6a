/*
 * Produces successors for the multi-graph search and manages the worlds in which they are checked.
 * Candidate sequences come from the base space, are normalized and tested against the joint
 * limits, then checked either lazily, states in one batch and motions later, or fully on a thread
 * pool. Pool workers use private world copies, refreshed on the calling thread when the scene
 * version changes, while the calling thread uses the main world. States are registered only after
 * the checks, back on the calling thread. Resetting waits for the background root thread before it
 * clears the data that thread uses.
 */
#include "action_space/mgs/manipulation_mgs_action_space.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "action_space/scoped_seconds.h"
#include "search/robot_state.h"
#include "world/planning_world.h"

namespace qel {

ManipulationMGSActionSpace::ManipulationMGSActionSpace(
    std::shared_ptr<PlanningWorldTpl<double>> world, const std::string& articulation_name,
    const ManipulationType& action_type, BFSHeuristic* heuristic)
    : ManipulationActionSpace(std::move(world), articulation_name, action_type, heuristic) {
  if (!arm().bfsHeuristic()) {
    throw std::runtime_error(
        "ManipulationMGSActionSpace requires a BFS heuristic: MGS roots are seeded from its "
        "attractors.");
  }
}

// The join has to happen in the body, while the members the root thread works on still exist;
// destroying a std::thread that is still joinable would also terminate the program.
ManipulationMGSActionSpace::~ManipulationMGSActionSpace() {
  // Errors of the root thread have no caller left to reach.
  if (root_thread_.joinable()) root_thread_.join();
  root_failure_ = nullptr;
  active_root_world_ = nullptr;
}

std::vector<double> ManipulationMGSActionSpace::randomStateSteps() const {
  return arm().manipulationType()->state_discretization_;
}

void ManipulationMGSActionSpace::resetPlanningData() {
  // An error of the root thread reaches the caller, after the reset is done.
  std::exception_ptr failure;
  try {
    // The root thread must have ended before anything below is cleared, because it works in
    // root_world_ and on the root data. The pool and root_cache_ are kept, so later plans can
    // reuse the threads and the cached roots.
    finishRootPreparation();
  } catch (...) {
    failure = std::current_exception();
  }
  ActionSpace::resetPlanningData();
  root_world_ = PrivateWorld();
  attractor_queue_.clear();
  root_start_.clear();
  start_ee_pose_.clear();
  goal_configuration_.clear();
  cached_roots_.clear();
  fresh_roots_.clear();
  root_generation_ready_ = false;
  take_from_back_ = false;
  next_root_job_id_ = 0;
  roots_handed_out_ = 0;
  root_ik_failures_ = 0;
  {
    std::lock_guard<std::mutex> lock(root_figures_mutex_);
    root_figures_ = RootFigures();
  }
  current_root_cache_entry_ = nullptr;
  {
    std::lock_guard<std::mutex> lock(thread_worlds_mutex_);
    thread_worlds_.clear();
  }
  slot_worlds_.clear();
  main_slot_ = PrivateWorld();
  if (failure) std::rethrow_exception(failure);
}

ManipulationMGSActionSpace::RootFigures ManipulationMGSActionSpace::rootFigures() const {
  std::lock_guard<std::mutex> lock(root_figures_mutex_);
  return root_figures_;
}

void ManipulationMGSActionSpace::addWorkCounters(
    std::unordered_map<std::string, double>& stats) const {
  ManipulationActionSpace::addWorkCounters(stats);
  // One snapshot under the lock keeps the figures consistent with each other while the root thread
  // may still add to them. Clearances 0.04 and 0.10 give mean 0.07 and minimum 0.04; without roots
  // both are 0.
  const RootFigures figures = rootFigures();
  const auto& c = figures.clearances;
  double sum = 0.0;
  for (double v : c) sum += v;
  stats["root_clearance_mean"] = c.empty() ? 0.0 : sum / static_cast<double>(c.size());
  stats["root_clearance_min"] = c.empty() ? 0.0 : *std::min_element(c.begin(), c.end());
  stats["roots_below_clearance"] = figures.below_clearance;
  stats["root_ik_solves"] = figures.ik_solves;
}

// ---- worlds ------------------------------------------------------------------

ManipulationMGSActionSpace::PrivateWorld ManipulationMGSActionSpace::copyOf(
    const std::shared_ptr<PlanningWorldTpl<double>>& source) {
  PrivateWorld w;
  // The version is what refreshSlotWorlds later compares to decide whether this copy is stale. The
  // checker is cloned for the new world, since one bound to the source would move the source's
  // arm.
  w.version = source->sceneVersion();
  w.world = std::make_shared<PlanningWorldTpl<double>>(*source);
  w.checker = validity().validityChecker()->cloneFor(w.world);
  w.checker->setStopCondition(validity().validityChecker()->stopCondition());
  return w;
}

void ManipulationMGSActionSpace::setStopCondition(const std::optional<StopCondition>& stop) {
  ManipulationActionSpace::setStopCondition(stop);
  // Slots that have not been filled yet have no checker; copyOf hands them the current condition
  // when they are made.
  for (auto& w : slot_worlds_)
    if (w.checker) w.checker->setStopCondition(stop);
}

// Shares the planner's world and checker instead of copying them, so work done through the result
// moves the main arm.
ManipulationMGSActionSpace::PrivateWorld ManipulationMGSActionSpace::mainWorld() {
  PrivateWorld w;
  w.world = arm().world();
  w.version = arm().world()->sceneVersion();
  w.checker = validity().validityChecker();
  return w;
}

void ManipulationMGSActionSpace::refreshSlotWorlds() {
  // Copies are made here, on the calling thread, before any worker runs: the
  // calling thread keeps moving the main world's arm during the parallel part.
  const std::uint64_t version = arm().world()->sceneVersion();
  for (PrivateWorld& slot : slot_worlds_) {
    if (!slot.world || slot.version != version) slot = copyOf(arm().world());
  }
  main_slot_ = mainWorld();
}

// Workers hold slots 0 to workerCount() - 1 and the calling thread takes the next one: with 3
// workers, slot 3 is the main world. A pool without workers runs its tasks as slot 0, which then
// also means the main world.
ManipulationMGSActionSpace::PrivateWorld& ManipulationMGSActionSpace::slotPlanningWorld(int slot) {
  if (expansion_pool_ && slot >= expansion_pool_->workerCount()) return main_slot_;
  return slot_worlds_.at(static_cast<std::size_t>(slot));
}

// The calling thread works too, so 4 expansion threads mean 3 workers. The pool is built once, and
// a later change of expansion_threads_ does not resize it. Call this before each parallel round,
// while no worker is running, because it may replace slot worlds.
void ManipulationMGSActionSpace::ensurePool() {
  if (!expansion_pool_) {
    expansion_pool_ = std::make_unique<ExpansionPool>(std::max(0, expansion_threads_ - 1));
  }
  if (slot_worlds_.size() < static_cast<std::size_t>(expansion_pool_->workerCount())) {
    slot_worlds_.resize(static_cast<std::size_t>(expansion_pool_->workerCount()));
  }
  refreshSlotWorlds();
}

bool ManipulationMGSActionSpace::isStateValidIn(PrivateWorld& world, const StateType& q) {
  const std::size_t n = std::min(q.size(), arm().jointLimits().size());
  for (std::size_t j = 0; j < n; ++j) {
    const auto& [lower, upper] = arm().jointLimits()[j];
    if (!(lower <= q[j] && q[j] <= upper)) return false;
  }
  return world.checker->isStateValid(jointPart(q));
}

bool ManipulationMGSActionSpace::isStateToStateValidIn(PrivateWorld& world, const StateType& a,
                                                       const StateType& b) {
  // The limits form a box: a motion between two states inside stays inside.
  if (!arm().isWithinLimits(a) || !arm().isWithinLimits(b)) return false;
  return world.checker->isMotionValid(jointPart(a), jointPart(b));
}

// ---- successors ----------------------------------------------------------------

void ManipulationMGSActionSpace::prepareCandidates(int state_id, Sequences& seqs,
                                                   CostVectors& costs) {
  seqs.clear();
  costs.clear();
  ScopedSeconds timer(arm().counters().sequences_time_);
  getActionSequences(state_id, seqs, costs, false, nullptr);
}

// Appends to the output lists without clearing them, and leaves them untouched when the motion is
// invalid. An unregistered id throws; if both are unknown, the message names from.
bool ManipulationMGSActionSpace::connectStates(int from, int to, std::vector<int>& successors,
                                               std::vector<double>& costs) {
  const RobotState* a = getRobotState(from);
  const RobotState* b = getRobotState(to);
  if (!a || !b) {
    throw std::out_of_range("connectStates: state id " + std::to_string(a ? to : from) +
                            " is not registered");
  }
  const StateType sa = a->state, sb = b->state;
  if (!isStateToStateValid(sa, sb)) return false;
  successors.push_back(to);
  costs.push_back(arm().manipulationType()->computeTransitionCost(sa, sb));
  return true;
}

bool ManipulationMGSActionSpace::isEdgeValid(const std::vector<int>& ids, int& first_invalid) {
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
    const RobotState* a = getRobotState(ids[i]);
    const RobotState* b = getRobotState(ids[i + 1]);
    if (!a || !b) {
      throw std::out_of_range("isEdgeValid: state id " + std::to_string(a ? ids[i + 1] : ids[i]) +
                              " is not registered");
    }
    const StateType sa = a->state, sb = b->state;
    if (!isStateToStateValid(sa, sb)) {
      // This is the position of the failing motion's end state: for ids {4, 7, 9} with 4 to 7 free
      // and 7 to 9 blocked it is 2. Lists of fewer than two ids have no motion and count as valid,
      // with -1.
      first_invalid = static_cast<int>(i) + 1;
      return false;
    }
  }
  first_invalid = -1;
  return true;
}

// Checks waypoints but not the motions between them; isEdgeValid does that for the edges the
// search asks about. The result is true even when no successor is left.
bool ManipulationMGSActionSpace::getSuccessorsLazy(int state_id, IdSequences& seqs_state_ids,
                                                   CostVectors& seqs_transition_costs) {
  arm().counters().successor_calls_ += 1;
  ScopedSeconds total(arm().counters().successors_time_);
  seqs_state_ids.clear();
  seqs_transition_costs.clear();
  Sequences seqs;
  CostVectors costs;
  prepareCandidates(state_id, seqs, costs);

  std::vector<std::size_t> kept;
  std::vector<StateType> waypoints;  // the later waypoints of every kept sequence
  std::vector<StateType> joints;
  for (std::size_t i = 0; i < seqs.size(); ++i) {
    auto& seq = seqs[i];
    if (seq.size() < 2) continue;
    normalizeState(seq[0]);
    bool inside = true;
    for (std::size_t j = 1; j < seq.size() && inside; ++j) {
      normalizeState(seq[j]);
      inside = arm().isWithinLimits(seq[j]);
    }
    if (!inside) continue;
    // Keeps the original index, so that costs[i] still matches its sequence after others were
    // skipped. The joint parts are appended in the same order in which the results are read back
    // below.
    kept.push_back(i);
    for (std::size_t j = 1; j < seq.size(); ++j) joints.push_back(jointPart(seq[j]));
  }
  // One batch: a SIMD backend answers it in one call.
  const std::vector<bool> valid = validity().validityChecker()->areStatesValid(joints);
  std::size_t at = 0;
  for (std::size_t i : kept) {
    const auto& seq = seqs[i];
    bool all = true;
    // The flag is read before all is tested, so the position advances even after a failure. With
    // two kept sequences of 2 and 1 later waypoints and flags {false, true, true}, the first is
    // dropped and the second reads the third flag; swapping the operands would make it read the
    // second.
    for (std::size_t j = 1; j < seq.size(); ++j) all = valid[at++] && all;
    if (!all) continue;
    std::vector<int> ids{state_id};
    for (std::size_t j = 1; j < seq.size(); ++j) {
      arm().counters().states_created_ += 1;
      ScopedSeconds timer(arm().counters().state_creation_time_);
      ids.push_back(getOrCreateRobotState(seq[j]));
    }
    seqs_state_ids.push_back(std::move(ids));
    seqs_transition_costs.push_back(costs[i]);
  }
  return true;
}

bool ManipulationMGSActionSpace::getSuccessors(int state_id, IdSequences& seqs_state_ids,
                                               CostVectors& seqs_transition_costs) {
  // The base space handles the cases where the pool is not used: fewer than two threads, planning
  // with experience, workspace planning, or a checker that batches motions itself.
  if (expansion_threads_ < 2 || arm().settings().use_experience ||
      arm().manipulationType()->space_type_ != ManipulationType::ConfigurationSpace ||
      validity().validityChecker()->batchesMotions()) {
    return ManipulationActionSpace::getSuccessors(state_id, seqs_state_ids, seqs_transition_costs);
  }
  arm().counters().successor_calls_ += 1;
  ScopedSeconds total(arm().counters().successors_time_);
  seqs_state_ids.clear();
  seqs_transition_costs.clear();
  Sequences seqs;
  CostVectors costs;
  prepareCandidates(state_id, seqs, costs);
  dropUnwantedSequences(seqs, costs);

  // Candidate i, seqs[i] and costs[i] belong together, so nothing may be removed from the lists
  // after this point. Three waypoints within limits give two edges and two new states.
  std::vector<Candidate> candidates(seqs.size());
  for (std::size_t i = 0; i < seqs.size(); ++i) {
    auto& seq = seqs[i];
    Candidate& c = candidates[i];
    if (seq.size() < 2) {
      c.out_of_limits = true;  // no motion to offer
      continue;
    }
    normalizeState(seq[0]);
    // Each motion runs between the states as they are registered.
    StateType from = seq[0];
    for (std::size_t j = 1; j < seq.size(); ++j) {
      StateType to = seq[j];
      normalizeState(to);
      if (!arm().isWithinLimits(to)) {
        c.out_of_limits = true;
        // The edges gathered so far cover only part of the sequence; the flag keeps the workers
        // from accepting it on those alone.
        break;
      }
      c.edges.emplace_back(from, to);
      c.states.push_back(to);
      from = std::move(to);
    }
  }

  ensurePool();
  // Each task writes only to its own candidate, so no lock is needed. The first blocked edge
  // returns early and leaves valid false.
  expansion_pool_->parallelFor(candidates.size(), [this, &candidates](std::size_t k, int slot) {
    Candidate& c = candidates[k];
    if (c.out_of_limits) return;
    PrivateWorld& world = slotPlanningWorld(slot);
    for (const auto& [a, b] : c.edges) {
      if (!isStateToStateValidIn(world, a, b)) return;
    }
    c.valid = true;
  });

  // Registration waits until the parallel part is over and follows sequence order, so thread
  // timing does not affect the order in which states are registered.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    if (!c.valid) continue;
    std::vector<int> ids{state_id};
    for (const StateType& s : c.states) {
      arm().counters().states_created_ += 1;
      ScopedSeconds timer(arm().counters().state_creation_time_);
      ids.push_back(getOrCreateRobotState(s));
    }
    seqs_state_ids.push_back(std::move(ids));
    seqs_transition_costs.push_back(costs[i]);
  }
  return true;
}

}  // namespace qel
