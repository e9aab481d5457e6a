#include "trajectory_processing/deadline.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "search/common/stop_request.h"

namespace qel {
namespace trajectory_processing {
namespace {

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Deadline Deadline::after(double seconds) {
  if (std::isnan(seconds)) {
    throw std::invalid_argument("Deadline::after: timeout must be a number, got nan");
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // 2^63 exactly in double: anything at or beyond it cannot be converted.
  constexpr double kLimit = 9223372036854775808.0;
  const double ns = std::trunc(seconds * 1e9);
  const std::int64_t now = nowNs();
  Deadline d;
  if (ns >= kLimit) {
    d.expiry_ns = kMax;
  } else if (ns < -kLimit) {
    d.expiry_ns = kMin;
  } else {
    std::int64_t expiry = 0;
    const std::int64_t offset = static_cast<std::int64_t>(ns);
    if (__builtin_add_overflow(now, offset, &expiry)) expiry = offset > 0 ? kMax : kMin;
    d.expiry_ns = expiry;
  }
  return d;
}

Deadline Deadline::never() {
  Deadline d;
  d.expiry_ns = 0;
  d.never_expires = true;
  return d;
}

// An interrupt (the user pressing Ctrl-C) ends the work as its time would.
bool Deadline::expired() const {
  return interruptRequested() || (!never_expires && nowNs() >= expiry_ns);
}

}  // namespace trajectory_processing
}  // namespace qel
