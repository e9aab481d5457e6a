#pragma once

// A way for the program that runs the searches to end them early, for one
// when its user interrupts it: every planner's time check also asks
// `stopRequested()`, from whichever thread the check runs on.

namespace qel {

// Answers whether the running searches should stop. Called from the
// searches' threads, often (every few expansions), so it must be cheap when
// it has nothing to do.
using StopPoll = bool (*)();

// Installs `poll` (null removes it). Meant to be called once, before any
// search runs.
void setStopPoll(StopPoll poll);

// True once a stop was requested (by `requestStop` or by the installed poll)
// and until `clearStopRequest`.
bool stopRequested();

void requestStop();
void clearStopRequest();

}  // namespace qel
