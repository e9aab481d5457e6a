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

std::size_t MotionValidator::firstValidMotion(const std::vector<Motion>& motions) const {
  const std::vector<bool> valid = areMotionsValid(motions);
  std::size_t k = 0;
  while (k < valid.size() && !valid[k]) ++k;
  return k < valid.size() ? k : motions.size();
}

bool MotionValidator::allMotionsValid(const std::vector<Motion>& motions) const {
  for (const bool valid : areMotionsValid(motions))
    if (!valid) return false;
  return true;
}

}  // namespace trajectory_processing
}  // namespace qel
