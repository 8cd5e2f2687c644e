// One edited cell through the editing session, the way the page makes it: the edit arrives as a
// bridge request, the 500 ms debounce elapses on a hand-moved clock (not timed), and the time is
// taken from the timer firing to the save's outcome being applied (copy of the catalog, plan,
// serialize, read-back check, lock, compare with disk, stage, flush, rename). The floor writes the
// same bytes to a new file beside the target, flushes it and renames it over the target. Prints
// one JSON object.
//
//   session_save PROJECT_DIR [ITERATIONS]
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/editor_session.hpp"
#include "core/json.hpp"
#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "project/save_plan.hpp"

using namespace quillet;
using namespace quillet::app;
using Steady = std::chrono::steady_clock;

namespace {

class BenchHost : public SessionHost {
 public:
  void post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
  std::function<void(std::function<void()>)> poster() override {
    return [this](std::function<void()> fn) { post(std::move(fn)); };
  }
  void emit(std::string_view, const JsonValue&) override {}
  void pickFolder(const std::optional<std::string>&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void settle() {
    while (!posted.empty()) {
      auto fn = std::move(posted.front());
      posted.pop_front();
      fn();
    }
  }
  std::deque<std::function<void()>> posted;
};

double msSince(Steady::time_point t) { return std::chrono::duration<double, std::milli>(Steady::now() - t).count(); }

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: session_save PROJECT_DIR [ITERATIONS]\n";
    return 2;
  }
  const std::string root = normaliseFolder(argv[1]);
  const int iterations = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string scratch =
      (std::filesystem::temp_directory_path() / ("quillet-session-bench-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(scratch + "/state");
  ManualClock clock;
  BenchHost host;
  AppStore store(scratch + "/app-store.json");
  SessionOptions options;
  options.clock = &clock;
  options.background = [](std::function<void()> job) { job(); };
  options.commit.stateFolder = [&](const std::string&) { return ProjectStateFolder{scratch + "/state", root, ""}; };
  options.log = [](const std::string& line) { std::cerr << line << "\n"; };
  EditorSession session("bench", store, host, realFileSystem(), std::move(options));
  Dispatcher dispatcher;
  session.registerMethods(dispatcher, nullptr);
  session.open(root, OpenSource::CommandLine);
  host.settle();
  if (!session.state().project) {
    std::cerr << "session_save: " << root << " did not load\n";
    return 2;
  }
  const Project& p = *session.state().project;
  const std::string locale = p.baseLocale;
  const LocaleFile& file = p.files.at(locale);
  if (file.entries.empty()) {
    std::cerr << "session_save: the base locale has no entries\n";
    return 2;
  }
  const std::string key = file.entries.keyAt(file.entries.size() / 2);
  // The file that holds the key.
  std::string relInLocales;
  if (p.multiOrigin()) {
    const std::string& origin = *p.keyOriginPath.find(key);
    relInLocales = *p.filesByOrigin.at(locale).find(origin);
  } else {
    relInLocales = *p.filePaths.find(locale);
  }
  const std::string target = joinPath(p.localesPath, relInLocales);
  const std::string original = readText(target);

  double best = 1e300, floor = 1e300;
  size_t bytes = 0;
  for (int i = 0; i < iterations; ++i) {
    JsonObject params;
    params.set("locale", locale);
    params.set("key", key);
    params.set("value", "edited value " + std::to_string(i));
    JsonObject request;
    request.set("method", "catalog.updateTranslation");
    request.set("params", JsonValue(std::move(params)));
    bool ok = false;
    dispatcher.dispatchValue(JsonValue(std::move(request)), [&](Reply r) { ok = r.ok; });
    if (!ok) {
      std::cerr << "session_save: the edit was refused\n";
      return 1;
    }
    clock.advance(499);
    host.settle();
    auto t = Steady::now();
    clock.advance(1);
    host.settle();
    const double ms = msSince(t);
    if (!session.state().dirtyLocales.empty()) {
      std::cerr << "session_save: the save did not complete (" << session.state().saveStatus << ")\n";
      return 1;
    }
    best = std::min(best, ms);

    const std::string content = readText(target);
    bytes = content.size();
    const std::string temp = joinPath(parentPath(target), ".session-floor.tmp");
    t = Steady::now();
    realFileSystem().createNew(temp, content, 0644);
    realFileSystem().rename(temp, target);
    realFileSystem().syncFolder(parentPath(target));
    floor = std::min(floor, msSince(t));
  }
  // Leave the project as it was generated.
  std::ofstream(target, std::ios::binary) << original;
  std::filesystem::remove_all(scratch);

  JsonObject o;
  o.set("file", relativePath(root, target));
  o.set("bytes", static_cast<double>(bytes));
  o.set("sessionMs", best);
  o.set("floorMs", floor);
  std::string json = writeJson(JsonValue(std::move(o)));
  std::string line;
  for (char c : json)
    if (c != '\n') line += c;
  std::cout << line << "\n";
  return 0;
}
