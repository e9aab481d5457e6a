#pragma once

// How the Python methods of PlannerInterface run: each holds its facade's
// call lock, so that one facade used from several Python threads serves one
// call at a time; the long ones (planning, planner creation) let go of the
// interpreter lock while they work and end early on Ctrl-C.

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "planner_interface/planner_interface.h"
#include "python/bindings.h"
#include "python/utf8_text.h"

namespace qel::python {

// Holds the facade's call lock. Waits for it with the interpreter lock
// released, so that a call in another thread that holds it can finish.
class CallLock {
 public:
  explicit CallLock(const PlannerInterface& pi);

 private:
  std::unique_lock<std::mutex> lock_;
};

// Lets the searches poll for Ctrl-C; once, when the module is loaded.
void installInterruptPoll();
// Whether Ctrl-C stopped the plans of the interruptible calls now running.
bool interrupted();

// Marks this thread's interruptible call. With the interpreter lock
// released, the searches' time checks on this thread (the main thread only:
// Python runs signal handlers there) take the lock briefly to run the
// pending handlers; a handler that raises stops every running search, and
// the error is raised from the call instead of its result.
class InterruptibleScope {
 public:
  InterruptibleScope();
  ~InterruptibleScope();
  InterruptibleScope(const InterruptibleScope&) = delete;
  InterruptibleScope& operator=(const InterruptibleScope&) = delete;

  // With the interpreter lock held: raises the error a handler raised
  // during the call, or KeyboardInterrupt when the searches were stopped by
  // an interrupt in another thread.
  void raiseIfInterrupted();

 private:
  bool main_thread_ = false;
};

// Runs `work` on `pi` under its call lock with the interpreter lock released,
// stoppable by Ctrl-C (see InterruptibleScope).
template <class Work>
auto interruptibly(PlannerInterface& pi, Work&& work) -> decltype(work()) {
  InterruptibleScope scope;
  using Result = decltype(work());
  if constexpr (std::is_void_v<Result>) {
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(pi.callMutex());
      try {
        work();
      } catch (...) {
        py::gil_scoped_acquire acquire;
        scope.raiseIfInterrupted();
        throw;
      }
    }
    scope.raiseIfInterrupted();
  } else {
    std::optional<Result> result;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(pi.callMutex());
      try {
        result.emplace(work());
      } catch (...) {
        py::gil_scoped_acquire acquire;
        scope.raiseIfInterrupted();
        throw;
      }
    }
    scope.raiseIfInterrupted();
    return std::move(*result);
  }
}

namespace call_guard_detail {

template <class F, class R, class Self, class... A>
auto lockedCallable(const char* operation, F f, R (F::*)(Self, A...) const) {
  return [operation, f](Self self, A... args) -> R {
    (checkUtf8Argument(operation, args), ...);
    CallLock lock(self);
    return f(self, std::forward<A>(args)...);
  };
}

}  // namespace call_guard_detail

// A method of the facade, or a callable taking the facade first, that holds
// the call lock while it runs; named `operation` when it refuses a name or
// path that is not valid UTF-8 (before the call).
template <class R, class... A>
auto locked(const char* operation, R (PlannerInterface::*f)(A...)) {
  return [operation, f](PlannerInterface& self, A... args) -> R {
    (checkUtf8Argument(operation, args), ...);
    CallLock lock(self);
    return (self.*f)(std::forward<A>(args)...);
  };
}

template <class R, class... A>
auto locked(const char* operation, R (PlannerInterface::*f)(A...) const) {
  return [operation, f](const PlannerInterface& self, A... args) -> R {
    (checkUtf8Argument(operation, args), ...);
    CallLock lock(self);
    return (self.*f)(std::forward<A>(args)...);
  };
}

template <class F>
auto locked(const char* operation, F f) {
  return call_guard_detail::lockedCallable(operation, f, &F::operator());
}

// A method whose first argument is a name the world keeps, refusing a name
// that is not valid UTF-8 before the call.
template <class R, class... A>
auto namedByText(const char* operation, R (PlannerInterface::*f)(const std::string&, A...)) {
  return [operation, f](PlannerInterface& self, const std::string& name, A... args) -> R {
    checkUtf8Name(operation, name);
    return (self.*f)(name, std::forward<A>(args)...);
  };
}

// Registers methods of the class, each under the call lock.
class LockedMethods {
 public:
  explicit LockedMethods(PlannerInterfaceClass& cls) : cls_(cls) {}

  template <class F, class... Extra>
  LockedMethods& def(const char* name, F&& f, const Extra&... extra) {
    cls_.def(name, locked(name, std::forward<F>(f)), extra...);
    return *this;
  }

 private:
  PlannerInterfaceClass& cls_;
};

}  // namespace qel::python
