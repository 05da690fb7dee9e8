// Copyright 2026 The Scriva Importer Authors.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace scriva::platform {

// A serial dispatch queue: one worker thread that runs work items one at a
// time in the order they were enqueued. async() is thread-safe and may be
// called from a work item. The destructor runs what is already queued (and
// what those items queue in turn), then joins the worker; it must not be
// called from a work item. Work items must not throw.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  ~SerialQueue();

  void async(std::function<void()> work);
  const std::string& label() const { return label_; }

 private:
  void run();

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> items_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::thread worker_;
};

}  // namespace scriva::platform
