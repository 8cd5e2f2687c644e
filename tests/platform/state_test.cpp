/*
 * Checks how the state base folder is chosen from QUILLET_STATE_HOME, XDG_STATE_HOME and HOME.
 * Also checks that folders under it are made owner-only, and that project folders are named by a
 * hash of the canonical project root. The fixture saves and restores those three variables around
 * every case, because the functions read the live environment. Folder cases point
 * QUILLET_STATE_HOME into a temporary tree so nothing is created in the real home. The last two
 * tests cover the process identity and liveness helpers.
 */
#include "platform/state.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/quote.hpp"
#include "tests/support/tree.hpp"

using namespace quillet;
using quillet::test::TempTree;

namespace {

// Saves the variables that choose the state folder and puts them back after each case.
class StateEnvTest : public ::testing::Test {
 protected:
  // saved_ is indexed in the same order as these names.
  static constexpr const char* kNames[] = {"QUILLET_STATE_HOME", "XDG_STATE_HOME", "HOME"};
  void SetUp() override {
    for (size_t i = 0; i < 3; ++i) {
      const char* v = std::getenv(kNames[i]);
      // An unset variable is recorded as nullopt, so TearDown unsets it rather than setting it
      // empty. An empty HOME behaves differently from an unset one.
      saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < 3; ++i) setVar(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  static void setVar(const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Points the state folder into the tree.
  void useTree(const TempTree& tree) {
    // An absolute QUILLET_STATE_HOME takes priority, so the base becomes state/Quillet inside the
    // tree.
    setVar("QUILLET_STATE_HOME", tree.path("state").c_str());
    // Cleared so the case does not depend on the caller's environment.
    setVar("XDG_STATE_HOME", nullptr);
  }
  static unsigned modeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so a 0700
    // comparison is exact.
    return st.st_mode & 07777;
  }

 private:
  std::optional<std::string> saved_[3];
};

TEST_F(StateEnvTest, BaseFolderFollowsTheVariablesInOrder) {
  // The home from the user database is the expected fallback when HOME is empty or unset.
  struct passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string userHome = pw->pw_dir;
  struct Case {
    const char* quillet;
    const char* xdg;
    const char* home;
    std::optional<std::string> base;
  };
  // An absolute QUILLET_STATE_HOME wins and gets "Quillet" appended, with a trailing slash
  // collapsed. A blank, relative or empty value falls through to an absolute XDG_STATE_HOME plus
  // "quillet". After that comes HOME plus .local/state/quillet.
  const Case cases[] = {
      {"/data/st", "/x/state", "/home/ana", "/data/st/Quillet"},
      {"/data/st/", nullptr, "/home/ana", "/data/st/Quillet"},
      {"   ", "/x/state", "/home/ana", "/x/state/quillet"},
      {"relative/st", "/x/state", "/home/ana", "/x/state/quillet"},
      {"", "/x/state", "/home/ana", "/x/state/quillet"},
      {nullptr, " \t\n", "/home/ana", "/home/ana/.local/state/quillet"},
      {"st", "state", "/home/ana", "/home/ana/.local/state/quillet"},
      {nullptr, nullptr, "/home/ana", "/home/ana/.local/state/quillet"},
      // An empty HOME falls back to the user database.
      {nullptr, nullptr, "", userHome + "/.local/state/quillet"},
      {nullptr, nullptr, nullptr, userHome + "/.local/state/quillet"},
      // Invalid UTF-8 is replaced, not a reason to skip the variable.
      {"/data/s\xff", nullptr, "/home/ana", "/data/s\xEF\xBF\xBD/Quillet"},
      // A relative home gives no usable base.
      {nullptr, nullptr, "home/ana", std::nullopt},
  };
  for (const auto& c : cases) {
    setVar("QUILLET_STATE_HOME", c.quillet);
    setVar("XDG_STATE_HOME", c.xdg);
    setVar("HOME", c.home);
    auto got = stateBaseFolder();
    std::string label = std::string(c.quillet ? c.quillet : "(unset)") + " | " + (c.xdg ? c.xdg : "(unset)") +
                        " | " + (c.home ? c.home : "(unset)");
    EXPECT_EQ(got.base, c.base) << label;
    // The error is checked only when no base is expected.
    if (!c.base) EXPECT_EQ(got.error, "the home directory could not be resolved") << label;
  }
}

TEST_F(StateEnvTest, LocationFollowsLinksAndCreatesThePrivateBase) {
  TempTree tree;
  useTree(tree);
  tree.mkdir("work/app");
  tree.symlink(tree.path("work/app"), "link");

  // The link is resolved, so the canonical root names work/app, and the base is created with mode
  // 0700.
  auto viaLink = projectStateLocation(tree.path("link"));
  ASSERT_TRUE(viaLink.ok) << viaLink.error;
  EXPECT_EQ(viaLink.canonicalRoot, std::filesystem::canonical(tree.path("work/app")).string());
  EXPECT_EQ(viaLink.base, tree.path("state/Quillet"));
  EXPECT_EQ(modeOf(tree.path("state/Quillet")), 0700u);

  auto missing = projectStateLocation(tree.path("nowhere"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "the project folder could not be resolved");

  // A file where the base folder would go.
  tree.write("blocked", "x");
  // A regular file sits at the configured path, so the Quillet folder cannot be created inside it.
  setVar("QUILLET_STATE_HOME", tree.path("blocked").c_str());
  auto blocked = projectStateLocation(tree.path("work/app"));
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.error, "Quillet's state folder could not be created");
}

TEST_F(StateEnvTest, ExistingFoldersAreTightenedToOwnerOnly) {
  TempTree tree;
  useTree(tree);
  tree.mkdir("state/Quillet/projects/abc");
  tree.chmod("state/Quillet", 0755);
  tree.chmod("state/Quillet/projects/abc", 0755);
  tree.mkdir("app");

  // Resolving a location tightens an existing 0755 base to 0700. ensureProjectStateDir does the
  // same for existing and new subfolders.
  ASSERT_TRUE(projectStateLocation(tree.path("app")).ok);
  EXPECT_EQ(modeOf(tree.path("state/Quillet")), 0700u);

  EXPECT_EQ(ensureProjectStateDir({"projects", "abc"}), std::nullopt);
  EXPECT_EQ(modeOf(tree.path("state/Quillet/projects/abc")), 0700u);

  EXPECT_EQ(ensureProjectStateDir({"projects", "new"}), std::nullopt);
  EXPECT_EQ(modeOf(tree.path("state/Quillet/projects/new")), 0700u);
}

TEST_F(StateEnvTest, StateDirSegmentsMustBePlainNames) {
  TempTree tree;
  useTree(tree);
  // Refused lists: an empty list, dot names, an empty name, names with a slash, and a name with an
  // embedded NUL. The three-argument string constructor keeps that NUL.
  const std::vector<std::vector<std::string>> refused = {
      {}, {"projects", ".."}, {"."}, {""}, {"projects", "a/b"}, {"/abs"}, {"projects", std::string("a\0b", 3)},
  };
  for (const auto& segments : refused) {
    EXPECT_EQ(ensureProjectStateDir(segments), std::optional<std::string>("the state folder name is not a plain folder name"))
        << segments.size();
  }
  // No refused call may create anything.
  EXPECT_FALSE(tree.exists("state/Quillet/projects"));
  // "..." is an ordinary name, not a dot segment.
  EXPECT_EQ(ensureProjectStateDir({"projects", "..."}), std::nullopt);
  EXPECT_TRUE(tree.exists("state/Quillet/projects/..."));

  // XDG is already unset and the home is relative, so no base resolves and the home error is
  // reported.
  setVar("HOME", "relative");
  setVar("QUILLET_STATE_HOME", nullptr);
  EXPECT_EQ(ensureProjectStateDir({"projects"}), std::optional<std::string>("the home directory could not be resolved"));
}

TEST_F(StateEnvTest, ProjectStateFolderIsNamedByTheHashOfTheCanonicalRoot) {
  TempTree tree;
  useTree(tree);
  tree.mkdir("caf\xC3\xA9");
  tree.mkdir("other");
  tree.symlink(tree.path("caf\xC3\xA9"), "link");

  auto folder = projectStateFolder(tree.path("link"));
  ASSERT_TRUE(folder.path) << folder.error;
  const std::string canonical = std::filesystem::canonical(tree.path("caf\xC3\xA9")).string();
  EXPECT_EQ(folder.canonicalRoot, canonical);
  // "é" is two bytes but one UTF-16 unit.
  const std::string hash = stampHash(std::to_string(canonical.size() - 1) + ":" + canonical);
  EXPECT_EQ(*folder.path, tree.path("state/Quillet/projects/" + hash));
  EXPECT_EQ(modeOf(*folder.path), 0700u);

  // The link and the direct path resolve to the same folder.
  EXPECT_EQ(projectStateFolder(tree.path("caf\xC3\xA9")).path, folder.path);
  auto other = projectStateFolder(tree.path("other"));
  ASSERT_TRUE(other.path);
  EXPECT_NE(*other.path, *folder.path);

  auto missing = projectStateFolder(tree.path("gone"));
  EXPECT_FALSE(missing.path);
  EXPECT_EQ(missing.error, "the project folder could not be resolved");
}

TEST(ProcessIdentityTest, RecordsPidAndStartTimeOnce) {
  const auto& first = processIdentity();
  EXPECT_EQ(first.pid, static_cast<long long>(::getpid()));
  ASSERT_FALSE(first.startedAt.empty());
  // startedAt is milliseconds since the epoch as digits only, and must fall within the last 24
  // hours.
  EXPECT_EQ(first.startedAt.find_first_not_of("0123456789"), std::string::npos) << first.startedAt;
  auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  long long started = std::stoll(first.startedAt);
  EXPECT_LE(started, nowMs);
  EXPECT_GT(started, nowMs - 24LL * 3600 * 1000);
  // Every call returns the same object, so the identity is recorded once.
  EXPECT_EQ(&processIdentity(), &first);
  EXPECT_EQ(processIdentity().startedAt, first.startedAt);
}

TEST(PidAliveTest, AnswersFromTheProcessTable) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child exits at once, and waitpid reaps it so its pid is no longer a live process.
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  struct Case {
    long long pid;
    bool alive;
  };
  const Case cases[] = {
      {static_cast<long long>(::getpid()), true},
      {1, true},  // init: alive, whether or not we may signal it
      {0, false},
      {-1, false},
      {-12345, false},
      {4294967295LL, false},
      {2147483648LL, false},
      {static_cast<long long>(child), false},
  };
  for (const auto& c : cases) EXPECT_EQ(pidAlive(c.pid), c.alive) << c.pid;
}

}  // namespace
