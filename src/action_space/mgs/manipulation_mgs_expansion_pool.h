#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qel {

// A fixed set of worker threads that run one indexed task at a time together
// with the calling thread. Worker i runs with slot i; the calling thread with
// slot workerCount(). An exception thrown by a task is handed to the caller
// of parallelFor once every index has been dealt with.
class ExpansionPool {
 public:
  using Task = std::function<void(std::size_t index, int slot)>;

  explicit ExpansionPool(int workers);
  ExpansionPool(const ExpansionPool&) = delete;
  ExpansionPool& operator=(const ExpansionPool&) = delete;
  ~ExpansionPool();

  int workerCount() const { return static_cast<int>(workers.size()); }
  // Runs task(i, slot) once for every i below count; rethrows the first
  // exception of a task.
  void parallelFor(std::size_t count, const Task& task);

  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable work_done;
  bool stop = false;
  std::uint64_t generation = 0;
  const Task* task = nullptr;
  std::size_t task_count = 0;
  std::atomic<std::size_t> next_index{0};
  int pending_workers = 0;

 private:
  void workerLoop(int slot);
  // Takes indices until none is left; records the first failure.
  void drain(int slot);

  std::exception_ptr failure_;  // guarded by mutex
};

}  // namespace qel
