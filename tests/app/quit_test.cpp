/*
 * Exercises QuitState, which tracks windows by label, marks the ones being closed, and decides
 * what each close and each quit watchdog must do. A quit runs in order. requestQuit returns a
 * sequence number, or exitNow when no window is open. Windows then answer with acknowledgeQuit,
 * closeWindow may mark some as closing, and watchdog(sequence) picks Nothing, Destroy with labels,
 * or ExitProcess. startQuitWatchdog runs that last step on another thread after a delay, and
 * WindowLabels names new windows.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/quit.hpp"

namespace quillet::app {
namespace {

using Kind = QuitState::WatchdogDecision::Kind;

void addWindows(QuitState& s, std::initializer_list<const char*> labels) {
  for (auto l : labels) s.windowCreated(l);
}

TEST(Quit, LastOpenWindowEndsTheProcessWithoutBeingDestroyed) {
  QuitState s;
  addWindows(s, {"main"});
  // Closing the last open window gives ExitProcess and does not mark that window closing.
  EXPECT_EQ(s.closeWindow("main"), QuitState::CloseDecision::ExitProcess);
  EXPECT_FALSE(s.isClosing("main"));
}

TEST(Quit, TwoWindowsCloseOneAfterTheOther) {
  QuitState s;
  addWindows(s, {"main", "main-1"});
  // With another window still open, the caller is destroyed instead. It is marked closing and
  // leaves openWindows before windowDestroyed is ever called.
  EXPECT_EQ(s.closeWindow("main-1"), QuitState::CloseDecision::DestroyCaller);
  EXPECT_TRUE(s.isClosing("main-1"));
  EXPECT_EQ(s.openWindows(), std::vector<std::string>{"main"});
  // The destroyed window may still be in the list until GTK reports it gone: it is not counted.
  EXPECT_EQ(s.closeWindow("main"), QuitState::CloseDecision::ExitProcess);
  s.windowDestroyed("main-1");
  EXPECT_EQ(s.closeWindow("main"), QuitState::CloseDecision::ExitProcess);
}

TEST(Quit, QuitWithNoWindowExitsAtOnce) {
  QuitState s;
  // With no window open, the quit is immediate and the sequence counter stays at zero.
  EXPECT_TRUE(s.requestQuit().exitNow);
  EXPECT_EQ(s.quitSequence(), 0u);
}

// A window that neither acknowledged nor is closing counts as unanswered. If none is unanswered,
// the watchdog does nothing. If some window acknowledged, the unanswered ones are destroyed. When
// nobody acknowledged, as in the second case, the process exits.
TEST(Quit, WatchdogDecisions) {
  struct Case {
    const char* name;
    std::vector<std::string> windows;
    std::vector<std::string> closing;  // closed through close_window before the watchdog
    std::vector<std::string> acks;
    Kind kind;
    std::vector<std::string> destroyed;
  };
  const Case cases[] = {
      {"everyone answered", {"a", "b"}, {}, {"a", "b"}, Kind::Nothing, {}},
      {"nobody answered", {"a", "b"}, {}, {}, Kind::ExitProcess, {}},
      {"some answered", {"a", "b", "c"}, {}, {"b"}, Kind::Destroy, {"a", "c"}},
      {"closing window is not asked again", {"a", "b", "c"}, {"a"}, {"b"}, Kind::Destroy, {"c"}},
      {"only closing windows unanswered", {"a", "b"}, {"a"}, {"b"}, Kind::Nothing, {}},
      // "Keep Open": the window acknowledged and stays; nothing forces it.
      {"one window kept open", {"a"}, {}, {"a"}, Kind::Nothing, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuitState s;
    for (const auto& w : c.windows) s.windowCreated(w);
    auto start = s.requestQuit();
    ASSERT_FALSE(start.exitNow);
    // Each close here leaves other windows open, so it destroys the caller rather than ending the
    // process.
    for (const auto& w : c.closing) ASSERT_EQ(s.closeWindow(w), QuitState::CloseDecision::DestroyCaller);
    for (const auto& w : c.acks) s.acknowledgeQuit(w);
    auto d = s.watchdog(start.sequence);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.labels, c.destroyed);
    // Windows the watchdog destroys end up marked closing, just like windows closed through
    // closeWindow.
    for (const auto& w : c.destroyed) EXPECT_TRUE(s.isClosing(w));
  }
}

// Each requestQuit raises the sequence by one and forgets earlier acknowledgements. A watchdog
// still holding an older sequence therefore does nothing.
TEST(Quit, NewerRequestMakesTheOlderWatchdogHarmless) {
  QuitState s;
  addWindows(s, {"a", "b"});
  auto first = s.requestQuit();
  s.acknowledgeQuit("a");
  auto second = s.requestQuit();
  EXPECT_EQ(second.sequence, first.sequence + 1);
  EXPECT_EQ(s.watchdog(first.sequence).kind, Kind::Nothing);
  // The second request cleared the acknowledgements of the first.
  EXPECT_EQ(s.watchdog(second.sequence).kind, Kind::ExitProcess);
}

TEST(Quit, KeepOpenWindowSurvivesWhileOthersCloseNormally) {
  QuitState s;
  addWindows(s, {"a", "b"});
  auto r = s.requestQuit();
  s.acknowledgeQuit("a");
  s.acknowledgeQuit("b");
  // b acknowledged and then closed itself, while a acknowledged and stayed, so the watchdog forces
  // nothing.
  EXPECT_EQ(s.closeWindow("b"), QuitState::CloseDecision::DestroyCaller);  // b saved and left
  EXPECT_EQ(s.watchdog(r.sequence).kind, Kind::Nothing);                  // a chose "Keep Open"
  EXPECT_EQ(s.openWindows(), std::vector<std::string>{"a"});
}

// The sleep callback records the delay instead of waiting, so the decision comes at once. The
// decision is delivered on the watchdog's thread, hence the mutex and condition variable, bounded
// by a five-second wait. The delay asked for must be 1500 ms.
TEST(Quit, WatchdogThreadWaitsThenHandsOverTheDecision) {
  QuitState s;
  addWindows(s, {"a", "b"});
  auto r = s.requestQuit();
  s.acknowledgeQuit("a");
  std::mutex m;
  std::condition_variable cv;
  std::optional<QuitState::WatchdogDecision> got;
  std::chrono::milliseconds slept{0};
  startQuitWatchdog(
      s, r.sequence,
      [&](QuitState::WatchdogDecision d) {
        std::lock_guard lock(m);
        got = std::move(d);
        cv.notify_all();
      },
      [&](std::chrono::milliseconds ms) { slept = ms; });
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.has_value(); }));
  EXPECT_EQ(slept, std::chrono::milliseconds(1500));
  EXPECT_EQ(got->kind, Kind::Destroy);
  EXPECT_EQ(got->labels, std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace quillet::app

namespace quillet::app {
namespace {

// The first label is plain "main". Later ones append the given millisecond time; a repeat of the
// same time adds -1, -2 and so on, and a new time starts again without a counter.
TEST(WindowLabels, MainFirstThenTimeWithCounterOnCollision) {
  WindowLabels labels;
  EXPECT_EQ(labels.next(1700000000000), "main");
  EXPECT_EQ(labels.next(1700000000000), "main-1700000000000");
  EXPECT_EQ(labels.next(1700000000000), "main-1700000000000-1");
  EXPECT_EQ(labels.next(1700000000000), "main-1700000000000-2");
  EXPECT_EQ(labels.next(1700000000001), "main-1700000000001");
}

}  // namespace
}  // namespace quillet::app
