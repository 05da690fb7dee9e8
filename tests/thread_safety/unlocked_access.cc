// Copyright 2026 The Scriva Importer Authors.
//
// Lock mistakes that the thread-safety check must catch. check.py compiles
// this file with the flags it uses for the sources, plus clang's -verify:
// each line marked with an expected diagnostic must fail with it, and every
// other line must pass. So the check fails if the annotations stop working
// (a macro that expands to nothing under clang, a flag that went missing) as
// well as if a correct use starts to be flagged. Not part of any build.
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

// -verify reads each expected diagnostic from a single line.
// clang-format off
namespace scriva::platform {
namespace {

class Account {
 public:
  // Correct uses.
  void deposit(int amount) EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    addLocked(amount);
    changed_.signalAll();
  }
  void waitUntilEmpty() EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    while (balance_ != 0) changed_.wait(&mutex_);
  }
  int balance() const EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    return balance_;
  }
  void lockedByHand() EXCLUDES(mutex_) {
    mutex_.lock();
    balance_ = 0;
    mutex_.unlock();
  }

  // Mistakes.
  void writeUnlocked() {
    balance_ = 1;  // expected-error {{writing variable 'balance_' requires holding mutex 'mutex_' exclusively}}
  }
  int readUnlocked() const {
    return balance_;  // expected-error {{reading variable 'balance_' requires holding mutex 'mutex_'}}
  }
  int readAfterUnlock() EXCLUDES(mutex_) {
    mutex_.lock();
    mutex_.unlock();
    return balance_;  // expected-error {{reading variable 'balance_' requires holding mutex 'mutex_'}}
  }
  int readOutsideScope() EXCLUDES(mutex_) {
    { MutexLock lock(&mutex_); }
    return balance_;  // expected-error {{reading variable 'balance_' requires holding mutex 'mutex_'}}
  }
  void callLockedHelperUnlocked() {
    addLocked(1);  // expected-error {{calling function 'addLocked' requires holding mutex 'mutex_' exclusively}}
  }
  void waitUnlocked() {
    changed_.wait(&mutex_);  // expected-error {{calling function 'wait' requires holding mutex 'mutex_' exclusively}}
  }
  void reenter() EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    deposit(1);  // expected-error {{cannot call function 'deposit' while mutex 'mutex_' is held}}
  }
  void leaveLocked() EXCLUDES(mutex_) {
    mutex_.lock();  // expected-note {{mutex acquired here}}
  }  // expected-error {{mutex 'mutex_' is still held at the end of function}}
  // A predicate lambda is analysed without its caller's lock, which is why
  // CondVar::wait() takes none.
  auto predicate() {
    return [this] { return balance_ == 0; };  // expected-error {{reading variable 'balance_' requires holding mutex 'mutex_'}}
  }

 private:
  void addLocked(int amount) REQUIRES(mutex_) { balance_ += amount; }

  mutable Mutex mutex_;
  CondVar changed_;
  int balance_ GUARDED_BY(mutex_) = 0;
};

}  // namespace
}  // namespace scriva::platform
// clang-format on
