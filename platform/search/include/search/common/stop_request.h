#pragma once

#include <atomic>
#include <chrono>
#include <memory>

// How the program that runs the searches ends them early. Each plan holds a
// StopToken in its parameters, which every one of its time checks asks, from
// whichever thread the check runs on. A token is stopped by its owner
// (requestStop) or by the program's interrupt handler (the installed poll,
// for one when its user presses Ctrl-C), which stops every plan at once.

namespace qel {

// The program's interrupt handler: answers whether the running searches
// should stop. Called from the searches' threads, often (every few
// expansions), so it must be cheap when it has nothing to do.
using StopPoll = bool (*)();

// Installs `poll` (null removes it). Meant to be called once, before any
// search runs.
void setStopPoll(StopPoll poll);

// Whether the installed poll asks the searches to stop; false without one.
bool interruptRequested();

// A plan's stop signal. Copies share it (planners copy their parameters),
// so a stop requested on any copy is seen by all.
class StopToken {
 public:
  StopToken() : stopped_(std::make_shared<std::atomic<bool>>(false)) {}

  // True from requestStop until clear, and while the interrupt handler asks
  // for a stop (which the token does not keep: a planner reused after an
  // interrupt plans again).
  bool stopRequested() const {
    return stopped_->load(std::memory_order_relaxed) || interruptRequested();
  }
  void requestStop() const { stopped_->store(true); }
  void clear() const { stopped_->store(false); }

 private:
  std::shared_ptr<std::atomic<bool>> stopped_;
};

// A plan's whole stop condition: its token, and the moment its time limit
// runs out. A search hands it to the checks it makes, so that one check that
// runs long (a motion refined ever finer near contact) ends with the plan.
struct StopCondition {
  using Clock = std::chrono::steady_clock;
  StopToken token;
  Clock::time_point deadline = Clock::time_point::max();

  bool reached() const { return token.stopRequested() || !(Clock::now() < deadline); }
};

}  // namespace qel
