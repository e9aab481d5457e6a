#pragma once

#include <cstdint>

namespace qel {
namespace trajectory_processing {

// A point of the steady clock that bounds the post-processing work.
struct Deadline {
  std::int64_t expiry_ns = 0;
  bool never_expires = false;

  // Now plus `seconds`. Budgets beyond the clock's range (huge or infinite)
  // saturate to the furthest representable point instead of wrapping;
  // throws std::invalid_argument for NaN.
  static Deadline after(double seconds);
  static Deadline never();

  // Also true while a stop of the searches is requested.
  bool expired() const;
};

}  // namespace trajectory_processing
}  // namespace qel
