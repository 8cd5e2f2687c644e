#pragma once
// A window for sessions that have none: the command line, benchmarks and tests. Posted work waits
// until the owner settles it on its own thread; events go to an optional listener; there is no
// folder picker and no folder watching (outside edits are fed to the session's watcher by hand).
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/editor_session.hpp"
#include "platform/watcher.hpp"

namespace quillet::app {

class HeadlessHost : public SessionHost {
 public:
  using Listener = std::function<void(std::string_view event, const JsonValue& payload)>;
  explicit HeadlessHost(Listener listener = nullptr) : listener_(std::move(listener)) {}

  // Callable from any thread (the usage scan posts from its own).
  void post(std::function<void()> fn) override;
  std::function<void(std::function<void()>)> poster() override;
  void emit(std::string_view event, const JsonValue& payload) override;
  void pickFolder(const std::optional<std::string>& startAt,
                  std::function<void(std::optional<std::string>)> done) override;
  // Runs posted work, in order, until none is left.
  void settle();
  size_t pending() const;

 private:
  struct Queue {
    mutable std::mutex mutex;
    std::deque<std::function<void()>> items;
  };
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  Listener listener_;
};

class NoWatcher : public Watcher {
 public:
  std::unique_ptr<FolderWatch> watch(const std::vector<std::string>&, int, WatchCallback) override { return nullptr; }
};

}  // namespace quillet::app
