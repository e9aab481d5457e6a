#pragma once

// Validators over plain joint vectors for the post-processing suites.

#include <cmath>
#include <cstddef>
#include <vector>

#include "trajectory_processing/motion_validator.h"

namespace qel_traj_test {

using qel::trajectory_processing::MotionValidator;
using State = MotionValidator::State;
using Path = std::vector<State>;

// Every motion valid; counts the calls of both entry points.
class FreeSpace : public MotionValidator {
 public:
  bool isMotionValid(const State&, const State&) const override {
    ++single_calls;
    return true;
  }
  std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const override {
    ++batch_calls;
    batch_sizes.push_back(motions.size());
    return std::vector<bool>(motions.size(), true);
  }
  mutable int single_calls = 0;
  mutable int batch_calls = 0;
  mutable std::vector<std::size_t> batch_sizes;
};

// A wall in the (x, y) plane: the segment x = 0.5, y < 1. A motion is
// invalid when its straight segment touches the wall.
class Wall : public MotionValidator {
 public:
  bool isMotionValid(const State& a, const State& b) const override {
    ++calls;
    const double da = a[0] - 0.5;
    const double db = b[0] - 0.5;
    if (da * db > 0.0) return true;                   // both on one side
    if (da == db) return a[1] >= 1.0 && b[1] >= 1.0;  // along the wall's line
    const double t = da / (da - db);
    return a[1] + t * (b[1] - a[1]) >= 1.0;
  }
  mutable int calls = 0;
};

// A motion along one axis is valid when it spans at most `reach`.
class Reach : public MotionValidator {
 public:
  explicit Reach(double reach) : reach_(reach) {}
  bool isMotionValid(const State& a, const State& b) const override {
    return std::abs(b[0] - a[0]) <= reach_;
  }
  std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const override {
    ++batch_calls;
    return MotionValidator::areMotionsValid(motions);
  }
  mutable int batch_calls = 0;

 private:
  double reach_;
};

inline double maxSegment(const Path& path) {
  double m = 0.0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    double s = 0.0;
    for (std::size_t k = 0; k < path[i].size(); ++k) {
      s += (path[i][k] - path[i - 1][k]) * (path[i][k] - path[i - 1][k]);
    }
    m = std::max(m, std::sqrt(s));
  }
  return m;
}

inline bool allMotionsValid(const Path& path, const MotionValidator& v) {
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (!v.isMotionValid(path[i - 1], path[i])) return false;
  }
  return true;
}

// Around the wall: up the left side, across above it, down the right side.
inline Path aroundTheWall() {
  return {{0.0, 0.0}, {0.0, 0.5}, {0.0, 1.0}, {0.0, 1.5}, {0.5, 1.5},
          {1.0, 1.5}, {1.0, 1.0}, {1.0, 0.5}, {1.0, 0.0}};
}

}  // namespace qel_traj_test
