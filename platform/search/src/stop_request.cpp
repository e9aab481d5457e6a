#include "search/common/stop_request.h"

#include <atomic>

namespace qel {

namespace {

std::atomic<StopPoll> g_poll{nullptr};
std::atomic<bool> g_stop{false};

}  // namespace

void setStopPoll(StopPoll poll) { g_poll.store(poll); }

bool stopRequested() {
  if (g_stop.load(std::memory_order_relaxed)) return true;
  const StopPoll poll = g_poll.load(std::memory_order_relaxed);
  if (poll == nullptr || !poll()) return false;
  g_stop.store(true);
  return true;
}

void requestStop() { g_stop.store(true); }

void clearStopRequest() { g_stop.store(false); }

}  // namespace qel
