// Editing sessions in processes of their own: one killed at random moments while it types and
// saves, two racing on one file. No file may ever be torn, a restart shows the last saved text,
// and no committed edit may be overwritten without a conflict surfacing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "app/editor_session.hpp"
#include "app/headless_host.hpp"
#include "project/loader.hpp"
#include "stamps/stamps.hpp"
#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet::app {
namespace {

using test::TempTree;

// One editing session in this process, on a clock moved by hand, sharing `stateDir` (the save
// lock) with every other process of the test.
struct Editor {
  Editor(const std::string& root, const std::string& stateDir, const std::string& dataDir,
         const FileSystem& fs = realFileSystem())
      : store(dataDir + "/app-store.json") {
    SessionOptions options;
    options.clock = &clock;
    // Forked children must not start GIO's monitor threads.
    options.watcher = &noWatcher;
    options.scanUsage = false;
    options.background = [](std::function<void()> job) { job(); };
    // This process's own identity: the cached one may still name the parent this child forked from.
    options.commit.self = ProcessIdentity{static_cast<long long>(::getpid()), "1700000000000"};
    options.commit.stateFolder = [stateDir, root](const std::string&) {
      return ProjectStateFolder{stateDir, root, ""};
    };
    options.log = [](const std::string& line) {
      if (std::getenv("QUILLET_HARNESS_VERBOSE")) std::fprintf(stderr, "%s\n", line.c_str());
    };
    session = std::make_unique<EditorSession>("main", store, host, fs, std::move(options));
    session->open(root, OpenSource::CommandLine);
    host.settle();
  }
  // Types `value` and lets the save run; what became of it.
  std::string typeAndSave(const std::string& locale, const std::string& key, const std::string& value) {
    updateTranslation(session->state(), locale, key, value);
    session->edited();
    for (int i = 0; i < 200; ++i) {
      clock.advance(250);
      host.settle();
      const EditorState& s = session->state();
      if (s.saveConflict) return "conflict";
      if (s.dirtyLocales.empty()) return "saved";
    }
    return "stuck";
  }
  ManualClock clock;
  NoWatcher noWatcher;
  HeadlessHost host;
  AppStore store;
  std::unique_ptr<EditorSession> session;
};

std::string arbWith(const std::string& locale, const std::string& a, const std::string& b) {
  return "{\n  \"@@locale\": \"" + locale + "\",\n  \"a\": \"" + a + "\",\n  \"b\": \"" + b + "\"\n}\n";
}

void writeProject(const TempTree& t) {
  t.write("p/pubspec.yaml", "name: demo\nflutter:\n  generate: true\n");
  t.write("p/l10n.yaml", "arb-dir: lib/l10n\ntemplate-arb-file: app_en.arb\n");
  t.write("p/lib/l10n/app_en.arb", arbWith("en", "A", "B"));
  // A long text makes each write take long enough to be killed in the middle of one.
  t.write("p/lib/l10n/app_de.arb", arbWith("de", std::string(200000, 'x'), "B"));
}

std::optional<LocaleFile> readDe(const std::string& root) {
  LoadResult r = loadProject(root, realFileSystem());
  if (!r.project || !r.errors.empty()) return std::nullopt;
  return r.project->files.at("de");
}

TEST(SessionHarness, AKilledEditorLeavesEveryFileWholeAndARestartShowsTheLastSave) {
  TempTree t;
  writeProject(t);
  const std::string root = normaliseFolder(t.path("p"));
  std::filesystem::create_directories(t.path("state"));
  std::filesystem::create_directories(t.path("data"));
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      Editor editor(root, t.path("state"), t.path("data"));
      for (int i = 0;; ++i) {
        const std::string value = "r" + std::to_string(round) + "-" + std::to_string(i) + std::string(200000, 'y');
        std::string outcome = editor.typeAndSave("de", "a", value);
        if (outcome != "saved") {
          std::fprintf(stderr, "editor: %s\n", outcome.c_str());
          _exit(3);
        }
        // Reported only once the save is on disk and marked clean.
        std::string line = std::to_string(i) + "\n";
        if (::write(fds[1], line.data(), line.size()) < 0) _exit(4);
      }
    }
    ::close(fds[1]);
    // Once the editor has saved at least once, kill it somewhere in the saves that follow.
    std::string reported;
    char buf[4096];
    while (reported.find('\n') == std::string::npos) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      reported.append(buf, static_cast<size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 120));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) reported.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the editor stopped by itself: " << status;
    if (std::getenv("QUILLET_HARNESS_VERBOSE")) std::fprintf(stderr, "round %d: %s\n", round, reported.c_str());
    int lastSaved = -1;
    std::istringstream in(reported);
    for (std::string line; std::getline(in, line);) lastSaved = std::stoi(line);

    // The file is whole: it reads, and holds the last reported save or the one after it.
    auto de = readDe(root);
    ASSERT_TRUE(de) << "round " << round << ": the German file does not read back";
    const std::string& a = de->entries.at("a");
    const std::string prefix = a.substr(0, a.find('y'));
    EXPECT_TRUE(prefix == "r" + std::to_string(round) + "-" + std::to_string(lastSaved) ||
                prefix == "r" + std::to_string(round) + "-" + std::to_string(lastSaved + 1) ||
                (lastSaved < 0 && a.size() >= 200000))
        << "round " << round << ": found " << prefix << " after save " << lastSaved;
    EXPECT_EQ(de->entries.at("b"), "B");
    // Nothing of a staging file is left where a restart would read it as a locale file.
    for (const auto& entry : std::filesystem::directory_iterator(root + "/lib/l10n")) {
      std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "app_en.arb" || name == "app_de.arb" || name.find(".stage.tmp") != std::string::npos) << name;
    }

    // A restart opens the same text the file holds.
    Editor restarted(root, t.path("state"), t.path("data"));
    ASSERT_TRUE(restarted.session->state().project);
    EXPECT_EQ(restarted.session->state().project->files.at("de").entries.at("a"), a);
  }
}

TEST(SessionHarness, TwoEditorsOnOneFileNeverOverwriteACommittedEditSilently) {
  TempTree t;
  writeProject(t);
  t.write("p/lib/l10n/app_de.arb", arbWith("de", "A", "B"));
  const std::string root = normaliseFolder(t.path("p"));
  std::filesystem::create_directories(t.path("state"));
  std::filesystem::create_directories(t.path("data1"));
  std::filesystem::create_directories(t.path("data2"));
  constexpr int kEdits = 25;
  int fds[2][2], go[2][2];
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    ASSERT_EQ(::pipe(fds[c]), 0);
    ASSERT_EQ(::pipe(go[c]), 0);
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      ::close(fds[c][0]);
      ::close(go[c][1]);
      const std::string key = c == 0 ? "a" : "b";
      Editor editor(root, t.path("state"), t.path(c == 0 ? "data1" : "data2"));
      // Both editors hold the project open before either types.
      if (::write(fds[c][1], "ready\n", 6) < 0) _exit(4);
      char byte;
      if (::read(go[c][0], &byte, 1) != 1) _exit(5);
      std::mt19937 jitter(static_cast<unsigned>(c + 1));
      for (int i = 0; i < kEdits; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(jitter() % 3000));
        const std::string value = key + std::to_string(i);
        std::string outcome = editor.typeAndSave("de", key, value);
        int met = 0;
        // A conflict is what the user sees; they take the file as it is now and type again.
        for (int retry = 0; outcome == "conflict" && retry < 20; ++retry) {
          ++met;
          std::optional<bool> reloaded;
          editor.session->reloadFromDisk([&](bool r) { reloaded = r; });
          for (int k = 0; k < 100 && !reloaded; ++k) {
            editor.clock.advance(250);
            editor.host.settle();
          }
          outcome = editor.typeAndSave("de", key, value);
        }
        std::string line = outcome + " " + value + " " + std::to_string(met) + "\n";
        if (::write(fds[c][1], line.data(), line.size()) < 0) _exit(4);
      }
      _exit(0);
    }
    ::close(fds[c][1]);
    ::close(go[c][0]);
  }
  std::string reports[2];
  for (int c = 0; c < 2; ++c) {
    char buf[6];
    ASSERT_EQ(::read(fds[c][0], buf, 6), 6);
  }
  for (int c = 0; c < 2; ++c) {
    ASSERT_EQ(::write(go[c][1], "g", 1), 1);
    ::close(go[c][1]);
  }
  int conflicts = 0;
  for (int c = 0; c < 2; ++c) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[c][0], buf, sizeof buf)) > 0;) reports[c].append(buf, static_cast<size_t>(n));
    ::close(fds[c][0]);
    int status = 0;
    ::waitpid(children[c], &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "editor " << c << ": " << status;
  }
  auto de = readDe(root);
  ASSERT_TRUE(de);
  for (int c = 0; c < 2; ++c) {
    std::string lastSaved;
    std::istringstream in(reports[c]);
    int lines = 0;
    int met = 0;
    for (std::string outcome, value; in >> outcome >> value >> met; ++lines) {
      EXPECT_TRUE(outcome == "saved" || outcome == "conflict") << outcome;
      if (outcome == "saved") lastSaved = value;
      conflicts += met;
    }
    EXPECT_EQ(lines, kEdits);
    if (std::getenv("QUILLET_HARNESS_VERBOSE")) std::fprintf(stderr, "editor %d:\n%s", c, reports[c].c_str());
    ASSERT_FALSE(lastSaved.empty()) << "editor " << c << " never saved";
    // Each key belongs to one editor, so its last committed value must still be there.
    EXPECT_EQ(de->entries.at(c == 0 ? "a" : "b"), lastSaved) << "editor " << c;
  }
  // The two started typing together into one file: one of them must have met the other's write.
  EXPECT_GE(conflicts, 1);
}

}  // namespace
}  // namespace quillet::app

namespace quillet::app {
namespace {

// The verdict of every stamp cell of the project on disk, as a new clone would compute it.
std::map<std::string, std::string> verdictsOnDisk(const std::string& root) {
  std::map<std::string, std::string> out;
  LoadResult r = loadProject(root, realFileSystem());
  ListingCache listing(realFileSystem());
  StampsRead stamps = readStampsFile(listing, root);
  if (!r.project || !stamps.ok) return out;
  stampCells(*r.project, stamps.stamps, nullptr, [&](const StampCell& c) { out[c.key] = c.verdict.status; });
  return out;
}

TEST(SessionHarness, AKillBetweenTheLocaleFileAndTheStampsFileNeverLeavesAStampAheadOfTheText) {
  TempTree t;
  writeProject(t);
  t.write("p/lib/l10n/app_de.arb", arbWith("de", "Ah", "Be"));
  t.write("p/quillet.yaml", "sourceStamps: true\n");
  const std::string root = normaliseFolder(t.path("p"));
  {
    LoadResult r = loadProject(root, realFileSystem());
    ASSERT_TRUE(r.project);
    StampsOnPlan all = planStampAll(*r.project, Stamps{}, "arb");
    ASSERT_TRUE(all.ok);
    t.write("p/.quillet/source-stamps.json", all.content);
  }
  const std::string stampsBefore = t.read("p/.quillet/source-stamps.json");
  ASSERT_EQ(verdictsOnDisk(root), (std::map<std::string, std::string>{{"a", "current"}, {"b", "current"}}));
  std::filesystem::create_directories(t.path("state"));
  std::filesystem::create_directories(t.path("data"));

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Dies the moment the commit moves the stamps file into place, after the German file moved.
    test::FaultyFs fs;
    bool localeMoved = false;
    fs.onCall = [&](std::string_view op, const std::string& path) {
      if (op != "rename") return;
      if (path.find("app_de.arb") != std::string::npos) localeMoved = true;
      if (path.find("source-stamps.json") != std::string::npos) _exit(localeMoved ? 9 : 8);
    };
    Editor editor(root, t.path("state"), t.path("data"), fs);
    if (editor.session->state().stampsView.status != "ready") _exit(6);
    editor.typeAndSave("de", "a", "Ah, neu");
    _exit(7);  // the stamps file was never written
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 9) << "the stamps file did not move after the German file";

  // The German file holds the new text; the stamps file is the old one, so the new text shows as
  // unconfirmed and nothing on disk is stamped for a text that is not there.
  auto de = readDe(root);
  ASSERT_TRUE(de);
  EXPECT_EQ(de->entries.at("a"), "Ah, neu");
  EXPECT_EQ(t.read("p/.quillet/source-stamps.json"), stampsBefore);
  EXPECT_EQ(verdictsOnDisk(root), (std::map<std::string, std::string>{{"a", "unconfirmed"}, {"b", "current"}}));

  // A restart sees the same, and its next save of the cell confirms it.
  Editor restarted(root, t.path("state"), t.path("data"));
  ASSERT_EQ(restarted.session->state().stampsView.status, "ready");
  EXPECT_EQ(restarted.typeAndSave("de", "a", "Ah, ganz neu"), "saved");
  EXPECT_EQ(verdictsOnDisk(root), (std::map<std::string, std::string>{{"a", "current"}, {"b", "current"}}));
}

}  // namespace
}  // namespace quillet::app
