/*
 * Runs a task over an index range on persistent threads plus the calling thread. Each call to
 * parallelFor starts a new generation that wakes the workers, and all threads draw indices from
 * one atomic counter. The call returns after every worker has reported back, then rethrows the
 * first stored exception.
 */
#include "action_space/mgs/manipulation_mgs_expansion_pool.h"

#include <algorithm>

namespace qel {

ExpansionPool::ExpansionPool(int n) {
  const int count = std::max(n, 0);
  workers.reserve(static_cast<std::size_t>(count));
  try {
    for (int i = 0; i < count; ++i) workers.emplace_back([this, i] { workerLoop(i); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    work_ready.notify_all();
    // The destructor does not run when a constructor throws, so threads already started are joined
    // here.
    for (auto& t : workers) t.join();
    throw;
  }
}

ExpansionPool::~ExpansionPool() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  work_ready.notify_all();
  for (auto& t : workers) {
    if (t.joinable()) t.join();
  }
}

void ExpansionPool::drain(int slot) {
  for (;;) {
    const std::size_t i = next_index.fetch_add(1);
    if (i >= task_count) return;
    try {
      (*task)(i, slot);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      // Only the first error is kept, and the remaining indices still run. Without workers,
      // parallelFor instead stops at the first throw.
      if (!failure_) failure_ = std::current_exception();
    }
  }
}

void ExpansionPool::workerLoop(int slot) {
  std::uint64_t served = 0;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    work_ready.wait(lock, [&] { return stop || generation != served; });
    if (stop) return;
    served = generation;
    lock.unlock();
    drain(slot);
    lock.lock();
    if (--pending_workers == 0) work_done.notify_one();
  }
}

void ExpansionPool::parallelFor(std::size_t count, const Task& t) {
  if (count == 0) return;
  if (workers.empty()) {
    for (std::size_t i = 0; i < count; ++i) t(i, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    task = &t;
    task_count = count;
    next_index.store(0);
    // Counts every worker, even one that finds no index left, because task points to the caller's
    // object until the last has finished.
    pending_workers = workerCount();
    failure_ = nullptr;
    ++generation;
  }
  work_ready.notify_all();
  drain(workerCount());
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(mutex);
    work_done.wait(lock, [&] { return pending_workers == 0; });
    task = nullptr;
    failure = failure_;
    failure_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qel
