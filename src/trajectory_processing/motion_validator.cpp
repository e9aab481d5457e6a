#include "trajectory_processing/motion_validator.h"

namespace qel {
namespace trajectory_processing {

MotionValidator::~MotionValidator() = default;

std::vector<bool> MotionValidator::areMotionsValid(const std::vector<Motion>& motions) const {
  std::vector<bool> valid;
  valid.reserve(motions.size());
  for (const auto& motion : motions) valid.push_back(isMotionValid(motion.first, motion.second));
  return valid;
}

}  // namespace trajectory_processing
}  // namespace qel
