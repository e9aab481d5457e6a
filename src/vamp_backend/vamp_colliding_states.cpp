/*
 * Holds a bounded set of joint vectors matched by exact value: a lookup hashes length and
 * elements, then compares whole vectors.
 */
#include "vamp_backend/vamp_colliding_states.h"

#include <cstdint>
#include <cstring>

namespace qel::vamp_backend {

void CollidingStates::add(const std::vector<double>& q) {
  // The size is tested before q is looked up, so a duplicate at capacity empties the set too.
  if (states_.size() >= kCapacity) states_.clear();
  states_.insert(q);
}

// Equal states hash alike: -0.0 is hashed as 0.0, which it equals.
std::size_t CollidingStates::Hash::operator()(const std::vector<double>& q) const {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ q.size();
  for (const double v : q) {
    const double w = v == 0.0 ? 0.0 : v;
    std::uint64_t bits;
    std::memcpy(&bits, &w, sizeof bits);
    h ^= bits + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  }
  return static_cast<std::size_t>(h);
}

}  // namespace qel::vamp_backend
