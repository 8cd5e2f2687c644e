#pragma once
// An editing session over a copy of a fixture project, driven as the page drives it: bridge
// requests, a clock the test moves by hand, background jobs run at once and their results
// settled when the test says so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/editor_session.hpp"
#include "app/headless_host.hpp"
#include "tests/support/tree.hpp"

namespace quillet::app::test {

using quillet::test::TempTree;

// The window: posted results and timers run only when the test says so, on the test's thread.
class SessionHost : public HeadlessHost {
 public:
  SessionHost() : HeadlessHost([this](std::string_view event, const JsonValue& payload) {
             events.emplace_back(std::string(event), payload);
           }) {}
  std::vector<std::pair<std::string, JsonValue>> events;
};

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct SessionFixture {
  // `prepare` may add files to the copied project before it opens.
  explicit SessionFixture(const std::string& fixture, std::function<bool(long long)> alive = nullptr, bool scanUsage = false,
                   std::function<void(const std::string& dir)> prepare = nullptr) {
    std::filesystem::copy(std::string(QUILLET_FIXTURES) + "/projects/" + fixture, tree.path("p"),
                          std::filesystem::copy_options::recursive);
    if (prepare) prepare(tree.path("p"));
    root = normaliseFolder(tree.path("p"));
    SessionOptions options;
    options.clock = &clock;
    options.watcher = &noWatcher;
    options.scanUsage = scanUsage;
    // Jobs run at once; their results still wait in the host until the test settles them.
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
  NoWatcher noWatcher;
  SessionHost host;
  AppStore store{dataDir.path("app-store.json")};
  Dispatcher dispatcher;
  std::unique_ptr<EditorSession> session;
  std::vector<std::string> logs;
};

}  // namespace quillet::app::test
