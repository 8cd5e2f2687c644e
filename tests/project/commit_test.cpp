/*
 * Tests for the commit layer, which writes whole batches of project files under an apply lock.
 * Each test drives `writeFiles`, or `CommitPort`'s stage/commit calls directly, against real
 * temporary trees through a `FaultyFs` that logs every changing operation and can be made to fail
 * renames, creations or reads on chosen paths. The fixture builds one port per test, lazily, with
 * a liveness check and a sleep hook that it controls. Tests then check the outcome's code, message
 * and path, the bytes and names left on disk, and that the lock file is gone. Further tests cover
 * the SHA-256 identity of staged files and locale file creation and deletion.
 */
#include "project/commit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "formats/registry.hpp"
#include "project/loader.hpp"
#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::FaultyFs;
using test::TempTree;

// Neither pid is checked against the real process table: the fixture's `isAlive` hook treats
// `kLivePid` and the test's own pid as running and every other pid, `kDeadPid` included, as gone.
constexpr long long kDeadPid = 999999001;
constexpr long long kLivePid = 999999002;

// Fields are declared in the order they need to be built: the trees and `fs` come before `self_`
// and `port_`, which refer to them.
class CommitTest : public ::testing::Test {
 protected:
  // The real pid is used so that staging names built by the port match `stagingOf`. The start
  // marker is just a fixed string that goes into the identity.
  CommitTest() : self_{static_cast<long long>(::getpid()), "1700000000000"} {}

  // The port is created on the first call only, so `forceUnlock` takes effect only if that first
  // call passes it. Later calls return the same port and ignore the argument.
  CommitPort& port(bool forceUnlock = false) {
    if (!port_) {
      CommitPortOptions options;
      options.forceUnlock = forceUnlock;
      options.isAlive = [this](long long pid) { return pid == self_.pid || pid == kLivePid; };
      // Records each requested delay instead of waiting, so retry back-off can be checked exactly
      // and tests don't slow down.
      options.sleep = [this](int ms) { sleeps.push_back(ms); };
      port_ = std::make_unique<CommitPort>(fs, project.root(), stateFolder(), self_, options);
    }
    return *port_;
  }
  // All lock bookkeeping for this project lives in this state folder, outside the project tree, so
  // the lock file never shows up in `namesIn()`.
  std::string stateFolder() const { return state.path("projects/p"); }
  std::string lockFile() const { return stateFolder() + "/apply.lock"; }
  // Mirrors the port's staging name for a project-relative path. For example, "l/a.txt" with pid
  // 4242 gives "<project>/l/.a.txt.4242.stage.tmp", and a top-level "a.txt" gives
  // "<project>/.a.txt.4242.stage.tmp" with no leading slash.
  std::string stagingOf(const std::string& rel) const {
    std::string folder = parentPath(rel);
    std::string name = "." + baseName(rel) + "." + std::to_string(self_.pid) + ".stage.tmp";
    return project.path(folder.empty() ? name : folder + "/" + name);
  }
  // Names in a project folder, sorted.
  std::vector<std::string> namesIn(const std::string& rel = "") const {
    std::vector<std::string> out;
    // Sorting makes the comparisons independent of directory iteration order. Hidden staging and
    // restore files are listed too, which is how tests show that none were left behind.
    for (const auto& e : std::filesystem::directory_iterator(project.path(rel))) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every changing operation touched only the project or the state folder.
  void expectChangesConfined() const {
    for (const auto& change : fs.changes()) {
      // Each logged change is an operation name, a space, then the path text. Only the first path
      // is checked, starting just after the first space.
      size_t space = change.find(' ');
      std::string path = change.substr(space + 1);
      // Starts-with test with a trailing slash, so a sibling folder whose name only begins with
      // the root's name does not count as inside.
      bool inside = path.rfind(project.root() + "/", 0) == 0 || path.rfind(state.root() + "/", 0) == 0;
      EXPECT_TRUE(inside) << change;
    }
  }
  // Unlike the confinement check, this matches the project root anywhere in the change text, so a
  // rename whose target is in the project is counted too.
  std::vector<std::string> projectChanges() const {
    std::vector<std::string> out;
    for (const auto& change : fs.changes())
      if (change.find(project.root()) != std::string::npos) out.push_back(change);
    return out;
  }

  TempTree project;
  TempTree state;
  // A third tree that symlinks and escaping paths try to reach. Its contents must never change.
  TempTree outside;
  FaultyFs fs;
  std::vector<int> sleeps;
  ProcessIdentity self_;
  std::unique_ptr<CommitPort> port_;
};

// Each case also logs the file calls it makes. The `textual` cases must make none, while the
// symlink and directory cases may look at the disk but must not change anything under the project.
TEST_F(CommitTest, HostilePathsAreRefusedWithoutWritingAnything) {
  project.write("a.json", "{}");
  outside.write("x.json", "outside");
  // "linked" is a symbolic link in the project pointing at the outside tree, and "real" is a plain
  // directory, which makes the path "real" a folder rather than a file.
  project.symlink(outside.root(), "linked");
  project.write("real/b.json", "{}");
  const std::string escapes = "path escapes the project root";
  struct Case {
    std::string path;
    std::string message;
    bool textual;  // refused from the text alone, before any file operation
  };
  const std::vector<Case> cases = {
      {"", escapes, true},
      {"..", escapes, true},
      {"../x.json", escapes, true},
      {"/abs/x.json", escapes, true},
      {"\\x.json", escapes, true},
      {"a/../b", escapes, true},
      {"a\\..\\b", escapes, true},
      {"a//b", escapes, true},
      {".", escapes, true},
      {"./a.json", escapes, true},
      {"real/", escapes, true},
      {std::string("a.json\0/../../x", 15), escapes, true},
      {"linked/x.json",
       "refusing to write linked/x.json: a directory on the way there is a symbolic link, or is not the kind of entry "
       "it should be",
       false},
      {"linked/new/y.json",
       "refusing to write linked/new/y.json: a directory on the way there is a symbolic link, or is not the kind of "
       "entry it should be",
       false},
      {"real",
       "refusing to write real: a directory on the way there is a symbolic link, or is not the kind of entry it should "
       "be",
       false},
  };
  CommitPort& commit = port();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    size_t changesBefore = fs.changes().size();
    size_t calls = 0;
    // Counts every file call made while this one path is handled. It is cleared right away so
    // later cases and checks are not counted.
    fs.onCall = [&](std::string_view, const std::string&) { ++calls; };
    WriteOutcome out = writeFiles(commit, {CommitFile{c.path, std::nullopt, "pwned", true}});
    fs.onCall = nullptr;
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, "WRITE_FAILED");
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(out.path, c.path);
    if (c.textual) EXPECT_EQ(calls, 0u);
    auto changes = fs.changes();
    for (size_t i = changesBefore; i < changes.size(); ++i)
      EXPECT_EQ(changes[i].find(project.root()), std::string::npos) << changes[i];
  }
  EXPECT_EQ(outside.read("x.json"), "outside");
  // Reaches the outside tree by a relative path from the project root, to show that no file was
  // added beside x.json.
  EXPECT_EQ(namesIn("../" + baseName(outside.root())), std::vector<std::string>{"x.json"});
  EXPECT_EQ(namesIn(), (std::vector<std::string>{"a.json", "linked", "real"}));
  EXPECT_FALSE(std::filesystem::exists(lockFile()));
  expectChangesConfined();
}

// In every case en.json still matches its expected prior text and only de.json differs. The whole
// batch is refused, so en.json is not written either.
TEST_F(CommitTest, ChangedSinceLastSeenIsStaleAndWritesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> onDisk;
    std::optional<std::string> before;
  };
  const std::vector<Case> cases = {
      {"edited outside", "{\"a\":\"theirs\"}", "{\"a\":\"old\"}"},
      {"appeared", "{\"a\":\"theirs\"}", std::nullopt},
      {"vanished", std::nullopt, "{\"a\":\"old\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets de.json between cases. `remove` returns false rather than throwing when the file is
    // already gone.
    std::filesystem::remove(project.path("de.json"));
    if (c.onDisk) project.write("de.json", *c.onDisk);
    project.write("en.json", "{\"a\":\"A\"}");
    size_t changesBefore = projectChanges().size();
    WriteOutcome out = writeFiles(port(), {CommitFile{"en.json", "{\"a\":\"A\"}", "{\"a\":\"B\"}", false},
                                           CommitFile{"de.json", c.before, "{\"a\":\"mine\"}", false}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, "STALE_PROJECT");
    EXPECT_EQ(out.message,
              "de.json changed while this ran, so writing would discard that edit. Nothing was written. Read the "
              "project again and retry.");
    EXPECT_EQ(out.path, "de.json");
    EXPECT_EQ(projectChanges().size(), changesBefore);
    EXPECT_EQ(project.read("en.json"), "{\"a\":\"A\"}");
    EXPECT_EQ(project.exists("de.json"), c.onDisk.has_value());
    if (c.onDisk) EXPECT_EQ(project.read("de.json"), *c.onDisk);
    EXPECT_FALSE(std::filesystem::exists(lockFile()));
  }
}

TEST_F(CommitTest, NewFileCreatesItsFoldersOnlyWhenAsked) {
  // The last `CommitFile` field is false here, so the missing folders l10n/de are not created and
  // the write fails as if the folder had vanished.
  WriteOutcome refused = writeFiles(port(), {CommitFile{"l10n/de/app.json", std::nullopt, "{}\n", false}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.code, "WRITE_FAILED");
  EXPECT_EQ(refused.message, "the file or its folder no longer exists");
  EXPECT_EQ(refused.path, "l10n/de/app.json");
  EXPECT_FALSE(project.exists("l10n"));

  WriteOutcome made = writeFiles(port(), {CommitFile{"l10n/de/app.json", std::nullopt, "{}\n", true}});
  ASSERT_TRUE(made.ok) << made.message;
  EXPECT_EQ(project.read("l10n/de/app.json"), "{}\n");
  EXPECT_EQ(namesIn("l10n/de"), std::vector<std::string>{"app.json"});
  // `written` pairs each path with the exact text that was put on disk.
  EXPECT_EQ(made.written, (std::vector<std::pair<std::string, std::string>>{{"l10n/de/app.json", "{}\n"}}));
  EXPECT_FALSE(std::filesystem::exists(lockFile()));
}

// The new text comes with LF-only line ends and no byte order mark. The commit adds both back to
// match the file on disk: each "\n" becomes "\r\n" and the EF BB BF prefix is kept, and `written`
// reports the same final bytes.
TEST_F(CommitTest, ByteOrderMarkAndCrlfAreKept) {
  const std::string before = "\xEF\xBB\xBF{\r\n  \"a\": \"1\"\r\n}\r\n";
  project.write("en.json", before);
  WriteOutcome out = writeFiles(port(), {CommitFile{"en.json", before, "{\n  \"a\": \"2\",\n  \"b\": \"3\"\n}\n", false}});
  ASSERT_TRUE(out.ok) << out.message;
  const std::string expected = "\xEF\xBB\xBF{\r\n  \"a\": \"2\",\r\n  \"b\": \"3\"\r\n}\r\n";
  EXPECT_EQ(project.read("en.json"), expected);
  ASSERT_EQ(out.written.size(), 1u);
  EXPECT_EQ(out.written[0].second, expected);
}

TEST_F(CommitTest, Utf16TextIsWrittenAsGiven) {
  // A UTF-16 .strings file with CRLF line ends, already encoded by its writer: no CR byte is added.
  auto utf16 = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string(1, c) + '\0';
    return out;
  };
  const std::string before = utf16("\"a\" = \"1\";\r\n");
  const std::string after = utf16("\"a\" = \"2\";\r\n");
  project.write("en.lproj/Localizable.strings", before);
  WriteOutcome out = writeFiles(port(), {CommitFile{"en.lproj/Localizable.strings", before, after, false}});
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_EQ(project.read("en.lproj/Localizable.strings"), after);
}

TEST_F(CommitTest, UnchangedFilesAreNotRewritten) {
  project.write("en.json", "{\"a\":\"A\"}\n");
  project.write("de.json", "{\"a\":\"D\"}\n");
  // en.json's new text equals its old text, so no file operation may touch it, yet both files
  // still appear in `written`.
  WriteOutcome out = writeFiles(port(), {CommitFile{"en.json", "{\"a\":\"A\"}\n", "{\"a\":\"A\"}\n", false},
                                         CommitFile{"de.json", "{\"a\":\"D\"}\n", "{\"a\":\"E\"}\n", false}});
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_EQ(out.written.size(), 2u);
  for (const auto& change : projectChanges()) EXPECT_EQ(change.find("en.json"), std::string::npos) << change;
  EXPECT_EQ(project.read("de.json"), "{\"a\":\"E\"}\n");

  size_t changesBefore = projectChanges().size();
  // A batch whose only file is unchanged produces no project change at all.
  WriteOutcome same = writeFiles(port(), {CommitFile{"de.json", "{\"a\":\"E\"}\n", "{\"a\":\"E\"}\n", false}});
  EXPECT_TRUE(same.ok);
  EXPECT_EQ(projectChanges().size(), changesBefore);
}

TEST_F(CommitTest, SamePathTwiceCommitsNothing) {
  project.write("en.json", "old");
  // Both entries target en.json, so the batch is refused before anything is renamed, and the file
  // keeps "old".
  WriteOutcome out = writeFiles(port(), {CommitFile{"en.json", "old", "one", false},
                                         CommitFile{"en.json", "old", "two", false}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.code, "WRITE_FAILED");
  EXPECT_EQ(out.message, "two staged writes target the same file: en.json");
  EXPECT_EQ(project.read("en.json"), "old");
  EXPECT_EQ(namesIn(), std::vector<std::string>{"en.json"});

  // The port refuses the same on its own and removes what was staged.
  StageOutcome staged = port().stageWrite("en.json", "one", false);
  ASSERT_TRUE(staged.ok);
  // Passing the same staged entry twice reaches the port's own duplicate check. Its staging file
  // is removed, no commit happens, and its registered identity is dropped.
  CommitReport report = port().commitStaged({staged.staged, staged.staged}, {{"en.json", "old"}});
  ASSERT_TRUE(report.failure);
  EXPECT_EQ(report.failure->message, "two staged writes target the same file: en.json");
  EXPECT_TRUE(report.committed.empty());
  EXPECT_EQ(namesIn(), std::vector<std::string>{"en.json"});
  EXPECT_FALSE(port().registeredIdentity(staged.staged.handle));
}

// b.txt's rename is made to fail. a.txt has already been committed by then and must be put back,
// while c.txt is never touched. When a.txt was new, putting it back means removing it.
TEST_F(CommitTest, FailedRenameRestoresWhatWasCommittedAndLeavesTheRest) {
  struct Case {
    const char* name;
    std::optional<std::string> firstBefore;  // nothing: the first file is new
  };
  for (const Case& c : {Case{"first existed", "A0"}, Case{"first was new", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    // Clears the folder between cases so a.txt from the first case does not linger into the "first
    // was new" case.
    std::filesystem::remove_all(project.path("l"));
    if (c.firstBefore) project.write("l/a.txt", *c.firstBefore);
    project.write("l/b.txt", "B0");
    project.write("l/c.txt", "C0");
    fs.failRename = {project.path("l/b.txt")};
    WriteOutcome out = writeFiles(port(), {CommitFile{"l/a.txt", c.firstBefore, "A1", false},
                                           CommitFile{"l/b.txt", "B0", "B1", false},
                                           CommitFile{"l/c.txt", "C0", "C1", false}});
    fs.failRename.clear();
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, "WRITE_FAILED");
    EXPECT_EQ(out.path, "l/b.txt");
    // The message is the friendly text for the rename error followed by the list of paths that
    // were restored.
    EXPECT_EQ(out.message, "permission denied — the project directory is not writable Restored: l/a.txt.");
    EXPECT_TRUE(out.unresolved.empty());
    EXPECT_EQ(project.exists("l/a.txt"), c.firstBefore.has_value());
    if (c.firstBefore) EXPECT_EQ(project.read("l/a.txt"), *c.firstBefore);
    EXPECT_EQ(project.read("l/b.txt"), "B0");
    EXPECT_EQ(project.read("l/c.txt"), "C0");
    std::vector<std::string> names = {"b.txt", "c.txt"};
    if (c.firstBefore) names.insert(names.begin(), "a.txt");
    EXPECT_EQ(namesIn("l"), names);  // no staging or restore file left
    // A rename into c.txt would log a change ending in "-> " plus its path. None may appear,
    // because the failure at b.txt stops the batch first.
    for (const auto& change : fs.changes())
      EXPECT_EQ(change.find("-> " + project.path("l/c.txt")), std::string::npos) << change;
    EXPECT_FALSE(std::filesystem::exists(lockFile()));
  }
}

TEST_F(CommitTest, RollbackWithoutPreimageIsLeftForTheUser) {
  project.write("a.txt", "A0");
  project.write("b.txt", "B0");
  StageOutcome a = port().stageWrite("a.txt", "A1", false);
  StageOutcome b = port().stageWrite("b.txt", "B1", false);
  ASSERT_TRUE(a.ok && b.ok);
  fs.failRename = {project.path("b.txt")};
  // The preimage map is empty, so once b.txt fails, a.txt, which is already renamed into place,
  // has no recorded text to go back to. It stays at A1 and is reported as unresolved rather than
  // as restored or committed.
  CommitReport report = port().commitStaged({a.staged, b.staged}, {});
  ASSERT_TRUE(report.failure);
  EXPECT_TRUE(report.committed.empty());
  EXPECT_TRUE(report.restored.empty());
  ASSERT_EQ(report.unresolved.size(), 1u);
  EXPECT_EQ(report.unresolved[0].path, "a.txt");
  EXPECT_EQ(report.unresolved[0].message, "no preimage was recorded for this file, so it cannot be safely reversed");
  EXPECT_EQ(project.read("a.txt"), "A1");
  EXPECT_EQ(project.read("b.txt"), "B0");
}

TEST_F(CommitTest, RestoreThatCannotBeWrittenIsReportedByPath) {
  project.write("a.txt", "A0");
  project.write("b.txt", "B0");
  // Every restore file creation fails: nothing can be put back.
  fs.onCall = [&](std::string_view op, const std::string& path) {
    if (op == "create" && path.find(".restore.tmp") != std::string::npos) fs.failCreate[path] = ENOSPC;
  };
  fs.failRename = {project.path("b.txt")};
  WriteOutcome out = writeFiles(port(), {CommitFile{"a.txt", "A0", "A1", false}, CommitFile{"b.txt", "B0", "B1", false}});
  fs.onCall = nullptr;
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.message,
            "permission denied — the project directory is not writable Needs attention by hand: a.txt.");
  EXPECT_EQ(out.unresolved, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(project.read("a.txt"), "A1");
  EXPECT_EQ(namesIn(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// After both files are staged, b.txt's staging file is changed on disk before the commit. The
// commit must reject b.txt, put a.txt back, and never write through a link into the outside tree.
TEST_F(CommitTest, TamperedStagingFileIsNotCommitted) {
  outside.write("secret", "outside text");
  outside.write("same", "B1");  // what b.txt's staging file holds: only the link itself gives it away
  struct Case {
    const char* name;
    std::function<void(const std::string& handle)> tamper;
  };
  const std::vector<Case> cases = {
      {"replaced by a symbolic link",
       [&](const std::string& handle) {
         std::filesystem::remove(handle);
         std::filesystem::create_symlink(outside.path("secret"), handle);
       }},
      {"replaced by a symbolic link to the same text",
       [&](const std::string& handle) {
         std::filesystem::remove(handle);
         std::filesystem::create_symlink(outside.path("same"), handle);
       }},
      {"rewritten", [&](const std::string& handle) { std::filesystem::resize_file(handle, 1); }},
      {"removed", [&](const std::string& handle) { std::filesystem::remove(handle); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    project.write("a.txt", "A0");
    project.write("b.txt", "B0");
    StageOutcome a = port().stageWrite("a.txt", "A1", false);
    StageOutcome b = port().stageWrite("b.txt", "B1", false);
    ASSERT_TRUE(a.ok && b.ok);
    // Checks that the port's staging path matches `stagingOf`, which later tests rely on when they
    // inject failures by path.
    EXPECT_EQ(a.staged.handle, stagingOf("a.txt"));
    c.tamper(b.staged.handle);
    CommitReport report = port().commitStaged({a.staged, b.staged}, {{"a.txt", "A0"}, {"b.txt", "B0"}});
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->path, "b.txt");
    EXPECT_EQ(report.failure->message, "the staged file changed identity before it could be committed");
    EXPECT_EQ(report.restored, std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(report.committed.empty());
    EXPECT_EQ(project.read("a.txt"), "A0");
    EXPECT_EQ(project.read("b.txt"), "B0");
    EXPECT_EQ(namesIn(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(outside.read("secret"), "outside text");
    EXPECT_EQ(outside.read("same"), "B1");
    // The target must stay a regular file. A link left in its place would point outside the
    // project.
    EXPECT_FALSE(std::filesystem::is_symlink(project.path("b.txt")));
  }
}

// The identity a staging file is checked against: standard SHA-256 test vectors, one of them
// longer than any internal block buffer, plus the registered identity of a staged file.
TEST(Sha256Hex, MatchesKnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) {
    // Only the first 16 characters go into the trace, which keeps the million-character case
    // readable.
    SCOPED_TRACE(c.input.substr(0, 16));
    EXPECT_EQ(sha256Hex(c.input), c.digest);
  }
}

// The identity recorded at staging is the SHA-256 of the staged text. "abc" gives the same digest
// as the test vector above. Discarding the staged file drops that record.
TEST_F(CommitTest, StagedFileIsRegisteredUnderTheDigestOfItsText) {
  project.write("a.txt", "A0");
  StageOutcome a = port().stageWrite("a.txt", "abc", false);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(port().registeredIdentity(a.staged.handle),
            std::optional<std::string>("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  port().discardStaged({a.staged});
  EXPECT_EQ(port().registeredIdentity(a.staged.handle), std::nullopt);
}

TEST_F(CommitTest, TargetThatBecameADirectoryIsRefused) {
  project.write("a.txt", "A0");
  project.write("b.txt", "B0");
  StageOutcome a = port().stageWrite("a.txt", "A1", false);
  StageOutcome b = port().stageWrite("b.txt", "B1", false);
  ASSERT_TRUE(a.ok && b.ok);
  // After staging, b.txt is replaced by an empty directory, so the entry is no longer the kind the
  // commit expects.
  std::filesystem::remove(project.path("b.txt"));
  project.mkdir("b.txt");
  CommitReport report = port().commitStaged({a.staged, b.staged}, {{"a.txt", "A0"}, {"b.txt", "B0"}});
  ASSERT_TRUE(report.failure);
  EXPECT_EQ(report.failure->message,
            "refusing to write b.txt: a directory on the way there is a symbolic link, or is not the kind of entry it "
            "should be");
  EXPECT_EQ(report.restored, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(project.read("a.txt"), "A0");
  EXPECT_TRUE(std::filesystem::is_directory(project.path("b.txt")));
  // The directory stays empty: the staged file was not moved into it.
  EXPECT_TRUE(std::filesystem::is_empty(project.path("b.txt")));

  // The pipeline refuses it when reading.
  WriteOutcome out = writeFiles(port(), {CommitFile{"b.txt", "B0", "B1", false}});
  EXPECT_EQ(out.code, "WRITE_FAILED");
  EXPECT_EQ(out.message, report.failure->message);
}

TEST_F(CommitTest, CreationFailuresGiveFriendlyTexts) {
  struct Case {
    int code;
    const char* message;
  };
  // Each errno from creating a staging file maps to its own user-facing sentence.
  for (const Case& c : {Case{EROFS, "the filesystem is read-only"}, Case{ENOSPC, "no space left on device"},
                        Case{EACCES, "permission denied — the project directory is not writable"}}) {
    SCOPED_TRACE(c.message);
    project.write("a.txt", "A0");
    project.write("b.txt", "B0");
    // Only b.txt's staging file fails to be created, so the batch stops while still staging. a.txt
    // is never committed and its staging file is cleaned up, which the name list confirms.
    fs.failCreate = {{stagingOf("b.txt"), c.code}};
    WriteOutcome out =
        writeFiles(port(), {CommitFile{"a.txt", "A0", "A1", false}, CommitFile{"b.txt", "B0", "B1", false}});
    fs.failCreate.clear();
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, "WRITE_FAILED");
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(out.path, "b.txt");
    EXPECT_EQ(project.read("a.txt"), "A0");
    EXPECT_EQ(namesIn(), (std::vector<std::string>{"a.txt", "b.txt"}));
  }
}

TEST_F(CommitTest, StagedFileCarriesTheTargetsPermissions) {
  project.write("a.txt", "A0");
  project.chmod("a.txt", 0640);
  unsigned stagedMode = 0;
  // Records the permission bits of the path given to the rename call, to show that the staged file
  // already has the target's mode when it is moved into place.
  fs.onCall = [&](std::string_view op, const std::string& path) {
    struct stat st;
    if (op == "rename" && ::lstat(path.c_str(), &st) == 0) stagedMode = st.st_mode & 07777;
  };
  WriteOutcome out = writeFiles(port(), {CommitFile{"a.txt", "A0", "A1", false}});
  fs.onCall = nullptr;
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_EQ(stagedMode, 0640u);
  struct stat st;
  ASSERT_EQ(::lstat(project.path("a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(project.read("a.txt"), "A1");
}

TEST_F(CommitTest, BusyRenameIsRetriedThenGivenUp) {
  project.write("a.txt", "A0");
  // The first two rename attempts report busy. The port sleeps 10 ms and then 50 ms, and the third
  // attempt succeeds.
  fs.busyRename = {{project.path("a.txt"), 2}};
  WriteOutcome out = writeFiles(port(), {CommitFile{"a.txt", "A0", "A1", false}});
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_EQ(sleeps, (std::vector<int>{10, 50}));
  EXPECT_EQ(project.read("a.txt"), "A1");

  sleeps.clear();
  // With 100 busy answers, the port tries six times, which leaves the count at 100 − 6 = 94. It
  // sleeps between attempts with the five delays below, then gives up and leaves a.txt at A1 with
  // no staging file.
  fs.busyRename = {{project.path("a.txt"), 100}};
  WriteOutcome busy = writeFiles(port(), {CommitFile{"a.txt", "A1", "A2", false}});
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.message, "the file is in use by another program");
  EXPECT_EQ(sleeps, (std::vector<int>{10, 50, 150, 400, 900}));
  EXPECT_EQ(fs.busyRename[project.path("a.txt")], 94);  // six attempts in all
  EXPECT_EQ(project.read("a.txt"), "A1");
  EXPECT_EQ(namesIn(), std::vector<std::string>{"a.txt"});
}

TEST_F(CommitTest, BookkeepingWarningsAndFailures) {
  project.write("a.txt", "A0");
  // The bookkeeping callback runs after the files are written, and the warnings it returns are
  // passed on in the outcome.
  WriteOutcome out = writeFiles(port(), {CommitFile{"a.txt", "A0", "A1", false}}, [] {
    return std::vector<CommitWarning>{{"SOME_NOTE", "noted"}};
  });
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.warnings, (std::vector<CommitWarning>{{"SOME_NOTE", "noted"}}));

  WriteOutcome thrown = writeFiles(port(), {CommitFile{"a.txt", "A1", "A2", false}},
                                   []() -> std::vector<CommitWarning> { throw std::runtime_error("disk hiccup"); });
  ASSERT_TRUE(thrown.ok);
  EXPECT_EQ(thrown.warnings,
            (std::vector<CommitWarning>{
                {"STATE_NOT_RECORDED", "the files were written, but the bookkeeping after them failed: disk hiccup."}}));
  EXPECT_EQ(project.read("a.txt"), "A2");
  EXPECT_FALSE(std::filesystem::exists(lockFile()));
}

TEST_F(CommitTest, LockIsReleasedWhenAnExceptionEscapes) {
  project.write("a.txt", "A0");
  fs.onCall = [&](std::string_view op, const std::string& path) {
    // Throws from inside the read of the target, after the lock has been taken.
    if (op == "read" && path == project.path("a.txt")) throw std::runtime_error("boom");
  };
  EXPECT_THROW(writeFiles(port(), {CommitFile{"a.txt", "A0", "A1", false}}), std::runtime_error);
  fs.onCall = nullptr;
  EXPECT_FALSE(std::filesystem::exists(lockFile()));
  // A second write succeeding shows that the lock did not stay held after the exception.
  EXPECT_TRUE(writeFiles(port(), {CommitFile{"a.txt", "A0", "A1", false}}).ok);
}

TEST_F(CommitTest, LiveHolderMakesTheProjectBusy) {
  // A lock record naming a pid that the fixture's `isAlive` reports as running.
  const std::string record = "{\"pid\":" + std::to_string(kLivePid) + ",\"startedAt\":\"5\"}";
  state.write("projects/p/apply.lock", record);
  project.write("a.txt", "A0");
  WriteOutcome out = writeFiles(port(), {CommitFile{"a.txt", "A0", "A1", false}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.code, "PROJECT_BUSY");
  EXPECT_EQ(out.message, "another Quillet write holds this project (pid " + std::to_string(kLivePid) +
                             "). Wait for it to finish and run this again.");
  ASSERT_TRUE(out.holder);
  EXPECT_EQ(out.holder->pid, kLivePid);
  EXPECT_EQ(project.read("a.txt"), "A0");
  // The live holder's record is left byte for byte as it was, and no project file is touched.
  EXPECT_EQ(state.read("projects/p/apply.lock"), record);
  EXPECT_TRUE(projectChanges().empty());
}

// The existing lock names a pid that `isAlive` reports as gone, so the port takes the lock over
// and reports that as a warning.
TEST_F(CommitTest, DeadHoldersLockIsTakenOverAndItsStagingCleared) {
  state.write("projects/p/apply.lock", "{\"pid\":" + std::to_string(kDeadPid) + ",\"startedAt\":\"5\"}");
  project.write("l/a.txt", "A0");
  // Staging files carry their writer's pid in the name. Only the dead holder's staging file is
  // removed. The live pid's staging file and the dead holder's restore file are both kept.
  const std::string deadStaging = "l/.a.txt." + std::to_string(kDeadPid) + ".stage.tmp";
  const std::string liveStaging = "l/.a.txt." + std::to_string(kLivePid) + ".stage.tmp";
  const std::string deadRestore = "l/.a.txt." + std::to_string(kDeadPid) + ".0.restore.tmp";
  project.write(deadStaging, "half");
  project.write(liveStaging, "in progress");
  project.write(deadRestore, "kept");
  WriteOutcome out = writeFiles(port(), {CommitFile{"l/a.txt", "A0", "A1", false}});
  ASSERT_TRUE(out.ok) << out.message;
  ASSERT_EQ(out.warnings.size(), 1u);
  EXPECT_EQ(out.warnings[0].code, "APPLY_LOCK_RECLAIMED");
  EXPECT_EQ(out.warnings[0].message, "took over the apply lock from process " + std::to_string(kDeadPid) +
                                         ", which is no longer running. A previous apply on this project did not "
                                         "finish. Check its output files if it was interrupted mid-write.");
  // `reclaimedFrom` identifies the process whose lock was taken over.
  ASSERT_TRUE(out.reclaimedFrom);
  EXPECT_EQ(out.reclaimedFrom->pid, kDeadPid);
  EXPECT_FALSE(project.exists(deadStaging));
  EXPECT_TRUE(project.exists(liveStaging));
  EXPECT_TRUE(project.exists(deadRestore));
  EXPECT_EQ(project.read("l/a.txt"), "A1");
  EXPECT_FALSE(std::filesystem::exists(lockFile()));
  expectChangesConfined();
}

TEST_F(CommitTest, LocaleFilesAreCreatedAndDeletedThroughTheLock) {
  const FormatAdapter& json = formatRegistry().adapterFor("i18next-json");
  LastKnownTexts texts;
  // Starts the last-known-text record empty for this project root. Locale file paths are then
  // tracked relative to that root, for example "locales/de.json".
  texts.adopt(project.root(), {});
  const std::string locales = project.path("locales");
  project.write("locales/en.json", "{\"a\": \"A\"}\n");

  // Creating the locale file also records its written text, which is what a later delete is
  // checked against.
  LocaleFileResult made = createLocaleFile(port(), texts, locales, "de.json", "de", {"a"}, json, "en");
  ASSERT_TRUE(made.ok) << made.message;
  ASSERT_TRUE(texts.get("locales/de.json"));
  EXPECT_EQ(*texts.get("locales/de.json"), project.read("locales/de.json"));
  EXPECT_EQ(createLocaleFile(port(), texts, locales, "de.json", "de", {"a"}, json, "en").message,
            "Locale file already exists: de.json");

  EXPECT_EQ(deleteLocaleFile(port(), texts, locales, "../en.json").message,
            "Refusing to delete outside the project: ../en.json");
  // Only names that stay inside the locale folder and exist on disk are kept, in the order given.
  // fr.json is dropped as absent, and "../locales/en.json" is dropped even though it resolves to
  // an existing file.
  EXPECT_EQ(existingLocaleFiles(port(), locales, {"de.json", "fr.json", "../locales/en.json", "en.json"}),
            (std::vector<std::string>{"de.json", "en.json"}));

  // An outside edit since the last save is not deleted over.
  project.write("locales/de.json", "{\"a\": \"theirs\"}\n");
  // The file on disk no longer matches the recorded text, so the delete is refused with the stale
  // message, prefixed by the locale file name.
  LocaleFileResult stale = deleteLocaleFile(port(), texts, locales, "de.json");
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.message,
            "Failed to delete locale file de.json: locales/de.json changed while this ran, so writing would discard "
            "that edit. Nothing was written. Read the project again and retry.");
  EXPECT_TRUE(project.exists("locales/de.json"));

  // Once the recorded text matches the disk again, the delete goes ahead and the record is
  // cleared.
  texts.set("locales/de.json", project.read("locales/de.json"));
  DeleteIfPresentResult gone = deleteLocaleFileIfPresent(port(), texts, locales, "de.json");
  EXPECT_TRUE(gone.ok && gone.deleted) << gone.message;
  EXPECT_FALSE(project.exists("locales/de.json"));
  EXPECT_FALSE(texts.get("locales/de.json"));
  // A second delete finds no file and still succeeds, with `deleted` false.
  DeleteIfPresentResult absent = deleteLocaleFileIfPresent(port(), texts, locales, "de.json");
  EXPECT_TRUE(absent.ok);
  EXPECT_FALSE(absent.deleted);
  EXPECT_FALSE(std::filesystem::exists(lockFile()));
}

// Adding a locale inside a CRLF catalog must keep CRLF on every line of the rewritten file. The
// new text is also recorded as the last-known text.
TEST_F(CommitTest, LocaleAddedToACatalogKeepsItsLineEnds) {
  const FormatAdapter& catalog = formatRegistry().adapterFor("xcstrings");
  LastKnownTexts texts;
  texts.adopt(project.root(), {});
  const std::string text =
      "{\r\n  \"sourceLanguage\" : \"en\",\r\n  \"strings\" : {\r\n    \"hello\" : {\r\n      \"localizations\" : {\r\n"
      "        \"en\" : {\r\n          \"stringUnit\" : {\r\n            \"state\" : \"translated\",\r\n"
      "            \"value\" : \"Hello\"\r\n          }\r\n        }\r\n      }\r\n    }\r\n  },\r\n"
      "  \"version\" : \"1.0\"\r\n}\r\n";
  project.write("Localizable.xcstrings", text);
  texts.set("Localizable.xcstrings", text);
  LocaleFileResult made =
      createLocaleFile(port(), texts, project.root(), "Localizable.xcstrings", "de", {}, catalog, "en");
  ASSERT_TRUE(made.ok) << made.message;
  std::string written = project.read("Localizable.xcstrings");
  EXPECT_EQ(*texts.get("Localizable.xcstrings"), written);
  size_t lineFeeds = std::count(written.begin(), written.end(), '\n');
  size_t crlf = 0;
  // Counts CRLF pairs, stepping past each match. If every LF is preceded by CR, this count equals
  // the LF count.
  for (size_t i = written.find("\r\n"); i != std::string::npos; i = written.find("\r\n", i + 2)) ++crlf;
  // Requires several lines, so the equality below cannot pass on a nearly empty file.
  EXPECT_GT(lineFeeds, 5u);
  EXPECT_EQ(crlf, lineFeeds);
  LocaleFileMap parsed = catalog.parseMultiLocale(written, "Localizable.xcstrings");
  ASSERT_TRUE(parsed.contains("de"));
  EXPECT_EQ(createLocaleFile(port(), texts, project.root(), "Localizable.xcstrings", "de", {}, catalog, "en").message,
            "Locale already exists in Localizable.xcstrings: de");

  // A catalog with no keys has nowhere to hold a new locale, so the create is refused and the file
  // is left as it was.
  const std::string empty = "{\n  \"sourceLanguage\" : \"en\",\n  \"strings\" : {\n  },\n  \"version\" : \"1.0\"\n}\n";
  project.write("Empty.xcstrings", empty);
  EXPECT_EQ(createLocaleFile(port(), texts, project.root(), "Empty.xcstrings", "de", {}, catalog, "en").message,
            "Empty.xcstrings has no translatable key, and a locale exists in it only as an entry under one — so there "
            "is nowhere to record it. Add a key first. Nothing was written.");
  EXPECT_EQ(project.read("Empty.xcstrings"), empty);
}

}  // namespace
}  // namespace quillet
