// Copyright 2026 The Scriva Importer Authors.
#include "enex-import/worker_pool.h"

#include <algorithm>
#include <utility>

namespace scriva::cli {

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(std::max<std::size_t>(threads, 1));
  // At least one thread is started, so posted tasks always have a worker to run them.
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    threads_.emplace_back([this] { work(); });
  }
}

WorkerPool::~WorkerPool() {
  {
    platform::MutexLock lock(&mutex_);
    // Set under the lock, so a worker between its check and its wait cannot miss it.
    isStopping_ = true;
  }
  changed_.signalAll();
  for (std::thread& thread : threads_) thread.join();
}

// For example, a machine that reports 16 cores with `most` 8 gives 8; one that reports 0 gives 1.
std::size_t WorkerPool::threadsForThisMachine(std::size_t most) {
  // hardware_concurrency() is 0 when the machine does not say.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                 std::max<std::size_t>(most, 1));
}

void WorkerPool::post(std::function<void()> task) {
  {
    platform::MutexLock lock(&mutex_);
    tasks_.push_back(std::move(task));
  }
  changed_.signal();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      platform::MutexLock lock(&mutex_);
      while (tasks_.empty() && !isStopping_) changed_.wait(&mutex_);
      // Returns only once the queue is empty, so tasks posted before destruction still run.
      if (tasks_.empty()) return;  // stopping, and nothing is left to run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs outside the lock, so post() and other workers are not held up.
    task();
  }
}

}  // namespace scriva::cli
