/*
 * Accepts a state when its end-effector pose is close enough to the condition's representative
 * pose, adding position distance and orientation difference into one number compared with
 * tolerance.
 */
#include "heuristics/ee_region_condition.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>

#include "kinematics/utils.h"
#include "search/action_space.h"

namespace qel {

bool EERegionCondition::isSatisfiedBy(int state_id,
                                      const std::shared_ptr<ActionSpace>& action_space) {
  RobotState* record = action_space->getRobotState(state_id);
  if (record == nullptr) return false;
  if (record->state_mapped.empty()) {
    action_space->populateStateMapped(state_id);
    // Fetched again so that the test below reads the record as populateStateMapped left it.
    record = action_space->getRobotState(state_id);
  }
  const std::vector<double> t = getRepresentativeStateMapped();
  const std::vector<double>& m = record->state_mapped;
  if (m.size() < 6 || t.size() < 6) return false;
  const double dp = std::sqrt((m[0] - t[0]) * (m[0] - t[0]) + (m[1] - t[1]) * (m[1] - t[1]) +
                              (m[2] - t[2]) * (m[2] - t[2]));
  const Eigen::Vector4d qm = utils::yawPitchRollToQuaternion(m[5], m[4], m[3]).coeffs();
  const Eigen::Vector4d qt = utils::yawPitchRollToQuaternion(t[5], t[4], t[3]).coeffs();
  // q and -q are the same rotation, so the nearer sign counts. A turn of 10 degrees gives 2 *
  // sin(2.5 degrees), about 0.087; with a position error of 0.01 the sum is about 0.097.
  const double dq = std::min((qm + qt).norm(), (qm - qt).norm());
  // A NaN sum fails the comparison.
  return dp + dq <= tolerance;
}

bool EERegionCondition::isSatisfiedBy(int, int, const std::shared_ptr<ActionSpace>&) {
  throw std::runtime_error("isSatisfiedBy with time is not implemented for this condition.");
}

}  // namespace qel
