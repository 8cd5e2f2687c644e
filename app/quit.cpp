/*
 * Tracks window labels, the windows being closed and the quit acknowledgements under three
 * mutexes, and decides how closing and quitting proceed. A quit request bumps a sequence number
 * and clears acknowledgements. A detached watchdog thread then sleeps and asks watchdog() with
 * that sequence, and a superseded sequence gets Nothing. WindowLabels hands out labels that are
 * unique within the process.
 */
#include "app/quit.hpp"

#include <thread>

namespace quillet::app {

void QuitState::windowCreated(const std::string& label) {
  std::lock_guard lock(windowsMutex_);
  windows_.insert(label);
}

void QuitState::windowDestroyed(const std::string& label) {
  std::lock_guard lock(windowsMutex_);
  windows_.erase(label);
}

QuitState::CloseDecision QuitState::closeWindow(const std::string& label) {
  std::lock_guard closingLock(closingMutex_);
  std::lock_guard windowsLock(windowsMutex_);
  size_t others = 0;
  for (const auto& w : windows_)
    if (w != label && !closing_.count(w)) ++others;
  // Example: windows {main, main-42} with main-42 already closing. Closing main counts 0 others,
  // so the process exits and main is never added to closing_.
  if (others == 0) return CloseDecision::ExitProcess;
  closing_.insert(label);
  return CloseDecision::DestroyCaller;
}

QuitState::QuitStart QuitState::requestQuit() {
  {
    std::lock_guard windowsLock(windowsMutex_);
    // With no window there is nothing to wait for: the sequence stays unbumped and the
    // acknowledgements stay as they are.
    if (windows_.empty()) return {true, 0};
  }
  std::lock_guard acksLock(acksMutex_);
  acks_.clear();
  return {false, ++sequence_};
}

void QuitState::acknowledgeQuit(const std::string& label) {
  std::lock_guard lock(acksMutex_);
  acks_.insert(label);
}

QuitState::WatchdogDecision QuitState::watchdog(uint64_t sequence) {
  std::lock_guard closingLock(closingMutex_);
  std::lock_guard acksLock(acksMutex_);
  std::lock_guard windowsLock(windowsMutex_);
  WatchdogDecision decision;
  if (sequence != sequence_) return decision;
  std::vector<std::string> unacknowledged;
  bool anyAcknowledged = false;
  for (const auto& w : windows_) {
    if (closing_.count(w)) continue;
    if (acks_.count(w))
      anyAcknowledged = true;
    else
      unacknowledged.push_back(w);
  }
  if (unacknowledged.empty()) return decision;
  // If no open window answered, the whole process exits. If some answered, only the silent ones
  // are marked closing and handed back to be destroyed.
  if (!anyAcknowledged) {
    decision.kind = WatchdogDecision::Kind::ExitProcess;
    return decision;
  }
  for (const auto& w : unacknowledged) closing_.insert(w);
  decision.kind = WatchdogDecision::Kind::Destroy;
  decision.labels = std::move(unacknowledged);
  return decision;
}

std::vector<std::string> QuitState::openWindows() const {
  std::lock_guard closingLock(closingMutex_);
  std::lock_guard windowsLock(windowsMutex_);
  std::vector<std::string> out;
  for (const auto& w : windows_)
    if (!closing_.count(w)) out.push_back(w);
  return out;
}

bool QuitState::isClosing(const std::string& label) const {
  std::lock_guard lock(closingMutex_);
  return closing_.count(label) > 0;
}

uint64_t QuitState::quitSequence() const {
  std::lock_guard lock(acksMutex_);
  return sequence_;
}

void startQuitWatchdog(QuitState& state, uint64_t sequence, std::function<void(QuitState::WatchdogDecision)> apply,
                       SleepFn sleep) {
  // state is captured by reference, so it must outlive the detached thread until watchdog returns.
  std::thread([&state, sequence, apply = std::move(apply), sleep = std::move(sleep)] {
    if (sleep)
      sleep(kQuitWatchdogDelay);
    else
      std::this_thread::sleep_for(kQuitWatchdogDelay);
    apply(state.watchdog(sequence));
  }).detach();
}

}  // namespace quillet::app

namespace quillet::app {

std::string WindowLabels::next(long long nowMs) {
  std::string label = "main";
  if (used_.count(label)) {
    const std::string base = "main-" + std::to_string(nowMs);
    label = base;
    // Example: with "main" used and nowMs 42, the label is "main-42"; if that is taken,
    // "main-42-1", then "main-42-2".
    for (int n = 1; used_.count(label); ++n) label = base + "-" + std::to_string(n);
  }
  used_.insert(label);
  return label;
}

}  // namespace quillet::app
