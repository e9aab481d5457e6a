/*
 * Decides whether an arm's states, motions and paths are valid, switching on the action type's
 * space. Configuration states are tested against the joint limits and then by the checker;
 * workspace poses are first turned into joint values by inverse kinematics. A workspace motion is
 * sampled into a path, while a configuration path is split into motions, so the two methods call
 * each other without looping. Other space types are rejected.
 */
#include "action_space/manipulation_arm_validity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "action_space/validity/coal_validity_checker.h"
#include "action_space/validity/motion_batch.h"
#include "kinematics/utils.h"
#include "world/planning_world.h"

namespace qel {
namespace {

// Interpolation step of workspace transition checks (metres or radians).
constexpr double kTransitionResolution = 0.1;

}  // namespace

// Passing null makes each setter install its default, so a checker exists from the start and the
// queries can use it without a null test.
ManipulationArmValidity::ManipulationArmValidity(ManipulationArm& arm) : arm_(arm) {
  setValidityChecker(nullptr);
  setMultiArmChecker(nullptr);
}

ManipulationArmValidity::~ManipulationArmValidity() = default;

void ManipulationArmValidity::setValidityChecker(std::shared_ptr<ValidityChecker> checker) {
  validity_checker_ =
      checker ? std::move(checker)
              : std::make_shared<CoalValidityChecker>(arm_.world(), arm_.articulationName());
}

// Replaces the arm's whole counter struct, so counts added by other users of the arm are reset
// too.
void ManipulationArmValidity::resetWorkCounters() {
  arm_.counters() = ManipulationWorkCounters{};
  validity_checker_->resetCounters();
}

bool ManipulationArmValidity::isStateValid(const StateType& state) {
  StateType joints;
  // Only the joint part is passed on, so it is also the cache key: states that differ only after
  // the joints share one entry. The solved joint values are discarded.
  return isStateValid(arm_.jointPart(state), StateType(arm_.jointLimits().size(), 0.0), joints);
}

bool ManipulationArmValidity::isStateValid(const StateType& state, StateType& joint_state) {
  return isStateValid(state, StateType(arm_.jointLimits().size(), 0.0), joint_state);
}

bool ManipulationArmValidity::isStateValid(const StateType& state, const StateType& seed,
                                           StateType& joint_state) {
  switch (arm_.manipulationType()->space_type_) {
    case ManipulationType::ConfigurationSpace: {
      if (arm_.settings().use_validity_cache) {
        // The key is the state as passed in, compared by exact values. A hit skips both the limits
        // and the checker.
        auto it = validity_cache_.find(state);
        if (it != validity_cache_.end()) return it->second;
      }
      const StateType q = arm_.jointPart(state);
      // Limits are tested first, so the checker is not asked about a state outside them. An empty
      // joint part has no limits to test and goes straight to the checker.
      const bool valid =
          (q.empty() || arm_.isWithinLimits(q)) && validity_checker_->isStateValid(q);
      if (arm_.settings().use_validity_cache) validity_cache_[state] = valid;
      return valid;
    }
    case ManipulationType::WorkSpace: {
      // The result has at most as many values as the seed, which is why the shorter overloads pass
      // one zero per limited joint.
      const bool found = arm_.inverseKinematics(state, seed, joint_state);
      arm_.wrapAnglesToLimits(joint_state);
      if (!found) return false;
      return validity_checker_->isStateValid(arm_.jointPart(joint_state));
    }
    default:
      return false;
  }
}

bool ManipulationArmValidity::isStateToStateValid(const StateType& state_from,
                                                  const StateType& state_to,
                                                  const ValidityRequest& request) {
  switch (arm_.manipulationType()->space_type_) {
    case ManipulationType::ConfigurationSpace: {
      const StateType a = arm_.jointPart(state_from);
      const StateType b = arm_.jointPart(state_to);
      // The limits form a box, so a motion between two states inside them
      // stays inside.
      if (!arm_.isWithinLimits(a) || !arm_.isWithinLimits(b)) return false;
      // This answer is not cached; only single states are.
      return validity_checker_->isMotionValid(a, b, request);
    }
    case ManipulationType::WorkSpace: {
      double m = 0.0;
      const size_t dims = std::min(state_from.size(), state_to.size());
      // The distance is the largest change in a single coordinate, so metres and radians are
      // compared against the same step.
      for (size_t k = 0; k < dims; ++k) m = std::max(m, std::abs(state_from[k] - state_to[k]));
      // An infinite distance has no sample count, and casting it to int would be undefined.
      if (!std::isfinite(m)) return false;
      // A distance of 0.35 gives ceil(3.5) + 1 = 5; identical poses would give 1 and are raised to
      // 2.
      const int n = std::max(2, static_cast<int>(std::ceil(m / kTransitionResolution)) + 1);
      return isPathValid(utils::interpolateStates(state_from, state_to, n), request);
    }
    default:
      return false;
  }
}

std::vector<bool> ManipulationArmValidity::areStateToStateValid(
    const std::vector<std::pair<StateType, StateType>>& motions, const ValidityRequest& request) {
  // Without batching, each motion takes the single-motion route, so its rules apply unchanged.
  if (!validity_checker_->batchesMotions()) {
    std::vector<bool> valid;
    valid.reserve(motions.size());
    for (const auto& [a, b] : motions) valid.push_back(isStateToStateValid(a, b, request));
    return valid;
  }
  const std::int32_t dof = arm_.moveGroupDof();
  // A negative count means the whole state is joint values, as in jointPart, so the width is set
  // to the largest size.
  const std::size_t width = dof < 0 ? SIZE_MAX : static_cast<std::size_t>(dof);
  return checkMotionsInOneBatch(*validity_checker_, motions, width, arm_.jointLimits(), request);
}

// An empty path is valid. A path of 3 states needs 3 state checks and 2 motion checks, and the
// first failure ends the work.
bool ManipulationArmValidity::isPathValid(const PathType& path, const ValidityRequest& request) {
  switch (arm_.manipulationType()->space_type_) {
    case ManipulationType::WorkSpace: {
      // The arm moves in joint space between the solutions of consecutive
      // poses, so those are the motions to check.
      std::vector<StateType> joints_path;
      joints_path.reserve(path.size());
      const StateType zero(arm_.jointLimits().size(), 0.0);
      for (const StateType& pose : path) {
        StateType q;
        // All poses are solved before any collision check, so one unreachable pose rejects the
        // path early. Each solve starts from zeros, not from the previous solution.
        if (!arm_.inverseKinematics(pose, zero, q)) return false;
        joints_path.push_back(arm_.jointPart(q));
      }
      for (size_t i = 0; i < joints_path.size(); ++i) {
        if (!validity_checker_->isStateValid(joints_path[i], request)) return false;
        // The first entry has no predecessor, so it is checked only as a state.
        if (i > 0 &&
            !validity_checker_->isMotionValid(joints_path[i - 1], joints_path[i], request)) {
          return false;
        }
      }
      return true;
    }
    case ManipulationType::ConfigurationSpace: {
      for (size_t i = 0; i < path.size(); ++i) {
        // Uses the cached state check, which does not take the request; the request reaches only
        // the motion check.
        if (!isStateValid(path[i])) return false;
        if (i > 0 && !isStateToStateValid(path[i - 1], path[i], request)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace qel
