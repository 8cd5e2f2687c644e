// Process-level harnesses for the commit pipeline: writers killed at random moments must never leave
// a torn file, and writers racing on one file must serialise through the save lock without losing
// an update. Children only ever leave through _exit, never back into the test framework.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "project/commit.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::TempTree;

constexpr const char* kStartedAt = "1700000000000";

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  int n = std::atoi(v);
  return n > 0 ? n : fallback;
}

// A version text that names itself on every line, so a file holding part of one version, a mix of
// two, or a truncated tail never equals either complete version.
std::string versionText(const std::string& file, char version) {
  std::string out = "version " + std::string(1, version) + " of " + file + "\n";
  out.reserve(66 * 1024);
  for (int i = 0; out.size() < 64 * 1024; ++i) {
    out += std::string(1, version) + "-" + file + "-" + std::to_string(i) + " filler for version " +
           std::string(1, version) + "\n";
  }
  return out;
}

ProcessIdentity selfIdentity() { return ProcessIdentity{static_cast<long long>(::getpid()), kStartedAt}; }

// Waits for a child up to `limit`; a child still running then is killed and reported as hung.
struct ChildEnd {
  bool hung = false;
  int status = 0;
};
ChildEnd waitChild(pid_t pid, std::chrono::milliseconds limit) {
  ChildEnd end;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pid_t r = ::waitpid(pid, &end.status, WNOHANG);
    if (r == pid) return end;
    if (r < 0) {
      end.hung = true;
      return end;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &end.status, 0);
      end.hung = true;
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// ---- crash safety ----

const std::vector<std::string> kTargets = {"app_en.arb", "l10n/de.json", "l10n/fr.json"};

// The child: flips every target between its two versions as fast as it can until it is killed.
// It reads the targets once, says so on `ready` (the kill delay counts from there), and from then on
// passes what it last wrote as `before`. Exit codes name what went wrong: 3 an unreadable or foreign
// target, 4 a failed write, 5 the ready signal could not be sent.
[[noreturn]] void flipForever(const std::string& root, const std::string& stateFolder,
                              const std::vector<std::string>& a, const std::vector<std::string>& b, int ready) {
  CommitPort port(realFileSystem(), root, stateFolder, selfIdentity());
  std::vector<bool> onA;
  for (size_t i = 0; i < kTargets.size(); ++i) {
    ReadOutcome read = port.readFile(kTargets[i]);
    if (!read.ok || !read.text || (*read.text != a[i] && *read.text != b[i])) ::_exit(3);
    onA.push_back(*read.text == a[i]);
  }
  if (::write(ready, "r", 1) != 1) ::_exit(5);
  ::close(ready);
  for (;;) {
    std::vector<CommitFile> files;
    for (size_t i = 0; i < kTargets.size(); ++i)
      files.push_back(CommitFile{kTargets[i], onA[i] ? a[i] : b[i], onA[i] ? b[i] : a[i]});
    WriteOutcome out = writeFiles(port, files);
    if (!out.ok) ::_exit(4);
    for (size_t i = 0; i < onA.size(); ++i) onA[i] = !onA[i];
  }
}

TEST(CommitHarness, KilledWritersNeverLeaveATornFile) {
  const int rounds = envInt("QUILLET_HARNESS_ROUNDS", 150);
  const unsigned seed =
      static_cast<unsigned>(envInt("QUILLET_HARNESS_SEED", static_cast<int>(std::random_device{}() & 0x7fffffff)));
  SCOPED_TRACE("seed " + std::to_string(seed) + " (QUILLET_HARNESS_SEED replays the delay draws)");
  std::mt19937 rng(seed);
  // The kill comes 0–15 ms after the writer is ready, or anywhere within one commit when a commit
  // takes longer than that (slow builds), so that kills also land between the renames at its end.
  long long commitUs = 15000;

  TempTree project;
  TempTree state;
  const std::string stateFolder = state.path("projects/p");
  const std::string lockFile = stateFolder + "/apply.lock";
  std::vector<std::string> a, b;
  for (const auto& t : kTargets) {
    a.push_back(versionText(t, 'A'));
    b.push_back(versionText(t, 'B'));
    project.write(t, a.back());
  }

  int killsUnderLock = 0;
  int partialRounds = 0;  // kills between the renames: some targets flipped, others not yet
  std::vector<std::string> lastWritten = a;
  auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::cout.flush();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0) {
      ::close(ready[0]);
      flipForever(project.root(), stateFolder, a, b, ready[1]);
    }
    ::close(ready[1]);
    char r = 0;
    bool childReady = ::read(ready[0], &r, 1) == 1;
    ::close(ready[0]);
    if (!childReady) ::kill(child, SIGKILL);

    std::uniform_int_distribution<long long> delayUs(0, std::max<long long>(15000, commitUs));
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(childReady && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer stopped on its own: " << describeStatus(status);

    // Every target is one complete version, byte for byte.
    std::vector<CommitFile> files;
    int flipped = 0;
    for (size_t i = 0; i < kTargets.size(); ++i) {
      ASSERT_TRUE(project.exists(kTargets[i])) << kTargets[i] << " is gone";
      std::string text = project.read(kTargets[i]);
      bool isA = text == a[i];
      bool isB = text == b[i];
      ASSERT_TRUE(isA || isB) << kTargets[i] << " holds neither complete version (" << text.size()
                              << " bytes, starts \"" << text.substr(0, 24) << "\")";
      flipped += text != lastWritten[i];
      files.push_back(CommitFile{kTargets[i], text, isA ? b[i] : a[i]});
    }
    if (flipped != 0 && flipped != static_cast<int>(kTargets.size())) ++partialRounds;

    // A fresh writer takes over whatever the killed one left and commits.
    bool lockLeft = std::filesystem::exists(lockFile);
    if (lockLeft) ++killsUnderLock;
    CommitPort port(realFileSystem(), project.root(), stateFolder, selfIdentity());
    auto writeStart = std::chrono::steady_clock::now();
    WriteOutcome out = writeFiles(port, files);
    if (!lockLeft) {
      commitUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - writeStart)
                     .count();
    }
    ASSERT_TRUE(out.ok) << out.code << ": " << out.message;
    bool reclaimed = false;
    for (const auto& w : out.warnings) reclaimed = reclaimed || w.code == kLockReclaimedCode;
    EXPECT_EQ(reclaimed, lockLeft) << (lockLeft ? "a left-behind lock was taken over without the warning"
                                                : "a take-over was reported with no lock left behind");
    if (lockLeft) {
      ASSERT_TRUE(out.reclaimedFrom.has_value());
      EXPECT_TRUE(out.reclaimedFrom->unreadable || out.reclaimedFrom->pid == child);
    }
    for (size_t i = 0; i < kTargets.size(); ++i) {
      ASSERT_EQ(project.read(kTargets[i]), files[i].content) << kTargets[i];
      lastWritten[i] = files[i].content;
    }

    // Nothing of the killed writer remains: no staging file beside the targets, no lock.
    const std::string childStaging = "." + std::to_string(child) + ".stage.tmp";
    for (const auto& name : namesIn(project.root())) {
      EXPECT_EQ(name.find(childStaging), std::string::npos) << name << " was left in the project root";
    }
    for (const auto& name : namesIn(project.path("l10n"))) {
      EXPECT_EQ(name.find(childStaging), std::string::npos) << name << " was left in l10n";
    }
    EXPECT_EQ(namesIn(project.root()), (std::vector<std::string>{"app_en.arb", "l10n"}));
    EXPECT_EQ(namesIn(project.path("l10n")), (std::vector<std::string>{"de.json", "fr.json"}));
    EXPECT_FALSE(std::filesystem::exists(lockFile)) << "the lock outlived the write";
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("rounds", rounds);
  RecordProperty("kills_under_lock", killsUnderLock);
  RecordProperty("partial_rounds", partialRounds);
  std::cout << "[ harness  ] " << rounds << " rounds in " << ms << " ms, " << killsUnderLock
            << " kills while the lock was held, " << partialRounds << " between renames, seed "
            << seed << "\n";
}

// ---- concurrency ----

// The child: appends its lines one commit at a time, re-reading after a stale answer and pausing
// after a busy one. Exit codes: 1 an unexpected failure, 2 no progress after many tries, 5 the
// start signal never came.
[[noreturn]] void appendLines(const std::string& root, const std::string& stateFolder, int gate, int id, int lines) {
  char go = 0;
  if (::read(gate, &go, 1) < 0) ::_exit(5);
  ::close(gate);
  CommitPort port(realFileSystem(), root, stateFolder, selfIdentity());
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<int> pauseMs(1, 3);
  for (int m = 0; m < lines; ++m) {
    const std::string line = "p" + std::to_string(id) + "-" + std::to_string(m) + "\n";
    bool done = false;
    for (int attempt = 0; attempt < 20000 && !done; ++attempt) {
      ReadOutcome read = port.readFile("shared.txt");
      if (!read.ok || !read.text) ::_exit(1);
      WriteOutcome out = writeFiles(port, {CommitFile{"shared.txt", *read.text, *read.text + line}});
      if (out.ok) {
        done = true;
      } else if (out.code == kProjectBusy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(rng)));
      } else if (out.code != kStaleProject) {
        ::_exit(1);
      }
    }
    if (!done) ::_exit(2);
  }
  ::_exit(0);
}

TEST(CommitHarness, RacingWritersLoseNoLine) {
  constexpr int kWriters = 4;
  constexpr int kLines = 25;
  TempTree project;
  TempTree state;
  const std::string stateFolder = state.path("projects/p");
  project.write("shared.txt", "");

  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  auto started = std::chrono::steady_clock::now();
  std::cout.flush();
  for (int id = 0; id < kWriters; ++id) {
    pid_t child = ::fork();
    if (child == 0) {
      ::close(gate[1]);
      appendLines(project.root(), stateFolder, gate[0], id, kLines);
    }
    if (child < 0) {
      ADD_FAILURE() << "fork failed";
      break;
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // every child's read returns now: they start together

  for (size_t i = 0; i < children.size(); ++i) {
    ChildEnd end = waitChild(children[i], std::chrono::seconds(60));
    EXPECT_FALSE(end.hung) << "writer " << i << " did not finish";
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0)
        << "writer " << i << " " << describeStatus(end.status);
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

  std::map<std::string, int> seen;
  std::istringstream in(project.read("shared.txt"));
  for (std::string line; std::getline(in, line);) ++seen[line];
  for (int id = 0; id < kWriters; ++id) {
    for (int m = 0; m < kLines; ++m) {
      const std::string line = "p" + std::to_string(id) + "-" + std::to_string(m);
      EXPECT_EQ(seen[line], 1) << line;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines)) << "lines nobody wrote appeared";
  EXPECT_FALSE(std::filesystem::exists(stateFolder + "/apply.lock")) << "the lock outlived the writers";
  EXPECT_EQ(namesIn(project.root()), std::vector<std::string>{"shared.txt"});
  std::cout << "[ harness  ] " << kWriters << " writers x " << kLines << " lines in " << ms << " ms\n";
}

// ---- several ports in one process ----

// A file of the in-process race: one edit per line, closed by "end {count}". A file cut off or
// mixed from two texts does not close with its own count.
std::vector<std::string> editsIn(const std::string& text, bool* complete) {
  std::vector<std::string> edits;
  std::istringstream in(text);
  std::string line;
  *complete = false;
  while (std::getline(in, line)) {
    if (line.rfind("end ", 0) == 0) {
      *complete = line == "end " + std::to_string(edits.size()) && in.peek() == EOF && text.back() == '\n';
      return edits;
    }
    // Each edit names itself twice around its padding, so a line spliced from two edits is caught.
    size_t bar = line.find('|');
    if (bar == std::string::npos || line.substr(line.rfind('|') + 1) != line.substr(0, bar)) return edits;
    edits.push_back(line.substr(0, bar));
  }
  return edits;
}

std::string withEdit(const std::string& text, const std::string& edit) {
  bool complete = false;
  std::vector<std::string> edits = text.empty() ? std::vector<std::string>{} : editsIn(text, &complete);
  edits.push_back(edit);
  std::string out;
  for (const auto& e : edits) out += e + "|" + std::string(300, '.') + "|" + e + "\n";
  return out + "end " + std::to_string(edits.size()) + "\n";
}

// Four threads, each with a port of its own on one project, add their edits to the same two files
// in one commit each, starting from what they last read and reading again after a stale or busy
// answer. The ports take turns through the save lock like separate processes would.
TEST(CommitHarness, PortsOfOneProcessTakeTurns) {
  constexpr int kThreads = 4;
  constexpr int kEdits = 15;
  const std::vector<std::string> kFiles = {"l10n/a.txt", "l10n/b.txt"};
  TempTree project;
  TempTree state;
  const std::string stateFolder = state.path("projects/p");
  for (const auto& f : kFiles) project.write(f, "end 0\n");

  std::atomic<bool> stop{false};
  std::atomic<int> busy{0}, stale{0}, observed{0};
  std::mutex problemsMutex;
  std::vector<std::string> problems;
  auto problem = [&](std::string what) {
    std::lock_guard<std::mutex> guard(problemsMutex);
    if (problems.size() < 10) problems.push_back(std::move(what));
  };

  // Every look at a file, at any moment, finds one complete text.
  std::thread observer([&] {
    while (!stop) {
      for (const auto& f : kFiles) {
        auto text = realFileSystem().readBytes(project.path(f));
        if (!text) {
          problem(f + " was missing");
          continue;
        }
        bool complete = false;
        editsIn(*text, &complete);
        if (!complete) problem(f + " was seen incomplete: " + text->substr(0, 40));
        ++observed;
      }
    }
  });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::thread> writers;
  for (int id = 0; id < kThreads; ++id) {
    writers.emplace_back([&, id] {
      CommitPort port(realFileSystem(), project.root(), stateFolder, selfIdentity());
      std::vector<std::string> seen;
      auto readAll = [&] {
        seen.clear();
        for (const auto& f : kFiles) {
          ReadOutcome r = port.readFile(f);
          if (!r.ok || !r.text) return false;
          seen.push_back(*r.text);
        }
        return true;
      };
      if (!readAll()) return problem("thread " + std::to_string(id) + " could not read");
      for (int n = 0; n < kEdits; ++n) {
        const std::string edit = "t" + std::to_string(id) + "-" + std::to_string(n);
        for (;;) {
          if (std::chrono::steady_clock::now() > deadline) return problem(edit + " ran out of time");
          std::vector<CommitFile> files;
          for (size_t i = 0; i < kFiles.size(); ++i) files.push_back({kFiles[i], seen[i], withEdit(seen[i], edit)});
          WriteOutcome out = writeFiles(port, files);
          if (out.ok) {
            for (size_t i = 0; i < kFiles.size(); ++i) seen[i] = files[i].content;
            break;
          }
          if (out.code == kProjectBusy) {
            ++busy;
            if (!out.holder || out.holder->pid != selfIdentity().pid ||
                out.message != "another Quillet write holds this project (pid " +
                                   std::to_string(selfIdentity().pid) + "). Wait for it to finish and run this again.")
              problem("busy without its holder: " + out.message);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          } else if (out.code == kStaleProject) {
            ++stale;
          } else {
            return problem(edit + ": " + out.code + " " + out.message);
          }
          if (!readAll()) return problem("thread " + std::to_string(id) + " could not read again");
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  observer.join();
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);

  // Every edit landed exactly once, in both files, in the same order: no commit interleaved.
  std::vector<std::vector<std::string>> finals;
  for (const auto& f : kFiles) {
    bool complete = false;
    finals.push_back(editsIn(project.read(f), &complete));
    EXPECT_TRUE(complete) << f;
  }
  EXPECT_EQ(finals[0], finals[1]);
  std::map<std::string, int> count;
  for (const auto& e : finals[0]) ++count[e];
  for (int id = 0; id < kThreads; ++id)
    for (int n = 0; n < kEdits; ++n) EXPECT_EQ(count["t" + std::to_string(id) + "-" + std::to_string(n)], 1);
  EXPECT_EQ(finals[0].size(), static_cast<size_t>(kThreads * kEdits));
  EXPECT_GT(busy.load(), 0) << "the ports never met at the lock; the race proved nothing";
  EXPECT_GT(observed.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(stateFolder + "/apply.lock"));
  EXPECT_EQ(namesIn(project.path("l10n")), (std::vector<std::string>{"a.txt", "b.txt"}));
  std::cout << "[ harness  ] " << kThreads << " ports x " << kEdits << " edits: " << busy << " busy, " << stale
            << " stale answers\n";

  // An outside edit between a port's read and its write: nothing is written, to either file.
  CommitPort port(realFileSystem(), project.root(), stateFolder, selfIdentity());
  const std::string a = project.read(kFiles[0]), b = project.read(kFiles[1]);
  project.write(kFiles[1], withEdit(b, "outside"));
  WriteOutcome out = writeFiles(port, {CommitFile{kFiles[0], a, withEdit(a, "late")},
                                       CommitFile{kFiles[1], b, withEdit(b, "late")}});
  EXPECT_EQ(out.code, kStaleProject);
  EXPECT_EQ(out.path, kFiles[1]);
  EXPECT_EQ(project.read(kFiles[0]), a);
  EXPECT_EQ(project.read(kFiles[1]), withEdit(b, "outside"));
  EXPECT_EQ(namesIn(project.path("l10n")), (std::vector<std::string>{"a.txt", "b.txt"}));
}

}  // namespace
}  // namespace quillet
