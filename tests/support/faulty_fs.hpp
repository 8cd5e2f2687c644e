#pragma once
// The real file system with failures injected by path, for the cases a test running as root
// cannot produce with permission bits (an unreadable file or folder).
#include <cerrno>
#include <set>
#include <string>

#include "platform/fs.hpp"

namespace quillet::test {

class FaultyFs final : public FileSystem {
 public:
  std::set<std::string> failList;   // absolute folders whose listing fails (EACCES)
  std::set<std::string> failRead;   // absolute files whose read fails (EACCES)
  std::set<std::string> failWrite;  // absolute files whose write fails (EROFS)

  std::optional<std::vector<DirEntry>> list(const std::string& dir, FsFailure* failure = nullptr) const override {
    if (failList.count(dir)) return fail(failure, EACCES, "EACCES: permission denied, scandir '" + dir + "'"), std::nullopt;
    return realFileSystem().list(dir, failure);
  }
  std::optional<std::string> readBytes(const std::string& path, FsFailure* failure = nullptr, uint64_t maxBytes = kMaxReadBytes) const override {
    if (failRead.count(path)) return fail(failure, EACCES, "EACCES: permission denied, open '" + path + "'"), std::nullopt;
    return realFileSystem().readBytes(path, failure, maxBytes);
  }
  FileKind kind(const std::string& path) const override { return realFileSystem().kind(path); }
  bool writeBytes(const std::string& path, const std::string& bytes, FsFailure* failure = nullptr) const override {
    if (failWrite.count(path)) return fail(failure, EROFS, "EROFS: read-only file system, open '" + path + "'"), false;
    return realFileSystem().writeBytes(path, bytes, failure);
  }
  bool makeDirs(const std::string& path, FsFailure* failure = nullptr) const override {
    return realFileSystem().makeDirs(path, failure);
  }

 private:
  static void fail(FsFailure* failure, int code, std::string message) {
    if (failure) *failure = FsFailure{code, std::move(message)};
  }
};

}  // namespace quillet::test
