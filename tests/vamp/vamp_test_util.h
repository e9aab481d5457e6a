/*
 * Converts between Eigen matrices and collision frames, builds boxes and draws random
 * configurations for the module tests.
 */
#pragma once

#include <Eigen/Core>
#include <random>

#include "vamp/collision/environment.hh"
#include "vamp/collision/frame.hh"

namespace vamp::test {

using Env = collision::Environment<float>;
using EnvV = collision::Environment<FloatVector<4>>;

// Reads the sixteen floats in Eigen's column-major order, the order frame() below writes, so each
// undoes the other.
inline Eigen::Matrix4f eigen(const collision::Frame& f) {
  return Eigen::Map<const Eigen::Matrix4f>(f.data());
}
inline collision::Frame frame(const Eigen::Matrix4f& m) {
  collision::Frame f;
  Eigen::Map<Eigen::Matrix4f>(f.data()) = m;
  return f;
}

// Axis-aligned box from full edge lengths.
inline collision::Cuboid<float> box(float cx, float cy, float cz, float sx, float sy, float sz) {
  return {cx, cy, cz, 1, 0, 0, 0, 1, 0, 0, 0, 1, sx / 2, sy / 2, sz / 2};
}

// Joints are drawn in index order, so a generator seeded alike repeats its configurations.
template <typename Robot>
typename Robot::Configuration randomConfiguration(std::mt19937& gen) {
  typename Robot::Configuration q;
  for (std::size_t j = 0; j < Robot::dimension; ++j)
    q[j] =
        std::uniform_real_distribution<float>(Robot::lower_bounds[j], Robot::upper_bounds[j])(gen);
  return q;
}

}  // namespace vamp::test
