/*
 * Tests a folder watcher made by makeGioWatcher. Each test writes files into a temporary tree,
 * starts a watch with a debounce in milliseconds and a callback that collects batches of
 * WatchEvent (path and type), then runs the fixture's private main context until a batch arrives
 * or a time limit passes. Watches are owned by the fixture and destroyed in TearDown while that
 * context is still current. The cases cover event types per file operation, debouncing into one
 * batch in arrival order, atomic saves, several folders at once, and a watch destroyed from
 * outside or from inside its own callback.
 */
#include "platform/watcher.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/tree.hpp"

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

// Each test runs its own main context, made thread-default so the monitors and timers land on it.
class WatcherTest : public ::testing::Test {
 protected:
  // The context becomes the default only here, so every watch a test body starts afterwards uses
  // it.
  void SetUp() override {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
  }
  void TearDown() override {
    // Watches go first, while the context is still pushed and alive; popping or unreffing it
    // before they are gone would leave their cancelled monitors without the context they were made
    // on.
    watches_.clear();
    // Let cancelled monitors finish their own clean-up on this context.
    pumpFor(std::chrono::milliseconds(20));
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Runs the context until `done` holds or `limit` passes; returns whether `done` held.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (!done()) {
      // The deadline is checked only after `done` fails, so a condition that already holds returns
      // true even with a zero limit.
      if (Clock::now() >= end) return false;
      // With no file activity, a blocking iteration could wait forever; this 10 ms timer wakes it
      // so `done` and the deadline are checked again. With kWait of 3000 ms, that is at most about
      // 300 rounds.
      GSource* tick = g_timeout_source_new(10);
      g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(tick, context_);
      g_main_context_iteration(context_, TRUE);
      // If the timer did not fire because another event woke the loop, it would stay attached;
      // destroying it each round keeps exactly one tick alive at a time.
      g_source_destroy(tick);
      g_source_unref(tick);
    }
    return true;
  }
  void pumpFor(std::chrono::milliseconds span) {
    // Never stops early: the full span always passes, which lets a second, unwanted batch show up
    // before the test counts batches.
    pumpUntil([] { return false; }, span);
  }

  // Starts a watch whose batches are appended to `batches`.
  FolderWatch* watch(const std::vector<std::string>& folders, int debounceMs,
                     std::vector<std::vector<WatchEvent>>& batches) {
    // The callback holds `batches` by reference. The returned pointer stays valid until TearDown
    // clears watches_ or a test resets that entry.
    watches_.push_back(watcher_->watch(folders, debounceMs,
                                       [&batches](const std::vector<WatchEvent>& b) { batches.push_back(b); }));
    return watches_.back().get();
  }

  static bool has(const std::vector<WatchEvent>& batch, const std::string& path, const std::string& type) {
    for (const auto& e : batch)
      if (e.path == path && e.type == type) return true;
    return false;
  }
  static std::string describe(const std::vector<std::vector<WatchEvent>>& batches) {
    std::string out;
    for (const auto& b : batches) {
      out += "[";
      for (const auto& e : b) out += " " + e.type + ":" + e.path;
      out += " ]";
    }
    return out;
  }

  test::TempTree tree_;
  GMainContext* context_ = nullptr;
  // Built when the fixture is constructed, before SetUp pushes the context; only the watch calls
  // come later.
  std::unique_ptr<Watcher> watcher_ = makeGioWatcher();
  std::vector<std::unique_ptr<FolderWatch>> watches_;
};

// A generous upper bound; a test usually moves on as soon as its condition holds.
constexpr auto kWait = std::chrono::milliseconds(3000);

TEST_F(WatcherTest, WriteToExistingFileIsOneModifyEvent) {
  tree_.write("l10n/app_en.arb", "{}");
  std::vector<std::vector<WatchEvent>> batches;
  watch({tree_.path("l10n")}, 50, batches);
  tree_.write("l10n/app_en.arb", "{\"a\": \"b\"}");
  ASSERT_TRUE(pumpUntil([&] { return !batches.empty(); }, kWait));
  // Three times the 50 ms debounce, so a split delivery would surface as a second batch.
  pumpFor(std::chrono::milliseconds(150));
  ASSERT_EQ(batches.size(), 1u) << describe(batches);
  // The content change and the close that follows collapse into one event.
  ASSERT_EQ(batches[0].size(), 1u) << describe(batches);
  EXPECT_EQ(batches[0][0].path, tree_.path("l10n/app_en.arb"));
  EXPECT_EQ(batches[0][0].type, "modify");
}

TEST_F(WatcherTest, AtomicSaveIsOneBatchNamingTheTarget) {
  tree_.write("res/de.strings", "\"a\" = \"b\";\n");
  std::vector<std::vector<WatchEvent>> batches;
  watch({tree_.path("res")}, 80, batches);
  tree_.write("res/.de.strings.tmp", "\"a\" = \"c\";\n");
  // Replacing the target by rename must name it as "rename" and the temporary name as "remove",
  // and must never report the target as removed.
  ASSERT_EQ(std::rename(tree_.path("res/.de.strings.tmp").c_str(), tree_.path("res/de.strings").c_str()), 0);
  ASSERT_TRUE(pumpUntil([&] { return !batches.empty(); }, kWait));
  pumpFor(std::chrono::milliseconds(250));
  ASSERT_EQ(batches.size(), 1u) << describe(batches);
  EXPECT_TRUE(has(batches[0], tree_.path("res/de.strings"), "rename")) << describe(batches);
  EXPECT_TRUE(has(batches[0], tree_.path("res/.de.strings.tmp"), "remove")) << describe(batches);
  EXPECT_FALSE(has(batches[0], tree_.path("res/de.strings"), "remove")) << describe(batches);
}

TEST_F(WatcherTest, QuickWritesAreDebouncedIntoOneBatchInArrivalOrder) {
  tree_.write("values/strings.xml", "<resources/>");
  tree_.write("values/extra.xml", "<resources/>");
  std::vector<std::vector<WatchEvent>> batches;
  // Writes come 40 ms apart against a 300 ms debounce, so the ten writes of the loop (about 400
  // ms) end in one batch, delivered roughly 300 ms after the last write. strings.xml comes first
  // because it was written first.
  watch({tree_.path("values")}, 300, batches);
  // Each write comes well inside the debounce time of the one before.
  for (int i = 0; i < 5; ++i) {
    tree_.write("values/strings.xml", "<resources>" + std::to_string(i) + "</resources>");
    pumpFor(std::chrono::milliseconds(40));
    tree_.write("values/extra.xml", "<resources>" + std::to_string(i) + "</resources>");
    pumpFor(std::chrono::milliseconds(40));
  }
  ASSERT_TRUE(pumpUntil([&] { return !batches.empty(); }, kWait));
  pumpFor(std::chrono::milliseconds(400));
  ASSERT_EQ(batches.size(), 1u) << describe(batches);
  ASSERT_EQ(batches[0].size(), 2u) << describe(batches);
  EXPECT_EQ(batches[0][0].path, tree_.path("values/strings.xml"));
  EXPECT_EQ(batches[0][1].path, tree_.path("values/extra.xml"));
  EXPECT_EQ(batches[0][0].type, "modify");
  EXPECT_EQ(batches[0][1].type, "modify");
}

TEST_F(WatcherTest, EventsAfterADeliveryFormANewBatch) {
  tree_.write("l10n/a.json", "{}");
  std::vector<std::vector<WatchEvent>> batches;
  watch({tree_.path("l10n")}, 30, batches);
  tree_.write("l10n/a.json", "{\"x\":1}");
  // With a 30 ms debounce, the second write only happens after the first batch has arrived, so it
  // must start a new batch.
  ASSERT_TRUE(pumpUntil([&] { return batches.size() == 1; }, kWait));
  tree_.write("l10n/a.json", "{\"x\":2}");
  ASSERT_TRUE(pumpUntil([&] { return batches.size() == 2; }, kWait)) << describe(batches);
  EXPECT_TRUE(has(batches[1], tree_.path("l10n/a.json"), "modify"));
}

TEST_F(WatcherTest, EventTypesPerOperation) {
  struct Case {
    const char* name;
    std::function<void(test::TempTree&)> act;
    const char* rel;   // path that must be reported
    const char* type;  // with this type
  };
  const std::vector<Case> cases = {
      {"new file", [](test::TempTree& t) { t.write("w/new.arb", "{}"); }, "w/new.arb", "create"},
      {"deleted file", [](test::TempTree& t) { std::remove(t.path("w/old.arb").c_str()); }, "w/old.arb", "remove"},
      {"moved in from outside",
       [](test::TempTree& t) { std::rename(t.path("outside.arb").c_str(), t.path("w/in.arb").c_str()); }, "w/in.arb",
       "rename"},
      {"moved out", [](test::TempTree& t) { std::rename(t.path("w/old.arb").c_str(), t.path("gone.arb").c_str()); },
       "w/old.arb", "remove"},
      {"mode change", [](test::TempTree& t) { t.chmod("w/old.arb", 0600); }, "w/old.arb", "attrib"},
  };
  // Each case gets a fresh tree and its own watch, which is destroyed at the end of the iteration,
  // so events of one case cannot leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempTree tree;
    tree.write("w/old.arb", "{}");
    tree.write("outside.arb", "{}");
    std::vector<WatchEvent> got;
    bool delivered = false;
    auto w = watcher_->watch({tree.path("w")}, 30, [&](const std::vector<WatchEvent>& b) {
      got.insert(got.end(), b.begin(), b.end());
      delivered = true;
    });
    c.act(tree);
    ASSERT_TRUE(pumpUntil([&] { return delivered; }, kWait));
    // Only the expected event is required; other events in the same delivery are allowed.
    EXPECT_TRUE(has(got, tree.path(c.rel), c.type)) << describe({got});
  }
}

TEST_F(WatcherTest, SubFolderChangesAreNotReported) {
  tree_.write("res/values/strings.xml", "<resources/>");
  std::vector<std::vector<WatchEvent>> batches;
  watch({tree_.path("res")}, 30, batches);
  tree_.write("res/values/strings.xml", "<resources>x</resources>");
  tree_.write("res/values/other.xml", "<resources/>");
  // Nothing is awaited here: after 300 ms, ten times the debounce, the batch list must still be
  // empty.
  pumpFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(batches.empty()) << describe(batches);
}

TEST_F(WatcherTest, SeveralFoldersShareOneBatchAndMissingOnesAreSkipped) {
  tree_.mkdir("a");
  tree_.mkdir("b");
  tree_.write("a-file-not-folder", "x");
  std::vector<std::vector<WatchEvent>> batches;
  // The list mixes a missing folder, a plain file, b given twice and a. b/de.json is written
  // first, so it must lead the batch.
  watch({tree_.path("missing"), tree_.path("a-file-not-folder"), tree_.path("b"), tree_.path("a"), tree_.path("b")},
        100, batches);
  tree_.write("b/de.json", "{}");
  tree_.write("a/en.json", "{}");
  ASSERT_TRUE(pumpUntil([&] { return !batches.empty(); }, kWait));
  pumpFor(std::chrono::milliseconds(200));
  ASSERT_EQ(batches.size(), 1u) << describe(batches);
  ASSERT_FALSE(batches[0].empty());
  EXPECT_EQ(batches[0].front().path, tree_.path("b/de.json"));
  EXPECT_TRUE(has(batches[0], tree_.path("a/en.json"), "create")) << describe(batches);
  // The folder given twice is watched once: its file appears once per type.
  int createsInB = 0;
  for (const auto& e : batches[0]) createsInB += e.path == tree_.path("b/de.json") && e.type == "create";
  EXPECT_EQ(createsInB, 1);
  // A folder that appears later is not picked up.
  tree_.write("missing/fr.json", "{}");
  pumpFor(std::chrono::milliseconds(250));
  EXPECT_EQ(batches.size(), 1u) << describe(batches);
}

TEST_F(WatcherTest, DestroyingTheWatchDropsAPendingBatch) {
  tree_.write("l10n/en.arb", "{}");
  std::vector<std::vector<WatchEvent>> kept, dropped;
  watch({tree_.path("l10n")}, 150, kept);
  FolderWatch* doomed = watch({tree_.path("l10n")}, 150, dropped);
  tree_.write("l10n/en.arb", "{\"a\":\"b\"}");
  // Long enough for the event to reach both watches, well short of their debounce.
  pumpFor(std::chrono::milliseconds(50));
  // Resetting the entry destroys that watch and leaves a null pointer in watches_, which TearDown
  // clears.
  for (auto& w : watches_)
    if (w.get() == doomed) w.reset();
  // The twin watch proves an event was pending when the other one went away.
  ASSERT_TRUE(pumpUntil([&] { return !kept.empty(); }, kWait));
  pumpFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(dropped.empty()) << describe(dropped);
}

TEST_F(WatcherTest, CallbackMayDestroyItsOwnWatch) {
  tree_.write("l10n/en.arb", "{}");
  int calls = 0;
  std::unique_ptr<FolderWatch> self;
  // The callback destroys the watch that is calling it; the test expects no second call and no
  // crash.
  self = watcher_->watch({tree_.path("l10n")}, 30, [&](const std::vector<WatchEvent>&) {
    ++calls;
    self.reset();
  });
  tree_.write("l10n/en.arb", "{\"a\":1}");
  ASSERT_TRUE(pumpUntil([&] { return calls == 1; }, kWait));
  // This write happens after the watch is gone; 200 ms is far more than the 30 ms debounce, so a
  // live watch would have called again.
  tree_.write("l10n/en.arb", "{\"a\":2}");
  pumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(self, nullptr);
}

}  // namespace
