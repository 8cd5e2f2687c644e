// The editing session as the page drives it: operations through the bridge, autosave on a clock
// the test moves by hand, saves that meet conflicts and a held save lock, and the leave flow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/editor_session.hpp"
#include "formats/registry.hpp"
#include "project/loader.hpp"
#include "project/save_lock.hpp"
#include "project/save_plan.hpp"
#include "tests/support/tree.hpp"

namespace quillet::app {
namespace {

using test::TempTree;

// The window: posted results and timers run only when the test says so, on the test's thread.
class Host : public SessionHost {
 public:
  void post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
  std::function<void(std::function<void()>)> poster() override {
    return [this](std::function<void()> fn) { post(std::move(fn)); };
  }
  void emit(std::string_view event, const JsonValue& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  void pickFolder(const std::optional<std::string>&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  // Runs posted work until none is left.
  void settle() {
    while (!posted.empty()) {
      auto fn = std::move(posted.front());
      posted.pop_front();
      fn();
    }
  }
  std::deque<std::function<void()>> posted;
  std::vector<std::pair<std::string, JsonValue>> events;
};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Fixture {
  explicit Fixture(const std::string& fixture, std::function<bool(long long)> alive = nullptr) {
    std::filesystem::copy(std::string(QUILLET_FIXTURES) + "/projects/" + fixture, tree.path("p"),
                          std::filesystem::copy_options::recursive);
    root = normaliseFolder(tree.path("p"));
    SessionOptions options;
    options.clock = &clock;
    // Jobs run at once; their results still wait in `posted` until the test settles them.
    options.background = [](std::function<void()> job) { job(); };
    options.commit.stateFolder = [this](const std::string&) {
      std::filesystem::create_directories(stateDir.path("lock"));
      return ProjectStateFolder{stateDir.path("lock"), root, ""};
    };
    options.commit.isAlive = alive ? alive : [](long long pid) { return pid == ::getpid(); };
    options.commit.sleep = [](int) {};
    options.log = [this](const std::string& line) { logs.push_back(line); };
    session = std::make_unique<EditorSession>("main", store, host, realFileSystem(), std::move(options));
    session->registerMethods(dispatcher, nullptr);
    session->open(root, OpenSource::CommandLine);
    host.settle();
  }

  // A bridge request; the reply once everything it started has settled.
  Reply call(const std::string& method, JsonObject params = {}) {
    JsonObject request;
    request.set("id", 1.0);
    request.set("method", method);
    request.set("params", JsonValue(std::move(params)));
    std::optional<Reply> reply;
    dispatcher.dispatchValue(JsonValue(std::move(request)), [&](Reply r) { reply = std::move(r); });
    host.settle();
    EXPECT_TRUE(reply.has_value()) << method << " did not answer";
    return reply.value_or(Reply::failed("no answer"));
  }
  Reply edit(const std::string& locale, const std::string& key, const std::string& value) {
    JsonObject p;
    p.set("locale", locale);
    p.set("key", key);
    p.set("value", value);
    return call("catalog.updateTranslation", std::move(p));
  }
  void advance(double ms) {
    clock.advance(ms);
    host.settle();
  }
  std::string file(const std::string& rel) const { return readText(root + "/" + rel); }
  EditorState& state() { return session->state(); }

  TempTree tree, stateDir, dataDir;
  std::string root;
  ManualClock clock;
  Host host;
  AppStore store{dataDir.path("app-store.json")};
  Dispatcher dispatcher;
  std::unique_ptr<EditorSession> session;
  std::vector<std::string> logs;
};

const std::string kDe = "lib/l10n/app_de.arb";

TEST(EditingSession, KeystrokesWithinTheDebounceWriteTheFileOnce) {
  Fixture f("flutter-arb");
  ASSERT_TRUE(f.state().project);
  const std::string before = f.file(kDe);
  for (const char* typed : {"H", "Ha", "Hal", "Hall", "Hallo"}) {
    ASSERT_TRUE(f.edit("de", "appTitle", typed).ok);
    f.advance(100);
  }
  // The last keystroke came at 400 ms; nothing is written until 500 ms after it.
  f.advance(399);
  EXPECT_EQ(f.file(kDe), before);
  EXPECT_EQ(f.state().saveStatus, "saving");
  EXPECT_EQ(f.session->saves()->savesRun(), 0);
  f.advance(1);
  EXPECT_EQ(f.session->saves()->savesRun(), 1);
  EXPECT_NE(f.file(kDe).find("\"appTitle\": \"Hallo\""), std::string::npos) << f.file(kDe);
  EXPECT_EQ(f.state().saveStatus, "saved");
  EXPECT_TRUE(f.state().dirtyLocales.empty());
  EXPECT_EQ(f.state().lastSavedAt, f.clock.nowMs());
}

TEST(EditingSession, EachLocaleSavesOnItsOwnButACatalogWritesOnce) {
  {
    Fixture f("web-i18next");
    ASSERT_TRUE(f.state().project);
    const std::string key = f.state().project->allKeys.front();
    ASSERT_TRUE(f.edit("de", key, "eins").ok);
    ASSERT_TRUE(f.edit("en", key, "one").ok);
    f.advance(500);
    EXPECT_EQ(f.session->saves()->savesRun(), 2);
    EXPECT_TRUE(f.state().dirtyLocales.empty());
  }
  {
    Fixture f("xcstrings");
    ASSERT_TRUE(f.state().project);
    ASSERT_TRUE(f.session->saves()->catalogMode());
    std::vector<std::string> locales = f.state().project->files.keys();
    ASSERT_GE(locales.size(), 2u);
    const std::string key = f.state().project->allKeys.front();
    ASSERT_TRUE(f.edit(locales[0], key, "first").ok);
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
  ASSERT_EQ(f.host.posted.size(), 1u);
  EXPECT_NE(f.file(kDe).find("Erste"), std::string::npos);
  updateTranslation(f.state(), "de", "appTitle", "Zweite");
  f.session->edited();
  f.host.settle();
  EXPECT_TRUE(f.state().dirtyLocales.contains("de"));
  EXPECT_EQ(f.state().saveStatus, "saving");
  f.advance(500);
  EXPECT_NE(f.file(kDe).find("Zweite"), std::string::npos);
  EXPECT_TRUE(f.state().dirtyLocales.empty());
  EXPECT_EQ(f.state().saveStatus, "saved");
}

TEST(EditingSession, AFlushWaitsAtMostTenSecondsForALiveLockHolder) {
  // Process 4242 "lives" and holds the lock.
  Fixture f("flutter-arb", [](long long pid) { return pid == ::getpid() || pid == 4242; });
  std::filesystem::create_directories(f.stateDir.path("lock"));
  f.stateDir.write("lock/apply.lock", "{\"pid\":4242,\"startedAt\":\"x\"}");
  const std::string before = f.file(kDe);
  ASSERT_TRUE(f.edit("de", "appTitle", "Gesperrt").ok);
  std::optional<FlushResult> result;
  const double started = f.clock.nowMs();
  f.session->leave([&](FlushResult r) { result = r; });
  f.host.settle();
  while (!result && f.clock.nowMs() - started < 60000) f.advance(50);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, FlushResult::Busy);
  EXPECT_LE(f.clock.nowMs() - started, 10000);
  EXPECT_GE(f.clock.nowMs() - started, 5000);
  EXPECT_EQ(f.file(kDe), before);
  ASSERT_TRUE(f.state().lockHolder);
  EXPECT_EQ(f.state().lockHolder->pid, 4242);
  EXPECT_TRUE(f.state().waitingForLock);
  EXPECT_EQ(unsavedEditsReason(*result),
            "Another Quillet process is still writing to this project, so your latest edits are not saved yet.");

  // The holder goes away: the background retry writes the edit without anyone asking again.
  std::filesystem::remove(f.stateDir.path("lock/apply.lock"));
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
  EXPECT_TRUE(f.session->saves()->lockWaitPending());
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
  outside.replace(outside.find("Quillet-Demo"), 12, "Von draussen");
  f.tree.write("p/" + kDe, outside);
  ASSERT_TRUE(f.edit("de", "greeting", "Servus, {name}!").ok);
  f.advance(500);
  ASSERT_TRUE(f.state().saveConflict);
  EXPECT_EQ(f.state().saveConflict->path, kDe);
  EXPECT_TRUE(f.state().dirtyLocales.contains("de"));
  EXPECT_EQ(f.file(kDe), outside);  // nothing written over the outside change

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
  EXPECT_TRUE(f.state().dirtyLocales.empty());
}

TEST(EditingSession, ReloadFromDiskTakesTheOutsideChangeAndSavesTheOtherFiles) {
  Fixture f("flutter-arb");
  std::string outside = f.file(kDe);
  outside.replace(outside.find("Quillet-Demo"), 12, "Von draussen");
  f.tree.write("p/" + kDe, outside);
  ASSERT_TRUE(f.edit("de", "greeting", "Servus, {name}!").ok);
  ASSERT_TRUE(f.edit("en", "greeting", "Howdy, {name}!").ok);
  f.advance(500);
  ASSERT_TRUE(f.state().saveConflict);
  Reply r = f.call("save.resolveConflict", [] {
    JsonObject p;
    p.set("resolution", "reload");
    return p;
  }());
  ASSERT_TRUE(r.ok) << r.message;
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
  f.dispatcher.dispatch(R"({"id":1,"method":"project.close","params":{}})", [&](Reply r) { reply = r; });
  for (int i = 0; i < 400 && !reply; ++i) f.advance(50);
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_FALSE(reply->result.asObject().at("done").asBool());
  EXPECT_EQ(reply->result.asObject().at("flush").asString(), "busy");
  EXPECT_TRUE(f.state().project);  // still open, still editing

  reply.reset();
  f.dispatcher.dispatch(R"({"id":2,"method":"project.close","params":{"discardEdits":true}})",
                        [&](Reply r) { reply = r; });
  for (int i = 0; i < 400 && !reply; ++i) f.advance(50);
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_TRUE(reply->result.asObject().at("done").asBool());
  EXPECT_FALSE(f.state().project);
}

TEST(EditingSession, BadRequestsAnswerAnErrorAndChangeNothing) {
  Fixture f("flutter-arb");
  const uint64_t version = f.state().catalogVersion;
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
  const std::string huge(2000000, 'k');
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
    if (!c.code) continue;
    EXPECT_FALSE(r.ok) << c.method;
    EXPECT_EQ(r.code, c.code) << c.method << ": " << r.message;
  }
  EXPECT_EQ(f.state().catalogVersion, version);
  EXPECT_TRUE(f.state().dirtyLocales.empty());
  f.advance(1000);
  EXPECT_EQ(f.session->saves()->savesRun(), 0);
}

TEST(EditingSession, KeyNamesAreStoredAndWrittenBackExactly) {
  Fixture f("web-i18next");
  const std::string key = "weird \"key\" with ünïcödé, tabs\\and 'quotes' " + std::string(3000, 'x');
  JsonObject p;
  p.set("key", key);
  std::string merged = key;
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
  LoadResult back = loadProject(f.root, realFileSystem());
  ASSERT_TRUE(back.project);
  EXPECT_EQ(back.project->files.at("de").entries.at(merged), "Wert");
}

// Every fixture project: one cell edited through the bridge is on disk 500 ms later, and nothing
// else in the catalog changed.
TEST(EditingSession, OneCellEditedThroughTheBridgeIsExactlyWhatChangesOnDisk) {
  for (const char* fixture : {"flutter-arb", "flutter-slang", "web-i18next", "android-modules", "apple-lproj", "xcstrings"}) {
    SCOPED_TRACE(fixture);
    Fixture f(fixture);
    ASSERT_TRUE(f.state().project);
    LoadResult before = loadProject(f.root, realFileSystem());
    ASSERT_TRUE(before.project);
    const Project& p = *f.state().project;
    // A scalar key of the base locale, edited in another locale that has its own file.
    std::string locale, key;
    for (const auto& [l, file] : p.files) {
      if (l == p.baseLocale) continue;
      for (const auto& [k, v] : file.entries) {
        locale = l;
        key = k;
        break;
      }
      if (!key.empty()) break;
    }
    ASSERT_FALSE(key.empty());
    ASSERT_TRUE(f.edit(locale, key, "Neu geschrieben").ok);
    f.advance(499);
    LoadResult unchanged = loadProject(f.root, realFileSystem());
    EXPECT_EQ(unchanged.project->files.at(locale).entries.at(key), before.project->files.at(locale).entries.at(key));
    f.advance(1);
    EXPECT_TRUE(f.state().dirtyLocales.empty()) << (f.logs.empty() ? "" : f.logs.back());
    LoadResult after = loadProject(f.root, realFileSystem());
    ASSERT_TRUE(after.project);
    Project expected = *before.project;
    expected.files.at(locale).entries.set(key, "Neu geschrieben");
    for (const auto& [l, file] : expected.files) {
      EXPECT_EQ(after.project->files.at(l).entries, file.entries) << l;
      EXPECT_EQ(after.project->files.at(l).plurals, file.plurals) << l;
    }
  }
}

TEST(EditingSession, SettingsAreWrittenHalfASecondAfterTheLastChange) {
  Fixture f("flutter-arb");
  JsonObject changes;
  changes.set("name", "Demo");
  JsonObject p;
  p.set("changes", JsonValue(changes));
  ASSERT_TRUE(f.call("settings.update", p).ok);
  f.advance(499);
  const std::string config = f.root + "/quillet.yaml";
  EXPECT_EQ(readText(config).find("name: Demo"), std::string::npos);
  f.advance(1);
  EXPECT_NE(readText(config).find("name: Demo"), std::string::npos) << readText(config);

  // The leave flow waits for a settings write that has not run yet.
  changes.set("name", "Demo 2");
  p.set("changes", JsonValue(changes));
  ASSERT_TRUE(f.call("settings.update", p).ok);
  Reply closed = f.call("project.close");
  ASSERT_TRUE(closed.ok);
  EXPECT_NE(readText(config).find("name: Demo 2"), std::string::npos) << readText(config);
}

}  // namespace
}  // namespace quillet::app

namespace quillet::app {
namespace {

// A save narrowed to the files an edit touched writes exactly what the full save of the locale
// would have changed: every other file of the locale plans its own bytes again.
TEST(EditingSession, ANarrowedSaveChangesWhatTheFullSaveWouldChange) {
  TempTree tree;
  std::filesystem::copy(std::string(QUILLET_FIXTURES) + "/projects/web-i18next", tree.path("p"),
                        std::filesystem::copy_options::recursive);
  const std::string root = normaliseFolder(tree.path("p"));
  LoadResult r = loadProject(root, realFileSystem());
  ASSERT_TRUE(r.project);
  ASSERT_TRUE(r.project->multiOrigin());
  ASSERT_GE(r.project->filesByOrigin.at("de").size(), 2u);
  LastKnownTexts texts;
  texts.adopt(root, r.textsRead);
  EditorState s;
  setProject(s, std::move(*r.project), r.detectedProjectType, r.effectiveFormat.value_or("arb"));
  const std::string key = s.project->files.at("de").entries.keyAt(0);
  updateTranslation(s, "de", key, "Geändert");
  ASSERT_TRUE(s.touchedFiles.at("de"));
  ASSERT_EQ(s.touchedFiles.at("de")->size(), 1u);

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
  EXPECT_EQ(narrow, full);
  EXPECT_EQ(full.size(), 1u);
  EXPECT_EQ(narrowPlanned, 1u);
  EXPECT_GT(fullPlanned, narrowPlanned);
}

}  // namespace
}  // namespace quillet::app
