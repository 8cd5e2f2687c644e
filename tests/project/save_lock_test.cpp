/*
 * Tests SaveLock, which guards a state folder's apply.lock: acquire publishes a record of pid and
 * start time, reports a live holder as busy, and takes over records of dead processes, unreadable
 * records, or any record under force. Release removes the lock only while the record is still this
 * process's own. HookFs wraps the real file system so a test can fail a chosen call with an errno
 * or act right after a rename, as another process could between two steps. Further tests cover the
 * error texts, the retry timing, removal of stale temporary and staging files, and real processes
 * taking turns.
 */
#include "project/save_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/faulty_fs.hpp"
#include "tests/support/forwarding_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::FaultyFs;
using test::TempTree;

// The real file system with hooks for the moments another process could step in.
class HookFs : public test::ForwardingFs {
 public:
  // Runs after a successful rename.
  std::function<void(const std::string& from, const std::string& to)> afterRename;
  // Returns an errno to fail the exclusive creation with, or 0 to let it through.
  std::function<int(const std::string& path)> createError;
  // Same convention as createError: a nonzero errno fails the call on that path, 0 lets the real
  // read through. Tests also use it only to count or to act on reads, returning 0.
  std::function<int(const std::string& path)> readError;
  std::function<int(const std::string& path)> makeDirsError;
  // Keyed by the source path; a hook may also change the disk before failing, as one reclaim case
  // does.
  std::function<int(const std::string& from)> renameError;
  // Returns an errno to fail a link(2) to `to` with, or 0 to let it through.
  std::function<int(const std::string& to)> linkError;

  bool createNew(const std::string& path, const std::string& bytes, unsigned mode = 0666,
                 FsFailure* failure = nullptr) const override {
    if (createError) {
      // fail fills in the failure details, then the comma expression returns false as the real
      // call would on error.
      if (int e = createError(path)) return fail(failure, e, "injected, open '" + path + "'"), false;
    }
    return ForwardingFs::createNew(path, bytes, mode, failure);
  }
  std::optional<std::string> readBytes(const std::string& path, FsFailure* failure = nullptr,
                                       uint64_t maxBytes = kMaxReadBytes) const override {
    if (readError) {
      if (int e = readError(path)) return fail(failure, e, "injected, open '" + path + "'"), std::nullopt;
    }
    return ForwardingFs::readBytes(path, failure, maxBytes);
  }
  bool makeDirs(const std::string& path, FsFailure* failure = nullptr, unsigned mode = 0777) const override {
    if (makeDirsError) {
      if (int e = makeDirsError(path)) return fail(failure, e, "injected, mkdir '" + path + "'"), false;
    }
    return ForwardingFs::makeDirs(path, failure, mode);
  }
  bool link(const std::string& from, const std::string& to, FsFailure* failure = nullptr) const override {
    if (linkError) {
      if (int e = linkError(to)) return fail(failure, e, "injected, link '" + from + "'"), false;
    }
    return ForwardingFs::link(from, to, failure);
  }
  bool rename(const std::string& from, const std::string& to, FsFailure* failure = nullptr) const override {
    if (renameError) {
      if (int e = renameError(from)) return fail(failure, e, "injected, rename '" + from + "'"), false;
    }
    if (!ForwardingFs::rename(from, to, failure)) return false;
    // The hook runs only after a real, successful move, so it sees the record already moved aside
    // under its new name.
    if (afterRename) afterRename(from, to);
    return true;
  }
};

// The real pid of the test process, so a liveness check finds it running; the start-time text is
// fixed so lockRecordText gives a known record.
const ProcessIdentity kSelf{static_cast<long long>(::getpid()), "1700000000000"};

std::string record(long long pid, const std::string& startedAt) {
  // Builds a lock record by hand without escaping, so a test can place any holder's record on
  // disk; the texts used here contain no quotes.
  return "{\"pid\":" + std::to_string(pid) + ",\"startedAt\":\"" + startedAt + "\"}";
}

// The pid of a process that has exited and been reaped.
long long deadPid() {
  // The child exits at once and waitpid reaps it, so the returned pid no longer names a running
  // process.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<long long>(child);
}

// The entries of the state folder other than the lock file itself.
std::vector<std::string> leftovers(const TempTree& tree, const std::string& folder) {
  std::vector<std::string> names;
  // list gives no value when the folder is missing, and then the result is empty; any entry not
  // named like the lock file counts, including temporary and reclaiming files.
  auto entries = realFileSystem().list(tree.path(folder));
  if (entries)
    for (const auto& e : *entries)
      if (e.name != kLockFileName) names.push_back(e.name);
  return names;
}

TEST(FriendlyFsError, MapsErrorCodesToSentences) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {EACCES, "permission denied — the project directory is not writable"},
      {EPERM, "permission denied — the project directory is not writable"},
      {EEXIST, "a stale temporary file is in the way — remove it and retry"},
      {ENOSPC, "no space left on device"},
      {EROFS, "the filesystem is read-only"},
      {ENOENT, "the file or its folder no longer exists"},
      {ENOTDIR, "the file or its folder no longer exists"},
      {EBUSY, "the file is in use by another program"},
      {EIO, "the file operation failed"},
      {0, "the file operation failed"},
  };
  // Codes without their own sentence, EIO and 0 among them, fall back to the general text.
  for (const auto& c : cases) EXPECT_EQ(friendlyFsError(FsFailure{c.code, "x"}), c.text) << c.code;
}

TEST(SaveLockTest, TakesAndReleasesTheLock) {
  TempTree tree;
  tree.mkdir("state");
  SaveLock lock(realFileSystem(), tree.path("state"), kSelf);
  EXPECT_EQ(lock.lockPath(), tree.path("state/apply.lock"));

  auto result = lock.acquire();
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(result.taken());
  // A free lock is taken with no holder, because there was no record to replace.
  EXPECT_FALSE(result.holder);
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(tree.read("state/apply.lock"), "{\"pid\":" + std::to_string(kSelf.pid) + ",\"startedAt\":\"1700000000000\"}");
  EXPECT_EQ(lockRecordText(kSelf), tree.read("state/apply.lock"));
  // The clean-up flag is consumed by reading it: true once after the first take, then false.
  EXPECT_TRUE(lock.takeStagingCleanupDue());
  EXPECT_FALSE(lock.takeStagingCleanupDue());

  lock.release();
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(tree.exists("state/apply.lock"));
  // Releasing a lock that is not held is a no-op and does not fail.
  lock.release();  // not held: nothing happens

  // Only the first take of a port asks for the staging clean-up.
  ASSERT_TRUE(lock.acquire().taken());
  EXPECT_FALSE(lock.takeStagingCleanupDue());
  lock.release();
}

TEST(SaveLockTest, RecordEscapesTheStartTime) {
  // The quote in the start time is escaped with a backslash, so the record stays valid JSON.
  EXPECT_EQ(lockRecordText(ProcessIdentity{42, "a\"b"}), "{\"pid\":42,\"startedAt\":\"a\\\"b\"}");
}

TEST(SaveLockTest, LiveHolderMakesItBusy) {
  TempTree tree;
  tree.write("state/apply.lock", record(1, "5"));  // init is always running
  SaveLock lock(realFileSystem(), tree.path("state"), kSelf);
  auto result = lock.acquire();
  ASSERT_TRUE(result.busy()) << result.message;
  // LockHolder fields as used here: pid, start time, whether the record was taken over, and
  // whether it could not be read.
  EXPECT_EQ(*result.holder, (LockHolder{1, "5", false, false}));
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(tree.read("state/apply.lock"), record(1, "5"));
  EXPECT_FALSE(lock.takeStagingCleanupDue());
  // Release by a SaveLock that never took the lock leaves the live holder's record on disk.
  lock.release();
  EXPECT_EQ(tree.read("state/apply.lock"), record(1, "5"));
}

TEST(SaveLockTest, ForceUnlockTakesOverALiveHolder) {
  TempTree tree;
  tree.write("state/apply.lock", record(1, "5"));
  SaveLock lock(realFileSystem(), tree.path("state"), kSelf, /*forceUnlock=*/true);
  auto result = lock.acquire();
  ASSERT_TRUE(result.taken()) << result.message;
  // Under force a live holder is still taken over and reported with reclaimed set, and no
  // moved-aside copy is left behind.
  EXPECT_EQ(*result.holder, (LockHolder{1, "5", true, false}));
  EXPECT_EQ(tree.read("state/apply.lock"), lockRecordText(kSelf));
  EXPECT_TRUE(leftovers(tree, "state").empty());
}

TEST(SaveLockTest, DeadHolderIsReclaimedWithAWarning) {
  TempTree tree;
  long long dead = deadPid();
  tree.write("state/apply.lock", record(dead, "99"));
  SaveLock lock(realFileSystem(), tree.path("state"), kSelf);
  auto result = lock.acquire();
  ASSERT_TRUE(result.taken()) << result.message;
  ASSERT_TRUE(result.holder);
  EXPECT_EQ(*result.holder, (LockHolder{dead, "99", true, false}));
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(tree.read("state/apply.lock"), lockRecordText(kSelf));
  EXPECT_TRUE(leftovers(tree, "state").empty());
  EXPECT_TRUE(lock.takeStagingCleanupDue());
  EXPECT_EQ(lockReclaimedWarning(*result.holder),
            "took over the apply lock from process " + std::to_string(dead) +
                ", which is no longer running. A previous apply on this project did not finish. Check its output "
                "files if it was interrupted mid-write.");
  lock.release();
  EXPECT_FALSE(tree.exists("state/apply.lock"));

  // Every reclaim asks for the clean-up again, not only the first take.
  tree.write("state/apply.lock", record(dead, "99"));
  ASSERT_TRUE(lock.acquire().taken());
  EXPECT_TRUE(lock.takeStagingCleanupDue());
}

TEST(SaveLockTest, PidsThatNameNoProcessCountAsDead) {
  const char* texts[] = {
      "{\"pid\":0,\"startedAt\":\"1\"}",
      "{\"pid\":-7,\"startedAt\":\"1\"}",
      "{\"pid\":1.5,\"startedAt\":\"1\"}",
  };
  for (const char* text : texts) {
    TempTree tree;
    tree.write("state/apply.lock", text);
    std::vector<long long> asked;
    // This isAlive would call any pid alive, so an empty asked list proves that zero, negative and
    // fractional pids are judged dead without consulting it.
    SaveLock lock(realFileSystem(), tree.path("state"), kSelf, false, [&](long long pid) {
      asked.push_back(pid);
      return true;
    });
    auto result = lock.acquire();
    EXPECT_TRUE(result.taken()) << text;
    ASSERT_TRUE(result.holder) << text;
    EXPECT_TRUE(result.holder->reclaimed) << text;
    EXPECT_FALSE(result.holder->unreadable) << text;
    EXPECT_TRUE(asked.empty()) << text;
  }
}

TEST(SaveLockTest, UnreadableRecordIsReclaimed) {
  // Empty, non-JSON, wrongly typed, incomplete and truncated records all read as the same
  // unreadable holder: pid -1, start time "unknown".
  const char* texts[] = {
      "",
      "not json",
      "{\"pid\":\"12\",\"startedAt\":\"1\"}",
      "{\"pid\":12,\"startedAt\":1}",
      "{\"pid\":12}",
      "[12,\"1\"]",
      "{\"pid\":1,\"startedAt\":\"1\"",
  };
  for (const char* text : texts) {
    TempTree tree;
    tree.write("state/apply.lock", text);
    SaveLock lock(realFileSystem(), tree.path("state"), kSelf);
    auto result = lock.acquire();
    ASSERT_TRUE(result.taken()) << text << ": " << result.message;
    ASSERT_TRUE(result.holder) << text;
    EXPECT_EQ(*result.holder, (LockHolder{-1, "unknown", true, true})) << text;
    EXPECT_EQ(tree.read("state/apply.lock"), lockRecordText(kSelf)) << text;
    EXPECT_TRUE(leftovers(tree, "state").empty()) << text;
  }
  EXPECT_EQ(lockReclaimedWarning(LockHolder{-1, "unknown", true, true}),
            "took over the apply lock from an unreadable lock record left behind by a previous apply. A previous "
            "apply on this project did not finish. Check its output files if it was interrupted mid-write.");
}

TEST(SaveLockTest, RecordBeingWrittenIsNotTakenOver) {
  TempTree tree;
  // An empty lock file is what a holder leaves before its record is complete, so acquire looks at
  // it a second time instead of taking it over at once.
  tree.write("state/apply.lock", "");
  HookFs fs;
  int reads = 0;
  // The holder finishes writing its record between our first and second look.
  fs.readError = [&](const std::string& path) {
    // On the second read the holder's full record appears; pid 1 is running, so the result is busy
    // and the record stays.
    if (path == tree.path("state/apply.lock") && ++reads == 2) tree.write("state/apply.lock", record(1, "late"));
    return 0;
  };
  SaveLock lock(fs, tree.path("state"), kSelf);
  auto result = lock.acquire();
  ASSERT_TRUE(result.busy()) << result.message;
  EXPECT_EQ(*result.holder, (LockHolder{1, "late", false, false}));
  EXPECT_EQ(tree.read("state/apply.lock"), record(1, "late"));
}

TEST(SaveLockTest, ReleaseLeavesALockAnotherProcessTookOver) {
  TempTree tree;
  tree.mkdir("state");
  SaveLock lock(realFileSystem(), tree.path("state"), kSelf);
  ASSERT_TRUE(lock.acquire().taken());
  // Another process now owns the lock file, so release must leave its record in place.
  tree.write("state/apply.lock", record(1, "other"));
  lock.release();
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(tree.read("state/apply.lock"), record(1, "other"));
}

TEST(SaveLockTest, MissingStateFolderIsCreatedOwnerOnly) {
  TempTree tree;
  // Neither the state folder nor its parents exist yet; acquire creates them.
  SaveLock lock(realFileSystem(), tree.path("base/projects/abc"), kSelf);
  auto result = lock.acquire();
  ASSERT_TRUE(result.taken()) << result.message;
  struct stat st;
  ASSERT_EQ(::stat(tree.path("base/projects/abc").c_str(), &st), 0);
  // The created folder is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(tree.read("base/projects/abc/apply.lock"), lockRecordText(kSelf));
}

TEST(SaveLockTest, FileSystemFailuresGiveFriendlyTexts) {
  TempTree tree;
  tree.mkdir("state");
  {
    FaultyFs fs;
    // A write failure on the lock path reaches the caller as the read-only text, with the path
    // given by the lock's file name.
    fs.failWrite.insert(tree.path("state/apply.lock"));
    SaveLock lock(fs, tree.path("state"), kSelf);
    auto result = lock.acquire();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.path, "apply.lock");
    EXPECT_EQ(result.message, "the filesystem is read-only");
    EXPECT_FALSE(lock.held());
  }
  {
    HookFs fs;
    fs.makeDirsError = [](const std::string&) { return EACCES; };
    SaveLock lock(fs, tree.path("missing/state"), kSelf);
    auto result = lock.acquire();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.path, "apply.lock");
    EXPECT_EQ(result.message, "permission denied — the project directory is not writable");
  }
  {
    // Created by someone else after the lock vanished; every reading finds it gone.
    HookFs fs;
    int creates = 0;
    // Every link into place fails with EEXIST and every read finds the file gone, so acquire
    // retries until it gives up; the count shows five attempts.
    fs.linkError = [&](const std::string&) { return ++creates, EEXIST; };
    fs.readError = [](const std::string&) { return ENOENT; };
    SaveLock lock(fs, tree.path("state"), kSelf);
    auto result = lock.acquire();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message,
              "the apply lock kept appearing and disappearing while it was being taken. Another Quillet process is "
              "starting and stopping repeatedly; no lock was taken and nothing was written.");
    EXPECT_EQ(creates, 5);
  }
}

TEST(SaveLockTest, BusyFileIsRetriedBeforeGivingUp) {
  TempTree tree;
  tree.mkdir("state");
  {
    HookFs fs;
    int calls = 0;
    // EBUSY twice, then success: acquire retries and takes the lock on the third create.
    fs.createError = [&](const std::string&) { return ++calls <= 2 ? EBUSY : 0; };
    SaveLock lock(fs, tree.path("state"), kSelf);
    EXPECT_TRUE(lock.acquire().taken());
    EXPECT_EQ(calls, 3);
    lock.release();
  }
  {
    HookFs fs;
    int calls = 0;
    fs.createError = [&](const std::string&) { return ++calls, EBUSY; };
    SaveLock lock(fs, tree.path("state"), kSelf);
    auto start = std::chrono::steady_clock::now();
    auto result = lock.acquire();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "the file is in use by another program");
    // Six creates with five waits between them; the waits add up to at least 10+50+150+400+900 =
    // 1510 ms before the EBUSY text is returned.
    EXPECT_EQ(calls, 6);
    EXPECT_GE(waited, std::chrono::milliseconds(10 + 50 + 150 + 400 + 900));
  }
}

// Another process acts between our reading of the dead holder's record and the move aside.
TEST(SaveLockTest, ReclaimBacksOffWhenTheLockChangesUnderIt) {
  const long long dead = deadPid();
  const std::string deadRecord = record(dead, "99");
  const std::string liveRecord = record(1, "live");

  {  // The lock vanished before the move: busy with the holder that was read, nothing taken.
    TempTree tree;
    tree.write("state/apply.lock", deadRecord);
    HookFs fs;
    // The lock is deleted just before the move, which then fails with ENOENT: acquire reports busy
    // with the holder it read, and reclaimed stays false.
    fs.renameError = [&](const std::string& from) {
      realFileSystem().remove(from);
      return ENOENT;
    };
    SaveLock lock(fs, tree.path("state"), kSelf);
    auto result = lock.acquire();
    ASSERT_TRUE(result.busy()) << result.message;
    EXPECT_EQ(*result.holder, (LockHolder{dead, "99", false, false}));
    EXPECT_FALSE(tree.exists("state/apply.lock"));
    EXPECT_FALSE(lock.held());
  }
  {  // Replaced by a live record between the read and the move: put back, busy with the new holder.
    TempTree tree;
    tree.write("state/apply.lock", deadRecord);
    HookFs fs;
    // After the move, the moved-aside copy is overwritten with a live record, so the read-back no
    // longer matches the dead record; acquire puts it back and reports that holder.
    fs.afterRename = [&](const std::string&, const std::string& to) { tree.write("state/" + baseName(to), liveRecord); };
    SaveLock lock(fs, tree.path("state"), kSelf);
    auto result = lock.acquire();
    ASSERT_TRUE(result.busy()) << result.message;
    EXPECT_EQ(*result.holder, (LockHolder{1, "live", false, false}));
    EXPECT_EQ(tree.read("state/apply.lock"), liveRecord);
    EXPECT_TRUE(leftovers(tree, "state").empty());
    EXPECT_FALSE(lock.held());
  }
  {  // The moved record cannot be read back: removed, no lock taken.
    TempTree tree;
    tree.write("state/apply.lock", deadRecord);
    HookFs fs;
    // Only reads of the moved-aside copy fail; the copy is then removed and no lock is taken,
    // leaving the folder with neither lock nor copy.
    fs.readError = [](const std::string& path) { return path.find(".reclaiming.") != std::string::npos ? EIO : 0; };
    SaveLock lock(fs, tree.path("state"), kSelf);
    auto result = lock.acquire();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message,
              "the apply lock could not be read back after being moved aside; its state is indeterminate. No lock "
              "was taken. Try again; if this persists, clear the lock.");
    EXPECT_FALSE(tree.exists("state/apply.lock"));
    EXPECT_TRUE(leftovers(tree, "state").empty());
    EXPECT_FALSE(lock.held());
  }
  {  // Replaced, and a third process creates the lock before the displaced record is put back.
    TempTree tree;
    tree.write("state/apply.lock", deadRecord);
    HookFs fs;
    std::string movedName;
    // The copy is replaced with a live record, and a third process creates the lock before the
    // copy can go back, so the copy is kept under its reclaiming name rather than deleted.
    fs.afterRename = [&](const std::string&, const std::string& to) {
      movedName = baseName(to);
      tree.write("state/" + movedName, liveRecord);
      tree.write("state/apply.lock", record(1, "third"));
    };
    SaveLock lock(fs, tree.path("state"), kSelf);
    auto result = lock.acquire();
    EXPECT_FALSE(result.ok);
    // Name of the moved-aside copy: the lock file name, ".reclaiming.", this process's pid and a
    // counter that starts at 0.
    EXPECT_EQ(movedName, "apply.lock.reclaiming." + std::to_string(kSelf.pid) + ".0");
    EXPECT_EQ(result.message,
              "another process took the apply lock while a displaced lock record was being restored. The displaced "
              "record was kept as \"" +
                  movedName + "\" beside the lock file rather than deleted. No lock was taken; try again once the "
                              "other process finishes.");
    EXPECT_EQ(tree.read("state/" + movedName), liveRecord);
    EXPECT_EQ(tree.read("state/apply.lock"), record(1, "third"));
    EXPECT_FALSE(lock.held());
  }
  {  // Same record moved aside, but another process creates the lock before we do: busy with it.
    TempTree tree;
    tree.write("state/apply.lock", deadRecord);
    HookFs fs;
    // The dead record is moved aside as expected, but a live record takes the lock's place first,
    // so acquire reports busy with it and removes its copy.
    fs.afterRename = [&](const std::string&, const std::string&) { tree.write("state/apply.lock", liveRecord); };
    SaveLock lock(fs, tree.path("state"), kSelf);
    auto result = lock.acquire();
    ASSERT_TRUE(result.busy()) << result.message;
    EXPECT_EQ(*result.holder, (LockHolder{1, "live", false, false}));
    EXPECT_EQ(tree.read("state/apply.lock"), liveRecord);
    EXPECT_TRUE(leftovers(tree, "state").empty());
  }
}

// The record is prepared under a name of its own; whatever happens next, that name goes again.
TEST(SaveLockTest, PreparedRecordNeverLingers) {
  const long long dead = deadPid();
  // Each case sets up the lock file, the force flag and an injected link failure, and states
  // whether acquire should take the lock.
  struct Case {
    const char* name;
    std::string lockBefore;  // empty: no lock file
    bool force;
    std::function<void(HookFs&, const std::string& lockPath)> inject;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"free", "", false, nullptr, true},
      {"live holder", record(1, "5"), false, nullptr, false},
      {"dead holder", record(dead, "9"), false, nullptr, true},
      {"unreadable holder", "garbage", false, nullptr, true},
      {"forced", record(1, "5"), true, nullptr, true},
      {"read-only", "", false,
       [](HookFs& fs, const std::string& lockPath) {
         // link fails with EROFS only when it targets the lock path, so the prepared record cannot
         // be put in place.
         fs.linkError = [lockPath](const std::string& to) { return to == lockPath ? EROFS : 0; };
       },
       false},
      {"no hard links", "", false,
       [](HookFs& fs, const std::string&) { fs.linkError = [](const std::string&) { return EPERM; }; }, true},
      {"someone else won", "", false,
       [](HookFs& fs, const std::string& lockPath) {
         fs.linkError = [lockPath](const std::string& to) {
           // A rival record appears at the lock path just before the link fails with EEXIST, so
           // this acquire loses the race.
           if (to == lockPath) realFileSystem().createNew(lockPath, record(1, "won"), 0600);
           return to == lockPath ? EEXIST : 0;
         };
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.mkdir("state");
    if (!c.lockBefore.empty()) tree.write("state/apply.lock", c.lockBefore);
    HookFs fs;
    if (c.inject) c.inject(fs, tree.path("state/apply.lock"));
    SaveLock lock(fs, tree.path("state"), kSelf, c.force);
    auto result = lock.acquire();
    EXPECT_EQ(result.taken(), c.taken) << result.message;
    if (c.taken) EXPECT_EQ(tree.read("state/apply.lock"), lockRecordText(kSelf));
    // After acquire, and again after release, no prepared record or other extra file is left in
    // the folder, whatever the outcome.
    EXPECT_TRUE(leftovers(tree, "state").empty()) << testing::PrintToString(leftovers(tree, "state"));
    lock.release();
    EXPECT_TRUE(leftovers(tree, "state").empty()) << testing::PrintToString(leftovers(tree, "state"));
  }
}

// A process killed between preparing its record and putting it in place leaves the prepared file;
// the next take removes it unless its process still runs.
TEST(SaveLockTest, PreparedRecordsOfGoneProcessesAreRemoved) {
  TempTree tree;
  const std::string dead = std::to_string(deadPid());
  const std::string live = std::to_string(::getpid());
  // Prepared records are named after the lock file with a pid, a hex part and a number, ending in
  // .tmp; only the dead process's file may go.
  tree.write("state/apply.lock." + dead + ".0123456789abcdef.3.tmp", record(std::stoll(dead), "x"));
  tree.write("state/apply.lock." + live + ".0123456789abcdef.4.tmp", record(kSelf.pid, "x"));
  // A kept reclaiming copy and an unrelated state file are not prepared records, so a take leaves
  // both alone.
  tree.write("state/apply.lock.reclaiming." + dead + ".0", "kept for the user");
  tree.write("state/state-v1.json", "{}");
  SaveLock lock(realFileSystem(), tree.path("state"), kSelf);
  ASSERT_TRUE(lock.acquire().taken());
  lock.release();
  EXPECT_FALSE(tree.exists("state/apply.lock." + dead + ".0123456789abcdef.3.tmp"));
  EXPECT_TRUE(tree.exists("state/apply.lock." + live + ".0123456789abcdef.4.tmp"));
  EXPECT_TRUE(tree.exists("state/apply.lock.reclaiming." + dead + ".0"));
  EXPECT_TRUE(tree.exists("state/state-v1.json"));
}

// Nobody watching the lock file sees it without its whole record, and a garbled record (which no
// writer leaves in passing) is taken over without a wait.
TEST(SaveLockTest, RecordAppearsWhole) {
  TempTree tree;
  tree.mkdir("state");
  const std::string lockPath = tree.path("state/apply.lock");
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::vector<std::string> torn;
  // Reads the lock file in a loop while the main thread takes and releases it 300 times; any text
  // other than the full record is torn, and at most five are kept for the failure message.
  std::thread watcher([&] {
    while (!stop) {
      auto text = realFileSystem().readBytes(lockPath);
      if (!text) continue;
      ++seen;
      if (*text != lockRecordText(kSelf) && torn.size() < 5) torn.push_back(*text);
    }
  });
  SaveLock lock(realFileSystem(), tree.path("state"), kSelf);
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(lock.acquire().taken());
    lock.release();
  }
  stop = true;
  watcher.join();
  EXPECT_TRUE(torn.empty()) << testing::PrintToString(torn);
  // seen guards against a pass where the watcher never saw the file, which would prove nothing.
  EXPECT_GT(seen.load(), 0) << "the watcher never saw the lock; the check proved nothing";

  // A record cut off in the middle is never a transient state of a writer, so it must be taken
  // over after a single read, unlike the empty file above.
  tree.write("state/apply.lock", "{\"pid\":12,");
  HookFs fs;
  int lockReads = 0;
  fs.readError = [&](const std::string& path) {
    lockReads += path == lockPath;
    return 0;
  };
  SaveLock other(fs, tree.path("state"), kSelf);
  auto result = other.acquire();
  ASSERT_TRUE(result.taken()) << result.message;
  EXPECT_TRUE(result.holder && result.holder->unreadable);
  // The lock file is read exactly once: there is no second look and no wait for a garbled record.
  EXPECT_EQ(lockReads, 1);
}

TEST(SaveLockTest, StaleStagingFilesOfDeadProcessesAreRemoved) {
  TempTree tree;
  const std::string dead = std::to_string(deadPid());
  const std::string live = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool kept;
  };
  // Only regular files named dot, a name, the dead pid and ".stage.tmp" go; pid 0 also counts as
  // dead, while a live pid, a pid longer than ten digits, or any other shape stays.
  const std::vector<Case> cases = {
      {".en.json." + dead + ".stage.tmp", false},
      {".a.b.arb." + dead + ".stage.tmp", false},
      {".x.0.stage.tmp", false},              // pid 0 names no process
      {".x.99999999999.stage.tmp", true},     // more than ten digits: not a staging name
      {".en.json." + live + ".stage.tmp", true},
      {".en.json.1.stage.tmp", true},
      {"en.json." + dead + ".stage.tmp", true},  // no leading dot
      {"." + dead + ".stage.tmp", true},         // no name before the pid
      {".en.json." + dead + ".restore.tmp", true},
      {".en.json." + dead + ".stage.tmp.bak", true},
      {".en.json.x" + dead + ".stage.tmp", true},
  };
  for (const auto& c : cases) tree.write("app/l10n/" + c.name, "partial");
  // A directory and a symlink with staging names are kept: only regular files are removed.
  tree.mkdir("app/l10n/.dir." + dead + ".stage.tmp");
  tree.symlink("elsewhere", "app/l10n/.link." + dead + ".stage.tmp");
  tree.write("app/.root." + dead + ".stage.tmp", "partial");
  tree.write("app/other/.kept." + dead + ".stage.tmp", "partial");

  SaveLock lock(realFileSystem(), tree.path("state"), kSelf);
  // Only the listed folders are scanned, and a missing folder in the list is tolerated.
  lock.removeStaleStaging({tree.path("app"), tree.path("app/l10n"), tree.path("app/missing")});
  for (const auto& c : cases) EXPECT_EQ(tree.exists("app/l10n/" + c.name), c.kept) << c.name;
  EXPECT_TRUE(tree.exists("app/l10n/.dir." + dead + ".stage.tmp"));
  EXPECT_TRUE(tree.exists("app/l10n/.link." + dead + ".stage.tmp"));
  EXPECT_FALSE(tree.exists("app/.root." + dead + ".stage.tmp"));
  EXPECT_TRUE(tree.exists("app/other/.kept." + dead + ".stage.tmp"));  // folder not asked for
}

TEST(SaveLockTest, WaitingPolicyBacksOffAndLimitsFlushes) {
  // The delay doubles from 250 ms per attempt and stops at 2000 ms from the fourth attempt on.
  const std::pair<int, int> delays[] = {{1, 250}, {2, 500}, {3, 1000}, {4, 2000}, {5, 2000}, {40, 2000}};
  for (auto [attempts, ms] : delays) EXPECT_EQ(lockRetryDelayMs(attempts), ms) << attempts;
  // The cases fit a total limit of 10000 ms of waiting: 8000 + 2000 is allowed, while 8001 + 2000
  // and 9750 + 500 are not.
  EXPECT_TRUE(flushMayWait(0, 250));
  EXPECT_TRUE(flushMayWait(8000, 2000));
  EXPECT_FALSE(flushMayWait(8001, 2000));
  EXPECT_FALSE(flushMayWait(9750, 500));
}

// Four processes take turns incrementing one counter under the lock.
TEST(SaveLockTest, SerialisesRealProcesses) {
  TempTree tree;
  const std::string folder = tree.path("state/projects/p");
  const std::string counter = tree.path("counter");
  tree.write("counter", "0");
  // 4 forked children each add 1 to the counter 50 times; without mutual exclusion, overlapping
  // read-and-write steps would lose updates and leave less than 200.
  constexpr int kChildren = 4;
  constexpr int kRounds = 50;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const FileSystem& fs = realFileSystem();
      // Each child builds its own SaveLock with its real pid, so the others see it as a live
      // holder.
      SaveLock lock(fs, folder, ProcessIdentity{static_cast<long long>(::getpid()), "child"});
      for (int round = 0; round < kRounds; ++round) {
        for (;;) {
          auto result = lock.acquire();
          // Only a clean take counts; a take that reclaimed a holder, meaning a live sibling was
          // judged dead, falls through and ends the child with exit code 2.
          if (result.ok && result.taken() && !result.holder) break;
          // Busy, or the lock came and went under heavy contention: try again shortly.
          bool transient = result.busy() || (!result.ok && result.message.rfind("the apply lock kept", 0) == 0);
          if (!transient) {
            std::fprintf(stderr, "child %d: %s holder %lld unreadable %d\n", static_cast<int>(::getpid()),
                         result.message.c_str(), result.holder ? result.holder->pid : 0LL,
                         result.holder ? int(result.holder->unreadable) : -1);
            ::_exit(2);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto text = fs.readBytes(counter);
        // Read and write both happen while the lock is held, and the lock is released even if
        // either step fails, before the child exits with code 3.
        bool wrote = text && fs.writeBytes(counter, std::to_string(std::stoi(*text) + 1));
        lock.release();
        if (!wrote) ::_exit(3);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // Reaped in whatever order they finish; a child still running after the deadline is stopped.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t finished = 0;
  while (finished < children.size()) {
    int status = 0;
    // Polls for any child without blocking, so children are reaped in whatever order they end and
    // the deadline can still be checked.
    pid_t done = ::waitpid(-1, &status, WNOHANG);
    if (done > 0) {
      ++finished;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    } else if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "children did not finish in time";
      // After the deadline every child is killed and reaped, so none is left running past the
      // test.
      for (pid_t pid : children) ::kill(pid, SIGKILL);
      for (pid_t pid : children) ::waitpid(pid, &status, 0);
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Each of the 200 increments must have landed, the last release must have removed the lock, and
  // no temporary files may remain.
  EXPECT_EQ(tree.read("counter"), std::to_string(kChildren * kRounds));
  EXPECT_FALSE(tree.exists("state/projects/p/apply.lock"));
  EXPECT_TRUE(leftovers(tree, "state/projects/p").empty());
}

}  // namespace
}  // namespace quillet
