#pragma once

// A rigid frame as a 4x4 matrix kept column by column (Eigen's default
// order: Eigen::Map<const Eigen::Matrix4f> reads one as it is). The kit
// stays free of Eigen so that it may be built for any instruction set.

#include <array>

namespace vamp::collision {

using Frame = std::array<float, 16>;

inline constexpr Frame identityFrame() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Entry at (row, col).
inline float& at(Frame& t, int row, int col) { return t[4 * col + row]; }
inline float at(const Frame& t, int row, int col) { return t[4 * col + row]; }

// a * b.
inline Frame compose(const Frame& a, const Frame& b) {
  Frame m{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += at(a, r, k) * at(b, k, c);
      at(m, r, c) = s;
    }
  return m;
}

// The point p mapped by t.
inline std::array<float, 3> apply(const Frame& t, const std::array<float, 3>& p) {
  std::array<float, 3> out;
  for (int r = 0; r < 3; ++r)
    out[r] = at(t, r, 0) * p[0] + at(t, r, 1) * p[1] + at(t, r, 2) * p[2] + at(t, r, 3);
  return out;
}

}  // namespace vamp::collision
