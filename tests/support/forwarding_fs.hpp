/*
 * Passes each FileSystem call, with its arguments and defaults unchanged, to a wrapped FileSystem,
 * so a test double can override a few methods and call the base version for everything else.
 * FaultyFs works this way: it checks its fault lists first and, when none applies, falls through
 * to these forwards.
 */
#pragma once
// A FileSystem that hands every call to another one (the real one by default). Test doubles derive
// from it and override only the calls they change.
#include "platform/fs.hpp"

namespace quillet::test {

class ForwardingFs : public FileSystem {
 public:
  // The wrapped file system is held by reference and not owned, so it must outlive this object; by
  // default it is the one realFileSystem() returns.
  explicit ForwardingFs(const FileSystem& inner = realFileSystem()) : inner_(inner) {}

  std::optional<std::vector<DirEntry>> list(const std::string& dir, FsFailure* failure = nullptr) const override {
    return inner_.list(dir, failure);
  }
  std::optional<std::string> readBytes(const std::string& path, FsFailure* failure = nullptr,
                                       uint64_t maxBytes = kMaxReadBytes) const override {
    return inner_.readBytes(path, failure, maxBytes);
  }
  // FaultyFs does not override kind, so kind queries reach the wrapped file system without its
  // onCall hook or fault lists.
  FileKind kind(const std::string& path) const override { return inner_.kind(path); }
  bool writeBytes(const std::string& path, const std::string& bytes, FsFailure* failure = nullptr) const override {
    return inner_.writeBytes(path, bytes, failure);
  }
  bool makeDirs(const std::string& path, FsFailure* failure = nullptr, unsigned mode = 0777) const override {
    return inner_.makeDirs(path, failure, mode);
  }
  std::optional<FileStat> stat(const std::string& path, FsFailure* failure = nullptr) const override {
    return inner_.stat(path, failure);
  }
  bool createNew(const std::string& path, const std::string& bytes, unsigned mode = 0666,
                 FsFailure* failure = nullptr) const override {
    return inner_.createNew(path, bytes, mode, failure);
  }
  bool rename(const std::string& from, const std::string& to, FsFailure* failure = nullptr) const override {
    return inner_.rename(from, to, failure);
  }
  bool link(const std::string& from, const std::string& to, FsFailure* failure = nullptr) const override {
    return inner_.link(from, to, failure);
  }
  bool remove(const std::string& path, FsFailure* failure = nullptr) const override {
    return inner_.remove(path, failure);
  }
  bool syncFolder(const std::string& path, FsFailure* failure = nullptr) const override {
    return inner_.syncFolder(path, failure);
  }

 protected:
  // A null failure pointer is left alone, so callers that check only the return value still get
  // false or nullopt.
  static void fail(FsFailure* failure, int code, std::string message) {
    if (failure) *failure = FsFailure{code, std::move(message)};
  }
  const FileSystem& inner_;
};

}  // namespace quillet::test
