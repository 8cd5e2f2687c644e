#include <gtest/gtest.h>

#include <cerrno>

#include "project/save_lock.hpp"

namespace quillet {
namespace {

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
  for (const auto& c : cases) EXPECT_EQ(friendlyFsError(FsFailure{c.code, "x"}), c.text) << c.code;
}

}  // namespace
}  // namespace quillet
