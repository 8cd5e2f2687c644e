// The editing session as the page drives it: operations through the bridge, autosave on a clock
// the test moves by hand, saves that meet conflicts and a held save lock, and the leave flow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/editor_session.hpp"
#include "app/headless_host.hpp"
#include "checks/catalog.hpp"
#include "formats/registry.hpp"
#include "project/loader.hpp"
#include "project/save_lock.hpp"
#include "project/save_plan.hpp"
#include "tests/support/session.hpp"
#include "tests/support/tree.hpp"

namespace quillet::app {
namespace {

using test::TempTree;

using Fixture = test::SessionFixture;
using test::readText;

const std::string kDe = "lib/l10n/app_de.arb";

// The verdict of one cell as the page reads it.
std::string verdictOf(Fixture& f, const std::string& key, const std::string& locale) {
  // Asks the bridge for every cell of one key, then scans the returned cells for the requested
  // locale and returns its status string. When no cell matches it returns "(no cell)", so a
  // missing locale shows up as an unequal verdict in the caller's EXPECT_EQ rather than as an
  // exception.
  JsonObject p;
  p.set("key", key);
  Reply r = f.call("stamps.cells", std::move(p));
  EXPECT_TRUE(r.ok);
  for (const auto& c : r.result.asObject().at("cells").asArray())
    if (c.asObject().at("locale").asString() == locale) return c.asObject().at("status").asString();
  return "(no cell)";
}

// Returns true only when the bridge call succeeds and the reply's accepted flag is also true. A
// transport error and an accept the session declines both come back as false.
bool acceptCell(Fixture& f, const std::string& key, const std::string& locale) {
  JsonObject p;
  p.set("key", key);
  p.set("locale", locale);
  Reply r = f.call("stamps.accept", std::move(p));
  return r.ok && r.result.asObject().at("accepted").asBool();
}

// Sends only the mode to the named stamps method. On failure it records the reply's message as a
// non-fatal failure and returns an empty object instead of the reply's result.
JsonObject stampsCall(Fixture& f, const std::string& method, const std::string& mode) {
  JsonObject p;
  p.set("mode", mode);
  Reply r = f.call(method, std::move(p));
  EXPECT_TRUE(r.ok) << r.message;
  return r.ok ? r.result.asObject() : JsonObject{};
}

TEST(EditingSession, KeystrokesWithinTheDebounceWriteTheFileOnce) {
  Fixture f("flutter-arb");
  ASSERT_TRUE(f.state().project);
  const std::string before = f.file(kDe);
  // Edits land at 0, 100, 200, 300 and 400 ms, and the loop leaves the clock at 500 ms. Each edit
  // has to restart the 500 ms autosave timer. If only the first edit armed it, a save would
  // already have run by the end of the loop and savesRun would be 1 below.
  for (const char* typed : {"H", "Ha", "Hal", "Hall", "Hallo"}) {
    ASSERT_TRUE(f.edit("de", "appTitle", typed).ok);
    f.advance(100);
  }
  // The last keystroke came at 400 ms; nothing is written until 500 ms after it.
  f.advance(399);
  EXPECT_EQ(f.file(kDe), before);
  // The edit is pending but not yet written, so the page is shown "saving" rather than "saved"
  // during the whole debounce window.
  EXPECT_EQ(f.state().saveStatus, "saving");
  EXPECT_EQ(f.session->saves()->savesRun(), 0);
  // 500 + 399 + 1 puts the clock at 900 ms, exactly 500 ms after the last keystroke. This single
  // step must produce exactly one save holding the final text.
  f.advance(1);
  EXPECT_EQ(f.session->saves()->savesRun(), 1);
  EXPECT_NE(f.file(kDe).find("\"appTitle\": \"Hallo\""), std::string::npos) << f.file(kDe);
  EXPECT_EQ(f.state().saveStatus, "saved");
  EXPECT_TRUE(f.state().dirtyLocales.empty());
  // The save ran inside the last one-millisecond advance, so its timestamp is the fake clock's
  // current reading.
  EXPECT_EQ(f.state().lastSavedAt, f.clock.nowMs());
}

// Autosave runs the save gate: a new error on the edited cell, or one an edit causes on a cell
// nobody touched, keeps the file as it is and the edit in memory; errors that were there already
// elsewhere (the German file lacks keys) do not block.
TEST(EditingSession, TheSaveGateKeepsANewErrorOffDisk) {
  Fixture f("flutter-arb");
  const std::string de = f.file(kDe), en = f.file("lib/l10n/app_en.arb");
  // value_or("") lets the comparisons below run even when no refusal is set; a missing refusal
  // then fails as a plain string mismatch.
  auto refusal = [&] { return f.state().saveRefusal.value_or(""); };

  // The base text uses {name}, so {nom} drops one placeholder and adds an unknown one. That is a
  // new error on the edited cell.
  ASSERT_TRUE(f.edit("de", "greeting", "Hallo, {nom}!").ok);
  f.advance(500);
  // A refused save still counts as a run. Nothing is written, yet the locale stays dirty so the
  // edit survives in memory.
  EXPECT_EQ(f.session->saves()->savesRun(), 1);
  EXPECT_EQ(f.file(kDe), de);
  EXPECT_EQ(f.state().saveStatus, "error");
  EXPECT_TRUE(f.state().dirtyLocales.contains("de"));
  EXPECT_EQ(refusal(), "placeholder_mismatch: Placeholder mismatch in \"greeting\" for \"de\" (missing: name; extra: nom)");
  EXPECT_TRUE(std::find(f.logs.begin(), f.logs.end(), "[Quillet] Refused to save de: " + refusal()) != f.logs.end())
      << (f.logs.empty() ? "" : f.logs.back());
  // Scans every event sent to the host for a save.status payload that carries the refusal as a
  // string. This proves the page was told, not only the log.
  bool told = false;
  for (const auto& [event, payload] : f.host.events)
    if (event == "save.status" && payload.asObject().at("saveRefusal").isString()) told = true;
  EXPECT_TRUE(told);

  // Typing on mends it: the next save writes the finished text, and only it.
  ASSERT_TRUE(f.edit("de", "greeting", "Hallo, {name}!!").ok);
  f.advance(500);
  std::string mended = de;
  // 16 is the length of "\"Hallo, {name}!\"" with both quotes: 1 + 5 + 1 + 1 + 6 + 1 + 1.
  // Comparing the whole file against the original with only that literal swapped proves no other
  // byte moved.
  mended.replace(mended.find("\"Hallo, {name}!\""), 16, "\"Hallo, {name}!!\"");
  EXPECT_EQ(f.file(kDe), mended);
  EXPECT_EQ(f.state().saveStatus, "saved");
  EXPECT_FALSE(f.state().saveRefusal);

  // A base text that gains a placeholder breaks the untouched German cell: refused too.
  ASSERT_TRUE(f.edit("en", "greeting", "Hello, {name} and {other}!").ok);
  f.advance(500);
  // The English file keeps its original bytes because the base edit would leave the German
  // greeting without {other}. The refusal names the untouched locale, not the edited one.
  EXPECT_EQ(f.file("lib/l10n/app_en.arb"), en);
  EXPECT_NE(refusal().find("for \"de\" (missing: other)"), std::string::npos) << refusal();
  // Put back as it was, the edit is no edit at all and the locale saves clean.
  ASSERT_TRUE(f.edit("en", "greeting", "Hello, {name}!").ok);
  f.advance(500);
  EXPECT_EQ(f.file("lib/l10n/app_en.arb"), en);
  EXPECT_EQ(f.state().saveStatus, "saved");

  // An edit next to errors that were already there (keys the German file lacks) is written.
  ASSERT_TRUE(f.edit("de", "appTitle", "Quillet-Demo!").ok);
  f.advance(500);
  EXPECT_NE(f.file(kDe).find("\"appTitle\": \"Quillet-Demo!\""), std::string::npos);
  EXPECT_EQ(f.state().saveStatus, "saved");
}

// A check pass writes the issue index on a worker: what reads it (a key's panel, the tree rows, the
// counts) is answered when the pass has ended, never while it runs.
TEST(EditingSession, ViewsThatReadTheIssuesWaitForARunningCheck) {
  Fixture f("flutter-arb");
  ASSERT_TRUE(f.edit("de", "greeting", "Hallo, {nom}!").ok);
  // Moving the clock alone, without settling the host, fires the 300 ms check timer. Its result is
  // then left for the main loop.
  f.clock.advance(300);  // the check starts; its result waits for the main loop
  std::vector<std::string> answered;
  for (const char* method : {"view.keyPanel", "issues.summary"}) {
    // The request is built as a raw envelope and sent through dispatchValue with a callback. A
    // synchronous f.call could not show an answer that arrives only later.
    JsonObject request;
    request.set("id", 1.0);
    request.set("method", std::string(method));
    JsonObject params;
    if (std::string(method) == "view.keyPanel") params.set("key", "greeting");
    request.set("params", JsonValue(std::move(params)));
    // method is captured by value so each callback logs and records the name of its own request.
    f.dispatcher.dispatchValue(JsonValue(std::move(request)), [&, method](Reply r) {
      EXPECT_TRUE(r.ok) << method << ": " << r.message;
      answered.push_back(method);
    });
  }
  // While the check pass has not been handed back to the main loop, neither the key panel nor the
  // summary may answer.
  EXPECT_TRUE(answered.empty());
  f.host.settle();
  // Settling delivers the check result, and only then are both queued requests answered, in the
  // order they were sent.
  EXPECT_EQ(answered, (std::vector<std::string>{"view.keyPanel", "issues.summary"}));
}

TEST(EditingSession, EachLocaleSavesOnItsOwnButACatalogWritesOnce) {
  {
    Fixture f("web-i18next");
    ASSERT_TRUE(f.state().project);
    const std::string key = f.state().project->allKeys.front();
    // Two locales of a project with one file per locale: each dirty locale is saved on its own, so
    // one timer expiry gives two save runs.
    ASSERT_TRUE(f.edit("de", key, "eins").ok);
    ASSERT_TRUE(f.edit("en", key, "one").ok);
    f.advance(500);
    EXPECT_EQ(f.session->saves()->savesRun(), 2);
    EXPECT_TRUE(f.state().dirtyLocales.empty());
  }
  {
    Fixture f("xcstrings");
    ASSERT_TRUE(f.state().project);
    // In catalog mode every locale lives in one file, so edits to several locales must collapse
    // into one write.
    ASSERT_TRUE(f.session->saves()->catalogMode());
    std::vector<std::string> locales = f.state().project->files.keys();
    ASSERT_GE(locales.size(), 2u);
    const std::string key = f.state().project->allKeys.front();
    ASSERT_TRUE(f.edit(locales[0], key, "first").ok);
    // The second edit comes at 200 ms, so its deadline is 700 ms. At 699 ms nothing has run. The
    // one run at 700 ms carries both texts, which shows the other locale's edit restarted the
    // shared timer.
    f.advance(200);
    ASSERT_TRUE(f.edit(locales[1], key, "second").ok);
    f.advance(499);
    EXPECT_EQ(f.session->saves()->savesRun(), 0);
    f.advance(1);
    EXPECT_EQ(f.session->saves()->savesRun(), 1);
    const std::string text = f.file("Notes/Localizable.xcstrings");
    EXPECT_NE(text.find("\"first\""), std::string::npos);
    EXPECT_NE(text.find("\"second\""), std::string::npos);
    EXPECT_TRUE(f.state().dirtyLocales.empty());
  }
}

TEST(EditingSession, AnEditMadeWhileItsSaveRunsStaysDirtyAndLandsNext) {
  Fixture f("flutter-arb");
  ASSERT_TRUE(f.edit("de", "appTitle", "Erste").ok);
  // The timer fires and the save writes; its outcome has not reached the main thread yet.
  f.clock.advance(500);
  // The write already happened on the worker, yet the locale is still dirty because the save's
  // outcome has not been applied on the main thread.
  EXPECT_NE(f.file(kDe).find("Erste"), std::string::npos);
  ASSERT_TRUE(f.state().dirtyLocales.contains("de"));
  // This changes the state directly and then reports the edit to the session, as the bridge would,
  // while the first save's outcome is still queued.
  updateTranslation(f.state(), "de", "appTitle", "Zweite");
  f.session->edited();
  f.host.settle();
  // Applying the first save's outcome must not clear the dirty mark. The locale changed after that
  // save took its snapshot, so "Zweite" would otherwise never be written.
  EXPECT_TRUE(f.state().dirtyLocales.contains("de"));
  EXPECT_EQ(f.state().saveStatus, "saving");
  // The second edit needs its own full 500 ms before the next save writes it and the locale
  // becomes clean.
  f.advance(500);
  EXPECT_NE(f.file(kDe).find("Zweite"), std::string::npos);
  EXPECT_TRUE(f.state().dirtyLocales.empty());
  EXPECT_EQ(f.state().saveStatus, "saved");
}

TEST(EditingSession, AFlushWaitsAtMostTenSecondsForALiveLockHolder) {
  // Process 4242 "lives" and holds the lock.
  Fixture f("flutter-arb", [](long long pid) { return pid == ::getpid() || pid == 4242; });
  std::filesystem::create_directories(f.stateDir.path("lock"));
  // The lock file names pid 4242. The startedAt value is only a placeholder the test does not rely
  // on.
  f.stateDir.write("lock/apply.lock", "{\"pid\":4242,\"startedAt\":\"x\"}");
  const std::string before = f.file(kDe);
  ASSERT_TRUE(f.edit("de", "appTitle", "Gesperrt").ok);
  std::optional<FlushResult> result;
  const double started = f.clock.nowMs();
  // leave flushes pending edits before the session can be left and reports the outcome through the
  // callback. Settling runs the first step of that flow.
  f.session->leave([&](FlushResult r) { result = r; });
  f.host.settle();
  while (!result && f.clock.nowMs() - started < 60000) f.advance(50);
  // The loop allows 60 s of fake time in 50 ms steps. The assertions then require the flush to
  // give up between 5 and 10 s after it started, leaving the file untouched.
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, FlushResult::Busy);
  EXPECT_LE(f.clock.nowMs() - started, 10000);
  EXPECT_GE(f.clock.nowMs() - started, 5000);
  EXPECT_EQ(f.file(kDe), before);
  ASSERT_TRUE(f.state().lockHolder);
  EXPECT_EQ(f.state().lockHolder->pid, 4242);
  EXPECT_TRUE(f.state().waitingForLock);
  // unsavedEditsReason turns a Busy flush into the sentence the page shows when it asks whether to
  // leave anyway.
  EXPECT_EQ(unsavedEditsReason(*result),
            "Another Quillet process is still writing to this project, so your latest edits are not saved yet.");

  // The holder goes away: the background retry writes the edit without anyone asking again.
  std::filesystem::remove(f.stateDir.path("lock/apply.lock"));
  // No further edit or call is made. The two seconds of fake time alone must let the pending retry
  // see the freed lock and write the held edit.
  f.advance(2000);
  EXPECT_NE(f.file(kDe).find("Gesperrt"), std::string::npos);
  EXPECT_FALSE(f.state().waitingForLock);
  EXPECT_FALSE(f.state().lockHolder);
  EXPECT_EQ(f.state().saveStatus, "saved");
}

TEST(EditingSession, ClearLockForcesTheSaveOverALiveHolder) {
  Fixture f("flutter-arb", [](long long pid) { return pid == ::getpid() || pid == 4242; });
  std::filesystem::create_directories(f.stateDir.path("lock"));
  f.stateDir.write("lock/apply.lock", "{\"pid\":4242,\"startedAt\":\"x\"}");
  ASSERT_TRUE(f.edit("de", "appTitle", "Erzwungen").ok);
  f.advance(500);
  // After the autosave met the held lock, the session keeps a lock wait pending instead of
  // dropping the edit.
  EXPECT_TRUE(f.session->saves()->lockWaitPending());
  // Clearing the lock removes the wait and writes at once. The reply already reports the commit,
  // and the file holds the text before any further advance.
  Reply r = f.call("save.clearLock");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.result.asObject().at("result").asString(), "committed");
  EXPECT_NE(f.file(kDe).find("Erzwungen"), std::string::npos);
  EXPECT_FALSE(f.session->saves()->lockWaitPending());
  EXPECT_EQ(f.state().saveStatus, "saved");
}

TEST(EditingSession, AnOutsideChangeRaisesTheConflictAndKeepMyEditsOverwritesIt) {
  Fixture f("flutter-arb");
  std::string outside = f.file(kDe);
  // 12 is the length of "Quillet-Demo". The outside writer swaps the app title in the German file.
  outside.replace(outside.find("Quillet-Demo"), 12, "Von draussen");
  // Writing through the tree bypasses the session, so the file on disk no longer matches the text
  // the session last read or wrote.
  f.tree.write("p/" + kDe, outside);
  ASSERT_TRUE(f.edit("de", "greeting", "Servus, {name}!").ok);
  f.advance(500);
  ASSERT_TRUE(f.state().saveConflict);
  EXPECT_EQ(f.state().saveConflict->path, kDe);
  EXPECT_TRUE(f.state().dirtyLocales.contains("de"));
  EXPECT_EQ(f.file(kDe), outside);  // nothing written over the outside change

  // The lambda is called on the spot so the params object can be built inside the call expression.
  Reply r = f.call("save.resolveConflict", [] {
    JsonObject p;
    p.set("resolution", "keep");
    return p;
  }());
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.result.asObject().at("result").asString(), "committed");
  EXPECT_FALSE(f.state().saveConflict);
  const std::string text = f.file(kDe);
  EXPECT_NE(text.find("Servus, {name}!"), std::string::npos);
  EXPECT_NE(text.find("Quillet-Demo"), std::string::npos);  // ours: the catalog's title
  // Keeping my edits writes the whole locale as the session holds it, which also clears the dirty
  // mark the conflict had left.
  EXPECT_TRUE(f.state().dirtyLocales.empty());
}

TEST(EditingSession, ReloadFromDiskTakesTheOutsideChangeAndSavesTheOtherFiles) {
  Fixture f("flutter-arb");
  std::string outside = f.file(kDe);
  outside.replace(outside.find("Quillet-Demo"), 12, "Von draussen");
  f.tree.write("p/" + kDe, outside);
  ASSERT_TRUE(f.edit("de", "greeting", "Servus, {name}!").ok);
  // The English file had no outside change. Its edit waits in the same save as the conflicting
  // German one.
  ASSERT_TRUE(f.edit("en", "greeting", "Howdy, {name}!").ok);
  f.advance(500);
  ASSERT_TRUE(f.state().saveConflict);
  Reply r = f.call("save.resolveConflict", [] {
    JsonObject p;
    p.set("resolution", "reload");
    return p;
  }());
  ASSERT_TRUE(r.ok) << r.message;
  // Reloading takes the German file as it is on disk. The English edit is still written, as the
  // next assertions check.
  EXPECT_TRUE(r.result.asObject().at("reloaded").asBool());
  EXPECT_EQ(f.file(kDe), outside);
  EXPECT_NE(f.file("lib/l10n/app_en.arb").find("Howdy, {name}!"), std::string::npos);
  EXPECT_EQ(f.state().project->files.at("de").entries.at("appTitle"), "Von draussen");
  EXPECT_TRUE(f.state().dirtyLocales.empty());
  EXPECT_FALSE(f.state().saveConflict);
}

TEST(EditingSession, ADirectReloadRightAfterTypingKeepsTheEdit) {
  Fixture f("flutter-arb");
  ASSERT_TRUE(f.edit("de", "appTitle", "Vor dem Neuladen").ok);
  // 150 ms is well short of the 500 ms autosave. The reload must save the pending edit before
  // reading the files again, or the reread would drop it.
  f.advance(150);
  Reply r = f.call("project.reload");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.result.asObject().at("reloaded").asBool());
  EXPECT_NE(f.file(kDe).find("Vor dem Neuladen"), std::string::npos);
  EXPECT_EQ(f.state().project->files.at("de").entries.at("appTitle"), "Vor dem Neuladen");
}

TEST(EditingSession, CloseWithAnUnsavableEditAsksFirstAndDiscardsOnlyWhenTold) {
  Fixture f("flutter-arb", [](long long pid) { return pid == ::getpid() || pid == 4242; });
  std::filesystem::create_directories(f.stateDir.path("lock"));
  f.stateDir.write("lock/apply.lock", "{\"pid\":4242,\"startedAt\":\"x\"}");
  ASSERT_TRUE(f.edit("de", "appTitle", "Gesperrt").ok);
  std::optional<Reply> reply;
  // A raw JSON request with a callback lets the test keep advancing the clock while the close
  // waits on the held lock.
  f.dispatcher.dispatch(R"({"id":1,"method":"project.close","params":{}})", [&](Reply r) { reply = r; });
  // 400 steps of 50 ms give 20 s of fake time, more than the at most 10 s the flush waits for the
  // lock holder.
  for (int i = 0; i < 400 && !reply; ++i) f.advance(50);
  ASSERT_TRUE(reply && reply->ok);
  // done is false and the flush reports busy: the close stops and leaves the decision to the page
  // instead of dropping the edit.
  EXPECT_FALSE(reply->result.asObject().at("done").asBool());
  EXPECT_EQ(reply->result.asObject().at("flush").asString(), "busy");
  EXPECT_TRUE(f.state().project);  // still open, still editing

  reply.reset();
  f.dispatcher.dispatch(R"({"id":2,"method":"project.close","params":{"discardEdits":true}})",
                        [&](Reply r) { reply = r; });
  // With discardEdits the close no longer depends on the lock. The project is closed even though
  // the edit never reached disk.
  for (int i = 0; i < 400 && !reply; ++i) f.advance(50);
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_TRUE(reply->result.asObject().at("done").asBool());
  EXPECT_FALSE(f.state().project);
}

TEST(EditingSession, BadRequestsAnswerAnErrorAndChangeNothing) {
  Fixture f("flutter-arb");
  // The catalog version is recorded so the test can show that no bad request bumped it.
  const uint64_t version = f.state().catalogVersion;
  // Builds a params object from name and value pairs so each case fits on one line.
  auto params = [](std::initializer_list<std::pair<const char*, JsonValue>> members) {
    JsonObject o;
    for (const auto& [k, v] : members) o.set(k, v);
    return o;
  };
  struct Case {
    const char* method;
    JsonObject params;
    const char* code;
  };
  // Two million characters, used for a key that has to be refused as too long.
  const std::string huge(2000000, 'k');
  // Each case pairs a method with params it must reject and the error code expected. A null code
  // marks a call whose reply is not checked, yet it still must not change the catalog or start a
  // save.
  std::vector<Case> cases = {
      {"catalog.updateTranslation", params({{"locale", JsonValue("xx")}, {"key", JsonValue("appTitle")}, {"value", JsonValue("v")}}), "NOT_FOUND"},
      {"catalog.updateTranslation", params({{"locale", JsonValue("de")}, {"key", JsonValue("nope")}, {"value", JsonValue("v")}}), "NOT_FOUND"},
      {"catalog.updateTranslation", params({{"locale", JsonValue("de")}, {"key", JsonValue("appTitle")}, {"value", JsonValue(3.0)}}), "BAD_PARAMS"},
      {"catalog.updatePluralTranslation", params({{"locale", JsonValue("de")}, {"key", JsonValue("itemCount")}, {"quantity", JsonValue("lots")}, {"value", JsonValue("v")}}), "BAD_PARAMS"},
      {"catalog.removePluralQuantity", params({{"locale", JsonValue("de")}, {"key", JsonValue("itemCount")}, {"quantity", JsonValue("few")}}), "NOT_FOUND"},
      {"catalog.applyTranslations", params({{"locale", JsonValue("de")}, {"pairs", JsonValue(JsonArray{JsonValue("x")})}}), "BAD_PARAMS"},
      {"catalog.addKey", params({{"key", JsonValue(std::string("a\nb"))}}), "BAD_PARAMS"},
      {"catalog.addKey", params({{"key", JsonValue(std::string("a\0b", 3))}}), "BAD_PARAMS"},
      {"catalog.addKey", params({{"key", JsonValue(huge)}}), "BAD_PARAMS"},
      {"catalog.renameKey", params({{"oldKey", JsonValue("appTitle")}, {"newKey", JsonValue("")}}), "BAD_PARAMS"},
      {"catalog.removeKey", params({{"key", JsonValue("nope")}}), "NOT_FOUND"},
      {"catalog.addLocale", params({{"locale", JsonValue("de")}}), "BAD_PARAMS"},
      {"catalog.removeLocale", params({{"locale", JsonValue("en")}}), "BAD_PARAMS"},
      {"catalog.setKeyMetadata", params({{"key", JsonValue("appTitle")}, {"metadata", JsonValue("text")}}), "BAD_PARAMS"},
      {"settings.update", params({{"changes", JsonValue(JsonObject{})}, }), nullptr},
  };
  for (auto& c : cases) {
    Reply r = f.call(c.method, c.params);
    // Cases without a code are only sent. The checks after the loop cover them.
    if (!c.code) continue;
    EXPECT_FALSE(r.ok) << c.method;
    EXPECT_EQ(r.code, c.code) << c.method << ": " << r.message;
  }
  EXPECT_EQ(f.state().catalogVersion, version);
  EXPECT_TRUE(f.state().dirtyLocales.empty());
  // 1000 ms is twice the autosave delay. Any save a rejected request had scheduled would have run
  // by now.
  f.advance(1000);
  EXPECT_EQ(f.session->saves()->savesRun(), 0);
}

TEST(EditingSession, KeyNamesAreStoredAndWrittenBackExactly) {
  Fixture f("web-i18next");
  // The key mixes quotes, non-ASCII letters, a backslash and a tab-like escape, and is padded with
  // 3000 characters. Each of these must survive the write and the reload unchanged.
  const std::string key = "weird \"key\" with ünïcödé, tabs\\and 'quotes' " + std::string(3000, 'x');
  JsonObject p;
  p.set("key", key);
  std::string merged = key;
  // In a multi-origin project the added key is stored under the first origin's prefix. Later
  // lookups must use that prefixed name.
  if (f.state().project->multiOrigin()) {
    const std::string origin = f.state().project->originPrefixes.keyAt(0);
    p.set("origin", origin);
    merged = f.state().project->originPrefixes.at(origin) + key;
  }
  Reply r = f.call("catalog.addKey", p);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.result.asObject().at("refusal").isNull());
  ASSERT_TRUE(f.edit("de", merged, "Wert").ok);
  f.advance(500);
  EXPECT_TRUE(f.state().dirtyLocales.empty()) << (f.logs.empty() ? "" : f.logs.back());
  // The project is read again from disk, independently of the session, so the check covers what
  // was actually written.
  LoadResult back = loadProject(f.root, realFileSystem());
  ASSERT_TRUE(back.project);
  EXPECT_EQ(back.project->files.at("de").entries.at(merged), "Wert");
}

// Every fixture project: one cell edited through the bridge is on disk 500 ms later, and nothing
// else in the catalog changed.
TEST(EditingSession, OneCellEditedThroughTheBridgeIsExactlyWhatChangesOnDisk) {
  // Each fixture project format runs the same round trip, and SCOPED_TRACE names the fixture in
  // any failure.
  for (const char* fixture : {"flutter-arb", "flutter-slang", "web-i18next", "android-modules", "apple-lproj", "xcstrings"}) {
    SCOPED_TRACE(fixture);
    Fixture f(fixture);
    ASSERT_TRUE(f.state().project);
    // A fresh read from disk before the edit is the baseline. The expected state is derived from
    // it, not from the session's memory.
    LoadResult before = loadProject(f.root, realFileSystem());
    ASSERT_TRUE(before.project);
    const Project& p = *f.state().project;
    // A scalar key of the base locale without errors, edited in another locale that has its own file
    // (a cell with an error would be refused by the save gate).
    ProjectSettings settings;
    // The check runs with the session's format. Every cell it marks as an error is collected so
    // the chosen cell is one the save gate will not refuse.
    settings.format = f.state().format;
    std::set<EditedCell> broken;
    for (const auto& i : catalogCheck(p, settings))
      if (i.severity == "error") broken.insert({i.locale, i.key});
    std::string locale, key;
    // Picks the first locale other than the base and, within it, the first key whose cell has no
    // error.
    for (const auto& [l, file] : p.files) {
      if (l == p.baseLocale) continue;
      for (const auto& [k, v] : file.entries) {
        if (broken.contains({l, k})) continue;
        locale = l;
        key = k;
        break;
      }
      // The inner break leaves only the key loop, so this second break stops the locale loop once
      // a cell is found.
      if (!key.empty()) break;
    }
    ASSERT_FALSE(key.empty());
    // Appended text keeps the placeholders, so the save gate has nothing to refuse.
    const std::string value = p.files.at(locale).entries.at(key) + " neu";
    ASSERT_TRUE(f.edit(locale, key, value).ok);
    // At 499 ms the edited cell still reads its old text from disk. One more millisecond reaches
    // the autosave.
    f.advance(499);
    LoadResult unchanged = loadProject(f.root, realFileSystem());
    EXPECT_EQ(unchanged.project->files.at(locale).entries.at(key), before.project->files.at(locale).entries.at(key));
    f.advance(1);
    EXPECT_TRUE(f.state().dirtyLocales.empty()) << (f.logs.empty() ? "" : f.logs.back());
    LoadResult after = loadProject(f.root, realFileSystem());
    ASSERT_TRUE(after.project);
    // Expected is the earlier disk state with exactly one entry changed. Comparing entries and
    // plurals for every locale catches a save that rewrote anything else.
    Project expected = *before.project;
    expected.files.at(locale).entries.set(key, value);
    for (const auto& [l, file] : expected.files) {
      EXPECT_EQ(after.project->files.at(l).entries, file.entries) << l;
      EXPECT_EQ(after.project->files.at(l).plurals, file.plurals) << l;
    }
  }
}

TEST(EditingSession, OutsideEditsReachACleanLocaleAndWaitForADirtyOne) {
  Fixture f("flutter-arb");
  // The fixture must provide a project watcher. The test feeds it events by hand instead of
  // waiting for the file system to report them.
  ASSERT_TRUE(f.session->projectWatcher());
  std::string outside = f.file(kDe);
  outside.replace(outside.find("Quillet-Demo"), 12, "Von draussen");
  f.tree.write("p/" + kDe, outside);
  const uint64_t version = f.state().catalogVersion;
  // A modify event for a locale without unsaved edits makes the session take the new text, bump
  // the catalog version and tell the page.
  f.session->projectWatcher()->handle({WatchEvent{f.root + "/" + kDe, "modify"}});
  EXPECT_EQ(f.state().project->files.at("de").entries.at("appTitle"), "Von draussen");
  EXPECT_GT(f.state().catalogVersion, version);
  EXPECT_EQ(f.host.events.back().first, "catalog.changed");
  // The change became the last-known text: the next save writes over it without a conflict.
  ASSERT_TRUE(f.edit("de", "greeting", "Servus, {name}!").ok);
  f.advance(500);
  EXPECT_FALSE(f.state().saveConflict);
  EXPECT_NE(f.file(kDe).find("Von draussen"), std::string::npos);
  EXPECT_NE(f.file(kDe).find("Servus"), std::string::npos);

  // With unsaved edits in the locale the file is left alone; the save meets it as a conflict.
  ASSERT_TRUE(f.edit("de", "greeting", "Moin, {name}!").ok);
  std::string second = f.file(kDe);
  second.replace(second.find("Von draussen"), 12, "Noch einmal!");
  f.tree.write("p/" + kDe, second);
  f.session->projectWatcher()->handle({WatchEvent{f.root + "/" + kDe, "modify"}});
  // The session's copy keeps the earlier title because the locale has an unsaved edit. Taking the
  // outside text would lose that edit.
  EXPECT_EQ(f.state().project->files.at("de").entries.at("appTitle"), "Von draussen");
  f.advance(500);
  ASSERT_TRUE(f.state().saveConflict);
  // The save finds the file changed since it was last known and reports a conflict, leaving the
  // outside text on disk.
  EXPECT_EQ(f.file(kDe), second);
}

TEST(EditingSession, TheSourceIsScannedAfterOpeningAndTheSitesOfAKeyAreAtHand) {
  Fixture f("flutter-arb", nullptr, true);
  // Returns the first usage.changed payload whose status is no longer "scanning", or null while
  // the scan is still running.
  auto scanned = [&] {
    for (const auto& [name, payload] : f.host.events)
      if (name == "usage.changed" && payload.asObject().at("status").asString() != "scanning") return &payload;
    return static_cast<const JsonValue*>(nullptr);
  };
  // The scan runs on a real thread, so the test waits in wall-clock time: at most 600 sleeps of 50
  // ms, settling the host after each to pick up posted events.
  for (int i = 0; i < 600 && !scanned(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    f.host.settle();
  }
  const JsonValue* state = scanned();
  ASSERT_TRUE(state) << "no scan result arrived";
  EXPECT_EQ(state->asObject().at("status").asString(), "ready");
  EXPECT_GT(state->asObject().at("filesRead").asNumber(), 0);
  // A key the fixture's source calls has its sites; the answer names file and line.
  bool someSite = false;
  for (const auto& key : f.state().project->allKeys) {
    JsonObject p;
    p.set("key", key);
    Reply r = f.call("usage.key", p);
    ASSERT_TRUE(r.ok);
    const std::string usage = r.result.asObject().at("usage").asString();
    // Every key must get one of the three usage answers. Only "used" keys must list at least one
    // site, and the first site's file lies under lib/.
    EXPECT_TRUE(usage == "used" || usage == "unused" || usage == "excluded") << usage;
    if (usage == "used") {
      ASSERT_FALSE(r.result.asObject().at("sites").asArray().empty()) << key;
      EXPECT_NE(r.result.asObject().at("sites").asArray()[0].asObject().at("file").asString().find("lib/"), std::string::npos);
      someSite = true;
    }
  }
  EXPECT_TRUE(someSite);
}

TEST(EditingSession, TheCheckRunsAfterOpeningAndAgain300MsAfterAnEdit) {
  Fixture f("flutter-arb");
  auto summaries = [&] {
    std::vector<JsonValue> out;
    for (const auto& [name, payload] : f.host.events)
      if (name == "issues.changed") out.push_back(payload);
    return out;
  };
  // Opening the project runs exactly one check, and its summary already counts at least one cell.
  ASSERT_EQ(summaries().size(), 1u);
  const double errorsBefore = summaries().back().asObject().at("counts").asObject().at("error").asNumber();
  EXPECT_GT(summaries().back().asObject().at("completion").asObject().at("cells").asNumber(), 0);
  // A placeholder the base does not have is an error, found 300 ms after the edit.
  ASSERT_TRUE(f.edit("de", "greeting", "Hallo, {nom}!").ok);
  // After 299 ms no new summary exists. One more millisecond hits the 300 ms check delay and
  // brings the second summary with a higher error count.
  f.advance(299);
  EXPECT_EQ(summaries().size(), 1u);
  f.advance(1);
  ASSERT_EQ(summaries().size(), 2u);
  EXPECT_GT(summaries().back().asObject().at("counts").asObject().at("error").asNumber(), errorsBefore);
  JsonObject p;
  // The first 50 issue rows are read back to find the new error on the German greeting.
  p.set("start", 0.0);
  p.set("count", 50.0);
  Reply rows = f.call("issues.rows", p);
  ASSERT_TRUE(rows.ok);
  bool found = false;
  for (const auto& row : rows.result.asObject().at("rows").asArray())
    if (row.asObject().at("key").asString() == "greeting" && row.asObject().at("locale").asString() == "de" &&
        row.asObject().at("severity").asString() == "error")
      found = true;
  EXPECT_TRUE(found);
}

TEST(EditingSession, PluralFormsAddedThroughTheBridgeAreWrittenAndTakenOverWithoutAReload) {
  Fixture f("web-i18next");
  ASSERT_TRUE(f.state().project);
  // The user adds a key, types a text with {{count}} and lets it save.
  const Project& p = *f.state().project;
  // The new key is added under the first origin, so its full catalog name is that origin's prefix
  // followed by "things".
  const std::string origin = p.originPrefixes.keyAt(0);
  const std::string key = p.originPrefixes.at(origin) + "things";
  JsonObject add;
  add.set("key", "things");
  add.set("origin", origin);
  ASSERT_TRUE(f.call("catalog.addKey", add).ok);
  ASSERT_TRUE(f.edit(p.baseLocale, key, "{{count}} things").ok);
  f.advance(500);
  ASSERT_TRUE(f.state().dirtyLocales.empty()) << (f.logs.empty() ? "" : f.logs.back());
  // Counts project.opened events so far. Taking the plural forms over must not add one, which
  // would mean the project was reopened.
  const size_t opens = std::count_if(f.host.events.begin(), f.host.events.end(),
                                     [](const auto& e) { return e.first == "project.opened"; });
  JsonObject forms;
  forms.set("one", "{{count}} thing");
  forms.set("other", "{{count}} things");
  JsonObject params;
  params.set("key", key);
  params.set("forms", JsonValue(forms));
  // Named for a catalog edited since its flush: nothing is written and the caller tries again.
  JsonObject stale = params;
  // An expectVersion one below the current catalog version stands for a caller whose view is out
  // of date. The call succeeds but answers "changed" and writes nothing.
  stale.set("expectVersion", static_cast<double>(f.state().catalogVersion) - 1);
  Reply changed = f.call("catalog.pluralizeKey", stale);
  ASSERT_TRUE(changed.ok);
  EXPECT_EQ(changed.result.asObject().at("status").asString(), "changed");
  // The stale attempt left the key scalar, so the base file has no plural entry for it.
  EXPECT_FALSE(f.state().project->files.at(f.state().project->baseLocale).plurals->contains(key));
  params.set("expectVersion", static_cast<double>(f.state().catalogVersion));
  Reply r = f.call("catalog.pluralizeKey", params);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.result.asObject().at("status").asString(), "ok") << writeJson(r.result);
  const LocaleFile& base = f.state().project->files.at(f.state().project->baseLocale);
  ASSERT_TRUE(base.plurals && base.plurals->contains(key));
  EXPECT_EQ(base.plurals->at(key).at("one"), "{{count}} thing");
  // Once pluralized, the key exists only as plural forms and no longer as a scalar entry.
  EXPECT_FALSE(base.entries.contains(key));
  EXPECT_EQ(std::count_if(f.host.events.begin(), f.host.events.end(),
                          [](const auto& e) { return e.first == "project.opened"; }),
            static_cast<long>(opens));
  // What the editor took over is what the disk holds.
  LoadResult back = loadProject(f.root, realFileSystem());
  ASSERT_TRUE(back.project);
  EXPECT_EQ(back.project->files.at(back.project->baseLocale).plurals->at(key), base.plurals->at(key));

  // A refusal comes back in the envelope and changes nothing.
  JsonObject few;
  few.set("few", "x");
  // Only a "few" form is sent. The session refuses it inside an ok reply with status "error", and
  // the catalog is not changed.
  params.set("forms", JsonValue(few));
  params.set("expectVersion", static_cast<double>(f.state().catalogVersion));
  Reply refused = f.call("catalog.pluralizeKey", params);
  ASSERT_TRUE(refused.ok);
  EXPECT_EQ(refused.result.asObject().at("status").asString(), "error");
}

TEST(EditingSession, AWorkspaceRootOffersItsMembersAndOpensOnlyThose) {
  Fixture f("flutter-arb");
  TempTree ws;
  // The root pubspec lists one workspace member, and that member holds two ARB locale files.
  ws.write("pubspec.yaml", "name: workspace\nworkspace:\n  - packages/app\n");
  ws.write("packages/app/pubspec.yaml", "name: app\nresolution: workspace\n");
  ws.write("packages/app/lib/l10n/app_en.arb", "{\"hello\": \"Hello\"}\n");
  ws.write("packages/app/lib/l10n/app_de.arb", "{\"hello\": \"Hallo\"}\n");
  // Opening the workspace root itself fails, and the failure event offers the member folders to
  // choose from.
  f.session->open(ws.root(), OpenSource::Picker);
  f.host.settle();
  const JsonValue* failed = nullptr;
  for (const auto& [name, payload] : f.host.events)
    if (name == "project.openFailed") failed = &payload;
  ASSERT_TRUE(failed);
  const JsonArray& members = failed->asObject().at("workspaceMembers").asArray();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].asString(), "packages/app");
  EXPECT_EQ(f.session->projectRoot(), f.root);  // the open project stays until a member opens

  JsonObject other;
  other.set("member", "../elsewhere");
  // A member path outside the offered list is rejected.
  EXPECT_FALSE(f.call("project.openMember", other).ok);
  JsonObject member;
  member.set("member", "packages/app");
  Reply r = f.call("project.openMember", member);
  ASSERT_TRUE(r.ok) << r.message;
  f.host.settle();
  // Opening the listed member makes the member folder, normalised the same way as other roots, the
  // project root, with both locale files loaded.
  EXPECT_EQ(f.session->projectRoot(), normaliseFolder(ws.path("packages/app")));
  ASSERT_TRUE(f.state().project);
  EXPECT_EQ(f.state().project->files.size(), 2u);
}

TEST(EditingSession, SettingsAreWrittenHalfASecondAfterTheLastChange) {
  Fixture f("flutter-arb");
  JsonObject changes;
  changes.set("name", "Demo");
  JsonObject p;
  p.set("changes", JsonValue(changes));
  ASSERT_TRUE(f.call("settings.update", p).ok);
  f.advance(499);
  // The settings file lives directly in the project root.
  const std::string config = f.root + "/quillet.yaml";
  EXPECT_EQ(readText(config).find("name: Demo"), std::string::npos);
  f.advance(1);
  EXPECT_NE(readText(config).find("name: Demo"), std::string::npos) << readText(config);

  // The leave flow waits for a settings write that has not run yet.
  changes.set("name", "Demo 2");
  p.set("changes", JsonValue(changes));
  ASSERT_TRUE(f.call("settings.update", p).ok);
  // The close comes right after the update, with no clock advance. The pending settings write must
  // run as part of leaving, or the second name would be lost.
  Reply closed = f.call("project.close");
  ASSERT_TRUE(closed.ok);
  EXPECT_NE(readText(config).find("name: Demo 2"), std::string::npos) << readText(config);
}

TEST(EditingSession, ATeammatesSettingMergedFromTheFileIsNotPutBack) {
  Fixture f("flutter-arb");
  auto update = [&](const char* name, const char* value) {
    JsonObject changes;
    changes.set(name, value);
    JsonObject p;
    p.set("changes", JsonValue(changes));
    return f.call("settings.update", p);
  };
  ASSERT_TRUE(update("name", "Demo").ok);
  f.advance(500);
  const std::string config = f.root + "/quillet.yaml";
  // A teammate's pull brings another setting into the file.
  std::string text = readText(config);
  // The appended setting reaches the file behind the session's back, as a pull would.
  f.tree.write("p/quillet.yaml", text + "productContext: A shop for tea\n");
  ASSERT_TRUE(update("name", "Demo 2").ok);
  f.advance(500);
  EXPECT_NE(readText(config).find("productContext: A shop for tea"), std::string::npos) << readText(config);
  // The next settings save reads the file first. The teammate's value is merged into the session's
  // settings, not overwritten.
  EXPECT_EQ(f.session->settings().productContext, "A shop for tea");
  // A later save of ours keeps it.
  ASSERT_TRUE(update("name", "Demo 3").ok);
  f.advance(500);
  EXPECT_NE(readText(config).find("productContext: A shop for tea"), std::string::npos) << readText(config);
}

TEST(EditingSession, AFormatSwitchIsWrittenBeforeTheProjectIsReadWithIt) {
  Fixture f("flutter-arb");
  ASSERT_TRUE(f.edit("de", "appTitle", "Vor dem Wechsel").ok);
  JsonObject changes;
  changes.set("format", "i18next-json");
  JsonObject p;
  p.set("changes", JsonValue(changes));
  ASSERT_TRUE(f.call("settings.update", p).ok);
  // The pending edit was saved first, and the file held the new format before the project was
  // read again: read as JSON, this ARB project yields nothing, so the reload fails and the
  // project read before stays open.
  EXPECT_NE(f.file(kDe).find("Vor dem Wechsel"), std::string::npos);
  EXPECT_NE(readText(f.root + "/quillet.yaml").find("format: i18next-json"), std::string::npos)
      << readText(f.root + "/quillet.yaml");
  ASSERT_FALSE(f.logs.empty());
  EXPECT_NE(f.logs.back().find("Failed to reload the project"), std::string::npos) << f.logs.back();
  ASSERT_TRUE(f.state().project);
  // The pending edit was flushed before the format changed. The failed reload leaves the old
  // project open and the save status at "error".
  EXPECT_EQ(f.state().saveStatus, "error");
  // The new format stays in the settings even though reading the project with it failed.
  EXPECT_EQ(f.session->settings().format, "i18next-json");
}

}  // namespace
}  // namespace quillet::app

namespace quillet::app {
namespace {

// A save narrowed to the files an edit touched writes exactly what the full save of the locale
// would have changed: every other file of the locale plans its own bytes again.
TEST(EditingSession, ANarrowedSaveChangesWhatTheFullSaveWouldChange) {
  // The fixture is copied into a temporary tree so planning and committing here never touch the
  // shared fixture files.
  TempTree tree;
  std::filesystem::copy(std::string(QUILLET_FIXTURES) + "/projects/web-i18next", tree.path("p"),
                        std::filesystem::copy_options::recursive);
  const std::string root = normaliseFolder(tree.path("p"));
  LoadResult r = loadProject(root, realFileSystem());
  ASSERT_TRUE(r.project);
  ASSERT_TRUE(r.project->multiOrigin());
  ASSERT_GE(r.project->filesByOrigin.at("de").size(), 2u);
  // The texts read at load become the last-known texts. commitFilesFor compares planned content
  // against them to tell changed files from unchanged ones.
  LastKnownTexts texts;
  texts.adopt(root, r.textsRead);
  EditorState s;
  // "arb" is used when the loader reports no effective format.
  setProject(s, std::move(*r.project), r.detectedProjectType, r.effectiveFormat.value_or("arb"));
  const std::string key = s.project->files.at("de").entries.keyAt(0);
  updateTranslation(s, "de", key, "Geändert");
  // A single edit records exactly one touched file for the German locale. That file is the
  // narrowing set used below.
  ASSERT_TRUE(s.touchedFiles.at("de"));
  ASSERT_EQ(s.touchedFiles.at("de")->size(), 1u);

  // Plans a save of the German locale, optionally restricted to the given files, and answers the
  // plan's questions from disk. It returns the files whose content differs from their last-known
  // text, or that had none, together with how many files the decision planned.
  auto changedFiles = [&](const OriginsByLocale* only) {
    const Project& p = *s.project;
    SavePlan plan = planSave(p, std::vector<std::string>{"de"}, s.format, false, nullptr, only);
    SaveDecision d = plan.decide(answerQuestions(realFileSystem(), p.localesPath, plan.questions));
    EXPECT_TRUE(d.refused.empty());
    std::map<std::string, std::string> changed;
    for (auto& f : commitFilesFor(d, relativePath(root, p.localesPath), texts, p, s.format))
      if (!f.before || *f.before != f.content) changed[f.path] = f.content;
    return std::pair{changed, d.files.size()};
  };
  OriginsByLocale only{{"de", *s.touchedFiles.at("de")}};
  auto [full, fullPlanned] = changedFiles(nullptr);
  auto [narrow, narrowPlanned] = changedFiles(&only);
  // Both saves must change the same files with the same bytes. The narrowed one plans only the
  // touched file, while the full save plans more files of the locale.
  EXPECT_EQ(narrow, full);
  EXPECT_EQ(full.size(), 1u);
  EXPECT_EQ(narrowPlanned, 1u);
  EXPECT_GT(fullPlanned, narrowPlanned);
}

}  // namespace
}  // namespace quillet::app

namespace quillet::app {
namespace {

TEST(StampsSession, ABaseEditMakesItsTranslationsStaleAndEditingOrAcceptingConfirmsThem) {
  Fixture f("flutter-arb");
  // Stamps are off until turned on through the bridge.
  EXPECT_EQ(f.session->stampsJson().asObject().at("status").asString(), "off");
  JsonObject preview = stampsCall(f, "stamps.previewOn", "enable");
  ASSERT_EQ(preview.at("kind").asString(), "ready");
  // The preview counts what turning stamps on would record, before anything is written.
  EXPECT_EQ(preview.at("countsText").asString(), "5 translations in 1 locale get a stamp now.");
  JsonObject on = stampsCall(f, "stamps.turnOn", "enable");
  ASSERT_EQ(on.at("kind").asString(), "on");
  EXPECT_NE(f.file("quillet.yaml").find("sourceStamps: true"), std::string::npos);
  // Turning on sets the setting in quillet.yaml and writes a stamps file that parses.
  const std::string written = f.file(".quillet/source-stamps.json");
  ASSERT_TRUE(parseStamps(written).ok) << written;
  // 300 ms lets the check run so the cell verdicts reflect the new stamps.
  f.advance(300);
  EXPECT_EQ(verdictOf(f, "greeting", "de"), "current");

  // The base text changes: its translation turns stale, and only that one.
  ASSERT_TRUE(f.edit("en", "greeting", "Hello there, {name}!").ok);
  // 600 ms covers the 500 ms save of the base edit and the 300 ms check after the edit. The German
  // greeting becomes stale while appTitle stays current.
  f.advance(600);
  EXPECT_EQ(verdictOf(f, "greeting", "de"), "stale");
  EXPECT_EQ(verdictOf(f, "appTitle", "de"), "current");
  JsonObject rows;
  rows.set("start", 0.0);
  rows.set("count", 200.0);
  bool listed = false;
  Reply listedRows = f.call("issues.rows", rows);
  // The stale issue row must carry the message naming both the confirmed base text and the current
  // one.
  for (const auto& row : listedRows.result.asObject().at("rows").asArray())
    if (row.asObject().at("code").asString() == "translation_stale" && row.asObject().at("key").asString() == "greeting")
      listed = row.asObject().at("message").asString() ==
               "Confirmed against \"Hello, {name}!\", now \"Hello there, {name}!\".";
  EXPECT_TRUE(listed);
  EXPECT_EQ(f.session->stampsJson().asObject().at("toCheckText").asString(), "1 to check");

  // The translation is edited: until its save it differs from both stamped texts; the save
  // confirms it against today's base.
  ASSERT_TRUE(f.edit("de", "greeting", "Hallo du, {name}!").ok);
  // 300 ms in, the check sees the German text changed but not yet saved. It differs from both
  // stamped texts, hence "stale-edited".
  f.advance(300);
  EXPECT_EQ(verdictOf(f, "greeting", "de"), "stale-edited");
  // By 600 ms the save has run and the locale is clean. A further 300 ms lets the check report
  // "current".
  f.advance(300);
  EXPECT_TRUE(f.state().dirtyLocales.empty());
  f.advance(300);
  EXPECT_EQ(verdictOf(f, "greeting", "de"), "current");
  ASSERT_TRUE(f.state().stampsView.stamps);
  // The session's in-memory stamps serialize to exactly the bytes on disk.
  EXPECT_EQ(serializeStamps(*f.state().stampsView.stamps).text, f.file(".quillet/source-stamps.json"));

  // Stale again, then accepted: only the stamps file is written.
  ASSERT_TRUE(f.edit("en", "appTitle", "Quillet Demo App").ok);
  f.advance(600);
  EXPECT_EQ(verdictOf(f, "appTitle", "de"), "stale");
  const std::string deBefore = f.file(kDe);
  // Accepting records a stamp without changing the translation. After the save and the check the
  // German file keeps its exact bytes and no stamp intents remain.
  ASSERT_TRUE(acceptCell(f, "appTitle", "de"));
  f.advance(600);
  f.advance(300);
  EXPECT_EQ(verdictOf(f, "appTitle", "de"), "current");
  EXPECT_EQ(f.file(kDe), deBefore);
  EXPECT_TRUE(f.state().stampIntents.empty());
  // Another clone reads the committed file identically.
  StampsParse again = parseStamps(f.file(".quillet/source-stamps.json"));
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(serializeStamps(again.stamps).text, f.file(".quillet/source-stamps.json"));

  // Off again: the file stays, verdicts go.
  Reply off = f.call("stamps.turnOff");
  ASSERT_TRUE(off.ok);
  EXPECT_EQ(off.result.asObject().at("kind").asString(), "off");
  EXPECT_NE(f.file("quillet.yaml").find("sourceStamps: false"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(f.root + "/.quillet/source-stamps.json"));
  EXPECT_EQ(f.session->stampsJson().asObject().at("status").asString(), "off");
}

TEST(StampsSession, AStampsFileChangedOnDiskIsReadAgainWhenKeepingMyEdits) {
  Fixture f("flutter-arb");
  ASSERT_EQ(stampsCall(f, "stamps.previewOn", "enable").at("kind").asString(), "ready");
  ASSERT_EQ(stampsCall(f, "stamps.turnOn", "enable").at("kind").asString(), "on");
  // A teammate's stamp arrives (a pull) while an edit waits for its save (a base-locale stamp,
  // which pruning leaves alone).
  StampsParse theirs = parseStamps(f.file(".quillet/source-stamps.json"));
  ASSERT_TRUE(theirs.ok);
  // The added stamp belongs to the base locale, which pruning keeps, so it must still be present
  // after the merge below.
  theirs.stamps.set("appTitle", "en", std::nullopt, stampOfTexts("x", "y"));
  ASSERT_FALSE(recordSource(theirs.stamps, "x"));
  {
    // The stamps file is overwritten directly on disk so the session's last-known copy no longer
    // matches.
    std::ofstream out(f.root + "/.quillet/source-stamps.json", std::ios::binary | std::ios::trunc);
    out << serializeStamps(theirs.stamps).text;
  }
  ASSERT_TRUE(f.edit("de", "greeting", "Servus, {name}!").ok);
  f.advance(600);
  // The German edit also writes a stamp. The save meets the changed stamps file, and the conflict
  // names that file rather than the locale file.
  ASSERT_TRUE(f.state().saveConflict);
  EXPECT_EQ(f.state().saveConflict->path, ".quillet/source-stamps.json");
  JsonObject keep;
  keep.set("resolution", "keep");
  ASSERT_TRUE(f.call("save.resolveConflict", keep).ok);
  f.advance(300);
  EXPECT_FALSE(f.state().saveConflict);
  StampsParse merged = parseStamps(f.file(".quillet/source-stamps.json"));
  ASSERT_TRUE(merged.ok);
  // After "keep" the stamps file holds both the teammate's stamp and the stamp of the German edit.
  EXPECT_TRUE(stampOf(merged.stamps, "appTitle", "en", std::nullopt));
  EXPECT_EQ(stampOf(merged.stamps, "greeting", "de", std::nullopt),
            stampOfTexts("Hello, {name}!", "Servus, {name}!"));
  EXPECT_NE(f.file(kDe).find("Servus"), std::string::npos);
}

TEST(StampsSession, AMissingFilePausesStampsUntilItIsCreatedAndAcceptingConfirmsAReviewState) {
  // The setup writes a settings file that turns stamps on before the project opens, while no
  // stamps file exists yet.
  Fixture f("xcstrings", nullptr, false, [](const std::string& dir) {
    std::ofstream(dir + "/quillet.yaml") << "sourceStamps: true\n";
  });
  ASSERT_TRUE(f.state().project);
  JsonObject paused = f.session->stampsJson().asObject();
  // The missing file puts stamps in a refused state with reason "absent", and every place the page
  // shows it reads as paused.
  EXPECT_EQ(paused.at("status").asString(), "refused");
  EXPECT_EQ(paused.at("reason").asString(), "absent");
  EXPECT_EQ(paused.at("statusItem").asString(), "Stamps paused");
  EXPECT_EQ(paused.at("banner").asObject().at("title").asString(), "Source stamps are paused");
  EXPECT_EQ(paused.at("settingsHelp").asString(),
            "Paused: the stamps file does not exist. See the message above the editor.");
  // A paused view never blocks saving locale files.
  ASSERT_TRUE(f.edit("fr", "Abbrechen", "Annuler !").ok);
  f.advance(600);
  EXPECT_TRUE(f.state().dirtyLocales.empty());
  EXPECT_TRUE(f.state().stampIntents.empty());
  EXPECT_FALSE(std::filesystem::exists(f.root + "/.quillet/source-stamps.json"));

  // "create" mode previews writing a new stamps file instead of enabling an existing one.
  JsonObject preview = stampsCall(f, "stamps.previewOn", "create");
  ASSERT_EQ(preview.at("kind").asString(), "ready");
  // The English "Speichern" is marked for review in the catalog, so it is left unconfirmed.
  EXPECT_EQ(preview.at("skippedForReview").asNumber(), 1);
  ASSERT_EQ(stampsCall(f, "stamps.turnOn", "create").at("kind").asString(), "created");
  f.advance(300);
  // The cell skipped for review stays unconfirmed, while an ordinary translation is current.
  EXPECT_EQ(verdictOf(f, "Speichern", "en"), "unconfirmed");
  EXPECT_EQ(verdictOf(f, "Abbrechen", "fr"), "current");

  // Accepting the review cell stamps it and, after the save and the check, removes the
  // needs_review marking from the catalog file.
  ASSERT_TRUE(acceptCell(f, "Speichern", "en"));
  f.advance(600);
  f.advance(300);
  EXPECT_EQ(verdictOf(f, "Speichern", "en"), "current");
  const std::string catalog = f.file("Notes/Localizable.xcstrings");
  EXPECT_EQ(catalog.find("needs_review"), std::string::npos) << catalog;
  EXPECT_TRUE(stampOf(parseStamps(f.file(".quillet/source-stamps.json")).stamps, "Speichern", "en", std::nullopt));
}

}  // namespace
}  // namespace quillet::app
