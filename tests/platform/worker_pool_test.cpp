#include "platform/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quillet;

namespace {

// Tracks how many calls run at once.
struct InFlight {
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  void enter() {
    int now = ++running;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --running; }
};

TEST(WorkerPoolTest, MapOrderedReturnsResultsInIndexOrderWithBoundedConcurrency) {
  WorkerPool pool(6);
  InFlight load;
  // Early indices take longest, so completion order is roughly the reverse of index order.
  auto results = pool.mapOrdered(
      24,
      [&](size_t i) {
        load.enter();
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + 3 * ((24 - i) % 6)));
        load.leave();
        return "r" + std::to_string(i);
      },
      3);
  ASSERT_EQ(results.size(), 24u);
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], "r" + std::to_string(i));
  EXPECT_LE(load.peak.load(), 3);
  EXPECT_GE(load.peak.load(), 2);  // it did run calls side by side
}

TEST(WorkerPoolTest, MapOrderedOfNothingCallsNothing) {
  WorkerPool pool(2);
  int calls = 0;
  auto results = pool.mapOrdered(0, [&](size_t) { return ++calls; });
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(calls, 0);
}

TEST(WorkerPoolTest, MapOrderedRethrowsTheFirstFailingIndexAfterEveryCallEnded) {
  WorkerPool pool(4);
  InFlight load;
  try {
    pool.mapOrdered(
        12,
        [&](size_t i) {
          load.enter();
          // Index 3 fails before index 2 does, yet index 2 is the one reported; indices 4 and 5
          // are still running when index 2 fails.
          int ms = i < 2 ? 1 : i == 2 ? 20 : i == 3 ? 0 : 80;
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          load.leave();
          if (i == 2 || i == 3) throw std::runtime_error("failed at " + std::to_string(i));
          return static_cast<int>(i);
        },
        4);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed at 2");
  }
  // Calls still in flight reference the caller's function and state: none may outlive the call.
  EXPECT_EQ(load.running.load(), 0);
}

TEST(WorkerPoolTest, ParallelBlocksCoversEveryIndexOnceAndRethrowsAfterAllEnded) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{1000}}) {
    std::vector<std::atomic<int>> seen(n);
    parallelBlocks(n, 64, [&](size_t begin, size_t end) {
      EXPECT_LT(begin, end);
      EXPECT_LE(end - begin, 64u);
      for (size_t i = begin; i < end; ++i) ++seen[i];
    });
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const auto& v) { return v.load() == 1; })) << n;
  }
  InFlight load;
  EXPECT_THROW(parallelBlocks(100, 1,
                              [&](size_t begin, size_t) {
                                load.enter();
                                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                load.leave();
                                if (begin == 7) throw std::runtime_error("block 7");
                              }),
               std::runtime_error);
  EXPECT_EQ(load.running.load(), 0);
}

}  // namespace
