#pragma once
// A fixed set of worker threads for reads and parses that must not block the caller. Results are
// always collected in submission order, so outcomes never depend on completion order.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quillet {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads = defaultThreads());
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  template <class F>
  auto submit(F&& f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto future = task->get_future();
    post([task] { (*task)(); });
    return future;
  }

  // Runs fn(i) for i in [0, n) with at most `inFlight` calls running at once; returns the results
  // in index order. Exceptions propagate from the first failing index, once every call already
  // started has ended (they reference `fn` and whatever it captured).
  template <class F>
  auto mapOrdered(size_t n, F&& fn, size_t inFlight = 16) -> std::vector<std::invoke_result_t<F, size_t>> {
    using R = std::invoke_result_t<F, size_t>;
    if (inFlight == 0) inFlight = 1;
    std::vector<std::future<R>> futures(n);
    std::vector<R> out;
    out.reserve(n);
    size_t next = 0;
    for (size_t i = 0; i < n; ++i) {
      while (next < n && next < i + inFlight) {
        size_t k = next++;
        futures[k] = submit([&fn, k] { return fn(k); });
      }
      try {
        out.push_back(futures[i].get());
      } catch (...) {
        for (size_t k = i + 1; k < next; ++k) futures[k].wait();
        throw;
      }
    }
    return out;
  }

  unsigned size() const { return static_cast<unsigned>(threads_.size()); }
  static unsigned defaultThreads();

 private:
  void post(std::function<void()> job);
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs fn(begin, end) over [0, n) in blocks of `grain`, on the calling thread and up to
// defaultThreads() - 1 threads of its own (never a pool's, so a pool worker may call it). Blocks
// go to whichever thread is free; fn must not depend on which. The first exception is rethrown
// once every thread has ended.
template <class F>
void parallelBlocks(size_t n, size_t grain, F&& fn) {
  if (grain == 0) grain = 1;
  size_t blocks = (n + grain - 1) / grain;
  size_t helpers = std::min<size_t>(WorkerPool::defaultThreads(), blocks) - (blocks > 0 ? 1 : 0);
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto work = [&] {
    try {
      for (size_t b; (b = next.fetch_add(1)) < blocks;) fn(b * grain, std::min(n, (b + 1) * grain));
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
      next = blocks;
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quillet
