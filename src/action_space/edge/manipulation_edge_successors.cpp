/*
 * Turns motion primitives into candidate actions for a state, and those into registered successor
 * states. In configuration space getActionSequences adds the primitives' offsets to the state, and
 * followAction rounds, tests and registers the waypoints. The split path does this in three calls
 * that must keep their order: getUncheckedActions, checkAction, then registerAction, which relies
 * on the rounding the check wrote back. The workspace path composes poses instead and stores a
 * joint solution with each new state. The edge-based calls begin from a stored edge, copied under
 * edges_mutex_.
 */
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

#include <Eigen/Geometry>

#include "action_space/edge/manipulation_edge_action_space.h"
#include "action_space/manipulation_action_space.h"
#include "common/console.h"
#include "heuristics/bfs_heuristic.h"
#include "kinematics/utils.h"
#include "search/robot_state.h"

namespace qel {
namespace {

// Looks only at the first value of the last waypoint, which must be positive infinity: {{0, 0},
// {inf, 0}} is a marker. The emptiness tests come first because back() and front() are undefined
// on empty vectors.
bool isSnapMarker(const std::vector<std::vector<double>>& primitive) {
  return !primitive.empty() && !primitive.back().empty() &&
         primitive.back().front() == std::numeric_limits<double>::infinity();
}

// Roll, pitch and yaw of a rotation, as forward kinematics reports them.
void anglesOf(const Eigen::Quaterniond& r, double& roll, double& pitch, double& yaw) {
  // Normalised first, because toRotationMatrix gives a true rotation only for a unit quaternion,
  // and neither a primitive's values nor a product of quaternions need have exactly unit length.
  const Eigen::Vector3d a = utils::rotationToRollPitchYaw(r.normalized().toRotationMatrix());
  roll = a[0];
  pitch = a[1];
  yaw = a[2];
}

}  // namespace

void ManipulationEdgeActionSpace::normalize(StateType& state) const {
  manipulation_->normalizeState(state);
}

bool ManipulationEdgeActionSpace::withinLimits(const StateType& state) const {
  return manipulation_->arm().isWithinLimits(state);
}

std::shared_ptr<Condition> ManipulationEdgeActionSpace::snapTarget() const {
  // A joint goal reaches the heuristic as its goal state (a state-equality
  // condition); without any goal there is nothing to snap to.
  return bfs_heuristic_ ? bfs_heuristic_->getGoalCondition() : nullptr;
}

void ManipulationEdgeActionSpace::expandPrimitives(const ManipulationType::PrimitiveSet& prims,
                                                   const StateType& state,
                                                   const std::shared_ptr<Condition>& snap_target,
                                                   Sequences& action_seqs,
                                                   CostVectors& action_costs) {
  // Appends to both outputs without clearing them, and adds one cost vector for each action, so
  // that an index means the same action in both lists.
  for (std::size_t i = 0; i < prims.sequences.size(); ++i) {
    const auto& primitive = prims.sequences[i];
    if (isSnapMarker(primitive)) {
      if (!snap_target) continue;
      StateType goal;
      // Without a target, or when no state satisfying it is found, the marker yields neither an
      // action nor a cost, which keeps the lists aligned. The current state serves as the seed.
      if (!computeSatisfyingStateValFromCondition(state, snap_target, goal)) continue;
      action_seqs.push_back({state, goal});
      // The action has two waypoints and so one motion, which costs 1.0; the second entry goes
      // with the goal, where no further motion starts.
      action_costs.push_back({1.0, 0.0});
      continue;
    }
    // Offsets count from the state, not from the previous waypoint. State {1.0, 2.0} with offsets
    // {0, 0}, {0.1, 0}, {0.2, 0} gives {1.0, 2.0}, {1.1, 2.0}, {1.2, 2.0}.
    std::vector<StateType> seq(primitive.size(), state);
    for (std::size_t k = 0; k < primitive.size(); ++k) {
      // A shorter offset leaves the remaining joints at the state's values, and surplus offsets
      // are ignored.
      const std::size_t n = std::min(primitive[k].size(), state.size());
      for (std::size_t j = 0; j < n; ++j) seq[k][j] += primitive[k][j];
    }
    action_seqs.push_back(std::move(seq));
    action_costs.push_back(i < prims.costs.size() ? prims.costs[i] : std::vector<double>());
  }
}

void ManipulationEdgeActionSpace::getActionSequences(int state_id, Sequences& action_seqs,
                                                     CostVectors& action_costs, bool,
                                                     std::shared_ptr<Task> task) {
  // The validity flag is unnamed and unused: the actions come back unrounded and untested, and the
  // callers check them. The mapped values must be populated before they are read into the record
  // further down.
  const std::shared_ptr<ManipulationActionSpace> space = threadSpace();
  populateRobotStateMapped(state_id);
  const StateType state = getRobotState(static_cast<std::size_t>(state_id))->state;

  // Actions for the task come in addition to those selected below, so a primitive chosen by both
  // selections appears twice.
  if (task && task->start_condition && task->goal_condition) {
    double d_start = 0.0, d_goal = 0.0;
    const bool have_start =
        computeMetricDistanceStateToCondition(state_id, task->start_condition, d_start);
    const bool have_goal =
        computeMetricDistanceStateToCondition(state_id, task->goal_condition, d_goal);
    console::info() << "Start dist: " << d_start;
    console::info() << "Goal dist: " << d_goal;
    // Both distances are needed to select primitives; if either condition offers no
    // representative, the task adds nothing.
    if (have_start && have_goal) {
      // A copy: the next selection on the type may replace the cached set.
      const ManipulationType::PrimitiveSet prims =
          space->arm().manipulationType()->getAdaptivePrimActions(true, d_start, d_goal);
      expandPrimitives(prims, state, task->goal_condition, action_seqs, action_costs);
    }
  }

  if (bfs_heuristic_) {
    RobotState record;
    record.state = state;
    record.state_mapped = stateMappedOf(state_id);
    double d_start = 0.0, d_goal = 0.0;
    space->heuristicDistances(record, d_start, d_goal);
    const ManipulationType::PrimitiveSet& prims =
        space->arm().manipulationType()->getAdaptivePrimActions(true, d_start, d_goal);
    expandPrimitives(prims, state, snapTarget(), action_seqs, action_costs);
    return;
  }
  // With no heuristic there are no distances to select by, so the full set is used. The null
  // target makes expandPrimitives drop the snap markers.
  ManipulationType::PrimitiveSet all;
  space->arm().manipulationType()->getPrimActionSequences(all.sequences, all.costs);
  expandPrimitives(all, state, nullptr, action_seqs, action_costs);
}

void ManipulationEdgeActionSpace::getActionSequences(int state_id, Sequences& action_seqs,
                                                     bool check_validity) {
  CostVectors costs;
  getActionSequences(state_id, action_seqs, costs, check_validity, nullptr);
}

// The edge values are left as the caller passed them.
void ManipulationEdgeActionSpace::getActionSequences(int state_id, Sequences& action_seqs,
                                                     CostVectors& action_costs,
                                                     std::vector<double>& /*edge_values*/,
                                                     bool check_validity) {
  getActionSequences(state_id, action_seqs, action_costs, check_validity, nullptr);
}

bool ManipulationEdgeActionSpace::followAction(std::vector<StateType>& action,
                                               std::vector<int>& ids) {
  // Only the first waypoint is changed in the caller's action; later ones are rounded in local
  // copies. The first is neither limit-tested nor registered, being the state expanded from, so a
  // single waypoint succeeds without adding an id.
  if (action.empty()) return true;
  normalize(action.front());
  // Each motion is judged between the states as registered.
  StateType from = action.front();
  for (std::size_t j = 0; j + 1 < action.size(); ++j) {
    StateType to = action[j + 1];
    normalize(to);
    // Limits are tested after rounding, because rounding can carry a value across a limit, and
    // before the motion test, so that an out-of-range waypoint costs no collision query.
    if (!withinLimits(to) || !isStateToStateValid(from, to)) return false;
    ids.push_back(getOrCreateRobotState(to));
    from = std::move(to);
  }
  return true;
}

bool ManipulationEdgeActionSpace::splitsExpansions() const {
  // Workspace actions are not split: their successors also need a joint solution stored with them,
  // which registerAction does not do.
  return action_type_->space_type_ == ManipulationType::ConfigurationSpace;
}

void ManipulationEdgeActionSpace::getUncheckedActions(int state_id, std::vector<Action>& actions,
                                                      std::vector<std::vector<double>>& costs) {
  // Cleared here because getActionSequences only appends.
  actions.clear();
  costs.clear();
  getActionSequences(state_id, actions, costs, false, nullptr);
}

// Writes the rounded waypoints back into the action, so registerAction later registers exactly the
// states tested here. No state is created, so a rejected action leaves no trace in the state
// table. After a failure the remaining waypoints are still unrounded.
bool ManipulationEdgeActionSpace::checkAction(Action& action) {
  if (action.empty()) return true;
  normalize(action.front());
  for (std::size_t j = 0; j + 1 < action.size(); ++j) {
    normalize(action[j + 1]);
    if (!withinLimits(action[j + 1]) || !isStateToStateValid(action[j], action[j + 1])) {
      return false;
    }
  }
  return true;
}

void ManipulationEdgeActionSpace::registerAction(int state_id, const Action& action,
                                                 std::vector<int>& ids) {
  // Expects an action that passed checkAction, as nothing is rounded or tested here. Waypoint 0 is
  // the expanded state and is represented by state_id, so three waypoints give state_id followed
  // by two ids.
  ids.assign(1, state_id);
  for (std::size_t j = 1; j < action.size(); ++j) ids.push_back(getOrCreateRobotState(action[j]));
}

bool ManipulationEdgeActionSpace::getSuccessorsCs(int state_id, IdSequences& seqs_state_ids,
                                                  CostVectors& seqs_transition_costs,
                                                  std::shared_ptr<Task> task) {
  seqs_state_ids.clear();
  seqs_transition_costs.clear();
  Sequences seqs;
  CostVectors costs;
  getActionSequences(state_id, seqs, costs, false, std::move(task));
  for (std::size_t i = 0; i < seqs.size(); ++i) {
    std::vector<int> ids{state_id};
    // One failing motion drops the whole action, though states registered before it remain known.
    if (!followAction(seqs[i], ids)) continue;
    seqs_state_ids.push_back(std::move(ids));
    // Costs are looked up by the action's index, not by the output position: if action 0 is
    // dropped, action 1 still gets its own costs at output 0.
    seqs_transition_costs.push_back(i < costs.size() ? costs[i] : std::vector<double>());
  }
  return true;
}

bool ManipulationEdgeActionSpace::getSuccessorsCs(int state_id, IdSequences& seqs_state_ids,
                                                  CostVectors& seqs_transition_costs) {
  return getSuccessorsCs(state_id, seqs_state_ids, seqs_transition_costs, nullptr);
}

bool ManipulationEdgeActionSpace::getSuccessorCs(int, std::vector<StateType>& action,
                                                 std::vector<int>& successors,
                                                 std::vector<double>&) {
  // Neither the state id nor the costs are used here. The ids are appended to successors and,
  // unlike in getSuccessorsCs, do not begin with the source state.
  return followAction(action, successors);
}

bool ManipulationEdgeActionSpace::getSuccessorsWs(int state_id, IdSequences& seqs_state_ids,
                                                  CostVectors& seqs_transition_costs) {
  seqs_state_ids.clear();
  seqs_transition_costs.clear();
  const std::shared_ptr<ManipulationActionSpace> space = threadSpace();
  Sequences prims;
  CostVectors prim_costs;
  space->arm().manipulationType()->getPrimActionSequences(prims, prim_costs);
  const StateType v = getRobotState(static_cast<std::size_t>(state_id))->state;
  const StateType mapped = stateMappedOf(state_id);
  // The pose is read as x, y, z, roll, pitch, yaw, so fewer than six values would be indexed past
  // the end below.
  if (v.size() < 6) {
    throw std::runtime_error("getSuccessorsWs: workspace state " + std::to_string(state_id) +
                             " has " + std::to_string(v.size()) + " values; it needs 6.");
  }
  // The conversion takes yaw first, hence the reversed indices.
  const Eigen::Quaterniond q_s = utils::yawPitchRollToQuaternion(v[5], v[4], v[3]);
  const auto& disc = action_type_->state_discretization_;
  // In workspace the mapped values of a state hold its joint solution.
  const StateType seed = mapped.empty() ? StateType(joint_limits_.size(), 0.0) : mapped;

  for (std::size_t p = 0; p < prims.size(); ++p) {
    std::vector<int> ids{state_id};
    std::vector<double> cost = p < prim_costs.size() ? prim_costs[p] : std::vector<double>();
    bool kept = true;
    // Starts at 1 because waypoint 0 stands for the state itself, already present as state_id.
    for (std::size_t i = 1; i < prims[p].size() && kept; ++i) {
      const auto& w = prims[p][i];
      if (w.size() < 7) {
        throw std::runtime_error("getSuccessorsWs: workspace primitive " + std::to_string(p) +
                                 " has a waypoint of " + std::to_string(w.size()) +
                                 " values; it needs 7 (offset and quaternion).");
      }
      // Eigen's constructor takes w first, while the waypoint stores x, y, z, w after its three
      // offsets.
      const Eigen::Quaterniond q_i(w[6], w[3], w[4], w[5]);
      // The offset is added along the axes of the pose's own reference frame, not turned by q_s,
      // whereas the product q_s * q_i applies the rotation in the frame of the current
      // orientation. Both count from the start pose, not from the previous waypoint.
      StateType pose = {v[0] + w[0], v[1] + w[1], v[2] + w[2], 0.0, 0.0, 0.0};
      anglesOf(q_s * q_i, pose[3], pose[4], pose[5]);
      anglesOf(utils::yawPitchRollToQuaternion(pose[5], pose[4], pose[3]), pose[3], pose[4],
               pose[5]);
      for (std::size_t k = 0; k < std::min(pose.size(), disc.size()); ++k) {
        // Snaps to the nearest multiple of the step: 0.053 with step 0.02 is 2.65 steps, rounds to
        // 3 and becomes 0.06. Steps must be non-zero, and values beyond the length of disc stay
        // unrounded.
        pose[k] = disc[k] * std::round(pose[k] / disc[k]);
      }
      StateType joints;
      // The rounded pose is tested, so the joint solution belongs to the state that is registered
      // and not to the raw pose.
      if (!space->isStateValid(pose, seed, joints)) {
        kept = false;
        break;
      }
      const int id = getOrCreateRobotState(pose);
      // Kept with the state so that a later expansion from it can seed its own solutions.
      setStateMapped(id, joints);
      ids.push_back(id);
      double roll_i, pitch_i, yaw_i;
      anglesOf(q_i, roll_i, pitch_i, yaw_i);
      // Replaces the primitive's cost for this motion by the squared offset plus the squared
      // angles: a pure shift of 0.1 costs 0.01. With three waypoints and three costs, entries 0
      // and 1 are replaced and entry 2 keeps its value.
      if (i - 1 < cost.size()) {
        cost[i - 1] = w[0] * w[0] + w[1] * w[1] + w[2] * w[2] + roll_i * roll_i +
                      pitch_i * pitch_i + yaw_i * yaw_i;
      }
    }
    if (!kept) continue;
    seqs_state_ids.push_back(std::move(ids));
    seqs_transition_costs.push_back(std::move(cost));
  }
  return true;
}

bool ManipulationEdgeActionSpace::getSuccessors(int state_id, IdSequences& seqs_state_ids,
                                                CostVectors& seqs_transition_costs) {
  switch (action_type_->space_type_) {
    case ManipulationType::ConfigurationSpace:
      return getSuccessorsCs(state_id, seqs_state_ids, seqs_transition_costs);
    case ManipulationType::WorkSpace:
      return getSuccessorsWs(state_id, seqs_state_ids, seqs_transition_costs);
    default:
      throw std::runtime_error("Space type not supported.");
  }
}

bool ManipulationEdgeActionSpace::getSuccessors(int state_id, IdSequences& seqs_state_ids,
                                                CostVectors& seqs_transition_costs,
                                                std::shared_ptr<Task> task) {
  // Cleared before the switch, so the outputs are empty even when an unsupported space type
  // throws.
  seqs_state_ids.clear();
  seqs_transition_costs.clear();
  switch (action_type_->space_type_) {
    case ManipulationType::ConfigurationSpace:
      return getSuccessorsCs(state_id, seqs_state_ids, seqs_transition_costs, std::move(task));
    case ManipulationType::WorkSpace:
      throw std::runtime_error(
          "Workspace space type not supported for task-context get successors.");
    default:
      throw std::runtime_error("Space type not supported.");
  }
}

bool ManipulationEdgeActionSpace::getSuccessor(int edge_id, std::vector<int>& successors,
                                               std::vector<double>& costs) {
  const auto edge = getRobotEdge(edge_id);
  StateType state;
  std::vector<StateType> action;
  {
    // Copied under the lock and used after it is released, so the motion tests do not hold up
    // other threads' access to edges. The rounding in followAction then changes this copy, not the
    // stored action. The caller receives the edge's costs even if a motion fails.
    std::lock_guard<std::mutex> lock(edges_mutex_);
    state = edge->state;
    action = edge->action;
    costs = edge->action_costs;
  }
  const int state_id = getRobotStateId(state);
  if (action_type_->space_type_ != ManipulationType::ConfigurationSpace) {
    throw std::runtime_error("Space type not supported.");
  }
  return getSuccessorCs(state_id, action, successors, costs);
}

bool ManipulationEdgeActionSpace::getSuccessorProxy(int edge_id, const std::vector<double>&) {
  const auto edge = getRobotEdge(edge_id);
  std::vector<StateType> action;
  StateType state;
  {
    std::lock_guard<std::mutex> lock(edges_mutex_);
    state = edge->state;
    action = edge->action;
  }
  getRobotStateId(state);
  if (action_type_->space_type_ == ManipulationType::WorkSpace) {
    throw std::runtime_error("Space type (WorkSpace) not yet supported.");
  }
  if (action_type_->space_type_ != ManipulationType::ConfigurationSpace) {
    throw std::runtime_error("Space type not supported.");
  }
  // Must come before front() and back(), which are undefined on an empty action.
  if (action.empty()) {
    throw std::runtime_error("getSuccessorProxy: edge " + std::to_string(edge_id) +
                             " is a proxy edge; it has no action to check.");
  }
  // Only the two end waypoints are considered; the ones between them are left to getSuccessor.
  // They are local copies, so rounding them does not touch the action.
  StateType first = action.front();
  StateType last = action.back();
  normalize(first);
  normalize(last);
  if (first.empty()) return true;
  // The smallest of the three sizes bounds the index, so a state longer than the limit list is
  // compared only as far as the limits go.
  const std::size_t n = std::min({first.size(), last.size(), joint_limits_.size()});
  for (std::size_t k = 0; k < n; ++k) {
    // Both bounds are inclusive. The negated form also rejects NaN, which would slip through a
    // test for being below or above the range.
    if (!(joint_limits_[k].first <= last[k] && last[k] <= joint_limits_[k].second)) return false;
  }
  return true;
}

}  // namespace qel
