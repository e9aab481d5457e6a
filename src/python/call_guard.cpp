#include "python/call_guard.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include <Python.h>
#include <pythread.h>

#include "search/common/stop_request.h"

namespace qel::python {

namespace {

// How often a search's thread may take the interpreter lock to look for a
// pending signal: well within the time a user waits for Ctrl-C to act, and
// rare enough to cost a search nothing.
constexpr std::int64_t kPollIntervalNs = 5'000'000;

unsigned long g_main_thread = 0;
std::atomic<int> g_interruptible_calls{0};
// The handler's own flag: set once a signal handler raised during an
// interruptible call, so that the plans of every thread stop; cleared when
// the first such call begins and when the last one ends.
std::atomic<bool> g_interrupted{false};

// This thread is the main thread inside an interruptible call.
thread_local bool t_polling = false;
thread_local std::int64_t t_last_poll_ns = 0;
// The error a signal handler raised during this thread's call.
thread_local PyObject* t_error_type = nullptr;
thread_local PyObject* t_error_value = nullptr;
thread_local PyObject* t_error_traceback = nullptr;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool pollSignals() {
  if (g_interrupted.load(std::memory_order_relaxed)) return true;
  if (!t_polling) return false;
  const std::int64_t now = nowNs();
  if (now - t_last_poll_ns < kPollIntervalNs) return false;
  t_last_poll_ns = now;
  const PyGILState_STATE state = PyGILState_Ensure();
  const bool raised = PyErr_CheckSignals() != 0;
  if (raised) {
    if (t_error_type == nullptr) {
      PyErr_Fetch(&t_error_type, &t_error_value, &t_error_traceback);
    } else {
      PyErr_Clear();
    }
  }
  PyGILState_Release(state);
  if (raised) g_interrupted.store(true);
  return raised;
}

void dropSavedError() {
  Py_XDECREF(t_error_type);
  Py_XDECREF(t_error_value);
  Py_XDECREF(t_error_traceback);
  t_error_type = t_error_value = t_error_traceback = nullptr;
}

}  // namespace

bool interrupted() { return g_interrupted.load(); }

CallLock::CallLock(const PlannerInterface& pi) : lock_(pi.callMutex(), std::defer_lock) {
  if (lock_.try_lock()) return;
  py::gil_scoped_release release;
  lock_.lock();
}

void installInterruptPoll() {
  g_main_thread =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  setStopPoll(&pollSignals);
}

InterruptibleScope::InterruptibleScope()
    : main_thread_(PyThread_get_thread_ident() == g_main_thread) {
  if (g_interruptible_calls.fetch_add(1) == 0) g_interrupted.store(false);
  if (main_thread_) {
    dropSavedError();
    t_last_poll_ns = 0;
    t_polling = true;
  }
}

InterruptibleScope::~InterruptibleScope() {
  if (main_thread_) {
    t_polling = false;
    dropSavedError();
  }
  if (g_interruptible_calls.fetch_sub(1) == 1) g_interrupted.store(false);
}

void InterruptibleScope::raiseIfInterrupted() {
  if (main_thread_) t_polling = false;
  if (t_error_type != nullptr) {
    PyErr_Restore(t_error_type, t_error_value, t_error_traceback);
    t_error_type = t_error_value = t_error_traceback = nullptr;
    throw py::error_already_set();
  }
  if (interrupted()) {
    PyErr_SetString(PyExc_KeyboardInterrupt, "planning was stopped by an interrupt");
    throw py::error_already_set();
  }
}

}  // namespace qel::python
