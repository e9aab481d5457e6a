/*
 * Checks how a budget in seconds becomes a deadline at its edges: none, zero, negative, huge,
 * infinite and NaN. Each deadline comes from never() or after() and is then asked expired(), which
 * also heeds the poll set by setStopPoll. That poll is shared state, so the test that sets it must
 * clear it.
 */
#include "trajectory_processing/deadline.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "search/common/stop_request.h"

namespace {

using qel::trajectory_processing::Deadline;

TEST(DeadlineTest, NeverAndZero) {
  const Deadline never = Deadline::never();
  EXPECT_TRUE(never.never_expires);
  // An expiry of 0 would read as long past, so the flag has to decide, not the time.
  EXPECT_EQ(never.expiry_ns, 0);
  EXPECT_FALSE(never.expired());
  const Deadline now = Deadline::after(0.0);
  EXPECT_FALSE(now.never_expires);
  EXPECT_TRUE(now.expired());
  EXPECT_TRUE(Deadline::after(-1.0).expired());
  EXPECT_FALSE(Deadline::after(3600.0).expired());
}

TEST(DeadlineTest, HugeBudgetsSaturateInsteadOfWrapping) {
  constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max();
  // 1e10 s is 1e19 ns, above the int64 maximum of about 9.22e18; 1e9 s is 1e18 ns and still fits.
  for (double seconds :
       {1e10, 1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max()}) {
    const Deadline d = Deadline::after(seconds);
    EXPECT_FALSE(d.expired()) << seconds;
    if (seconds >= 1e10) {
      EXPECT_EQ(d.expiry_ns, kFar) << seconds;
    }
  }
  // Large but representable: an ordinary point in the future.
  EXPECT_LT(Deadline::after(1e9).expiry_ns, kFar);
  // Wrapped to a positive count, these would look like time left.
  for (double seconds : {-1e300, -std::numeric_limits<double>::infinity()}) {
    EXPECT_TRUE(Deadline::after(seconds).expired()) << seconds;
  }
}

bool interrupted() { return true; }

// Post-processing ends on an interrupt (Ctrl-C) as it would at its time.
TEST(DeadlineTest, AnInterruptExpiresEveryDeadline) {
  qel::setStopPoll(&interrupted);
  EXPECT_TRUE(Deadline::never().expired());
  EXPECT_TRUE(Deadline::after(3600.0).expired());
  // Left set, the poll would expire the deadlines of later tests too.
  qel::setStopPoll(nullptr);
  EXPECT_FALSE(Deadline::never().expired());
}

TEST(DeadlineTest, NanIsRefused) {
  try {
    Deadline::after(std::numeric_limits<double>::quiet_NaN());
    // Reached only when nothing was thrown, which would otherwise pass silently.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "Deadline::after: timeout must be a number, got nan");
  }
}

}  // namespace
