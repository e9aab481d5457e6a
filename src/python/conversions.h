#pragma once

#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <Eigen/Core>
#include <Eigen/Geometry>

#include "kinematics/pose.h"

namespace qel::python {

namespace py = pybind11;

using PoseD = qel::Pose<double>;
using CArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Python speaks (w, x, y, z); the quaternion is normalised unless all zero.
Eigen::Quaterniond quaternionFromWxyz(double w, double x, double y, double z);
Eigen::Quaterniond quaternionFromWxyz(const Eigen::Vector4d& wxyz);
Eigen::Vector4d quaternionToWxyz(const Eigen::Quaterniond& q);

// Homogeneous 4x4 matrix; the bottom row is ignored.
PoseD poseFromMatrix(const Eigen::Matrix4d& m);

// Pose from anything pose-like: an object with p and q, a 3-vector (a pose
// at that position) or a 4x4 array.
PoseD poseFromObject(const py::object& obj);

// Rows of the result are the points; an empty list gives shape (0, 3).
py::array_t<double> pointsToArray(const std::vector<Eigen::Vector3d>& points);

}  // namespace qel::python
