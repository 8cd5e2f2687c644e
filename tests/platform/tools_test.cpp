#include "platform/tools.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tree.hpp"

using namespace quillet;
using quillet::test::TempTree;

namespace {

// Puts the named variables back as they were when the object goes away.
class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& n : names_) {
      const char* v = std::getenv(n.c_str());
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (size_t i = 0; i < names_.size(); ++i) set(names_[i], saved_[i]);
  }
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> saved_;
};

// Works in `folder` until the object goes away.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CwdGuard() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

void writeScript(const TempTree& tree, const std::string& rel, const std::string& body) {
  tree.write(rel, "#!/bin/sh\n" + body);
  tree.chmod(rel, 0755);
}

// Runs a shell command line in the test's environment; its exit status.
int sh(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string shq(const std::string& s) {
  gchar* q = g_shell_quote(s.c_str());
  std::string out(q);
  g_free(q);
  return out;
}

bool haveGit() { return sh("git --version >/dev/null 2>&1") == 0; }

// The process is gone, or only its exit status is left for its new parent to collect.
bool processGone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool waitUntilGone(pid_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!processGone(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// git

class GitBranchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveGit()) GTEST_SKIP() << "git is not installed";
    tree_.mkdir("home");
    // Keep the machine's own git configuration out of the repositories made here.
    EnvGuard::set("HOME", tree_.path("home"));
    EnvGuard::set("GIT_CONFIG_NOSYSTEM", "1");
  }

  // A repository with one commit on `branch`.
  std::string makeRepo(const std::string& rel, const std::string& branch) {
    std::string repo = tree_.path(rel);
    tree_.write(rel + "/a.txt", "a\n");
    std::string git = "git -C " + shq(repo) + " -c user.name=Q -c user.email=q@example.invalid ";
    EXPECT_EQ(sh(git + "init -q"), 0);
    EXPECT_EQ(sh(git + "checkout -q -b " + shq(branch)), 0);
    EXPECT_EQ(sh(git + "add a.txt"), 0);
    EXPECT_EQ(sh(git + "commit -q -m first"), 0);
    return repo;
  }

  TempTree tree_;
  EnvGuard env_{{"HOME", "GIT_CONFIG_NOSYSTEM", "PATH"}};
};

TEST_F(GitBranchTest, BranchOfRealRepositories) {
  std::string repo = makeRepo("repo", "feature/x");
  EXPECT_EQ(gitBranch(repo), "feature/x");
  // A sub-folder of the work tree answers for the whole tree.
  tree_.mkdir("repo/lib/l10n");
  EXPECT_EQ(gitBranch(tree_.path("repo/lib/l10n")), "feature/x");

  ASSERT_EQ(sh("git -C " + shq(repo) + " checkout -q --detach"), 0);
  EXPECT_EQ(gitBranch(repo), "HEAD");
}

TEST_F(GitBranchTest, NoBranchIsEmpty) {
  tree_.mkdir("plain");
  tree_.mkdir("unborn");
  ASSERT_EQ(sh("git -C " + shq(tree_.path("unborn")) + " init -q"), 0);
  const std::string cases[] = {
      tree_.path("plain"),     // not a work tree
      tree_.path("missing"),   // no such folder
      tree_.path("unborn"),    // a repository without a commit yet
  };
  for (const auto& folder : cases) EXPECT_EQ(gitBranch(folder), "") << folder;
}

TEST_F(GitBranchTest, FsmonitorHookOfTheRepositoryNeverRuns) {
  std::string repo = makeRepo("repo", "main");
  std::string marker = tree_.path("hook-ran");
  writeScript(tree_, "hook.sh", "touch " + shq(marker) + "\n");
  ASSERT_EQ(sh("git -C " + shq(repo) + " config core.fsmonitor " + shq(tree_.path("hook.sh"))), 0);
  // The hook is live: an ordinary command that reads the index runs it.
  sh("git -C " + shq(repo) + " status >/dev/null 2>&1");
  ASSERT_TRUE(tree_.exists("hook-ran")) << "the fsmonitor hook did not run for git status";
  std::filesystem::remove(marker);

  EXPECT_EQ(gitBranch(repo), "main");
  EXPECT_FALSE(tree_.exists("hook-ran"));
}

// A stand-in git first on PATH shows what we pass and how we read its answers.
TEST_F(GitBranchTest, StandInGitAnswers) {
  struct Case {
    const char* name;
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"trimmed", "printf '  release/1.0 \\r\\n'\n", "release/1.0"},
      {"failed", "echo main; exit 1\n", ""},
      {"invalid utf-8", "printf 'br\\377x\\n'\n", "br\xEF\xBF\xBDx"},
      {"killed", "echo main; kill -9 $$\n", ""},
  };
  std::string log = tree_.path("git.log");
  for (const auto& c : cases) {
    writeScript(tree_, "bin/git",
                "{ printf '%s|' \"$@\"; echo; echo \"LC_ALL=$LC_ALL PROMPT=$GIT_TERMINAL_PROMPT\"; } > " + shq(log) +
                    "\n" + c.body);
    EnvGuard::set("PATH", tree_.path("bin") + ":/usr/bin:/bin");
    EXPECT_EQ(gitBranch(tree_.path("some folder")), c.expected) << c.name;
    EXPECT_EQ(tree_.read("git.log"), "-c|core.fsmonitor=false|-C|" + tree_.path("some folder") +
                                         "|rev-parse|--abbrev-ref|HEAD|\nLC_ALL=C PROMPT=0\n")
        << c.name;
  }
}

// One line per open descriptor, with what it refers to.
std::vector<std::string> openDescriptors() {
  std::vector<std::string> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec) all.push_back(entry.path().filename().string() + " " + target.string());  // else closed meanwhile
  }
  return all;
}

// Pipes of finished, failed, unstartable and stopped runs are all closed again.
TEST_F(GitBranchTest, RunsLeaveNoDescriptorsOpen) {
  writeScript(tree_, "bin/git", "echo main\n");
  writeScript(tree_, "slow/git", "sleep 1000 &\nwait\n");
  tree_.mkdir("none");
  const std::string paths[] = {tree_.path("bin"), tree_.path("none"), tree_.path("slow")};
  gitBranch(tree_.root());  // lets GLib set up what it keeps for the whole process
  std::vector<std::string> before = openDescriptors();
  for (const auto& path : paths) {
    EnvGuard::set("PATH", path);
    for (int i = 0; i < 3; ++i) gitBranch(tree_.root(), std::chrono::milliseconds(200));
  }
  // GLib's worker thread releases descriptors of its own a little later; the count may only shrink.
  std::vector<std::string> after = openDescriptors();
  for (int i = 0; i < 50 && after.size() > before.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = openDescriptors();
  }
  EXPECT_LE(after.size(), before.size()) << ::testing::PrintToString(after) << " after, before "
                                         << ::testing::PrintToString(before);
}

TEST_F(GitBranchTest, HangingGitIsStoppedAtTheTimeout) {
  std::string pidFile = tree_.path("child.pid");
  // git itself answers and exits, but its background child keeps standard output open.
  writeScript(tree_, "bin/git", "sleep 1000 &\necho $! > " + shq(pidFile) + "\necho main\n");
  EnvGuard::set("PATH", tree_.path("bin") + ":/usr/bin:/bin");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(gitBranch(tree_.root(), std::chrono::milliseconds(300)), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  pid_t child = static_cast<pid_t>(std::atol(tree_.read("child.pid").c_str()));
  ASSERT_GT(child, 0);
  EXPECT_TRUE(waitUntilGone(child, std::chrono::seconds(3))) << "the background child survived";
}

// ---------------------------------------------------------------------------------------------
// flutter gen-l10n

TEST(ExtendedFlutterPath, AppendsMissingInstallFolders) {
  const std::string tail =
      "/usr/local/flutter/bin:/Applications/flutter/bin:/opt/homebrew/bin:/snap/bin:/opt/flutter/bin:/usr/local/bin";
  const std::string homeTrio = "/h/flutter/bin:/h/development/flutter/bin:/h/.local/bin";
  struct Case {
    const char* base;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"", "/h", homeTrio + ":" + tail},
      {"/usr/bin:/bin", "/h", "/usr/bin:/bin:" + homeTrio + ":" + tail},
      // Present folders stay where they are and are not added again.
      {"/usr/local/bin:/usr/bin", "/h",
       "/usr/local/bin:/usr/bin:" + homeTrio +
           ":/usr/local/flutter/bin:/Applications/flutter/bin:/opt/homebrew/bin:/snap/bin:/opt/flutter/bin"},
      {"/snap/bin:/h/.local/bin", "/h",
       "/snap/bin:/h/.local/bin:/h/flutter/bin:/h/development/flutter/bin:/usr/local/flutter/bin:"
       "/Applications/flutter/bin:/opt/homebrew/bin:/opt/flutter/bin:/usr/local/bin"},
      // Only whole elements count: a longer folder or one with a trailing slash is another folder.
      {"/usr/local/bin/x:/snap/bin/", "/h", "/usr/local/bin/x:/snap/bin/:" + homeTrio + ":" + tail},
      // Empty elements of the base are kept as they are.
      {"/usr/bin::/bin:", "/h", "/usr/bin::/bin::" + homeTrio + ":" + tail},
      {"", "", "/flutter/bin:/development/flutter/bin:/.local/bin:" + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(extendedFlutterPath(c.base, c.home), c.expected) << c.base << " / " << c.home;
}

class FlutterGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.mkdir("home");
    tree_.mkdir("project");
    tree_.mkdir("bin");
    home_ = tree_.path("home");
    EnvGuard::set("HOME", home_);
    EnvGuard::set("PATH", "/usr/bin:/bin");
    // A login shell of ours: skips -l and -i and runs the command with /bin/sh, so no profile of
    // this machine takes part.
    useShell("");
  }

  // Installs the stand-in login shell; `probeAnswer`, when given, is what it prints for the
  // "command -v flutter" probe instead of running it.
  void useShell(const std::string& probeAnswer) {
    std::string body = "while [ \"$1\" = -l ] || [ \"$1\" = -i ]; do shift; done\n";
    if (!probeAnswer.empty())
      body += "if [ \"$2\" = 'command -v flutter' ]; then printf '%b' " + shq(probeAnswer) + "; exit 0; fi\n";
    body += "exec /bin/sh \"$@\"\n";
    writeScript(tree_, "shell", body);
    EnvGuard::set("SHELL", tree_.path("shell"));
  }

  // Whether this machine has a real flutter in one of the usual folders.
  bool machineHasFlutter() {
    for (const char* folder : {"/usr/local/flutter/bin", "/Applications/flutter/bin", "/opt/homebrew/bin", "/snap/bin",
                               "/opt/flutter/bin", "/usr/local/bin", "/usr/bin", "/bin"})
      if (std::filesystem::exists(std::string(folder) + "/flutter")) return true;
    return false;
  }

  FlutterGenOptions quick() const {
    FlutterGenOptions o;
    o.probeTimeout = std::chrono::seconds(5);
    o.runTimeout = std::chrono::seconds(10);
    return o;
  }

  TempTree tree_;
  std::string home_;
  EnvGuard env_{{"HOME", "PATH", "SHELL"}};
};

TEST_F(FlutterGenTest, RunsInTheProjectWithTheExtendedPath) {
  // Installed under HOME only: not on PATH, so found through the extended path.
  writeScript(tree_, "home/flutter/bin/flutter",
              "echo \"args=$*\"\necho \"cwd=$(pwd)\"\necho \"PATH=$PATH\"\necho noise >&2\n");
  FlutterGenResult r = runFlutterGen(tree_.path("project"), quick());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.output, "args=gen-l10n\ncwd=" + tree_.path("project") +
                          "\nPATH=" + extendedFlutterPath("/usr/bin:/bin", home_) + "\n");
}

TEST_F(FlutterGenTest, ProbedPathWinsOverTheSearchPath) {
  writeScript(tree_, "home/flutter/bin/flutter", "echo from-home\n");
  writeScript(tree_, "elsewhere/flutter", "echo from-probe\n");
  useShell("\\n" + tree_.path("elsewhere/flutter") + "  \\r\\n");
  FlutterGenResult r = runFlutterGen(tree_.path("project"), quick());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.output, "from-probe\n");
}

// Answers of the login-shell probe that do not name an absolute, executable file are not run;
// the search path decides instead.
TEST_F(FlutterGenTest, UnusableProbeAnswersFallBackToTheSearchPath) {
  writeScript(tree_, "home/flutter/bin/flutter", "echo from-home\n");
  writeScript(tree_, "project/flutter", "touch " + shq(tree_.path("wrong-ran")) + "\necho wrong\n");
  tree_.write("plain/flutter", "#!/bin/sh\necho wrong\n");
  tree_.chmod("plain/flutter", 0644);
  writeScript(tree_, "elsewhere/flutter", "touch " + shq(tree_.path("wrong-ran")) + "\necho wrong\n");
  const std::string answers[] = {
      "flutter",                                                  // relative
      "./flutter",                                                // relative to the project
      tree_.path("missing/flutter"),                              // no such file
      tree_.path("plain"),                                        // a folder
      tree_.path("plain/flutter"),                                // not executable
      "Welcome!\\n" + tree_.path("elsewhere/flutter"),            // a greeting comes first
  };
  CwdGuard cwd(tree_.path("project"));
  for (const auto& answer : answers) {
    useShell(answer);
    FlutterGenResult r = runFlutterGen(tree_.path("project"), quick());
    EXPECT_TRUE(r.ok) << answer;
    EXPECT_EQ(r.output, "from-home\n") << answer;
    EXPECT_FALSE(tree_.exists("wrong-ran")) << answer;
  }
}

TEST_F(FlutterGenTest, FailureGivesTheErrorOutput) {
  writeScript(tree_, "bin/flutter", "echo 'partial output'\necho 'Error: arb-dir not found' >&2\nexit 1\n");
  EnvGuard::set("PATH", tree_.path("bin") + ":/usr/bin:/bin");
  FlutterGenResult r = runFlutterGen(tree_.path("project"), quick());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.output, "Error: arb-dir not found\n");
}

TEST_F(FlutterGenTest, InvalidUtf8IsReplaced) {
  writeScript(tree_, "bin/flutter", "printf 'ok \\377\\n'\n");
  EnvGuard::set("PATH", tree_.path("bin") + ":/usr/bin:/bin");
  FlutterGenResult r = runFlutterGen(tree_.path("project"), quick());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.output, "ok \xEF\xBF\xBD\n");
}

TEST_F(FlutterGenTest, NotFoundNamesTheShellAndThePath) {
  if (machineHasFlutter()) GTEST_SKIP() << "this machine has flutter in a usual folder";
  FlutterGenResult r = runFlutterGen(tree_.path("project"), quick());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.output,
            "not_found: shell=" + tree_.path("shell") + "; PATH=" + extendedFlutterPath("/usr/bin:/bin", home_));
}

TEST_F(FlutterGenTest, NotFoundWithoutShellVariable) {
  if (machineHasFlutter()) GTEST_SKIP() << "this machine has flutter in a usual folder";
  ::unsetenv("SHELL");
  FlutterGenResult r = runFlutterGen(tree_.path("project"), quick());
  EXPECT_FALSE(r.ok);
  const std::string prefix = "not_found: shell=/bin/zsh; PATH=";
  ASSERT_EQ(r.output.substr(0, prefix.size()), prefix) << r.output;
  // Whatever the machine's login profile set as the base, the usual folders follow it.
  std::string path = r.output.substr(prefix.size());
  EXPECT_NE(path.find(home_ + "/flutter/bin:" + home_ + "/development/flutter/bin"), std::string::npos) << path;
  EXPECT_NE(path.find("/opt/flutter/bin"), std::string::npos) << path;
}

// Empty and relative elements of the search path would resolve against the project folder.
TEST_F(FlutterGenTest, RelativeSearchPathElementsAreNeverUsed) {
  if (machineHasFlutter()) GTEST_SKIP() << "this machine has flutter in a usual folder";
  writeScript(tree_, "project/flutter", "touch " + shq(tree_.path("project-ran")) + "\n");
  writeScript(tree_, "project/tools/flutter", "touch " + shq(tree_.path("project-ran")) + "\n");
  const char* paths[] = {".:/usr/bin:/bin", ":/usr/bin:/bin", "/usr/bin::/bin", "/usr/bin:/bin:", "tools:/usr/bin:/bin"};
  CwdGuard cwd(tree_.path("project"));
  for (const char* path : paths) {
    EnvGuard::set("PATH", path);
    FlutterGenResult r = runFlutterGen(tree_.path("project"), quick());
    EXPECT_FALSE(r.ok) << path;
    EXPECT_EQ(r.output.rfind("not_found: ", 0), 0u) << path << ": " << r.output;
    EXPECT_FALSE(tree_.exists("project-ran")) << path;
  }
}

TEST_F(FlutterGenTest, HangingGeneratorIsStoppedWithItsChildren) {
  std::string pidFile = tree_.path("child.pid");
  writeScript(tree_, "bin/flutter", "sleep 1000 &\necho $! > " + shq(pidFile) + "\nwait\n");
  EnvGuard::set("PATH", tree_.path("bin") + ":/usr/bin:/bin");
  FlutterGenOptions o = quick();
  o.runTimeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  FlutterGenResult r = runFlutterGen(tree_.path("project"), o);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.output, "flutter gen-l10n did not finish within 0.3 seconds and was stopped.");
  pid_t child = static_cast<pid_t>(std::atol(tree_.read("child.pid").c_str()));
  ASSERT_GT(child, 0);
  EXPECT_TRUE(waitUntilGone(child, std::chrono::seconds(3))) << "the generator's child survived";
}

TEST_F(FlutterGenTest, HangingLoginShellIsStopped) {
  writeScript(tree_, "home/flutter/bin/flutter", "echo generated\n");
  std::string pidFile = tree_.path("shell.pid");
  writeScript(tree_, "shell", "sleep 1000 &\necho $! > " + shq(pidFile) + "\nwait\n");
  EnvGuard::set("SHELL", tree_.path("shell"));
  FlutterGenOptions o = quick();
  o.probeTimeout = std::chrono::milliseconds(200);
  auto start = std::chrono::steady_clock::now();
  FlutterGenResult r = runFlutterGen(tree_.path("project"), o);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  // Both probes gave nothing: the host's PATH is the base and the home install is found.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.output, "generated\n");
  pid_t child = static_cast<pid_t>(std::atol(tree_.read("shell.pid").c_str()));
  ASSERT_GT(child, 0);
  EXPECT_TRUE(waitUntilGone(child, std::chrono::seconds(3))) << "the probe shell's child survived";
}

TEST_F(FlutterGenTest, MissingProjectFolderGivesTheSystemMessage) {
  writeScript(tree_, "bin/flutter", "echo generated\n");
  EnvGuard::set("PATH", tree_.path("bin") + ":/usr/bin:/bin");
  FlutterGenResult r = runFlutterGen(tree_.path("gone"), quick());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.output.find(tree_.path("gone")), std::string::npos) << r.output;
  EXPECT_NE(r.output.rfind("not_found", 0), 0u) << r.output;
}

TEST_F(FlutterGenTest, CallsMayRunTogether) {
  writeScript(tree_, "bin/flutter", "sleep 0.2\necho \"in $(pwd)\"\n");
  EnvGuard::set("PATH", tree_.path("bin") + ":/usr/bin:/bin");
  tree_.mkdir("p1");
  tree_.mkdir("p2");
  FlutterGenResult r1, r2;
  std::thread t1([&] { r1 = runFlutterGen(tree_.path("p1"), quick()); });
  std::thread t2([&] { r2 = runFlutterGen(tree_.path("p2"), quick()); });
  t1.join();
  t2.join();
  EXPECT_TRUE(r1.ok && r2.ok);
  EXPECT_EQ(r1.output, "in " + tree_.path("p1") + "\n");
  EXPECT_EQ(r2.output, "in " + tree_.path("p2") + "\n");
}

// ---------------------------------------------------------------------------------------------
// device id

std::string sha256Hex(const std::string& text) {
  gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.data(), static_cast<gssize>(text.size()));
  std::string out(hex);
  g_free(hex);
  return out;
}

TEST(DeviceId, KnownVector) {
  // printf '%s' 'unknown-hostquillet' | sha256sum
  EXPECT_EQ(deviceIdFrom("/nonexistent/a", "/nonexistent/b", std::nullopt),
            "f049a3e77507947ba3dc4a53c9eed528273702c08c8eaee6a347a360188c40e4");
}

TEST(DeviceId, SourcesInOrder) {
  TempTree tree;
  const std::string idA = "0123456789abcdef0123456789abcdef";
  const std::string idB = "fedcba9876543210fedcba9876543210";
  tree.write("a-valid", idA + "\n");
  tree.write("b-valid", idB + "\n");
  tree.write("a-bare", idA);
  tree.write("short", "0123456789abcdef0123456789abcde\n");
  tree.write("long", idA + "0\n");
  tree.write("not-hex", "0123456789abcdef0123456789abcdeg\n");
  tree.write("empty", "");
  struct Case {
    const char* dbus;
    const char* etc;
    std::optional<std::string> host;
    std::string hashed;
  };
  const Case cases[] = {
      {"a-valid", "b-valid", "box", idA},        // the dbus file comes first
      {"a-bare", "b-valid", "box", idA},         // no line break needed
      {"missing", "b-valid", "box", idB},        // then the etc file
      {"short", "b-valid", "box", idB},          // an invalid dbus file is skipped
      {"long", "b-valid", "box", idB},
      {"not-hex", "b-valid", "box", idB},
      {"empty", "b-valid", "box", idB},
      {"missing", "short", "box", "box"},        // neither: the host name
      {"missing", "missing", "h\xFFost", "h\xEF\xBF\xBDost"},
      {"missing", "missing", std::nullopt, "unknown-host"},
      {"missing", "missing", "", "unknown-host"},
  };
  for (const auto& c : cases) {
    std::string got = deviceIdFrom(tree.path(c.dbus), tree.path(c.etc), c.host);
    EXPECT_EQ(got, sha256Hex(c.hashed + "quillet")) << c.dbus << " / " << c.etc;
  }
}

TEST(DeviceId, ThisMachineIsStableAndHex) {
  std::string id = deviceId();
  ASSERT_EQ(id.size(), 64u);
  for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
  EXPECT_EQ(deviceId(), id);
}

}  // namespace
