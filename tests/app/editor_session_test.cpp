/*
 * Exercises EditorSession against real temporary folders, with FakeHost as the window. The session
 * emits named events into FakeHost::events and hands its background results to post, where they
 * wait until drain runs them on the test's thread. A test therefore opens a folder, checks the
 * immediate Loading phase and project.loading event, and drains. It then checks the phase, the
 * payloads and the AppStore recent list. SessionTest turns off usage scanning and catalog checking
 * so its drains line up with its opens. Other tests use a FaultyFs, destroy a session before its
 * result runs, or send raw JSON requests through a Dispatcher and capture the Reply.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <cstdlib>
#include <mutex>

#include "app/editor_session.hpp"
#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet::app {
namespace {

using test::TempTree;

// Stands in for the window: posted work runs when the test drains it, on the test's thread.
class FakeHost : public SessionHost {
 public:
  // posted_ is guarded by mutex_ because work may be posted from another thread while drain waits.
  // notify_all wakes that wait as soon as an item arrives.
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
    cv_.notify_all();
  }
  // The returned callable captures this and forwards to post, so it must not be called after this
  // FakeHost is destroyed.
  std::function<void(std::function<void()>)> poster() override {
    return [this](std::function<void()> fn) { post(std::move(fn)); };
  }
  // Appends without the lock, keeping emission order. eventNames and last read this list.
  void emit(std::string_view event, const JsonValue& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  // Answers at once with nextPick, so the callback runs before pickFolder returns. An empty
  // nextPick acts as a cancelled picker, and a missing startAt is logged as "(none)".
  void pickFolder(const std::optional<std::string>& startAt,
                  std::function<void(std::optional<std::string>)> done) override {
    pickerStartedAt.push_back(startAt.value_or("(none)"));
    done(nextPick);
  }
  // Waits for `n` posted results and runs them in order.
  void drain(size_t n = 1) {
    // Each of the n results is awaited for up to 30 seconds. On a timeout ASSERT_TRUE fails the
    // test and returns from drain, leaving any later results unrun.
    for (size_t i = 0; i < n; ++i) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !posted_.empty(); }))
            << "nothing was posted back";
        // The function is moved out and popped while locked but run only after the lock is
        // released. Running it may call post, which takes the same non-recursive mutex, so running
        // it under the lock would deadlock.
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
    }
  }
  // Names only, oldest first, for checks on the last event or on the whole sequence.
  std::vector<std::string> eventNames() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }
  // Searches from the newest event backwards, so a name emitted several times yields its latest
  // payload. When the name was never emitted, it records a non-fatal failure and returns a static
  // default-constructed JsonValue so the caller's later checks still run.
  const JsonValue& last(const std::string& name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->first == name) return it->second;
    static const JsonValue none;
    ADD_FAILURE() << "no event " << name;
    return none;
  }

  // Name and payload of every emit, in order.
  std::vector<std::pair<std::string, JsonValue>> events;
  // What the next pickFolder call reports; reset it to act as a cancelled picker.
  std::optional<std::string> nextPick;
  // The startAt of each pickFolder call, so tests can check where the picker opened.
  std::vector<std::string> pickerStartedAt;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
};

// Copies a fixture project from QUILLET_FIXTURES/projects/<name> into the temp tree under the same
// name and returns the new path. Tests can then change files without touching the fixtures.
std::string copyFixture(const TempTree& t, const std::string& name) {
  std::string dest = t.path(name);
  std::filesystem::copy(std::string(QUILLET_FIXTURES) + "/projects/" + name, dest,
                        std::filesystem::copy_options::recursive);
  return dest;
}

// Members are built in declaration order, so store and host exist before the session that refers
// to them, and the session is destroyed before them.
struct SessionTest : ::testing::Test {
  TempTree t;
  AppStore store{t.path("appdata")};
  FakeHost host;
  // The usage scan and the catalog check post their own results; these tests count what the
  // open posts.
  EditorSession session{"main", store, host, realFileSystem(), [] {
                          SessionOptions o;
                          o.scanUsage = false;
                          o.checkCatalog = false;
                          return o;
                        }()};
};

TEST_F(SessionTest, OpensAFixtureProjectAndRemembersIt) {
  std::string root = copyFixture(t, "flutter-arb");
  // The trailing slash does not survive: the opened summary's folderPath below equals root without
  // it.
  session.open(root + "/", OpenSource::CommandLine);
  EXPECT_EQ(session.phase(), EditorSession::Phase::Loading);
  // project.loading is emitted by open itself, before anything is drained.
  EXPECT_EQ(host.last("project.loading").asObject().at("folderName"), JsonValue("flutter-arb"));
  EXPECT_EQ(host.last("project.loading").asObject().at("source"), JsonValue("command_line"));
  // Runs the single posted result, which moves the session to Project and emits project.opened.
  host.drain();
  ASSERT_EQ(session.phase(), EditorSession::Phase::Project);
  const JsonObject& summary = host.last("project.opened").asObject();
  EXPECT_EQ(summary.at("folderPath"), JsonValue(root));
  EXPECT_EQ(summary.at("format"), JsonValue("arb"));
  EXPECT_EQ(summary.at("projectType"), JsonValue("flutter"));
  EXPECT_EQ(summary.at("localeCount"), JsonValue(2));
  EXPECT_TRUE(summary.at("completionPercent").isNull());
  // Of the fixture's two locales exactly one is marked as base, and each has at least one key.
  int bases = 0;
  for (const auto& l : summary.at("locales").asArray()) {
    bases += l.asObject().at("isBase").isTrue();
    EXPECT_GT(l.asObject().at("keyCount").asNumber(), 0);
  }
  EXPECT_EQ(bases, 1);
  // A successful open is recorded in the store's recent list with its locale count and format.
  auto recent = store.recentProjects();
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].folderPath, root);
  EXPECT_EQ(recent[0].localeCount, 2);
  EXPECT_EQ(recent[0].format, std::optional<std::string>("arb"));
  EXPECT_EQ(session.stateJson().asObject().at("phase"), JsonValue("project"));

  // close acts at once with no drain: it returns to Welcome, clears the state's project and emits
  // project.closed last.
  session.close();
  EXPECT_EQ(session.phase(), EditorSession::Phase::Welcome);
  EXPECT_TRUE(session.stateJson().asObject().at("project").isNull());
  EXPECT_EQ(host.eventNames().back(), "project.closed");
}

TEST_F(SessionTest, BadFoldersBecomeOpenErrors) {
  t.write("afile.txt", "x");
  struct Case {
    std::string path;
    OpenSource source;
    bool notFound;
    std::string message;
  };
  // A missing path and a plain file both give the generic kOpenFolderFailed with notFound false.
  // Only a Recent open of a missing path reports notFound, with an empty message.
  const Case cases[] = {
      {t.path("missing"), OpenSource::CommandLine, false, kOpenFolderFailed},
      {t.path("afile.txt"), OpenSource::CommandLine, false, kOpenFolderFailed},
      {t.path("missing"), OpenSource::Picker, false, kOpenFolderFailed},
      {t.path("missing"), OpenSource::Recent, true, ""},
  };
  // The same session is reused for every case; last picks the newest project.openFailed, which
  // belongs to the current case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    session.open(c.path, c.source);
    host.drain();
    ASSERT_TRUE(session.error().has_value());
    EXPECT_EQ(session.phase(), EditorSession::Phase::Welcome);
    const JsonObject& e = host.last("project.openFailed").asObject();
    EXPECT_EQ(e.at("folderPath"), JsonValue(c.path));
    EXPECT_EQ(e.at("notFound"), JsonValue(c.notFound));
    EXPECT_EQ(e.at("message"), JsonValue(c.message));
    EXPECT_EQ(e.at("source"), JsonValue(std::string(openSourceName(c.source))));
    EXPECT_EQ(e.at("offerChooseFolder"), JsonValue(false));
  }
  // None of the failed opens adds a recent entry.
  EXPECT_TRUE(store.recentProjects().empty());
}

// Listing the folder through FaultyFs fails; the session must turn that into an open error and
// stay on Welcome.
TEST_F(SessionTest, UnreadableFolderIsAnOpenErrorNotACrash) {
  test::FaultyFs fs;
  EditorSession faulty("main", store, host, fs);
  t.write("proj/pubspec.yaml", "name: x\n");
  fs.failList.insert(t.path("proj"));
  faulty.open(t.path("proj"), OpenSource::Picker);
  host.drain();
  EXPECT_EQ(faulty.phase(), EditorSession::Phase::Welcome);
  ASSERT_TRUE(faulty.error().has_value());
  EXPECT_EQ(host.eventNames().back(), "project.openFailed");
}

TEST_F(SessionTest, FolderWithoutFilesOffersTheLocalizationFolderChoice) {
  t.write("plain/README.md", "hello");
  // Deeper than discovery looks.
  t.write("plain/a/b/c/d/translations/en.json", R"({"hello":"Hello"})");
  t.write("plain/a/b/c/d/translations/de.json", R"({"hello":"Hallo"})");
  // Discovery does not reach the translation folder five levels down, so the open fails with an
  // offer to choose the folder.
  session.open(t.path("plain"), OpenSource::Picker);
  host.drain();
  ASSERT_TRUE(session.error().has_value());
  const OpenError& e = *session.error();
  EXPECT_TRUE(e.offerChooseFolder) << e.message;
  EXPECT_NE(e.message.find("No localization files found"), std::string::npos) << e.message;
  EXPECT_FALSE(e.detectedProjectType.has_value());

  // Cancelled: the generic hint, and the offer stays.
  host.nextPick.reset();
  std::optional<Reply> reply;
  // chooseLocalizationFolder opens the picker at the failed root and replies through the callback
  // before returning, which ASSERT_TRUE(reply) relies on.
  session.chooseLocalizationFolder([&](Reply r) { reply = std::move(r); });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, "FAILED");
  EXPECT_EQ(reply->message, kNoLocalizationFilesHint);
  EXPECT_EQ(session.error()->message, kNoLocalizationFilesHint);
  EXPECT_EQ(host.pickerStartedAt.back(), t.path("plain"));

  // Chosen: quillet.yaml points at the folder and the root opens again.
  host.nextPick = t.path("plain/a/b/c/d/translations");
  reply.reset();
  // On a pick it writes quillet.yaml at the root with the folder's path relative to the root, then
  // replies ok. It also posts a new open of the root, which the drain below applies.
  session.chooseLocalizationFolder([&](Reply r) { reply = std::move(r); });
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->message : "");
  std::string yaml = t.read("plain/quillet.yaml");
  EXPECT_NE(yaml.find("path: a/b/c/d/translations"), std::string::npos) << yaml;
  host.drain();
  ASSERT_EQ(session.phase(), EditorSession::Phase::Project);
  EXPECT_EQ(host.last("project.opened").asObject().at("localeCount"), JsonValue(2));
}

TEST_F(SessionTest, DetectedTypeWithoutFilesNamesTheType) {
  // A pubspec.yaml alone gets the folder detected as type flutter even though no translation files
  // exist.
  t.write("app/pubspec.yaml", "name: app\n");
  session.open(t.path("app"), OpenSource::DragDrop);
  host.drain();
  ASSERT_TRUE(session.error().has_value());
  const JsonObject& e = host.last("project.openFailed").asObject();
  ASSERT_TRUE(e.at("detectedProjectType").isObject());
  EXPECT_EQ(e.at("detectedProjectType").asObject().at("id"), JsonValue("flutter"));
  EXPECT_FALSE(e.at("detectedProjectType").asObject().at("label").asString().empty());
  EXPECT_TRUE(e.at("offerChooseFolder").isTrue());

  host.nextPick.reset();
  std::optional<Reply> reply;
  // With a detected type, cancelling replies with that type's failureHint rather than the generic
  // hint.
  session.chooseLocalizationFolder([&](Reply r) { reply = std::move(r); });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, e.at("detectedProjectType").asObject().at("failureHint").asString());
}

// Without a failed open there is nothing to choose for: the reply is FAILED at once and the picker
// never opens.
TEST_F(SessionTest, NoChoiceOfferedWithoutAFailedOpen) {
  std::optional<Reply> reply;
  session.chooseLocalizationFolder([&](Reply r) { reply = std::move(r); });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, "FAILED");
  EXPECT_TRUE(host.pickerStartedAt.empty());
}

TEST_F(SessionTest, NewerOpenOvertakesOlderOne) {
  std::string arb = copyFixture(t, "flutter-arb");
  std::string web = copyFixture(t, "web-i18next");
  session.open(arb, OpenSource::Picker);
  session.open(web, OpenSource::Picker);
  // Both opens post a result. The older one is dropped when it runs, so only the second project
  // opens and project.opened is emitted once.
  host.drain(2);
  ASSERT_EQ(session.phase(), EditorSession::Phase::Project);
  EXPECT_EQ(session.projectRoot(), web);
  int opened = 0;
  for (const auto& name : host.eventNames()) opened += name == "project.opened";
  EXPECT_EQ(opened, 1);

  // A close while an open runs drops the open's result.
  session.open(arb, OpenSource::Picker);
  session.close();
  host.drain();
  EXPECT_EQ(session.phase(), EditorSession::Phase::Welcome);
}

TEST_F(SessionTest, FailedOpenKeepsTheOpenProject) {
  std::string arb = copyFixture(t, "flutter-arb");
  session.open(arb, OpenSource::Picker);
  host.drain();
  // A failed open leaves the project that was already open in place.
  session.open(t.path("missing"), OpenSource::DragDrop);
  host.drain();
  EXPECT_EQ(session.phase(), EditorSession::Phase::Project);
  EXPECT_EQ(session.projectRoot(), arb);
}

TEST_F(SessionTest, DropUsesTheFirstPathsFolder) {
  t.write("dir/file.arb", "{}");
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::string> target;
  };
  // Traced case by case: a folder is used as is and later paths are ignored, and a file gives its
  // parent folder. A path that doesn't exist is returned unchanged, a trailing slash is trimmed,
  // and an empty list gives no target.
  const Case cases[] = {
      {{t.path("dir"), t.path("other")}, t.path("dir")},
      {{t.path("dir/file.arb")}, t.path("dir")},
      {{t.path("gone/x.arb")}, t.path("gone/x.arb")},
      {{t.path("dir") + "/"}, t.path("dir")},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dropTarget(c.paths), c.target);
}

TEST_F(SessionTest, MethodsThroughTheDispatcher) {
  Dispatcher d;
  // The second argument supplies extra fields, merged into the session.hello reply alongside label
  // and sessionId.
  session.registerMethods(d, [] {
    JsonObject o;
    o.set("version", "1.6.2");
    return o;
  });
  // These methods answer through the callback before dispatch returns. A missing answer fails the
  // test and becomes a failed Reply.
  auto call = [&](const std::string& request) {
    std::optional<Reply> out;
    d.dispatch(request, [&](Reply r) { out = std::move(r); });
    EXPECT_TRUE(out.has_value());
    return out.value_or(Reply::failed("no answer"));
  };
  Reply hello = call(R"({"id":1,"method":"session.hello"})");
  EXPECT_EQ(hello.result.asObject().at("label"), JsonValue("main"));
  EXPECT_EQ(hello.result.asObject().at("sessionId"), JsonValue(session.sessionId()));
  EXPECT_EQ(hello.result.asObject().at("version"), JsonValue("1.6.2"));

  // openRecent refuses any folder not in the recent list.
  Reply notRecent = call(R"({"id":2,"method":"project.openRecent","params":{"folderPath":"/etc"}})");
  EXPECT_EQ(notRecent.code, "FAILED");
  EXPECT_EQ(notRecent.message, kNotRecent);

  std::string arb = copyFixture(t, "flutter-arb");
  // An entry whose folder doesn't exist; recent.list keeps it, marks it exists false and lists it
  // after the newly picked project.
  RecentProject gone;
  gone.folderPath = t.path("gone");
  gone.openedAt = 1;
  store.addRecent(gone);
  host.nextPick = arb;
  // pickFolder replies as soon as a folder is picked; the open itself is posted and applied by the
  // drain that follows.
  Reply picked = call(R"({"id":3,"method":"project.pickFolder"})");
  EXPECT_TRUE(picked.result.asObject().at("picked").isTrue());
  host.drain();
  Reply list = call(R"({"id":4,"method":"recent.list"})");
  ASSERT_EQ(list.result.asArray().size(), 2u);
  EXPECT_EQ(list.result.asArray()[0].asObject().at("folderPath"), JsonValue(arb));
  EXPECT_TRUE(list.result.asArray()[0].asObject().at("exists").isTrue());
  EXPECT_FALSE(list.result.asArray()[1].asObject().at("exists").isTrue());

  // The reply is ok because the folder is in the recent list. That it no longer exists only shows
  // in the posted openFailed, with notFound true.
  Reply reopen = call(R"({"id":5,"method":"project.openRecent","params":{"folderPath":")" + gone.folderPath + "\"}}");
  EXPECT_TRUE(reopen.ok);
  host.drain();
  EXPECT_TRUE(host.last("project.openFailed").asObject().at("notFound").isTrue());

  // Removing it leaves just the picked project.
  EXPECT_TRUE(call(R"({"id":6,"method":"recent.remove","params":{"folderPath":")" + gone.folderPath + "\"}}").ok);
  EXPECT_EQ(store.recentProjects().size(), 1u);

  host.nextPick.reset();
  // A cancelled pick replies picked false and leaves the open project alone.
  EXPECT_FALSE(call(R"({"id":7,"method":"project.pickFolder"})").result.asObject().at("picked").isTrue());
  Reply state = call(R"({"id":8,"method":"session.state"})");
  EXPECT_EQ(state.result.asObject().at("phase"), JsonValue("project"));
  EXPECT_TRUE(call(R"({"id":9,"method":"project.close"})").ok);
  EXPECT_EQ(session.phase(), EditorSession::Phase::Welcome);
}

}  // namespace
}  // namespace quillet::app

namespace quillet::app {
namespace {

// The session is destroyed while its open result is still queued. Running that result afterwards
// must do nothing, so only the loading event is seen and no recent entry is stored.
TEST(SessionLifetime, ResultArrivingAfterTheWindowClosedIsDropped) {
  TempTree t;
  AppStore store(t.path("appdata"));
  FakeHost host;
  std::string root = copyFixture(t, "flutter-arb");
  auto session = std::make_unique<EditorSession>("main-1", store, host);
  session->open(root, OpenSource::Picker);
  session.reset();
  host.drain();
  EXPECT_EQ(host.eventNames(), std::vector<std::string>{"project.loading"});
  EXPECT_TRUE(store.recentProjects().empty());
}

}  // namespace
}  // namespace quillet::app

namespace quillet::app {
namespace {

TEST_F(SessionTest, ToolMethodsFollowTheOpenProject) {
  Dispatcher d;
  session.registerMethods(d, {});
  auto call = [&](const std::string& method) {
    std::optional<Reply> out;
    d.dispatch(R"({"id":1,"method":")" + method + "\"}", [&](Reply r) { out = std::move(r); });
    EXPECT_TRUE(out.has_value()) << method;
    return out.value_or(Reply::failed("no answer"));
  };
  // With no project open the branch is null and the generator run fails, while the device id is
  // still answered as a 64-character string.
  EXPECT_TRUE(call("get_git_branch").result.isNull());
  Reply gen = call("run_flutter_gen");
  EXPECT_EQ(gen.code, "FAILED");
  Reply device = call("get_device_id");
  ASSERT_TRUE(device.result.isString());
  EXPECT_EQ(device.result.asString().size(), 64u);

  std::string root = copyFixture(t, "flutter-arb");
  // A branch exists once it has a commit.
  const std::string git = "git -C '" + root + "' -c user.name=t -c user.email=t@example.com ";
  ASSERT_EQ(std::system((git + "init -q -b l10n-work && " + git + "commit -q --allow-empty -m init").c_str()), 0);
  session.open(root, OpenSource::Picker);
  host.drain();
  // Once the project at that root is open, its branch name is reported.
  EXPECT_EQ(call("get_git_branch").result, JsonValue("l10n-work"));
}

}  // namespace
}  // namespace quillet::app
