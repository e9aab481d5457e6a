/*
 * Decides whether arm states, motions and paths are allowed, in joint space or in workspace. A
 * joint state passes when it lies within its limits and the collision check, by the planning world
 * or the optional SIMD backend, finds no contact. A workspace pose is first turned into joints by
 * inverse kinematics, and a pose without a solution is invalid. A motion is sampled into states,
 * which then go through the state or path checks, unless the backend takes the whole motion at
 * once.
 */
#include <algorithm>
#include <chrono>
#include <cmath>

#include <coal/collision_data.h>

#include "action_space/manipulation_action_space.h"
#include "kinematics/utils.h"
#include "world/planning_world.h"

#ifdef QEL_MANIP_WITH_VAMP
#include "vamp_backend/vamp_backend.h"
#endif

namespace qel {
namespace {

// Interpolation step of transition checks (radians or metres).
constexpr double kTransitionResolution = 0.1;

const ::coal::CollisionRequest& defaultRequest() {
  static const ::coal::CollisionRequest request;
  return request;
}

}  // namespace

// Compares as many joints as the state, the limits and a non-negative move_group_dof_ all cover,
// so extra components pass unchecked and an empty state passes. The negated comparison makes a NaN
// joint fail, since both of its comparisons are false.
bool ManipulationActionSpace::isWithinLimits(const StateType& state) const {
  size_t n = std::min(state.size(), joint_limits_.size());
  if (move_group_dof_ >= 0) n = std::min(n, static_cast<size_t>(move_group_dof_));
  for (size_t k = 0; k < n; ++k) {
    if (!(joint_limits_[k].first <= state[k] && state[k] <= joint_limits_[k].second)) return false;
  }
  return true;
}

bool ManipulationActionSpace::checkStateWithWorld(const StateType& joints) {
  std::vector<double> pose;
  // The collision query has no joint argument: it sees the arm where this call puts it in world_,
  // so this must come first. The timer starts afterwards, which keeps kinematics out of
  // collision_time_.
  forwardKinematics(joints, articulation_name_, pose, true);
  const auto start = std::chrono::steady_clock::now();
  const bool free = world_->checkCollision(defaultRequest(), articulation_name_, {}).empty();
  collision_time_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  collision_checks_ += 1;
  return free;
}

bool ManipulationActionSpace::isStateValid(const StateType& state) {
  StateType joints;
  return isStateValid(jointPart(state), StateType(joint_limits_.size(), 0.0), joints);
}

bool ManipulationActionSpace::isStateValid(const StateType& state, StateType& joint_state) {
  return isStateValid(state, StateType(joint_limits_.size(), 0.0), joint_state);
}

// In joint space the seed is not used and joint_state is left as it was. In workspace joint_state
// receives the solution found from the seed.
bool ManipulationActionSpace::isStateValid(const StateType& state, const StateType& seed,
                                           StateType& joint_state) {
  switch (manipulation_type_->space_type_) {
    case ManipulationType::ConfigurationSpace: {
      // The key is the exact state, so two states that differ in the last bit are checked
      // separately. Results stay until the cache is cleared, even if the world changes meanwhile.
      // Workspace results are not cached; they depend on the seed too.
      if (use_validity_cache_) {
        auto it = validity_cache_.find(state);
        if (it != validity_cache_.end()) return it->second;
      }
      bool valid;
#ifdef QEL_MANIP_WITH_VAMP
      if (vamp_backend_) {
        const StateType q = jointPart(state);
        valid = isWithinLimits(q) && vamp_backend_->isStateValid(q);
      } else
#endif
      {
        // The limits come first so that a state outside them costs no kinematics or collision
        // query.
        valid = (state.empty() || isWithinLimits(state)) && checkStateWithWorld(state);
      }
      if (use_validity_cache_) validity_cache_[state] = valid;
      return valid;
    }
    case ManipulationType::WorkSpace: {
      const bool found = inverseKinematics(state, seed, joint_state);
      wrapAnglesToLimits(joint_state);
      if (!found) return false;
#ifdef QEL_MANIP_WITH_VAMP
      if (vamp_backend_) return vamp_backend_->isStateValid(jointPart(joint_state));
#endif
      return checkStateWithWorld(joint_state);
    }
    default:
      return false;
  }
}

bool ManipulationActionSpace::isStateToStateValid(const StateType& state_from,
                                                  const StateType& state_to) {
  const auto space = manipulation_type_->space_type_;
  if (space == ManipulationType::ConfigurationSpace && usesVamp()) {
#ifdef QEL_MANIP_WITH_VAMP
    const StateType a = jointPart(state_from);
    const StateType b = jointPart(state_to);
    if (!isWithinLimits(a) || !isWithinLimits(b)) return false;
    return vamp_backend_->isMotionValid(a, b);
#endif
  }
  if (space != ManipulationType::ConfigurationSpace && space != ManipulationType::WorkSpace) {
    return false;
  }
  double m = 0.0;
  const size_t dims = std::min(state_from.size(), state_to.size());
  // The largest change of a single component sets the sampling density, so no component moves more
  // than the resolution between samples.
  for (size_t k = 0; k < dims; ++k) m = std::max(m, std::abs(state_from[k] - state_to[k]));
  // A non-finite gap has no motion to sample; such states fail their limits anyway.
  if (!std::isfinite(m)) return false;
  // One more state than gaps of the resolution, so that no two checked states
  // lie further apart than the resolution.
  const int n = std::max(2, static_cast<int>(std::ceil(m / kTransitionResolution)) + 1);
  // A largest change of 0.25 gives ceil(2.5) + 1 = 4 states with gaps of about 0.083. Equal states
  // still give 2, the two ends.
  const std::vector<StateType> states = utils::interpolateStates(state_from, state_to, n);
  if (space == ManipulationType::WorkSpace) return isPathValid(states);
  for (size_t i : utils::bisectionOrder(states.size())) {
    if (!isStateValid(states[i])) return false;
  }
  return true;
}

// Without the backend only the listed states are checked, not the motion between neighbours, so
// the caller must supply them densely enough.
bool ManipulationActionSpace::isPathValid(const PathType& path) {
  switch (manipulation_type_->space_type_) {
    case ManipulationType::WorkSpace: {
      std::vector<StateType> joints_path;
      joints_path.reserve(path.size());
      const StateType zero(joint_limits_.size(), 0.0);
      for (const StateType& pose : path) {
        StateType q;
        // Each pose is solved from the same zero seed, independently of its neighbour, and the
        // first pose without a solution ends the check before any collision query.
        if (!inverseKinematics(pose, zero, q)) return false;
        joints_path.push_back(std::move(q));
      }
#ifdef QEL_MANIP_WITH_VAMP
      if (vamp_backend_) {
        for (auto& q : joints_path) q = jointPart(q);
        return vamp_backend_->isPathValid(joints_path);
      }
#endif
      // The solutions are joint states: check them as such, not as poses.
      for (const StateType& q : joints_path) {
        if (!checkStateWithWorld(q)) return false;
      }
      return true;
    }
    case ManipulationType::ConfigurationSpace: {
#ifdef QEL_MANIP_WITH_VAMP
      if (vamp_backend_) {
        std::vector<StateType> joints_path;
        joints_path.reserve(path.size());
        for (const StateType& s : path) {
          StateType q = jointPart(s);
          if (!isWithinLimits(q)) return false;
          joints_path.push_back(std::move(q));
        }
        return vamp_backend_->isPathValid(joints_path);
      }
#endif
      for (const StateType& s : path) {
        if (!isStateValid(s)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace qel
