#pragma once

#include <cstddef>
#include <vector>

namespace qel {
class ValidityChecker;
}

namespace qel::vamp_backend {

class VampRobotInterface;

struct MotionConfirmation {
  bool valid = false;
  /// Sphere kernel blocks spent on the ends.
  std::size_t kernel_calls = 0;
};

/// Coal's answer for a motion a -> b that the spheres refused. An end the
/// spheres refuse at their table radii is asked of coal as a state first:
/// a colliding end settles the motion for the price of one placement, where
/// the certified motion check would test both ends with their travel
/// margins first. Otherwise coal's certified motion check answers.
///
/// Cutting the motion into pieces checked again on the spheres (so that
/// coal certifies only the pieces they still refuse) was measured and left
/// out: on the UR5 and the Fetch the pieces' sphere checks cost more than
/// the coal work they spare, since the refused pieces lie within the cover's
/// tolerance of the obstacle, where no sphere check can pass them.
///
/// `coal` checks the same arm in the same scene; a and b are joint vectors
/// of the robot's dimension.
MotionConfirmation confirmMotion(const VampRobotInterface& robot, ValidityChecker& coal,
                                 const std::vector<double>& a, const std::vector<double>& b);

}  // namespace qel::vamp_backend
