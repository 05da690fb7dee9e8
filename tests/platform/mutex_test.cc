// Copyright 2026 The Scriva Importer Authors.
#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/thread_annotations.h"

namespace scriva::platform {
namespace {

// Two threads take turns through one mutex and condition variable, many
// times over. A wait that kept the mutex would deadlock here; one that came
// back without it would let both threads write `log_` at once; a lost
// signal would hang.
class TakingTurns {
 public:
  void play(int player, int rounds) EXCLUDES(mutex_) {
    for (int i = 0; i < rounds; ++i) {
      MutexLock lock(&mutex_);
      while (turn_ != player) changed_.wait(&mutex_);
      log_.push_back(player);
      turn_ = 1 - player;
      changed_.signalAll();
    }
  }

  std::vector<int> log() const EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    return log_;
  }

 private:
  mutable Mutex mutex_;
  CondVar changed_;
  int turn_ GUARDED_BY(mutex_) = 0;
  std::vector<int> log_ GUARDED_BY(mutex_);
};

TEST(Mutex, CondVarWaitLetsGoOfTheMutexAndTakesItBack) {
  constexpr int kRounds = 2000;
  TakingTurns game;
  std::thread second([&] { game.play(1, kRounds); });
  game.play(0, kRounds);
  second.join();
  const std::vector<int> log = game.log();
  ASSERT_EQ(log.size(), 2u * kRounds);
  for (std::size_t i = 0; i < log.size(); ++i) ASSERT_EQ(log[i], static_cast<int>(i % 2)) << i;
}

}  // namespace
}  // namespace scriva::platform
