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
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void SerialQueue::async(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void SerialQueue::run() {
  // Thread names are limited to 15 bytes; the label's start is enough to
  // tell queues apart in a debugger or in top.
  ::pthread_setname_np(::pthread_self(), label_.substr(0, 15).c_str());
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
    if (items_.empty()) return;  // stopping, and everything queued has run
    std::function<void()> work = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // release what the item holds before waiting again
    lock.lock();
  }
}

}  // namespace scriva::platform
