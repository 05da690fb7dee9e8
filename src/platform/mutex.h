// Copyright 2026 The Scriva Importer Authors.
//
// A mutex, its scoped lock and a condition variable that clang's
// thread-safety analysis understands (see platform/thread_annotations.h).
// std::mutex and std::lock_guard carry no annotations in libstdc++, so state
// guarded by one is not checked; use these instead:
//
//   Mutex mutex_;
//   CondVar changed_;
//   int count_ GUARDED_BY(mutex_) = 0;
//
//   void waitForZero() EXCLUDES(mutex_) {
//     MutexLock lock(&mutex_);
//     while (count_ != 0) changed_.wait(&mutex_);
//   }
//
// A wait takes no predicate: a lambda is analysed on its own, without the
// lock its caller holds, so the condition is checked in a loop instead.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace scriva::platform {

// A non-recursive mutex. Pinned in place.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  // Tells the analysis that the calling thread holds the mutex, where it
  // cannot see that for itself. Checks nothing at run time.
  void assertHeld() ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds `mutex` from construction to destruction. `mutex` must outlive it.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->lock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() RELEASE() { mutex_->unlock(); }

 private:
  Mutex* const mutex_;
};

// A condition variable for a platform::Mutex.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Lets go of `mutex`, which the caller holds, blocks until signalled (or
  // woken spuriously) and takes `mutex` again before it returns. Every
  // waiter of one CondVar must pass the same mutex.
  void wait(Mutex* mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex->mutex_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();  // Still held: the caller's to release.
  }

  // Wakes one waiter, or every waiter.
  void signal() { cv_.notify_one(); }
  void signalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace scriva::platform
