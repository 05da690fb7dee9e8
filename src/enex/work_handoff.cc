// Copyright 2026 The Scriva Importer Authors.
#include "enex/work_handoff.h"

#include <utility>

namespace scriva::enex {

void WorkHandoff::open() {
  platform::MutexLock lock(&mutex_);
  isClosed_ = false;
}

void WorkHandoff::post(std::function<void()> task) {
  bool isRunHere = false;
  {
    platform::MutexLock lock(&mutex_);
    // Once closed and done, no one runs tasks any more: this one runs here.
    isRunHere = isClosed_ && tasks_.empty() && !isRunningTask_;
    if (!isRunHere) {
      while (tasks_.size() >= capacity_) ran_.wait(&mutex_);
      tasks_.push_back(std::move(task));
    }
  }
  if (isRunHere) {
    task();
    return;
  }
  posted_.signal();
}

void WorkHandoff::drain() {
  platform::MutexLock lock(&mutex_);
  while (!tasks_.empty() || isRunningTask_) ran_.wait(&mutex_);
}

void WorkHandoff::close() {
  {
    platform::MutexLock lock(&mutex_);
    isClosed_ = true;
  }
  posted_.signal();
}

void WorkHandoff::run() {
  std::function<void()> task;
  bool hasRunTask = false;
  for (;;) {
    {
      platform::MutexLock lock(&mutex_);
      if (hasRunTask) {
        isRunningTask_ = false;
        ran_.signal();
      }
      while (!isClosed_ && tasks_.empty()) posted_.wait(&mutex_);
      if (tasks_.empty()) return;  // closed, and everything posted has run
      task = std::move(tasks_.front());
      tasks_.pop_front();
      isRunningTask_ = true;
    }
    ran_.signal();  // room in the queue
    task();
    task = nullptr;  // what the task holds goes before drain() returns
    hasRunTask = true;
  }
}

}  // namespace scriva::enex
