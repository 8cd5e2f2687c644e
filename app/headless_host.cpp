/*
 * Runs a session with no window: posted work waits in a mutex-guarded queue held through a shared
 * pointer, so posters can outlive the host, and `settle` drains that queue on the owner's thread.
 * `emit` forwards each event to the optional listener.
 */
#include "app/headless_host.hpp"

namespace quillet::app {

void HeadlessHost::post(std::function<void()> fn) {
  std::lock_guard lock(queue_->mutex);
  queue_->items.push_back(std::move(fn));
}

std::function<void(std::function<void()>)> HeadlessHost::poster() {
  // Keeps the queue, not the host: work posted after the host is gone is dropped with the queue.
  return [queue = queue_](std::function<void()> fn) {
    std::lock_guard lock(queue->mutex);
    queue->items.push_back(std::move(fn));
  };
}

void HeadlessHost::emit(std::string_view event, const JsonValue& payload) {
  if (listener_) listener_(event, payload);
}

void HeadlessHost::pickFolder(const std::optional<std::string>&, std::function<void(std::optional<std::string>)> done) {
  done(std::nullopt);
}

void HeadlessHost::settle() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->items.empty()) return;
      // The lock is released before `fn` runs, so work that posts more work appends to the same
      // queue, and the loop keeps going until the queue is empty.
      fn = std::move(queue_->items.front());
      queue_->items.pop_front();
    }
    fn();
  }
}

size_t HeadlessHost::pending() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->items.size();
}

}  // namespace quillet::app
