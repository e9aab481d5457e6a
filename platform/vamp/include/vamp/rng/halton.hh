#pragma once

// Halton low-discrepancy sequence over a robot's joint box: one prime base
// per joint. Deterministic: equal skips give equal draws.

#include <array>
#include <cstddef>
#include <stdexcept>

namespace vamp::rng {

template <typename Robot>
class Halton {
 public:
  static constexpr std::size_t dimension = Robot::dimension;
  using Configuration = typename Robot::Configuration;

  explicit Halton(std::size_t skip_count = 0) : index_(skip_count) {
    static_assert(dimension <= 16, "Halton: add primes for robots of more than 16 joints");
  }

  void reset() { index_ = 0; }
  // Discards n draws.
  void skip(std::size_t n) { index_ += n; }
  std::size_t index() const { return index_; }

  // Next point of the unit cube.
  std::array<float, dimension> next_unit() {
    ++index_;
    std::array<float, dimension> u;
    for (std::size_t j = 0; j < dimension; ++j)
      u[j] = static_cast<float>(radicalInverse(index_, primes[j]));
    return u;
  }

  // Next configuration within the robot's joint bounds.
  Configuration next() {
    const auto u = next_unit();
    Configuration q;
    for (std::size_t j = 0; j < dimension; ++j)
      q[j] = Robot::lower_bounds[j] + u[j] * (Robot::upper_bounds[j] - Robot::lower_bounds[j]);
    return q;
  }

 private:
  static constexpr std::array<unsigned, 16> primes = {2,  3,  5,  7,  11, 13, 17, 19,
                                                      23, 29, 31, 37, 41, 43, 47, 53};

  static double radicalInverse(std::size_t i, unsigned base) {
    const double inv = 1.0 / base;
    double f = inv, r = 0.0;
    while (i > 0) {
      r += f * static_cast<double>(i % base);
      i /= base;
      f *= inv;
    }
    return r;
  }

  std::size_t index_;
};

}  // namespace vamp::rng
