#pragma once
// The real file system with failures injected by path, for the cases a test running as root
// cannot produce with permission bits (an unreadable file or folder).
#include <cerrno>
#include <set>
#include <string>

#include "tests/support/forwarding_fs.hpp"

namespace quillet::test {

class FaultyFs : public ForwardingFs {
 public:
  std::set<std::string> failList;   // absolute folders whose listing fails (EACCES)
  std::set<std::string> failRead;   // absolute files whose read fails (EACCES)
  std::set<std::string> failWrite;  // absolute files whose write or exclusive creation fails (EROFS)

  std::optional<std::vector<DirEntry>> list(const std::string& dir, FsFailure* failure = nullptr) const override {
    if (failList.count(dir)) return fail(failure, EACCES, "EACCES: permission denied, scandir '" + dir + "'"), std::nullopt;
    return ForwardingFs::list(dir, failure);
  }
  std::optional<std::string> readBytes(const std::string& path, FsFailure* failure = nullptr,
                                       uint64_t maxBytes = kMaxReadBytes) const override {
    if (failRead.count(path)) return fail(failure, EACCES, "EACCES: permission denied, open '" + path + "'"), std::nullopt;
    return ForwardingFs::readBytes(path, failure, maxBytes);
  }
  bool writeBytes(const std::string& path, const std::string& bytes, FsFailure* failure = nullptr) const override {
    if (failWrite.count(path)) return fail(failure, EROFS, "EROFS: read-only file system, open '" + path + "'"), false;
    return ForwardingFs::writeBytes(path, bytes, failure);
  }
  bool createNew(const std::string& path, const std::string& bytes, unsigned mode = 0666,
                 FsFailure* failure = nullptr) const override {
    if (failWrite.count(path)) return fail(failure, EROFS, "EROFS: read-only file system, open '" + path + "'"), false;
    return ForwardingFs::createNew(path, bytes, mode, failure);
  }
};

}  // namespace quillet::test
