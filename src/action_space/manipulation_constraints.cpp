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

template <class T>
const T& castOrThrow(const std::shared_ptr<Constraint>& c, const char* message) {
  const T* typed = dynamic_cast<const T*>(c.get());
  if (!typed) throw std::runtime_error(message);
  return *typed;
}

int timeOf(const StateType& s) { return static_cast<int>(s.back()); }

const StateType& pathState(const PathType& path, int t) {
  const int last = timeOf(path.back());
  return path.at(static_cast<std::size_t>(std::min(last, t)));
}

}  // namespace

bool ManipulationActionSpace::isSatisfyingConstraint(
    const StateType& state_from, const StateType& state_to,
    const std::shared_ptr<Constraint>& constraint) {
  const auto n = static_cast<std::size_t>(std::max<std::int32_t>(arm_.moveGroupDof(), 0));
  auto joints = [n](const StateType& s) {
    return StateType(s.begin(), s.begin() + static_cast<long>(std::min(n, s.size())));
  };
  const auto context = constraints_collective_->getConstraintsContext();
  // This agent's motion against the given agents' paths over the same steps.
  auto motionClearOf = [&](const std::vector<int>& ids, const std::vector<std::string>& names) {
    std::vector<StateType> from, to;
    for (int id : ids) {
      const PathType& p = context->agent_paths.at(id);
      from.push_back(pathState(p, timeOf(state_from)));
      to.push_back(pathState(p, timeOf(state_to)));
    }
    CollisionsCollective collisions;
    return isStateToStateValid(state_from, state_to, names, from, to, collisions);
  };

  switch (static_cast<int>(constraint->type)) {
    case 0: {
      const auto& c = castOrThrow<VertexConstraint>(
          constraint, "Could not cast constraint to vertex constraint");
      if (c.state.back() != state_to.back()) return true;
      for (std::size_t i = 0; i < c.state.size(); ++i) {
        if (i >= state_to.size() || c.state[i] != state_to[i]) return true;
      }
      return false;
    }
    case 1: {
      const auto& c =
          castOrThrow<EdgeConstraint>(constraint, "Could not cast constraint to edge constraint");
      if (c.from_state.back() != state_from.back() || c.to_state.back() != state_to.back()) {
        return true;
      }
      return !(c.from_state == state_from && c.to_state == state_to);
    }
    case 14: {
      const auto& c = castOrThrow<PartialVertexConstraint>(
          constraint, "Could not cast constraint to partial vertex constraint");
      for (std::size_t i = 0; i < c.state.size(); ++i) {
        if (i < c.mask.size() && c.mask[i] && (i >= state_to.size() || c.state[i] != state_to[i])) {
          return true;
        }
      }
      return false;
    }
    case 15: {
      const auto& c = castOrThrow<PartialEdgeConstraint>(
          constraint, "Could not cast constraint to a partial edge constraint");
      if (c.mask.empty()) return !(c.from_state == state_from && c.to_state == state_to);
      for (std::size_t i = c.mask.size(); i-- > 0;) {
        if (!c.mask[i]) continue;
        if (i >= c.from_state.size() || i >= state_from.size() || i >= c.to_state.size() ||
            i >= state_to.size() || c.from_state[i] != state_from[i] ||
            c.to_state[i] != state_to[i]) {
          return true;
        }
      }
      return false;
    }
    case 2:
    case 9:
    case 10: {
      const auto& c = castOrThrow<VertexSphere3dConstraint>(
          constraint, "Could not cast constraint to sphere3d constraint");
      if (static_cast<double>(c.time) != state_to.back()) return true;
      return !arm_.world()->isRobotCollidingWithSphere(arm_.articulationName(), joints(state_to),
                                                       c.center, c.radius);
    }
    case 3: {
      const auto& c = castOrThrow<EdgeSphere3dConstraint>(
          constraint, "Could not cast constraint to sphere3d constraint");
      if (static_cast<double>(c.from_time) != state_from.back() ||
          static_cast<double>(c.to_time) != state_to.back()) {
        return true;
      }
      for (const StateType& q : utils::interpolateStates(joints(state_from), joints(state_to),
                                                         arm_.settings().constraint_check_steps)) {
        if (arm_.world()->isRobotCollidingWithSphere(arm_.articulationName(), q, c.center,
                                                     c.radius)) {
          return false;
        }
      }
      return true;
    }
    case 4:
    case 11: {
      const bool path = static_cast<int>(constraint->type) == 11;
      const auto& c = castOrThrow<VertexPriorityConstraint>(
          constraint, path ? "Could not cast constraint to edge avoidance constraint"
                           : "Could not cast constraint to vertex avoidance constraint");
      if (c.agent_names_to_avoid.size() != c.agent_ids_to_avoid.size()) {
        throw std::runtime_error(
            path ? "Agent names and agent ids to avoid are not the same in edge avoidance "
                   "constraint."
                 : "Agent names and agent ids to avoid are not the same in vertex avoidance "
                   "constraint.");
      }
      if (!path) {
        if (c.time != -1 && c.time != timeOf(state_to)) return true;
        std::vector<StateType> states;
        for (int id : c.agent_ids_to_avoid) {
          states.push_back(joints(pathState(context->agent_paths.at(id), timeOf(state_to))));
        }
        CollisionsCollective collisions;
        return isStateValid(joints(state_to), c.agent_names_to_avoid, states, collisions);
      }
      return motionClearOf(c.agent_ids_to_avoid, c.agent_names_to_avoid);
    }
    case 5: {
      const auto& c = castOrThrow<EdgePriorityConstraint>(
          constraint, "Could not cast constraint to edge avoidance constraint");
      if (c.agent_names_to_avoid.size() != c.agent_ids_to_avoid.size()) {
        throw std::runtime_error(
            "Agent names and agent ids to avoid are not the same in edge avoidance constraint.");
      }
      if (c.from_time != -1 && c.to_time != -1 &&
          (c.from_time != timeOf(state_from) || c.to_time != timeOf(state_to))) {
        return true;
      }
      return motionClearOf(c.agent_ids_to_avoid, c.agent_names_to_avoid);
    }
    case 6: {
      const auto& c = castOrThrow<VertexStateAvoidanceConstraint>(
          constraint, "Could not cast constraint to vertex state avoidance constraint");
      if (c.getTimeInterval().second != timeOf(state_to)) return true;
      std::vector<std::string> names;
      std::vector<StateType> states;
      for (std::size_t k = 0; k < c.agent_ids_to_avoid.size(); ++k) {
        names.push_back(context->agent_names.at(static_cast<std::size_t>(c.agent_ids_to_avoid[k])));
        states.push_back(joints(c.agent_states_to_avoid.at(k)));
      }
      CollisionsCollective collisions;
      return isStateValid(joints(state_to), names, states, collisions);
    }
    case 7: {
      const auto& c = castOrThrow<EdgeStateAvoidanceConstraint>(
          constraint, "Could not cast constraint to edge state avoidance constraint");
      const auto interval = c.getTimeInterval();
      if (interval.first != timeOf(state_from) || interval.second != timeOf(state_to)) return true;
      std::vector<std::string> names;
      for (int id : c.agent_ids_to_avoid) {
        names.push_back(context->agent_names.at(static_cast<std::size_t>(id)));
      }
      CollisionsCollective collisions;
      return isStateToStateValid(state_from, state_to, names, c.agent_states_from,
                                 c.agent_states_to, collisions);
    }
    case 16: {
      const auto& c = castOrThrow<MotionClearanceConstraint>(
          constraint, "Could not cast constraint to motion clearance constraint");
      if (!c.covers(timeOf(state_to))) return true;
      return isClearOf(state_from, state_to, c);
    }
    default:
      throw std::runtime_error("Constraint type not recognized: " + constraint->toString());
  }
}

}  // namespace qel
