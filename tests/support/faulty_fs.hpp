#pragma once
// The real file system with failures injected by path, for the cases a test running as root
// cannot produce with permission bits (an unreadable file or folder, a full disk, a busy file).
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/forwarding_fs.hpp"

namespace quillet::test {

class FaultyFs : public ForwardingFs {
 public:
  std::set<std::string> failList;   // absolute folders whose listing fails (EACCES)
  std::set<std::string> failRead;   // absolute files whose read fails (EACCES)
  std::set<std::string> failWrite;  // absolute files whose write or exclusive creation fails (EROFS)
  std::map<std::string, int> failCreate;  // absolute files whose exclusive creation fails with this errno
  std::set<std::string> failRename;       // absolute destinations whose rename fails (EACCES)
  // Absolute destinations whose rename reports EBUSY this many more times before it goes through.
  mutable std::map<std::string, int> busyRename;
  // Called before every operation with its name ("list", "read", "write", "mkdir", "stat",
  // "create", "rename", "link", "remove", "sync") and path (the source for a rename); it may change the
  // tree or throw. Reads may call it from several threads.
  std::function<void(std::string_view op, const std::string& path)> onCall;

  // Every operation that changes the tree, as "op path" (a rename as "rename from -> to").
  std::vector<std::string> changes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return changes_;
  }

  std::optional<std::vector<DirEntry>> list(const std::string& dir, FsFailure* failure = nullptr) const override {
    call("list", dir);
    if (failList.count(dir)) return fail(failure, EACCES, "EACCES: permission denied, scandir '" + dir + "'"), std::nullopt;
    return ForwardingFs::list(dir, failure);
  }
  std::optional<std::string> readBytes(const std::string& path, FsFailure* failure = nullptr,
                                       uint64_t maxBytes = kMaxReadBytes) const override {
    call("read", path);
    if (failRead.count(path)) return fail(failure, EACCES, "EACCES: permission denied, open '" + path + "'"), std::nullopt;
    return ForwardingFs::readBytes(path, failure, maxBytes);
  }
  bool writeBytes(const std::string& path, const std::string& bytes, FsFailure* failure = nullptr) const override {
    call("write", path);
    record("write " + path);
    if (failWrite.count(path)) return fail(failure, EROFS, "EROFS: read-only file system, open '" + path + "'"), false;
    return ForwardingFs::writeBytes(path, bytes, failure);
  }
  bool makeDirs(const std::string& path, FsFailure* failure = nullptr, unsigned mode = 0777) const override {
    call("mkdir", path);
    record("mkdir " + path);
    return ForwardingFs::makeDirs(path, failure, mode);
  }
  std::optional<FileStat> stat(const std::string& path, FsFailure* failure = nullptr) const override {
    call("stat", path);
    return ForwardingFs::stat(path, failure);
  }
  bool createNew(const std::string& path, const std::string& bytes, unsigned mode = 0666,
                 FsFailure* failure = nullptr) const override {
    call("create", path);
    record("create " + path);
    if (failWrite.count(path)) return fail(failure, EROFS, "EROFS: read-only file system, open '" + path + "'"), false;
    if (auto it = failCreate.find(path); it != failCreate.end())
      return fail(failure, it->second, errnoText(it->second) + ", open '" + path + "'"), false;
    return ForwardingFs::createNew(path, bytes, mode, failure);
  }
  bool rename(const std::string& from, const std::string& to, FsFailure* failure = nullptr) const override {
    call("rename", from);
    record("rename " + from + " -> " + to);
    if (failRename.count(to)) return fail(failure, EACCES, "EACCES: permission denied, rename '" + from + "'"), false;
    // A file that cannot be written cannot be replaced either.
    if (failWrite.count(to)) return fail(failure, EROFS, "EROFS: read-only file system, rename '" + from + "'"), false;
    if (auto it = busyRename.find(to); it != busyRename.end() && it->second > 0) {
      --it->second;
      return fail(failure, EBUSY, "EBUSY: resource busy or locked, rename '" + from + "'"), false;
    }
    return ForwardingFs::rename(from, to, failure);
  }
  // A new name is a creation at `to`: the creation faults apply to it.
  bool link(const std::string& from, const std::string& to, FsFailure* failure = nullptr) const override {
    call("link", from);
    record("link " + from + " -> " + to);
    if (failWrite.count(to)) return fail(failure, EROFS, "EROFS: read-only file system, link '" + from + "'"), false;
    if (auto it = failCreate.find(to); it != failCreate.end())
      return fail(failure, it->second, errnoText(it->second) + ", link '" + from + "'"), false;
    return ForwardingFs::link(from, to, failure);
  }
  bool remove(const std::string& path, FsFailure* failure = nullptr) const override {
    call("remove", path);
    record("remove " + path);
    return ForwardingFs::remove(path, failure);
  }
  bool syncFolder(const std::string& path, FsFailure* failure = nullptr) const override {
    call("sync", path);
    return ForwardingFs::syncFolder(path, failure);
  }

 private:
  static std::string errnoText(int code) {
    const char* name = code == ENOSPC ? "ENOSPC" : code == EROFS ? "EROFS" : code == EACCES ? "EACCES" : "EIO";
    return std::string(name) + ": " + std::strerror(code);
  }
  void call(std::string_view op, const std::string& path) const {
    if (onCall) onCall(op, path);
  }
  void record(std::string entry) const {
    std::lock_guard<std::mutex> guard(mutex_);
    changes_.push_back(std::move(entry));
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::string> changes_;
};

}  // namespace quillet::test
