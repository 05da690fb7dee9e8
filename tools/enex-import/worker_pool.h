// Copyright 2026 The Scriva Importer Authors.
//
// A fixed set of threads that run tasks in the order they are posted. The
// queue has no bound of its own: the one who posts keeps count of what it
// has handed out (convert.cc allows a few notes per thread).
//
// post() may be called from any thread. The destructor runs every task
// already posted, then joins the threads.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace scriva::cli {

class WorkerPool {
 public:
  // Starts `threads` threads (at least one).
  explicit WorkerPool(std::size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // One thread per core the machine reports, at least one and at most
  // `most`.
  static std::size_t threadsForThisMachine(std::size_t most);

  std::size_t size() const { return threads_.size(); }

  void post(std::function<void()> task) EXCLUDES(mutex_);

 private:
  void work() EXCLUDES(mutex_);

  platform::Mutex mutex_;
  platform::CondVar changed_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  bool isStopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace scriva::cli
