// The editor's scanner: results come back through the poster, a newer scan replaces an older
// one, and the state answers the filter and the usage line.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "tests/support/tree.hpp"
#include "usage/scanner.hpp"

namespace quillet::usage {
namespace {

using test::TempTree;

// Stands in for the main loop: posted functions wait here until the test runs them.
struct MainLoop {
  // Guards `queue`, because the poster may be called from whichever thread the scanner posts from
  // while `runUntil` pops on the test thread.
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> queue;

  // The returned function captures `this`, so the MainLoop must outlive every call to it; each
  // call appends under the lock and wakes any waiter in `runUntil`.
  UsageScanner::Poster poster() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(fn));
      posted.notify_all();
    };
  }
  // Runs posted functions until `done` holds (or 20 s pass).
  template <class Pred>
  bool runUntil(Pred done) {
    // One deadline covers the whole run, not each posted function, so a run that keeps posting
    // still ends by then.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex);
        // `wait_until` gives false only if the deadline passes with the queue still empty;
        // returning false lets the caller's ASSERT fail instead of hanging.
        if (!posted.wait_until(lock, deadline, [&] { return !queue.empty(); })) return false;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      // Runs outside the lock, so a posted function may post again without deadlocking.
      fn();
    }
    return true;
  }
};

// A single-locale "en" catalog whose folder and locales path are both `root`; every key gets the
// value "x", and `allKeys` keeps the given order.
Project arbCatalog(const std::string& root, const std::vector<std::string>& keys) {
  Project p;
  p.folderPath = root;
  p.localesPath = root;
  p.baseLocale = "en";
  LocaleFile f;
  f.locale = "en";
  for (const auto& k : keys) f.entries.set(k, "x");
  p.files.set("en", f);
  p.allKeys = keys;
  return p;
}

TEST(UsageScanner, ANewerScanReplacesTheOlderOne) {
  TempTree first, second;
  first.write("lib/a.dart", "S.of(context).one");
  second.write("lib/a.dart", "S.of(context).two;\nS.of(context).two;");
  MainLoop loop;
  std::vector<std::string> seen;
  std::vector<ScanRunSummary> finished;
  // Records the status of every state the scanner reports, and the run summary only on calls that
  // carry one.
  UsageScanner scanner(loop.poster(), [&](const EditorScanState& s, const std::optional<ScanRunSummary>& f) {
    seen.push_back(s.status);
    if (f) finished.push_back(*f);
  });
  // Two scans are started back to back, so the first is still running when the second replaces it.
  scanner.scan(first.root(), arbCatalog(first.root(), {"one", "two"}), "arb", {});
  scanner.scan(second.root(), arbCatalog(second.root(), {"one", "two"}), "arb", {});
  // `scan` sets "scanning" before any posted function has run.
  EXPECT_EQ(scanner.state().status, "scanning");
  ASSERT_TRUE(loop.runUntil([&] { return !finished.empty(); }));
  // Let a late result of the first scan arrive too; it must change nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Drains whatever is still queued, including any late result of the first scan.
  loop.runUntil([&] { return loop.queue.empty(); });

  ASSERT_EQ(finished.size(), 1u);
  // One "scanning" for each `scan` call and a single "ready" from the second scan; nothing from
  // the first scan arrives.
  EXPECT_EQ(seen, (std::vector<std::string>{"scanning", "scanning", "ready"}));
  const EditorScanState& s = scanner.state();
  EXPECT_EQ(s.status, "ready");
  EXPECT_EQ(s.filesRead, 1u);
  EXPECT_EQ(s.keyUsage("two"), "used");
  EXPECT_EQ(s.keyUsage("one"), "unused");
  ASSERT_NE(s.sitesOf("two"), nullptr);
  EXPECT_EQ(s.sitesOf("two")->size(), 2u);
  EXPECT_EQ(s.sitesOf("two")->at(1).line, 2u);
  EXPECT_EQ(finished[0].outcome, "ready");
  EXPECT_EQ(finished[0].unusedCount, 1u);
  EXPECT_GE(scanner.caches().size(), 1u);

  JsonValue json = s.toJson();
  EXPECT_EQ(json.asObject().find("unused")->asArray().size(), 1u);
  EXPECT_EQ(json.asObject().find("sites")->asObject().find("two")->asArray().size(), 2u);

  // `reset` returns to "not-scanned" and empties the caches.
  scanner.reset();
  EXPECT_EQ(scanner.state().status, "not-scanned");
  EXPECT_EQ(scanner.caches().size(), 0u);
}

TEST(UsageScanner, RefusedAndExcludedStates) {
  TempTree tree;
  tree.write("lib/a.dart", "void main() {}");
  MainLoop loop;
  std::optional<ScanRunSummary> done;
  UsageScanner scanner(loop.poster(), [&](const EditorScanState&, const std::optional<ScanRunSummary>& f) {
    if (f) done = f;
  });
  // The file holds no translation call, so the scan reads one file, finds no references and
  // refuses with "no-references".
  scanner.scan(tree.root(), arbCatalog(tree.root(), {"k"}), "arb", {});
  ASSERT_TRUE(loop.runUntil([&] { return done.has_value(); }));
  EXPECT_EQ(scanner.state().status, "refused");
  EXPECT_EQ(scanner.state().refusal, "no-references");
  EXPECT_EQ(scanner.state().filesRead, 1u);
  EXPECT_EQ(done->refusal, "no-references");

  // A key neither used nor reported unused was silenced: "excluded".
  ScanEnvelope env;
  // "u" is listed as unused and "used" has sites, while "dynamic" is in neither list.
  env.status = "issues";
  env.result = ScanResult{};
  env.result->unused = {{"u", "u"}};
  env.result->sites = std::make_shared<const std::vector<std::pair<std::string, ReferenceList>>>(
      std::vector<std::pair<std::string, ReferenceList>>{{"used", std::make_shared<const std::vector<Reference>>()}});
  EditorScanState s = stateFromEnvelope(env);
  EXPECT_EQ(s.keyUsage("used"), "used");
  EXPECT_EQ(s.keyUsage("u"), "unused");
  EXPECT_EQ(s.keyUsage("dynamic"), "excluded");
  // An envelope with status "error" becomes a "failed" state.
  env.status = "error";
  EXPECT_EQ(stateFromEnvelope(env).status, "failed");
}

TEST(UsageScanner, DestroyingTheScannerMidScanIsSafe) {
  TempTree tree;
  // 200 files give the scan work that is likely still in progress when the scanner is destroyed.
  for (int i = 0; i < 200; ++i) tree.write("lib/f" + std::to_string(i) + ".dart", "S.of(context).k" + std::to_string(i));
  MainLoop loop;
  {
    // A null change callback is passed; the test only checks that nothing posted later misbehaves.
    UsageScanner scanner(loop.poster(), nullptr);
    scanner.scan(tree.root(), arbCatalog(tree.root(), {"k1"}), "arb", {});
  }
  // Whatever the scan posted after the scanner went away does nothing.
  while (!loop.queue.empty()) {
    auto fn = std::move(loop.queue.front());
    loop.queue.pop_front();
    fn();
  }
}

}  // namespace
}  // namespace quillet::usage
