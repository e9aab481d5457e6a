/*
 * Converts between Python's pose forms and PoseD, and packs points into a numpy array. The pose
 * builders here send their quaternion through quaternionFromWxyz, so normalisation happens in one
 * place.
 */
#include "python/conversions.h"

#include <cmath>
#include <cstring>

#include "kinematics/utils.h"

namespace qel::python {

Eigen::Quaterniond quaternionFromWxyz(double w, double x, double y, double z) {
  Eigen::Quaterniond q(w, x, y, z);
  const double n2 = q.squaredNorm();
  // (0, 0, 0, 2) has n2 = 4 and becomes (0, 0, 0, 1). The test avoids dividing by zero and also
  // leaves a quaternion containing NaN unchanged.
  if (n2 > 0.0) q.coeffs() /= std::sqrt(n2);
  return q;
}

Eigen::Quaterniond quaternionFromWxyz(const Eigen::Vector4d& wxyz) {
  return quaternionFromWxyz(wxyz[0], wxyz[1], wxyz[2], wxyz[3]);
}

Eigen::Vector4d quaternionToWxyz(const Eigen::Quaterniond& q) {
  return Eigen::Vector4d(q.w(), q.x(), q.y(), q.z());
}

PoseD poseFromMatrix(const Eigen::Matrix4d& m) {
  PoseD pose;
  pose.p = m.block<3, 1>(0, 3);
  const Eigen::Quaterniond q =
      utils::rotationMatrixToQuaternion<double>(Eigen::Matrix3d(m.block<3, 3>(0, 0)));
  pose.q = quaternionFromWxyz(q.w(), q.x(), q.y(), q.z());
  return pose;
}

namespace {

// Null when numpy cannot make a float64 array of the object; the Python
// error is cleared so the caller can raise its own.
CArray toArray(const py::handle& obj) {
  // The forcecast flag lets integer arrays and nested lists become float64, in row-major order.
  CArray arr = CArray::ensure(obj);
  if (!arr) PyErr_Clear();
  return arr;
}

}  // namespace

PoseD poseFromObject(const py::object& obj) {
  // Must precede the array attempt, since a Pose is not itself an array.
  if (py::hasattr(obj, "p") && py::hasattr(obj, "q")) {
    const CArray p = toArray(obj.attr("p"));
    const CArray q = toArray(obj.attr("q"));
    if (!p || !q) throw std::runtime_error("Failed to convert 'p' and 'q' to numpy arrays");
    if (p.ndim() != 1 || p.size() != 3) throw py::value_error("'p' must be 1D array of size 3");
    if (q.ndim() != 1 || q.size() != 4) throw py::value_error("'q' must be 1D array of size 4");
    PoseD pose;
    pose.p = Eigen::Vector3d(p.at(0), p.at(1), p.at(2));
    pose.q = quaternionFromWxyz(q.at(0), q.at(1), q.at(2), q.at(3));
    return pose;
  }
  const CArray arr = toArray(obj);
  if (!arr) {
    throw std::runtime_error("Unknown object type, cannot contruct a Pose instance from it!");
  }
  // A bare position, so that Pose([x, y, z]) and a 3-vector passed where a
  // Pose is expected give that position with identity rotation.
  if (arr.ndim() == 1 && arr.size() == 3) {
    PoseD pose;
    pose.p = Eigen::Vector3d(arr.at(0), arr.at(1), arr.at(2));
    return pose;
  }
  // A position of shape (1, 3) or (3, 1) also ends here, because the branch above wants one
  // dimension.
  if (arr.ndim() != 2 || arr.shape(0) != 4 || arr.shape(1) != 4) {
    throw py::value_error("Input must be 2D array of shape (4, 4)");
  }
  // numpy's data is row-major here while Eigen defaults to column-major. Without RowMajor the
  // matrix would be read transposed, and the position would come from the bottom row.
  const Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>> m(arr.data());
  return poseFromMatrix(m);
}

py::array_t<double> pointsToArray(const std::vector<Eigen::Vector3d>& points) {
  py::array_t<double> out({static_cast<py::ssize_t>(points.size()), py::ssize_t{3}});
  double* dst = out.mutable_data();
  for (const auto& p : points) {
    // A Vector3d is three packed doubles, so point i fills row i.
    std::memcpy(dst, p.data(), 3 * sizeof(double));
    dst += 3;
  }
  return out;
}

}  // namespace qel::python
