#pragma once

// Eigen views of the kit's frames, for the code on this side of the
// instruction-set boundary (the kit itself holds no Eigen type).

#include <Eigen/Core>

#include "vamp/collision/frame.hh"

namespace qel::vamp_backend {

inline Eigen::Matrix4f toEigen(const vamp::collision::Frame& f) {
  return Eigen::Map<const Eigen::Matrix4f>(f.data());
}

inline vamp::collision::Frame toFrame(const Eigen::Matrix4f& m) {
  vamp::collision::Frame f;
  Eigen::Map<Eigen::Matrix4f>(f.data()) = m;
  return f;
}

}  // namespace qel::vamp_backend
