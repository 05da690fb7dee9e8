// Copyright 2026 The Scriva Importer Authors.
#include "platform/serial_queue.h"

#include <pthread.h>

#include <utility>

namespace scriva::platform {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
  {
    MutexLock lock(&mutex_);
    stopping_ = true;
  }
  wake_.signal();
  worker_.join();
}

void SerialQueue::async(std::function<void()> work) {
  {
    MutexLock lock(&mutex_);
    items_.push_back(std::move(work));
  }
  wake_.signal();
}

void SerialQueue::run() {
  // Thread names are limited to 15 bytes; the label's start is enough to
  // tell queues apart in a debugger or in top.
  ::pthread_setname_np(::pthread_self(), label_.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> work;
    {
      MutexLock lock(&mutex_);
      while (!stopping_ && items_.empty()) wake_.wait(&mutex_);
      if (items_.empty()) return;  // stopping, and everything queued has run
      work = std::move(items_.front());
      items_.pop_front();
    }
    work();
  }  // `work` goes here: what the item holds is released before the next wait.
}

}  // namespace scriva::platform
