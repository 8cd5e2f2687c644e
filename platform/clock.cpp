/*
 * Two timer clocks share one interface. MainLoopClock schedules callbacks as GLib timeouts on the
 * main loop, while ManualClock keeps due times in a table that only advance() fires, so tests can
 * step time by hand. Both number timers from next_ and treat negative delays as zero.
 */
#include "platform/clock.hpp"

#include <glib.h>

#include <chrono>
#include <limits>

namespace quillet {

// Heap record that pending_ owns until the timer fires, is cancelled, or the clock is destroyed.
struct MainLoopClock::Pending {
  MainLoopClock* owner;
  TimerId id;
  guint source;
  std::function<void()> fn;
};

// Removing each source keeps a timeout from later firing into a freed clock.
MainLoopClock::~MainLoopClock() {
  for (auto& [id, p] : pending_) {
    g_source_remove(p->source);
    delete p;
  }
}

double MainLoopClock::nowMs() const {
  using namespace std::chrono;
  // Wall-clock time, truncated to whole milliseconds.
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

Clock::TimerId MainLoopClock::after(int ms, std::function<void()> fn) {
  auto* p = new Pending{this, next_++, 0, std::move(fn)};
  p->source = g_timeout_add(
      static_cast<guint>(ms < 0 ? 0 : ms),
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        p->owner->pending_.erase(p->id);
        // Moving the callback out and deleting the record before running it lets the callback set
        // or cancel timers on this clock safely.
        auto fn = std::move(p->fn);
        delete p;
        fn();
        return G_SOURCE_REMOVE;
      },
      p);
  pending_[p->id] = p;
  return p->id;
}

void MainLoopClock::cancel(TimerId id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  g_source_remove(it->second->source);
  delete it->second;
  pending_.erase(it);
}

Clock::TimerId ManualClock::after(int ms, std::function<void()> fn) {
  TimerId id = next_++;
  timers_[id] = Timer{now_ + (ms < 0 ? 0 : ms), std::move(fn)};
  return id;
}

void ManualClock::cancel(TimerId id) { timers_.erase(id); }

// A result of -1 means no timer is pending.
double ManualClock::nextDueMs() const {
  double best = -1;
  for (const auto& [id, t] : timers_)
    if (best < 0 || t.due < best) best = t.due;
  return best;
}

void ManualClock::advance(double ms) {
  const double end = now_ + ms;
  for (;;) {
    // The earliest due timer within the advance; ids break ties (the order they were set).
    auto best = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.due <= end && (best == timers_.end() || it->second.due < best->second.due)) best = it;
    if (best == timers_.end()) break;
    // Example: now_ 100, advance(50) with timers due at 120 and 130 runs them at 120 and 130, then
    // ends at 150.
    if (best->second.due > now_) now_ = best->second.due;
    auto fn = std::move(best->second.fn);
    timers_.erase(best);
    fn();
  }
  now_ = end;
}

}  // namespace quillet
