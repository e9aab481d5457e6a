#include "vamp_backend/vamp_motion_confirmation.h"

#include <utility>

#include "action_space/validity/validity_checker.h"
#include "vamp_backend/vamp_robot_interface.h"

namespace qel::vamp_backend {

MotionConfirmation confirmMotion(const VampRobotInterface& robot, ValidityChecker& coal,
                                 const std::vector<double>& a, const std::vector<double>& b) {
  MotionConfirmation out;
  // The far end first: a search's step usually runs into an obstacle there.
  const auto ends = robot.areStatesValid({b, a});
  out.kernel_calls = ends.kernel_calls;
  if (!ends.valid[0] && !coal.isStateValid(b)) return out;
  if (!ends.valid[1] && !coal.isStateValid(a)) return out;
  out.valid = coal.isMotionValid(a, b);
  return out;
}

}  // namespace qel::vamp_backend
