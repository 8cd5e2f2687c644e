#pragma once
// Time for the editor's timers (save debounce, check delay, lock back-off): a real clock on the
// GLib main loop, and a clock tests move by hand so that "500 ms after the last keystroke" is a
// statement a test can make without sleeping.
#include <cstdint>
#include <functional>
#include <map>

namespace quillet {

class Clock {
 public:
  using TimerId = uint64_t;  // 0 is never a timer
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch.
  virtual double nowMs() const = 0;
  // Runs `fn` once on the main thread after `ms` milliseconds.
  virtual TimerId after(int ms, std::function<void()> fn) = 0;
  // Cancels a timer that has not run; unknown or finished ids are ignored.
  virtual void cancel(TimerId id) = 0;
};

// GLib timeouts on the default main context. Timers still pending when the clock is destroyed
// never run.
class MainLoopClock final : public Clock {
 public:
  MainLoopClock() = default;
  ~MainLoopClock() override;
  MainLoopClock(const MainLoopClock&) = delete;
  MainLoopClock& operator=(const MainLoopClock&) = delete;
  double nowMs() const override;
  TimerId after(int ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  struct Pending;
  std::map<TimerId, Pending*> pending_;
  TimerId next_ = 1;
};

// A clock that moves only when told to. Timers due at the same moment run in the order they were
// set; a timer set while advancing runs in the same advance when it falls due within it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double startMs = 1'700'000'000'000.0) : now_(startMs) {}
  double nowMs() const override { return now_; }
  TimerId after(int ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  // Moves time forward by `ms`, running every timer that falls due on the way.
  void advance(double ms);
  size_t pendingCount() const { return timers_.size(); }
  // When the next timer falls due, or a negative number when none is pending.
  double nextDueMs() const;

 private:
  struct Timer {
    double due;
    std::function<void()> fn;
  };
  double now_;
  TimerId next_ = 1;
  std::map<TimerId, Timer> timers_;
};

}  // namespace quillet
