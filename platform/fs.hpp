#pragma once
// The file system as the engine sees it. Paths are absolute, "/"-separated UTF-8 strings. The
// real implementation talks to the kernel; tests use it on temporary folders.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

struct DirEntry {
  std::string name;
  bool isDirectory = false;  // from lstat: a symbolic link to a folder is not a folder
  bool isSymlink = false;
};

enum class FileKind { Missing, File, Directory, Symlink, Other };

struct FileStat {
  FileKind kind = FileKind::Missing;
  unsigned mode = 0;  // permission bits
  uint64_t size = 0;
  std::optional<double> mtimeMs;  // modification time, milliseconds since the epoch
};

struct FsFailure {
  int code = 0;         // errno
  std::string message;  // "ENOENT: no such file or directory, open '/abs/path'"
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The entries of a folder, without "." and "..", sorted by name (byte order) so that every walk
  // is repeatable.
  virtual std::optional<std::vector<DirEntry>> list(const std::string& dir, FsFailure* failure = nullptr) const = 0;
  // The whole file as bytes. Files larger than `maxBytes` are refused (EFBIG) without reading them.
  virtual std::optional<std::string> readBytes(const std::string& path, FsFailure* failure = nullptr,
                                               uint64_t maxBytes = kMaxReadBytes) const = 0;
  // lstat: a symbolic link is reported as such, never followed.
  virtual FileKind kind(const std::string& path) const = 0;
  // Creates or replaces the file's content. Plain write; the staged commit is separate.
  virtual bool writeBytes(const std::string& path, const std::string& bytes, FsFailure* failure = nullptr) const = 0;
  // mkdir -p; folders it creates get `mode`.
  virtual bool makeDirs(const std::string& path, FsFailure* failure = nullptr, unsigned mode = 0777) const = 0;
  // lstat with the permission bits; nothing when the path does not exist or cannot be examined.
  virtual std::optional<FileStat> stat(const std::string& path, FsFailure* failure = nullptr) const = 0;
  // Creates the file only when nothing exists at the path (O_CREAT|O_EXCL|O_NOFOLLOW) with `mode`,
  // writes the bytes and flushes them to disk (fsync) before returning. On a failure after the
  // file was created, the partial file is removed.
  virtual bool createNew(const std::string& path, const std::string& bytes, unsigned mode = 0666,
                         FsFailure* failure = nullptr) const = 0;
  // rename(2): replaces `to` atomically.
  virtual bool rename(const std::string& from, const std::string& to, FsFailure* failure = nullptr) const = 0;
  // link(2): gives the file at `from` the second name `to` (same folder tree, same file system).
  // Fails with EEXIST when anything is at `to`; never replaces it and never follows a link at `from`.
  virtual bool link(const std::string& from, const std::string& to, FsFailure* failure = nullptr) const = 0;
  // unlink(2) of a file or symbolic link (never a folder).
  virtual bool remove(const std::string& path, FsFailure* failure = nullptr) const = 0;
  // fsync of a folder, so that renames and creations in it survive a power loss.
  virtual bool syncFolder(const std::string& path, FsFailure* failure = nullptr) const = 0;

  static constexpr uint64_t kMaxReadBytes = 128ull << 20;
};

// Replaces (or creates) a file without ever leaving it half written: the bytes go to a staging file
// ".{name}.{pid}.stage.tmp" beside it (with the target's permission bits), are flushed, and the
// staging file is renamed over the target; then the folder is flushed. For files written outside
// the commit pipeline (configuration, metadata sidecar). A symbolic link at the path is replaced,
// never followed; callers check the path first.
bool replaceFileAtomically(const FileSystem& fs, const std::string& path, const std::string& bytes,
                           FsFailure* failure = nullptr);

// The process-wide real file system.
const FileSystem& realFileSystem();

// "{a}/{b}" without doubled separators; `b` empty gives `a`.
std::string joinPath(const std::string& a, const std::string& b);
// The folder part of a path ("" for a bare name).
std::string parentPath(const std::string& path);
// The last segment.
std::string baseName(const std::string& path);
// `path` relative to `root`: "" for the root itself; a path outside `root` is returned unchanged.
std::string relativePath(const std::string& root, const std::string& path);

}  // namespace quillet
