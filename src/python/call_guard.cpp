#include "python/call_guard.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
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
  return raised;
}

void dropSavedError() {
  Py_XDECREF(t_error_type);
  Py_XDECREF(t_error_value);
  Py_XDECREF(t_error_traceback);
  t_error_type = t_error_value = t_error_traceback = nullptr;
}

// Length of the UTF-8 sequence at `s[i]`, or 0 when none starts there
// (strict: no overlong forms, surrogates or values beyond U+10FFFF).
std::size_t utf8SequenceAt(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

std::string bytesText(const std::string& s) {
  std::string out = "b'";
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\' && b != '\'') {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    }
  }
  return out + "'";
}

}  // namespace

CallLock::CallLock(const PlannerInterface& pi) : lock_(pi.callMutex(), std::defer_lock) {
  if (lock_.try_lock()) return;
  py::gil_scoped_release release;
  lock_.lock();
}

void checkUtf8Name(const std::string& operation, const std::string& name) {
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = utf8SequenceAt(name, i);
    if (n == 0) {
      throw std::invalid_argument(operation + ": the name " + bytesText(name) +
                                  " is not valid UTF-8; names must be text.");
    }
    i += n;
  }
}

void installInterruptPoll() {
  g_main_thread =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  setStopPoll(&pollSignals);
}

InterruptibleScope::InterruptibleScope()
    : main_thread_(PyThread_get_thread_ident() == g_main_thread) {
  if (g_interruptible_calls.fetch_add(1) == 0) clearStopRequest();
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
  if (g_interruptible_calls.fetch_sub(1) == 1) clearStopRequest();
}

void InterruptibleScope::raiseIfInterrupted() {
  if (main_thread_) t_polling = false;
  if (t_error_type != nullptr) {
    PyErr_Restore(t_error_type, t_error_value, t_error_traceback);
    t_error_type = t_error_value = t_error_traceback = nullptr;
    throw py::error_already_set();
  }
  if (stopRequested()) {
    PyErr_SetString(PyExc_KeyboardInterrupt, "planning was stopped by an interrupt");
    throw py::error_already_set();
  }
}

}  // namespace qel::python
