#pragma once
// Closing windows and quitting: which windows are open, which are being closed, which answered the
// current quit request. Pure decisions; the host applies them on its main thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quillet::app {

class QuitState {
 public:
  // The window list follows the real windows: added when created, removed once destroyed.
  void windowCreated(const std::string& label);
  void windowDestroyed(const std::string& label);

  enum class CloseDecision { ExitProcess, DestroyCaller };
  // The page of `label` finished (or abandoned) its leave flow. The last open window ends the
  // process without being destroyed first; any other is marked closing and destroyed.
  CloseDecision closeWindow(const std::string& label);

  struct QuitStart {
    bool exitNow = false;  // no window at all
    uint64_t sequence = 0;
  };
  // "Quit" chosen: a new request supersedes any earlier one.
  QuitStart requestQuit();
  void acknowledgeQuit(const std::string& label);

  struct WatchdogDecision {
    enum class Kind { Nothing, ExitProcess, Destroy } kind = Kind::Nothing;
    std::vector<std::string> labels;  // Destroy: the windows that did not answer
  };
  // What the watchdog of request `sequence` does once its time is up.
  WatchdogDecision watchdog(uint64_t sequence);

  // Windows that exist and are not closing, in label order.
  std::vector<std::string> openWindows() const;
  bool isClosing(const std::string& label) const;
  uint64_t quitSequence() const;

 private:
  // Lock order wherever more than one is held: closing, then acks, then windows.
  mutable std::mutex closingMutex_;
  std::set<std::string> closing_;
  mutable std::mutex acksMutex_;
  std::set<std::string> acks_;
  uint64_t sequence_ = 0;
  mutable std::mutex windowsMutex_;
  std::set<std::string> windows_;
};

// Starts the watchdog thread of one quit request: sleeps, asks `state`, hands the decision to
// `apply` (which must move it to the main thread). `sleep` is replaceable for tests.
using SleepFn = std::function<void(std::chrono::milliseconds)>;
inline constexpr std::chrono::milliseconds kQuitWatchdogDelay{1500};
void startQuitWatchdog(QuitState& state, uint64_t sequence,
                       std::function<void(QuitState::WatchdogDecision)> apply, SleepFn sleep = {});

}  // namespace quillet::app

namespace quillet::app {

// Window labels: "main" first, then "main-<milliseconds>"; a label already used in this process gets
// a counter suffix ("main-<ms>-1") so that two windows made within one millisecond stay apart.
class WindowLabels {
 public:
  std::string next(long long nowMs);

 private:
  std::set<std::string> used_;
};

}  // namespace quillet::app
