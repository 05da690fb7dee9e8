// Copyright 2026 The Scriva Importer Authors.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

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

  void async(std::function<void()> work) EXCLUDES(mutex_);
  const std::string& label() const { return label_; }

 private:
  void run() EXCLUDES(mutex_);

  const std::string label_;
  Mutex mutex_;
  CondVar wake_;  // signalled when an item is queued or stopping_ is set
  std::deque<std::function<void()>> items_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread worker_;
};

}  // namespace scriva::platform
