// Copyright 2026 The Scriva Importer Authors.
#include "platform/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <thread>
#include <vector>

namespace scriva::platform {
namespace {

TEST(SerialQueue, RunsItemsOneAtATimeInEnqueueOrder) {
  std::vector<int> order;  // touched only by work items
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::binary_semaphore done{0};
  {
    SerialQueue queue("test.order");
    EXPECT_EQ(queue.label(), "test.order");
    for (int i = 0; i < 1000; ++i) {
      queue.async([&, i] {
        if (running.fetch_add(1) != 0) overlapped = true;
        order.push_back(i);
        running.fetch_sub(1);
      });
    }
    queue.async([&] { done.release(); });
    done.acquire();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
  }
}

// The parse session's pattern: the caller waits on a semaphore while items
// that the queue's own items enqueue run after them, in order.
TEST(SerialQueue, ItemsEnqueuedFromItemsRunAfterThem) {
  SerialQueue queue("test.nested");
  std::vector<int> order;
  std::counting_semaphore<> finished{0};
  queue.async([&] {
    order.push_back(1);
    queue.async([&] {
      order.push_back(3);
      finished.release();
    });
    order.push_back(2);
  });
  finished.acquire();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, KeepsOrderPerProducerAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kItems = 500;
  std::vector<std::vector<int>> seen(kThreads);
  {
    SerialQueue queue("test.producers");
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
      producers.emplace_back([&, t] {
        for (int i = 0; i < kItems; ++i) queue.async([&, t, i] { seen[t].push_back(i); });
      });
    }
    for (std::thread& producer : producers) producer.join();
  }  // the destructor drains the queue
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

TEST(SerialQueue, DestructorRunsWhatIsQueuedAndWhatItQueues) {
  std::atomic<int> ran{0};
  {
    SerialQueue queue("test.drain");
    std::binary_semaphore gate{0};
    queue.async([&] { gate.acquire(); });  // holds the worker while we queue
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    queue.async([&] { queue.async([&] { ++ran; }); });
    gate.release();
  }
  EXPECT_EQ(ran, 11);
}

}  // namespace
}  // namespace scriva::platform
