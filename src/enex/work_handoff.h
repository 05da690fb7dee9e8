// Copyright 2026 The Scriva Importer Authors.
//
// WorkHandoff: work that one thread hands another through a short queue.
// The export reader's parse thread hands the second stage of an archive run
// to it (decoding and hashing the base64 text of large attachments, writing
// their records), and the thread that waits for the run runs that stage, so
// an archive run keeps two cores busy without a thread of its own.
//
//   parse thread                         waiting thread
//   open(); post(...); post(...)         run()  (returns after close())
//   drain()  (everything posted has run)
//   close()
//
// The queue holds at most `capacity` tasks; post() waits while it is full,
// so what is handed over stays bounded. Tasks run one at a time in the
// order they were posted and must not throw. post(), drain() and close()
// are for one thread (the producer), run() for one other.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace scriva::enex {

class WorkHandoff {
 public:
  explicit WorkHandoff(std::size_t capacity) : capacity_(capacity) {}
  WorkHandoff(const WorkHandoff&) = delete;
  WorkHandoff& operator=(const WorkHandoff&) = delete;

  // Before run(): takes tasks again after a close().
  void open() EXCLUDES(mutex_);
  // Queues `task`, waiting while `capacity` tasks are queued. After
  // close(), once everything queued has run, runs it at once instead.
  void post(std::function<void()> task) EXCLUDES(mutex_);
  // Returns once every task posted so far has run.
  void drain() EXCLUDES(mutex_);
  // No task follows: run() returns once the queue is empty.
  void close() EXCLUDES(mutex_);
  // Runs the tasks as they are posted until close().
  void run() EXCLUDES(mutex_);

 private:
  const std::size_t capacity_;
  platform::Mutex mutex_;
  platform::CondVar posted_;  // a task queued, or closed
  platform::CondVar ran_;     // a task taken off the queue or finished
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  bool isRunningTask_ GUARDED_BY(mutex_) = false;
  bool isClosed_ GUARDED_BY(mutex_) = false;
};

}  // namespace scriva::enex
