/*
 * Represents a rigid transform as a translation and a quaternion, and composes, inverts, applies
 * and compares such transforms. Points are rotated first and translated second, so in a * b the
 * pose b acts first. Products and inverses rescale their quaternion to keep rounding from building
 * up over long chains. The fields are public and rotation uses the quaternion as stored, so code
 * that writes q directly must keep it at unit length.
 */
#pragma once

#include <algorithm>
#include <ostream>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "kinematics/utils.h"

namespace qel {

/// Rigid transform as position and unit quaternion.
template <typename S>
struct Pose {
  using Vector3 = Eigen::Matrix<S, 3, 1>;
  using Quaternion = Eigen::Quaternion<S>;
  using Isometry3 = Eigen::Transform<S, 3, Eigen::Isometry>;

  Vector3 p{Vector3::Zero()};
  Quaternion q{Quaternion::Identity()};

  Pose() = default;

  Pose(const Vector3& p_in, const Quaternion& q_in) : p(p_in), q(normalized(q_in)) {}

  Pose(const Isometry3& T)
      : p(T.translation()),
        q(utils::rotationMatrixToQuaternion<S>(Eigen::Matrix<S, 3, 3>(T.linear()))) {}

  Isometry3 toIsometry() const {
    Isometry3 T = Isometry3::Identity();
    T.linear() = q.toRotationMatrix();
    T.translation() = p;
    return T;
  }

  // The conjugate is the inverse rotation only for a unit q. With p = (1, 0, 0) and a 90 degree
  // turn about z, the inverse position is (0, 1, 0).
  Pose inv() const {
    const Quaternion qc(q.w(), -q.x(), -q.y(), -q.z());
    Pose out;
    out.p = -rotate(qc, p);
    out.q = normalized(qc);
    return out;
  }

  // q and -q are the same rotation, so the smaller of the two differences counts. The sum mixes
  // length with a unitless term.
  S distance(const Pose& other) const {
    const S dq =
        std::min((q.coeffs() - other.q.coeffs()).norm(), (q.coeffs() + other.q.coeffs()).norm());
    return (p - other.p).norm() + dq;
  }

  Vector3 operator*(const Vector3& v) const { return rotate(q, v) + p; }

  Pose operator*(const Pose& other) const {
    Pose out;
    out.p = p + rotate(q, other.p);
    out.q = normalized(q * other.q);
    return out;
  }

  Pose& operator*=(const Pose& other) {
    *this = *this * other;
    return *this;
  }

 private:
  static Quaternion normalized(const Quaternion& in) {
    const S n2 = in.squaredNorm();
    // A zero quaternion is returned unchanged instead of being divided by zero.
    if (n2 > S(0)) return Quaternion(in.coeffs() / std::sqrt(n2));
    return in;
  }

  // v + w t + u x t with t = 2 (u x v); the quaternion is used as stored.
  static Vector3 rotate(const Quaternion& r, const Vector3& v) {
    const Vector3 u = r.vec();
    const Vector3 t = S(2) * u.cross(v);
    return v + r.w() * t + u.cross(t);
  }
};

template <typename S>
std::ostream& operator<<(std::ostream& out, const Pose<S>& pose) {
  // Prints w first, unlike coeffs(), which holds x, y, z, w.
  return out << "Pose([" << pose.p.x() << ", " << pose.p.y() << ", " << pose.p.z() << "], ["
             << pose.q.w() << ", " << pose.q.x() << ", " << pose.q.y() << ", " << pose.q.z()
             << "])";
}

}  // namespace qel
