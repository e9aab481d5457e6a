#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "search/common/types.h"

namespace qel {

class CollisionsCollective;

/// The asking arm's joints: how many values of a state are its move group's
/// and the (lower, upper) limits of each.
struct ArmJoints {
  std::int32_t move_group_dof = -1;  // -1: every value
  const std::vector<std::pair<double, double>>* limits = nullptr;

  /// The move-group values at the front of a state (none while unknown).
  std::size_t count() const {
    return static_cast<std::size_t>(std::max<std::int32_t>(move_group_dof, 0));
  }
  /// The first `count()` values of `state`.
  StateType own(const StateType& state) const;
  /// Each move-group value of `state` within its (inclusive) limits.
  bool withinLimits(const StateType& state) const;
};

/// Tells whether one arm at joint values, against the scene and other arms
/// at theirs, touches nothing it may not touch, and records what it touches.
/// Coal through the planning world answers by default; a backend may answer
/// faster and leave to coal what it cannot settle.
///
/// Not thread-safe: implementations move the arms they check.
class MultiArmValidityChecker {
 public:
  virtual ~MultiArmValidityChecker();

  /// The arm at `state` against the scene and the named arms at their states
  /// (parallel lists); every collision found goes into `collisions`.
  virtual bool isStateValid(const StateType& state, const std::vector<std::string>& other_names,
                            const std::vector<StateType>& other_states, const ArmJoints& joints,
                            CollisionsCollective& collisions) = 0;
  /// The backend answering now; cached conflict counts are kept apart by it.
  virtual std::string answeringBackend() const = 0;
  /// Whether conflict counts come from isStateValid's records rather than
  /// from the world's count of touching arm pairs.
  virtual bool countsConflictsByQuery() const { return false; }
};

}  // namespace qel
