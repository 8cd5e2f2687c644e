/*
 * Starts at least one thread, even when asked for zero, and each thread loops in run(), taking
 * jobs from one queue guarded by mutex_. post wakes a single thread, and the destructor sets
 * stopping_, wakes all threads and joins them.
 */
#include "platform/worker_pool.hpp"

#include <algorithm>

namespace quillet {

unsigned WorkerPool::defaultThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }

WorkerPool::WorkerPool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The queue is empty here only when stopping, so every job queued before destruction still
      // runs before its thread exits.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace quillet
