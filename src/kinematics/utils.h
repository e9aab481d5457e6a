#pragma once

#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace qel {
namespace utils {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;

namespace detail {
// Fixed-axis x-y-z angles from the entries r21, r22, r20, r10 and r00 of a
// rotation matrix; pitch stays in [-pi/2, pi/2].
inline Eigen::Vector3d rollPitchYawOfEntries(double r21, double r22, double r20, double r10,
                                             double r00) {
  return {std::atan2(r21, r22), std::atan2(-r20, std::sqrt(r21 * r21 + r22 * r22)),
          std::atan2(r10, r00)};
}
}  // namespace detail

/// Roll, pitch and yaw of a rotation (the top-left 3x3 block of `r`), so that
/// r = Rz(yaw) * Ry(pitch) * Rx(roll).
template <typename Derived>
Eigen::Vector3d rotationToRollPitchYaw(const Eigen::MatrixBase<Derived>& r) {
  return detail::rollPitchYawOfEntries(r(2, 1), r(2, 2), r(2, 0), r(1, 0), r(0, 0));
}

/// The same angles of a unit quaternion, from its components directly (no
/// rotation matrix is formed).
inline Eigen::Vector3d rotationToRollPitchYaw(const Eigen::Quaterniond& q) {
  const double x = q.x(), y = q.y(), z = q.z(), w = q.w();
  return detail::rollPitchYawOfEntries(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y),
                                       2.0 * (x * z - w * y), 2.0 * (w * z + x * y),
                                       1.0 - 2.0 * (y * y + z * z));
}

/// [x, y, z, roll, pitch, yaw] of a homogeneous transform.
inline void poseVectorOf(const Eigen::Matrix4d& t, std::vector<double>& out) {
  const Eigen::Vector3d angles = rotationToRollPitchYaw(t);
  out = {t(0, 3), t(1, 3), t(2, 3), angles[0], angles[1], angles[2]};
}

/// Rotation matrix to unit quaternion. The branch is picked on the trace and
/// then on the largest diagonal entry so that the divisor stays well away
/// from zero.
template <typename S>
Eigen::Quaternion<S> rotationMatrixToQuaternion(const Eigen::Matrix<S, 3, 3>& m) {
  Eigen::Quaternion<S> q;
  const S t = m(0, 0) + m(1, 1) + m(2, 2);
  if (t > S(0)) {
    const S s = std::sqrt(t + S(1));
    q.w() = s / S(2);
    const S f = S(0.5) / s;
    q.x() = (m(2, 1) - m(1, 2)) * f;
    q.y() = (m(0, 2) - m(2, 0)) * f;
    q.z() = (m(1, 0) - m(0, 1)) * f;
  } else {
    int i = m(1, 1) > m(0, 0) ? 1 : 0;
    if (m(2, 2) > m(i, i)) i = 2;
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    const S s = std::sqrt(m(i, i) - m(j, j) - m(k, k) + S(1));
    const S f = S(0.5) / s;
    q.coeffs()(i) = s / S(2);
    q.w() = (m(k, j) - m(j, k)) * f;
    q.coeffs()(j) = (m(j, i) + m(i, j)) * f;
    q.coeffs()(k) = (m(k, i) + m(i, k)) * f;
  }
  return q;
}

/// Quaternion of Rz(yaw) * Ry(pitch) * Rx(roll).
inline Eigen::Quaterniond yawPitchRollToQuaternion(double yaw, double pitch, double roll) {
  const Eigen::Quaterniond qz(std::cos(yaw / 2), 0, 0, std::sin(yaw / 2));
  const Eigen::Quaterniond qy(std::cos(pitch / 2), 0, std::sin(pitch / 2), 0);
  const Eigen::Quaterniond qx(std::cos(roll / 2), std::sin(roll / 2), 0, 0);
  const Eigen::Quaterniond prod = (qz * qy) * qx;
  // Round trip through the matrix so the sign convention matches poses built
  // from isometries.
  return rotationMatrixToQuaternion<double>(prod.toRotationMatrix());
}

/// Validation order of n interpolated states: midpoints level by level, so a
/// collision in the middle of a motion is found early, then both ends.
inline std::vector<size_t> bisectionOrder(size_t n) {
  std::vector<size_t> order;
  if (n == 0) return order;
  if (n == 1) return {0};
  if (n == 2) return {0, 1};
  order.reserve(n);
  std::vector<std::pair<size_t, size_t>> level{{0, n - 1}}, next;
  while (!level.empty()) {
    next.clear();
    for (const auto& [lo, hi] : level) {
      if (hi - lo < 2) continue;
      const size_t mid = lo + (hi - lo) / 2;
      order.push_back(mid);
      next.emplace_back(lo, mid);
      next.emplace_back(mid, hi);
    }
    level.swap(next);
  }
  order.push_back(0);
  order.push_back(n - 1);
  return order;
}

/// n states evenly spaced from a to b, both ends included (n = 1 gives b).
inline std::vector<std::vector<double>> interpolateStates(const std::vector<double>& a,
                                                          const std::vector<double>& b, int n) {
  std::vector<std::vector<double>> states;
  if (n <= 0) return states;
  if (n == 1) {
    states.push_back(b);
    return states;
  }
  states.resize(static_cast<size_t>(n), std::vector<double>(a.size()));
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n - 1);
    auto& s = states[static_cast<size_t>(i)];
    for (size_t j = 0; j < a.size(); ++j) s[j] = std::fma(b[j] - a[j], t, a[j]);
  }
  return states;
}

/// True for pinocchio's prismatic joint models ("JointModelPX",
/// "JointModelPrismaticUnaligned"), false for planar joints.
inline bool isPrismaticJointType(const std::string& type) {
  return type.rfind("JointModelP", 0) == 0 && type.find("Planar") == std::string::npos;
}

/// True for pinocchio's unbounded revolute joint models (URDF "continuous"):
/// the axis-aligned "JointModelRUBX/Y/Z" and "JointModelRevoluteUnboundedUnaligned".
inline bool isContinuousJointType(const std::string& type) {
  return type.rfind("JointModelRUB", 0) == 0 || type == "JointModelRevoluteUnboundedUnaligned";
}

}  // namespace utils

namespace detail {
template <typename T>
std::ostream& printVector(std::ostream& out, const std::vector<T>& v) {
  out << '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out << ", ";
    out << v[i];
  }
  return out << ']';
}
}  // namespace detail

inline std::ostream& operator<<(std::ostream& out, const std::vector<int>& v) {
  return detail::printVector(out, v);
}

inline std::ostream& operator<<(std::ostream& out, const std::vector<bool>& v) {
  out << '[';
  for (size_t i = 0; i < v.size(); ++i) out << (i ? ", " : "") << (v[i] ? 1 : 0);
  return out << ']';
}

inline std::ostream& operator<<(std::ostream& out, const std::vector<double>& v) {
  return detail::printVector(out, v);
}

}  // namespace qel
