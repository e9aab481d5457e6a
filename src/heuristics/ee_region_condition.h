#pragma once

#include <memory>
#include <vector>

#include "search/conditions/state_mapped_region_condition.h"

namespace qel {

// Pose goal: the end-effector pose [x, y, z, roll, pitch, yaw] of a state
// within a tolerance of the target, measured as position distance plus
// quaternion distance.
class EERegionCondition : public StateMappedRegionCondition {
 public:
  EERegionCondition(std::vector<double> target, double position_tolerance, double tolerance)
      : StateMappedRegionCondition(std::move(target)),
        position_tolerance(position_tolerance),
        tolerance(tolerance) {}
  ~EERegionCondition() override = default;

  // Fills the state's mapped state through the action space when it is still
  // empty. An id the action space does not hold is not satisfied.
  bool isSatisfiedBy(int state_id, const std::shared_ptr<ActionSpace>& action_space) override;
  // Throws: timed states are not supported.
  bool isSatisfiedBy(int state_id, int time,
                     const std::shared_ptr<ActionSpace>& action_space) override;

  // Kept for callers that state it; the test reads only `tolerance`.
  double position_tolerance;
  double tolerance;
};

}  // namespace qel
