/*
 * Decides whether one planned step of this space's arm is permitted by one search constraint,
 * answering true when the constraint does not apply or is respected. The entry point bundles the
 * step with the shared context, picks a helper from the constraint's numeric type, and throws on a
 * type it does not know. Some helpers compare state values exactly, others ask the world about
 * spheres, and the rest ask the space's validity tests about other agents. Those agents' states
 * come either from their current paths in the context or from the constraint itself. Most helpers
 * first check the step's time, which is the last value of a state.
 */
#include <algorithm>
#include <stdexcept>

#include "action_space/manipulation_action_space.h"
#include "kinematics/utils.h"
#include "search/common/collisions_collective.h"
#include "search/constraints/edge_constraint.h"
#include "search/constraints/edge_priority_constraint.h"
#include "search/constraints/edge_sphere3d_constraint.h"
#include "search/constraints/edge_state_avoidance_constraint.h"
#include "search/constraints/motion_clearance_constraint.h"
#include "search/constraints/partial_edge_constraint.h"
#include "search/constraints/partial_vertex_constraint.h"
#include "search/constraints/path_priority_constraint.h"
#include "search/constraints/vertex_constraint.h"
#include "search/constraints/vertex_priority_constraint.h"
#include "search/constraints/vertex_sphere3d_constraint.h"
#include "search/constraints/vertex_state_avoidance_constraint.h"
#include "world/planning_world.h"

namespace qel {

namespace {

// The numeric type tag chooses T, and the cast confirms that the object agrees with it. The
// returned reference borrows from the shared pointer, so the caller must keep the constraint alive
// while using it.
template <class T>
const T& castOrThrow(const std::shared_ptr<Constraint>& c, const char* message) {
  const T* typed = dynamic_cast<const T*>(c.get());
  if (!typed) throw std::runtime_error(message);
  return *typed;
}

int timeOf(const StateType& s) { return static_cast<int>(s.back()); }

// Relies on entry k of a path being the state at time k. An agent past its last step is taken to
// stay there: for a path ending at time 7, asking for time 9 gives entry 7. The path must not be
// empty.
const StateType& pathState(const PathType& path, int t) {
  const int last = timeOf(path.back());
  return path.at(static_cast<std::size_t>(std::min(last, t)));
}

// The transition a constraint is asked about, and the agents' shared context.
struct Transition {
  // The space and both states are held by reference, so a Transition must not outlive the call
  // that built it.
  ManipulationActionSpace& space;
  const StateType& from;
  const StateType& to;
  const std::shared_ptr<ConstraintsContext> context;

  // The move-group values of a state, without its time.
  StateType joints(const StateType& s) const {
    // A negative joint count is clamped to 0 before the unsigned cast, where it would become huge.
    // With 7 joints, a state of 8 values yields its first 7.
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(space.arm().moveGroupDof(), 0));
    return StateType(s.begin(), s.begin() + static_cast<long>(std::min(n, s.size())));
  }

  // This agent's motion against the given agents' paths over the same steps.
  bool motionClearOf(const std::vector<int>& ids, const std::vector<std::string>& names) const {
    // Ids and names run in parallel: the k-th id supplies the path and the k-th name the arm that
    // is placed. An id without a path makes at() throw.
    std::vector<StateType> others_from, others_to;
    for (int id : ids) {
      const PathType& p = context->agent_paths.at(id);
      others_from.push_back(pathState(p, timeOf(from)));
      others_to.push_back(pathState(p, timeOf(to)));
    }
    CollisionsCollective collisions;
    return space.isStateToStateValid(from, to, names, others_from, others_to, collisions);
  }
};

// ---- constraints on the states themselves

bool allowsVertex(const VertexConstraint& c, const StateType& to) {
  // Forbids one exact state at one time; a single differing value is enough to allow the step.
  if (c.state.back() != to.back()) return true;
  for (std::size_t i = 0; i < c.state.size(); ++i) {
    if (i >= to.size() || c.state[i] != to[i]) return true;
  }
  return false;
}

// Only this exact motion at these exact times is forbidden: sharing just one end with it is
// allowed.
bool allowsEdge(const EdgeConstraint& c, const StateType& from, const StateType& to) {
  if (c.from_state.back() != from.back() || c.to_state.back() != to.back()) return true;
  return !(c.from_state == from && c.to_state == to);
}

// Forbids every state that agrees with the constraint at all masked positions. Time gets no test
// of its own, so it matters only where the mask covers it. A masked position the state lacks
// counts as a difference.
bool allowsPartialVertex(const PartialVertexConstraint& c, const StateType& to) {
  for (std::size_t i = 0; i < c.state.size(); ++i) {
    if (i < c.mask.size() && c.mask[i] && (i >= to.size() || c.state[i] != to[i])) return true;
  }
  return false;
}

bool allowsPartialEdge(const PartialEdgeConstraint& c, const StateType& from, const StateType& to) {
  // Without a mask the whole of both states is compared, time included.
  if (c.mask.empty()) return !(c.from_state == from && c.to_state == to);
  // Runs from the back, where time sits, so a masked time that differs settles it first.
  // Decrementing inside the condition lets the unsigned index stop after 0: size 3 visits 2, 1, 0.
  for (std::size_t i = c.mask.size(); i-- > 0;) {
    if (!c.mask[i]) continue;
    if (i >= c.from_state.size() || i >= from.size() || i >= c.to_state.size() || i >= to.size() ||
        c.from_state[i] != from[i] || c.to_state[i] != to[i]) {
      return true;
    }
  }
  return false;
}

// ---- spheres the arm must keep out of

bool allowsSphereVertex(const Transition& t, const VertexSphere3dConstraint& c) {
  // The sphere matters only on arrival at its time; the step's start is not looked at.
  if (static_cast<double>(c.time) != t.to.back()) return true;
  ManipulationArm& arm = t.space.arm();
  return !arm.world()->isRobotCollidingWithSphere(arm.articulationName(), t.joints(t.to), c.center,
                                                  c.radius);
}

bool allowsSphereEdge(const Transition& t, const EdgeSphere3dConstraint& c) {
  if (static_cast<double>(c.from_time) != t.from.back() ||
      static_cast<double>(c.to_time) != t.to.back()) {
    return true;
  }
  ManipulationArm& arm = t.space.arm();
  // The motion is tested at interpolated joint states, their number set by constraint_check_steps,
  // and the first one touching the sphere forbids it.
  for (const StateType& q : utils::interpolateStates(t.joints(t.from), t.joints(t.to),
                                                     arm.settings().constraint_check_steps)) {
    if (arm.world()->isRobotCollidingWithSphere(arm.articulationName(), q, c.center, c.radius)) {
      return false;
    }
  }
  return true;
}

// ---- other agents the arm must keep clear of

// A vertex priority constraint (`on_path`: its path form) names the agents
// whose planned paths this one avoids.
bool allowsPriority(const Transition& t, const VertexPriorityConstraint& c, bool on_path) {
  if (c.agent_names_to_avoid.size() != c.agent_ids_to_avoid.size()) {
    throw std::runtime_error(
        on_path ? "Agent names and agent ids to avoid are not the same in edge avoidance "
                  "constraint."
                : "Agent names and agent ids to avoid are not the same in vertex avoidance "
                  "constraint.");
  }
  // The path form returns before the time test below, so it holds at every step and covers the
  // motion, not just its end.
  if (on_path) return t.motionClearOf(c.agent_ids_to_avoid, c.agent_names_to_avoid);
  // A time of -1 applies the constraint at every step.
  if (c.time != -1 && c.time != timeOf(t.to)) return true;
  std::vector<StateType> states;
  for (int id : c.agent_ids_to_avoid) {
    // Paths are read from the context at each call, so the answer follows whatever the other
    // agents currently plan.
    states.push_back(t.joints(pathState(t.context->agent_paths.at(id), timeOf(t.to))));
  }
  CollisionsCollective collisions;
  return t.space.isStateValid(t.joints(t.to), c.agent_names_to_avoid, states, collisions);
}

bool allowsEdgePriority(const Transition& t, const EdgePriorityConstraint& c) {
  if (c.agent_names_to_avoid.size() != c.agent_ids_to_avoid.size()) {
    throw std::runtime_error(
        "Agent names and agent ids to avoid are not the same in edge avoidance constraint.");
  }
  // The times limit the constraint only when both are set. With from_time 3 and to_time -1 it
  // applies to every step.
  if (c.from_time != -1 && c.to_time != -1 &&
      (c.from_time != timeOf(t.from) || c.to_time != timeOf(t.to))) {
    return true;
  }
  return t.motionClearOf(c.agent_ids_to_avoid, c.agent_names_to_avoid);
}

bool allowsStateAvoidance(const Transition& t, const VertexStateAvoidanceConstraint& c) {
  // The end of the interval is compared with the arrival time.
  if (c.getTimeInterval().second != timeOf(t.to)) return true;
  std::vector<std::string> names;
  std::vector<StateType> states;
  for (std::size_t k = 0; k < c.agent_ids_to_avoid.size(); ++k) {
    names.push_back(t.context->agent_names.at(static_cast<std::size_t>(c.agent_ids_to_avoid[k])));
    // The states to avoid are the constraint's own, not looked up in the agents' paths; at()
    // throws if there are fewer states than ids.
    states.push_back(t.joints(c.agent_states_to_avoid.at(k)));
  }
  CollisionsCollective collisions;
  return t.space.isStateValid(t.joints(t.to), names, states, collisions);
}

bool allowsEdgeStateAvoidance(const Transition& t, const EdgeStateAvoidanceConstraint& c) {
  const auto interval = c.getTimeInterval();
  // Both ends must match, so a step that starts on time but arrives at another time is allowed.
  if (interval.first != timeOf(t.from) || interval.second != timeOf(t.to)) return true;
  std::vector<std::string> names;
  for (int id : c.agent_ids_to_avoid) {
    names.push_back(t.context->agent_names.at(static_cast<std::size_t>(id)));
  }
  CollisionsCollective collisions;
  return t.space.isStateToStateValid(t.from, t.to, names, c.agent_states_from, c.agent_states_to,
                                     collisions);
}

}  // namespace

bool ManipulationActionSpace::isSatisfyingConstraint(
    const StateType& state_from, const StateType& state_to,
    const std::shared_ptr<Constraint>& constraint) {
  // Built once for all cases; its shared pointer keeps the context alive during the check.
  const Transition t{*this, state_from, state_to, constraints_collective_->getConstraintsContext()};
  switch (static_cast<int>(constraint->type)) {
    case 0:
      return allowsVertex(castOrThrow<VertexConstraint>(
                              constraint, "Could not cast constraint to vertex constraint"),
                          state_to);
    case 1:
      return allowsEdge(
          castOrThrow<EdgeConstraint>(constraint, "Could not cast constraint to edge constraint"),
          state_from, state_to);
    case 14:
      return allowsPartialVertex(
          castOrThrow<PartialVertexConstraint>(
              constraint, "Could not cast constraint to partial vertex constraint"),
          state_to);
    case 15:
      return allowsPartialEdge(
          castOrThrow<PartialEdgeConstraint>(
              constraint, "Could not cast constraint to a partial edge constraint"),
          state_from, state_to);
    case 2:
    case 9:
    case 10:
      return allowsSphereVertex(
          t, castOrThrow<VertexSphere3dConstraint>(
                 constraint, "Could not cast constraint to sphere3d constraint"));
    case 3:
      return allowsSphereEdge(t,
                              castOrThrow<EdgeSphere3dConstraint>(
                                  constraint, "Could not cast constraint to sphere3d constraint"));
    case 4:
    case 11: {
      // Both types use the same constraint class, so the tag alone tells the path form from the
      // single-time one.
      const bool on_path = static_cast<int>(constraint->type) == 11;
      return allowsPriority(
          t,
          castOrThrow<VertexPriorityConstraint>(
              constraint, on_path ? "Could not cast constraint to edge avoidance constraint"
                                  : "Could not cast constraint to vertex avoidance constraint"),
          on_path);
    }
    case 5:
      return allowsEdgePriority(
          t, castOrThrow<EdgePriorityConstraint>(
                 constraint, "Could not cast constraint to edge avoidance constraint"));
    case 6:
      return allowsStateAvoidance(
          t, castOrThrow<VertexStateAvoidanceConstraint>(
                 constraint, "Could not cast constraint to vertex state avoidance constraint"));
    case 7:
      return allowsEdgeStateAvoidance(
          t, castOrThrow<EdgeStateAvoidanceConstraint>(
                 constraint, "Could not cast constraint to edge state avoidance constraint"));
    case 16: {
      const auto& c = castOrThrow<MotionClearanceConstraint>(
          constraint, "Could not cast constraint to motion clearance constraint");
      // Time has to be settled here: isClearOf remembers its answers by joint values alone and
      // would give the same one at a step outside the covered range.
      if (!c.covers(timeOf(state_to))) return true;
      return isClearOf(state_from, state_to, c);
    }
    default:
      // An unknown type stops the search with an error, since returning true would silently ignore
      // the constraint.
      throw std::runtime_error("Constraint type not recognized: " + constraint->toString());
  }
}

}  // namespace qel
