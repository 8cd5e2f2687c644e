// The commit pipeline against file-system faults the kernel produces itself: a full disk and a
// read-only file system, on a small tmpfs mounted for the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "project/commit.hpp"
#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::TempTree;

// Fixture that mounts a 64k tmpfs at mnt inside a temporary tree, so that ENOSPC and EROFS come
// from the kernel itself rather than from injected faults.
class SmallDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.mkdir("mnt");
    // Mounting needs privileges. EPERM or EACCES means this environment forbids it, so the test is
    // skipped rather than failed; any other errno is a real failure.
    if (::mount("tmpfs", tree.path("mnt").c_str(), "tmpfs", 0, "size=64k") != 0) {
      int e = errno;
      if (e == EPERM || e == EACCES)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << std::strerror(e)
                     << "); these faults need a file system the test can fill and make read-only";
      FAIL() << "mount: " << std::strerror(e);
    }
    // Set only after a successful mount, so TearDown never unmounts something this fixture did not
    // mount.
    mounted = true;
  }
  void TearDown() override {
    // MNT_DETACH unmounts lazily, so the unmount does not fail while something still holds a file
    // open on the mount.
    if (mounted) ::umount2(tree.path("mnt").c_str(), MNT_DETACH);
  }

  std::string root() const { return tree.path("mnt"); }
  // Built on first use, so a test can lay out its files first. The replaced sleep returns at once,
  // so any pause the port takes costs no time.
  CommitPort& port() {
    if (!port_) {
      CommitPortOptions options;
      options.sleep = [](int) {};
      // The root is the mount and the state folder is on the ordinary disk. The lock file lives
      // there, so it is unaffected by a full or read-only mount.
      port_ = std::make_unique<CommitPort>(fs, root(), tree.path("state/projects/p"),
                                           ProcessIdentity{static_cast<long long>(::getpid()), "1"}, options);
    }
    return *port_;
  }
  // Sorted top-level names of the mount, compared whole to prove that no staging file or other
  // stray entry stayed behind.
  std::vector<std::string> namesInMount() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Writes `rel` until the file system refuses more.
  void fillUp(const std::string& rel) const {
    // Writes 4096-byte blocks until write stops succeeding. The ENOSPC check confirms the loop
    // ended because the tmpfs is full.
    int fd = ::open(tree.path("mnt/" + rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    ssize_t n = 0;
    do n = ::write(fd, block.data(), block.size());
    while (n > 0);
    int e = errno;
    ::close(fd);
    ASSERT_EQ(e, ENOSPC) << "the disk did not fill up";
  }

  TempTree tree;  // the state folder lives beside the mount, on the ordinary disk
  test::FaultyFs fs;  // injects nothing here: it only records what the pipeline did
  bool mounted = false;
  std::unique_ptr<CommitPort> port_;
};

TEST_F(SmallDiskTest, FullDiskFailsTheWriteAndLeavesEverythingAsItWas) {
  tree.write("mnt/a.json", "{\"a\": \"A\"}\n");
  tree.write("mnt/b.json", "{\"b\": \"B\"}\n");
  tree.write("mnt/spare", std::string(4096, 's'));
  // The filler is written after spare, so removing spare next frees about one page, exactly
  // spare's 4096 bytes.
  fillUp("filler");
  // One page free: the small file stages, the large one does not fit.
  std::filesystem::remove(tree.path("mnt/spare"));
  // Three pages of payload plus the JSON wrapper, about 12.3k bytes: far more than the one free
  // page, so staging b.json fails.
  const std::string large = "{\"b\": \"" + std::string(3 * 4096, 'b') + "\"}\n";
  // a.json comes first, so it is already staged when b.json fails; this exercises removal of a
  // staged file on failure.
  WriteOutcome out = writeFiles(port(), {CommitFile{"a.json", "{\"a\": \"A\"}\n", "{\"a\": \"A2\"}\n"},
                                         CommitFile{"b.json", "{\"b\": \"B\"}\n", large}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.code, kWriteFailed);
  EXPECT_EQ(out.message, "no space left on device");
  EXPECT_EQ(out.path, "b.json");
  EXPECT_EQ(tree.read("mnt/a.json"), "{\"a\": \"A\"}\n");
  EXPECT_EQ(tree.read("mnt/b.json"), "{\"b\": \"B\"}\n");
  // The small file was staged before the large one failed; neither stays behind.
  const std::string stagedA = root() + "/.a.json." + std::to_string(::getpid()) + ".stage.tmp";
  const auto changes = fs.changes();
  EXPECT_NE(std::find(changes.begin(), changes.end(), "create " + stagedA), changes.end());
  EXPECT_NE(std::find(changes.begin(), changes.end(), "remove " + stagedA), changes.end());
  EXPECT_EQ(namesInMount(), (std::vector<std::string>{"a.json", "b.json", "filler"}));
  EXPECT_FALSE(tree.exists("state/projects/p/apply.lock"));

  // With room again the same request goes through.
  std::filesystem::remove(tree.path("mnt/filler"));
  // Nothing was written by the failed attempt, so the same before texts still match the disk.
  out = writeFiles(port(), {CommitFile{"a.json", "{\"a\": \"A\"}\n", "{\"a\": \"A2\"}\n"},
                            CommitFile{"b.json", "{\"b\": \"B\"}\n", large}});
  EXPECT_TRUE(out.ok) << out.message;
  EXPECT_EQ(tree.read("mnt/b.json"), large);
}

TEST_F(SmallDiskTest, ReadOnlyFileSystemChangesNothing) {
  tree.write("mnt/l10n/a.json", "{\"a\": \"A\"}\n");
  // Remounting read-only after the setup write keeps a.json intact, while every create, rename and
  // mkdir on the mount now fails.
  ASSERT_EQ(::mount("tmpfs", root().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0) << std::strerror(errno);
  struct Case {
    const char* name;
    CommitFile file;
  };
  // Covers replacing an existing file, creating one in an existing folder, and creating one whose
  // folders must be made first (the trailing true).
  const Case cases[] = {
      {"replace", CommitFile{"l10n/a.json", "{\"a\": \"A\"}\n", "{\"a\": \"A2\"}\n"}},
      {"create", CommitFile{"l10n/new.json", std::nullopt, "{}\n"}},
      {"create with folders", CommitFile{"fresh/de/new.json", std::nullopt, "{}\n", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteOutcome out = writeFiles(port(), {c.file});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, kWriteFailed);
    EXPECT_EQ(out.message, "the filesystem is read-only");
    EXPECT_EQ(out.path, c.file.path);
    EXPECT_EQ(tree.read("mnt/l10n/a.json"), "{\"a\": \"A\"}\n");
    // Only l10n at the top level, so the third case did not even create its fresh folder.
    EXPECT_EQ(namesInMount(), std::vector<std::string>{"l10n"});
    EXPECT_FALSE(tree.exists("state/projects/p/apply.lock"));
  }
}

}  // namespace
}  // namespace quillet
