// Replacing a file outside the commit pipeline: never in place, never through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs.hpp"
#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::TempTree;

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ReplaceFileAtomically, NewInodeSameModeNoLeftovers) {
  TempTree t;
  t.write("quillet.yaml", "format: arb\n");
  t.chmod("quillet.yaml", 0640);
  ino_t before = inodeOf(t.path("quillet.yaml"));
  ASSERT_TRUE(replaceFileAtomically(realFileSystem(), t.path("quillet.yaml"), "format: xcstrings\n"));
  EXPECT_EQ(t.read("quillet.yaml"), "format: xcstrings\n");
  EXPECT_NE(inodeOf(t.path("quillet.yaml")), before);  // renamed into place, not rewritten
  EXPECT_EQ(realFileSystem().stat(t.path("quillet.yaml"))->mode, 0640u);
  EXPECT_EQ(realFileSystem().list(t.root())->size(), 1u);

  // A new file is created the same way.
  ASSERT_TRUE(replaceFileAtomically(realFileSystem(), t.path("new.yaml"), "a: 1\n"));
  EXPECT_EQ(t.read("new.yaml"), "a: 1\n");
}

TEST(ReplaceFileAtomically, ALinkIsReplacedNotFollowedAndFailuresLeaveNothing) {
  TempTree t;
  t.write("outside.txt", "keep me\n");
  t.symlink(t.path("outside.txt"), "link.yaml");
  ASSERT_TRUE(replaceFileAtomically(realFileSystem(), t.path("link.yaml"), "mine\n"));
  EXPECT_EQ(t.read("outside.txt"), "keep me\n");
  EXPECT_EQ(realFileSystem().kind(t.path("link.yaml")), FileKind::File);

  test::FaultyFs fs;
  fs.failWrite.insert(t.path("link.yaml"));
  FsFailure failure;
  EXPECT_FALSE(replaceFileAtomically(fs, t.path("link.yaml"), "other\n", &failure));
  EXPECT_EQ(failure.code, EROFS);
  EXPECT_EQ(t.read("link.yaml"), "mine\n");
  EXPECT_EQ(realFileSystem().list(t.root())->size(), 2u);  // no staging file left behind
}

// A second name for a file: never replaces what is there, and a link at the source is linked itself.
TEST(FileSystemLink, NamesTheSameFileWithoutReplacingAnything) {
  TempTree t;
  const FileSystem& fs = realFileSystem();
  t.write("record.tmp", "{\"pid\":1}");
  ASSERT_TRUE(fs.link(t.path("record.tmp"), t.path("apply.lock")));
  EXPECT_EQ(inodeOf(t.path("record.tmp")), inodeOf(t.path("apply.lock")));
  EXPECT_EQ(t.read("apply.lock"), "{\"pid\":1}");

  t.write("other.tmp", "other");
  FsFailure failure;
  EXPECT_FALSE(fs.link(t.path("other.tmp"), t.path("apply.lock"), &failure));
  EXPECT_EQ(failure.code, EEXIST);
  EXPECT_EQ(t.read("apply.lock"), "{\"pid\":1}");

  EXPECT_FALSE(fs.link(t.path("missing.tmp"), t.path("new.lock"), &failure));
  EXPECT_EQ(failure.code, ENOENT);
  EXPECT_FALSE(t.exists("new.lock"));

  t.write("outside.txt", "keep me");
  t.symlink(t.path("outside.txt"), "link.tmp");
  ASSERT_TRUE(fs.link(t.path("link.tmp"), t.path("linked.lock")));
  EXPECT_EQ(fs.kind(t.path("linked.lock")), FileKind::Symlink);
  EXPECT_NE(inodeOf(t.path("linked.lock")), inodeOf(t.path("outside.txt")));
}

}  // namespace
}  // namespace quillet
