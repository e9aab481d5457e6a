#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace qel {

/// 64-bit mix of Boost's hash_combine (1.81 and later).
inline std::uint64_t mixStateHash(std::uint64_t x) {
  const std::uint64_t m = 0xe9846af9b1a615dULL;
  x ^= x >> 32;
  x *= m;
  x ^= x >> 32;
  x *= m;
  x ^= x >> 28;
  return x;
}

/// Folds the bits of every value into seed; -0.0 hashes like 0.0, so values
/// that compare equal hash equal.
inline std::uint64_t hashStateValues(std::uint64_t seed, const std::vector<double>& values) {
  for (double v : values) {
    const double canonical = v + 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &canonical, sizeof bits);
    seed = mixStateHash(seed + 0x9e3779b9ULL + bits);
  }
  return seed;
}

}  // namespace qel
