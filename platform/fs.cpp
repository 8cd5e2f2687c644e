/*
 * Implements the engine's file-system interface on POSIX calls and reports every failure as an
 * errno code plus a Node-style sentence built by setFailure. Listing, reading, writing and
 * creating open with O_NOFOLLOW, and stat and kind use lstat, so a symbolic link at the last path
 * component is refused or reported rather than followed. replaceFileAtomically chains stat,
 * remove, createNew, rename and syncFolder into a staged replacement. The path helpers are pure
 * string functions on "/"-separated paths, and realFileSystem hands out one shared stateless
 * instance.
 */
#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillet {
namespace {

// Node-style wording: "ENOENT: no such file or directory, open '/a/b'".
void setFailure(FsFailure* failure, int code, const char* syscall, const std::string& path) {
  // A null pointer means the caller wants no details, so the errno code is dropped as well.
  if (!failure) return;
  // Codes outside this table are labelled "EIO", while failure->code and the sentence still come
  // from the real errno.
  const char* name = code == ENOENT    ? "ENOENT"
                     : code == EACCES  ? "EACCES"
                     : code == EPERM   ? "EPERM"
                     : code == ENOTDIR ? "ENOTDIR"
                     : code == EISDIR  ? "EISDIR"
                     : code == ELOOP   ? "ELOOP"
                     : code == EFBIG   ? "EFBIG"
                     : code == ENOSPC  ? "ENOSPC"
                     : code == EROFS   ? "EROFS"
                     : code == EMFILE  ? "EMFILE"
                     : code == EEXIST  ? "EEXIST"
                     : code == EBUSY   ? "EBUSY"
                     : code == EXDEV   ? "EXDEV"
                                       : "EIO";
  // EFBIG is also raised by readBytes for its own size limit, so its wording is fixed rather than
  // taken from strerror.
  std::string text = code == EFBIG ? "file too large" : std::strerror(code);
  // Lowercases the first letter to match the Node wording, e.g. "No such file or directory"
  // becomes "no such file or directory".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  failure->code = code;
  // Example: ENOENT, "open", "/a/b" gives "ENOENT: no such file or directory, open '/a/b'".
  failure->message = std::string(name) + ": " + text + ", " + syscall + " '" + path + "'";
}

class RealFileSystem final : public FileSystem {
 public:
  std::optional<std::vector<DirEntry>> list(const std::string& dir, FsFailure* failure) const override {
    // With O_NOFOLLOW a symbolic link named as the folder fails (ELOOP) instead of listing its
    // target; failures are labelled "scandir" as in Node.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return setFailure(failure, errno, "scandir", dir), std::nullopt;
    DIR* d = ::fdopendir(fd);
    // The descriptor is not yet owned by a DIR, so it is closed here, and errno is saved first
    // because close may overwrite it.
    if (!d) {
      int e = errno;
      ::close(fd);
      return setFailure(failure, e, "scandir", dir), std::nullopt;
    }
    std::vector<DirEntry> out;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      DirEntry entry{name, false, false};
      unsigned char type = e->d_type;
      // When the file system gives no type, fstatat relative to the open folder fills it in
      // without following links; if that fails too, both flags stay false.
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
      }
      entry.isDirectory = type == DT_DIR;
      entry.isSymlink = type == DT_LNK;
      out.push_back(std::move(entry));
    }
    ::closedir(d);
    // std::string comparison is by bytes, so "B" (0x42) sorts before "a" (0x61) and non-ASCII
    // names sort after all ASCII ones.
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
  }

  std::optional<std::string> readBytes(const std::string& path, FsFailure* failure, uint64_t maxBytes) const override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return setFailure(failure, errno, "open", path), std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      return setFailure(failure, e, "open", path), std::nullopt;
    }
    // Opening a folder read-only succeeds, so folders are caught here through fstat and reported
    // as EISDIR.
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      return setFailure(failure, EISDIR, "read", path), std::nullopt;
    }
    // Example: with the default 128 MiB limit, a 200 MiB file is refused before any byte is read.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
      ::close(fd);
      return setFailure(failure, EFBIG, "read", path), std::nullopt;
    }
    // Read straight into the result, whose size is known; a file that grew meanwhile is read on to
    // its end through a small buffer.
    std::string out(static_cast<size_t>(st.st_size), '\0');
    size_t have = 0;
    char more[1 << 12];
    for (;;) {
      // Reads fill the preallocated string until st_size bytes are in; after that, 4 KiB chunks
      // are appended. Example: st_size 10 and the file grew to 12: first read 10 in place, then 2
      // appended, then 0 ends the loop.
      bool inPlace = have < out.size();
      ssize_t n = inPlace ? ::read(fd, out.data() + have, out.size() - have) : ::read(fd, more, sizeof more);
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        return setFailure(failure, e, "read", path), std::nullopt;
      }
      if (n == 0) break;
      if (!inPlace) out.append(more, static_cast<size_t>(n));
      have += static_cast<size_t>(n);
      // The limit also applies to growth during the read.
      if (have > maxBytes) {
        ::close(fd);
        return setFailure(failure, EFBIG, "read", path), std::nullopt;
      }
    }
    // Covers a file that shrank: st_size 10 but end of file after 6 bytes gives have 6, and the
    // trailing zeros are cut.
    out.resize(have);
    ::close(fd);
    return out;
  }

  FileKind kind(const std::string& path) const override {
    struct stat st;
    // Any lstat failure, including EACCES, is reported as Missing.
    if (::lstat(path.c_str(), &st) != 0) return FileKind::Missing;
    if (S_ISLNK(st.st_mode)) return FileKind::Symlink;
    if (S_ISDIR(st.st_mode)) return FileKind::Directory;
    if (S_ISREG(st.st_mode)) return FileKind::File;
    return FileKind::Other;
  }

  bool writeBytes(const std::string& path, const std::string& bytes, FsFailure* failure) const override {
    // O_TRUNC empties an existing file before writing; 0666 (narrowed by the umask) only applies
    // when the file is new.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return setFailure(failure, errno, "open", path), false;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        return setFailure(failure, e, "write", path), false;
      }
      done += static_cast<size_t>(n);
    }
    // close can report a deferred write error, so its result counts as part of the write.
    if (::close(fd) != 0) return setFailure(failure, errno, "close", path), false;
    return true;
  }

  std::optional<FileStat> stat(const std::string& path, FsFailure* failure) const override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return setFailure(failure, errno, "lstat", path), std::nullopt;
    FileStat out;
    out.kind = S_ISLNK(st.st_mode)   ? FileKind::Symlink
               : S_ISDIR(st.st_mode) ? FileKind::Directory
               : S_ISREG(st.st_mode) ? FileKind::File
                                     : FileKind::Other;
    // Keeps the setuid, setgid and sticky bits too; replaceFileAtomically masks them down to 0777.
    out.mode = st.st_mode & 07777;
    out.size = static_cast<uint64_t>(st.st_size);
    // Example: tv_sec 1700000000 and tv_nsec 250000000 give 1700000000250 ms.
    out.mtimeMs = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
    return out;
  }

  bool createNew(const std::string& path, const std::string& bytes, unsigned mode, FsFailure* failure) const override {
    // O_EXCL with O_NOFOLLOW fails with EEXIST when anything is at the path, even a dangling
    // symbolic link, so the file removed on failure is always one this call made.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return setFailure(failure, errno, "open", path), false;
    auto fail = [&](int e, const char* call) {
      ::close(fd);
      ::unlink(path.c_str());
      setFailure(failure, e, call, path);
      return false;
    };
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno, "write");
      }
      done += static_cast<size_t>(n);
    }
    // The umask may have narrowed the mode; the caller asked for these bits.
    if (::fchmod(fd, mode) != 0) return fail(errno, "chmod");
    // Flushed before close so the contents are on disk before a caller renames the file into
    // place.
    if (::fsync(fd) != 0) return fail(errno, "fsync");
    // The descriptor is not closed a second time; only the file is removed.
    if (::close(fd) != 0) {
      int e = errno;
      ::unlink(path.c_str());
      return setFailure(failure, e, "close", path), false;
    }
    return true;
  }

  bool rename(const std::string& from, const std::string& to, FsFailure* failure) const override {
    // The sentence names only the source path.
    if (::rename(from.c_str(), to.c_str()) != 0) return setFailure(failure, errno, "rename", from), false;
    return true;
  }

  bool link(const std::string& from, const std::string& to, FsFailure* failure) const override {
    // linkat without AT_SYMLINK_FOLLOW links a symbolic link itself, never its target.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return setFailure(failure, errno, "link", from), false;
    return true;
  }

  bool remove(const std::string& path, FsFailure* failure) const override {
    if (::unlink(path.c_str()) != 0) return setFailure(failure, errno, "unlink", path), false;
    return true;
  }

  bool syncFolder(const std::string& path, FsFailure* failure) const override {
    // O_DIRECTORY makes a path that is not a folder fail with ENOTDIR; errno is saved before close
    // below can change it.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return setFailure(failure, errno, "open", path), false;
    int rc = ::fsync(fd);
    int e = errno;
    ::close(fd);
    if (rc != 0) return setFailure(failure, e, "fsync", path), false;
    return true;
  }

  bool makeDirs(const std::string& path, FsFailure* failure, unsigned mode) const override {
    std::string cur;
    size_t i = 0;
    // Walks each prefix: "/a/b" gives "" (skipped), "/a", "/a/b". The <= bound makes the last
    // segment count too.
    while (i <= path.size()) {
      size_t j = path.find('/', i);
      if (j == std::string::npos) j = path.size();
      cur = path.substr(0, j);
      i = j + 1;
      if (cur.empty()) continue;
      // An existing entry is accepted here and checked below; only folders this call creates get
      // `mode`, existing ones keep theirs.
      if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return setFailure(failure, errno, "mkdir", cur), false;
      struct stat st;
      // Rejects a file or a symbolic link where a folder is needed; an lstat failure is reported
      // as ENOTDIR as well.
      if (::lstat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return setFailure(failure, ENOTDIR, "mkdir", cur), false;
    }
    return true;
  }
};

}  // namespace

const FileSystem& realFileSystem() {
  // A function-local static is built once, on the first call, and C++ makes that initialization
  // thread-safe.
  static const RealFileSystem fs;
  return fs;
}

bool replaceFileAtomically(const FileSystem& fs, const std::string& path, const std::string& bytes,
                           FsFailure* failure) {
  std::string folder = parentPath(path);
  // Example: "/p/notes.txt" in process 4242 stages as "/p/.notes.txt.4242.stage.tmp"; the pid
  // keeps two processes from sharing a staging file.
  std::string staging = joinPath(folder, "." + baseName(path) + "." + std::to_string(::getpid()) + ".stage.tmp");
  unsigned mode = 0644;
  // A missing path, a folder or a symbolic link leaves 0644.
  if (auto st = fs.stat(path); st && st->kind == FileKind::File) mode = st->mode & 0777;
  // Its result is ignored; usually nothing is there.
  fs.remove(staging);  // our own leftover from an interrupted write
  if (!fs.createNew(staging, bytes, mode, failure)) return false;
  // The rename failure stays in `failure`, since the cleanup remove is given no failure pointer.
  if (!fs.rename(staging, path, failure)) {
    fs.remove(staging);
    return false;
  }
  // A bare name has folder "", so the current folder is flushed; the result of this flush does not
  // change the return value, as the rename has already happened.
  fs.syncFolder(folder.empty() ? "." : folder);
  return true;
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

std::string parentPath(const std::string& path) {
  // Examples: "/a/b" gives "/a", "/a" gives "/", "a" gives "".
  size_t i = path.rfind('/');
  if (i == std::string::npos) return "";
  if (i == 0) return "/";
  return path.substr(0, i);
}

std::string relativePath(const std::string& root, const std::string& path) {
  if (path == root) return "";
  // Examples: root "/p" and "/p/x" give "x"; "/px" is outside since the next byte is not "/"; root
  // "/" and "/x" give "x".
  if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && (root == "/" || path[root.size()] == '/'))
    return path.substr(root == "/" ? 1 : root.size() + 1);
  return path;
}

std::string baseName(const std::string& path) {
  size_t i = path.rfind('/');
  return i == std::string::npos ? path : path.substr(i + 1);
}

}  // namespace quillet
