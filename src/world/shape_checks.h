#pragma once

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kinematics/pose.h"

namespace qel {

/// Shape dimensions come from users; coal takes negative or non-finite ones
/// silently and then answers nonsense.
template <typename S>
void requirePositiveFinite(const char* operation, const char* what, const std::string& name,
                           S value) {
  if (value > S(0) && std::isfinite(static_cast<double>(value))) return;
  std::ostringstream message;
  message << operation << ": " << what << " of object " << name
          << " must be positive and finite, got " << value;
  throw std::invalid_argument(message.str());
}

/// A pose that places a robot or an object: a finite position and a finite
/// quaternion that is not all zero (a Pose may hold one; no rotation is).
/// `what` names the thing placed ("object 'box'").
template <typename S>
void requirePlaceablePose(const char* operation, const std::string& what, const Pose<S>& pose) {
  std::ostringstream message;
  message << operation << ": the pose of " << what;
  if (!pose.p.allFinite()) {
    message << " has a position that is not finite: [" << pose.p.x() << ", " << pose.p.y() << ", "
            << pose.p.z() << "]; positions must be finite numbers.";
    throw std::invalid_argument(message.str());
  }
  const auto& q = pose.q;
  if (!q.coeffs().allFinite() || !(q.coeffs().squaredNorm() > S(0))) {
    message << " has the quaternion (w, x, y, z) = (" << q.w() << ", " << q.x() << ", " << q.y()
            << ", " << q.z()
            << "), which is no rotation; give finite values, not all zero, such as (1, 0, 0, 0).";
    throw std::invalid_argument(message.str());
  }
}

}  // namespace qel
