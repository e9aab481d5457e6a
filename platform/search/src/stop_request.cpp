#include "search/common/stop_request.h"

namespace qel {

namespace {

// The interrupt handler itself; plans keep their own stop state in their
// tokens.
std::atomic<StopPoll> g_poll{nullptr};

}  // namespace

void setStopPoll(StopPoll poll) { g_poll.store(poll); }

bool interruptRequested() {
  const StopPoll poll = g_poll.load(std::memory_order_relaxed);
  return poll != nullptr && poll();
}

}  // namespace qel
