/*
 * Writes project files under the save lock in two phases, so a set of edits lands together or is
 * reversed. writeFiles checks each path's syntax, takes the lock, reads every target and refuses
 * if any differs from the caller's expected text. CommitPort then stages each changed text in a
 * hidden file beside its target and records its SHA-256. commitStaged renames the staged files
 * over their targets in order and flushes each folder; on a failure it discards the rest and
 * restores the renamed files from their preimages. The locale-file functions build on this and
 * keep LastKnownTexts matching what was written.
 */
#include "project/commit.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "project/loader.hpp"
#include "project/paths.hpp"

namespace quillet {
namespace {

// A NUL byte anywhere also counts as UTF-16, since UTF-16 text of ASCII characters has a zero byte
// in every code unit. Fewer than two bytes are never treated as UTF-16, so an empty text gets the
// UTF-8 treatment.
bool utf16Encoded(std::string_view bytes) {
  if (bytes.size() < 2) return false;
  auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF) || bytes.find('\0') != std::string_view::npos;
}

constexpr const char* kEscapes = "path escapes the project root";
// Five delays mean at most six attempts of an EBUSY-failing operation, waiting 1510 ms in all
// before giving up.
constexpr int kRetryDelaysMs[] = {10, 50, 150, 400, 900};
// At most this many target reads run at once in writeFiles, each on its own std::async thread.
constexpr size_t kReadBatch = 16;

std::string refusingToWrite(const std::string& path) {
  return "refusing to write " + path +
         ": a directory on the way there is a symbolic link, or is not the kind of entry it should be";
}

// Segments split at "/" or a backslash; empty, "." and ".." segments (and NUL bytes, which the
// kernel would silently cut the path at) make the path unusable.
bool plainRelativePath(const std::string& path) {
  // A leading slash or backslash would make the path absolute, so it is refused before any segment
  // is looked at.
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  if (path.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (true) {
    // Example: "l10n/app_en.arb" passes, while "l10n//app.arb" (an empty segment), "./app.arb" and
    // "l10n\\..\\x" are refused.
    size_t end = path.find_first_of("/\\", start);
    std::string_view segment(path.data() + start, (end == std::string::npos ? path.size() : end) - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// The permission bits a new file gets from the process umask. The umask cannot be read without
// changing it, except through /proc.
unsigned newFileMode() {
  // Computed once per process, so a later umask change is not seen. If /proc cannot be read, or
  // has no Umask line, 022 is assumed.
  static const unsigned mode = [] {
    unsigned mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0) {
        // The value after "Umask:" is parsed as octal; stoul skips the tab before it. Example:
        // umask 002 gives 0666 & ~002 = 0664, and 022 gives 0644.
        mask = static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
        break;
      }
    }
    return 0666u & ~mask;
  }();
  return mode;
}

std::string joinPaths(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

std::string staleMessage(const std::string& path) {
  return path + " changed while this ran, so writing would discard that edit. Nothing was written. Read the project "
                "again and retry.";
}

// Holds the save lock for one pipeline run and releases it on every way out.
class LockScope {
 public:
  explicit LockScope(SaveLock& lock) : lock_(lock) {}
  // Declared right after takeLock succeeds, so each return in the callers, whether a failure or
  // success, releases the lock.
  ~LockScope() { lock_.release(); }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

 private:
  SaveLock& lock_;
};

// Takes the lock and fills the outcome for every case but "taken". Returns true when taken.
bool takeLock(CommitPort& port, WriteOutcome& out) {
  // The three cases handled here are an acquire error, a lock held by a live writer, and a lock
  // reclaimed from a dead holder, which proceeds but records a warning.
  LockResult result = port.lock().acquire();
  if (!result.ok) {
    out.code = kWriteFailed;
    out.message = result.message;
    out.path = result.path;
    return false;
  }
  if (result.busy()) {
    // The busy result is released before reporting, and the message names the holder's pid; the
    // code assumes holder is set whenever busy() is true.
    port.lock().release();
    out.code = kProjectBusy;
    out.holder = result.holder;
    out.message = "another Quillet write holds this project (pid " + std::to_string(result.holder->pid) +
                  "). Wait for it to finish and run this again.";
    return false;
  }
  if (result.holder && result.holder->reclaimed) {
    out.reclaimedFrom = result.holder;
    out.warnings.push_back({kLockReclaimedCode, lockReclaimedWarning(*result.holder)});
  }
  return true;
}

// After a take-over (or the first acquisition), staging files of dead processes are cleared from
// the folders this run touches.
void cleanStaleStaging(CommitPort& port, const std::vector<std::string>& paths) {
  // Runs only when the lock says a cleanup is due, so most commits skip the folder scan.
  if (!port.lock().takeStagingCleanupDue()) return;
  ListingCache listing(port.fs());
  std::set<std::string> folders;
  for (const auto& path : paths) {
    PortFailure ignored;
    auto abs = port.resolve(path, &ignored);
    if (!abs) continue;
    std::string folder = parentPath(*abs);
    // Paths that do not resolve are skipped, and only the root itself or folders confined under it
    // are cleaned. The set removes duplicate folders when several files share one.
    if (folder == port.root() || checkConfined(listing, port.root(), folder)) folders.insert(folder);
  }
  port.lock().removeStaleStaging(std::vector<std::string>(folders.begin(), folders.end()));
}

}  // namespace

// libcrypto picks the processor's SHA extensions where it has them; a staged file is hashed twice
// per commit, so this is a visible part of a save.
std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
    throw std::runtime_error("SHA-256 could not be computed");
  static constexpr char kHex[] = "0123456789abcdef";
  // Each digest byte becomes two hex digits, high nibble first: the byte 0xA7 becomes "a7", and
  // the 32-byte digest becomes 64 characters.
  std::string hex(2 * length, '0');
  for (unsigned i = 0; i < length; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return hex;
}

CommitPort::CommitPort(const FileSystem& fs, std::string root, std::string stateFolder, ProcessIdentity self,
                       CommitPortOptions options)
    : fs_(fs),
      root_(std::move(root)),
      self_(self),
      options_(std::move(options)),
      lock_(fs, std::move(stateFolder), self, options_.forceUnlock, options_.isAlive) {
  // The default sleep blocks the calling thread; options can supply another sleep, which retrying
  // uses between attempts.
  if (!options_.sleep) options_.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

std::optional<std::string> CommitPort::resolve(const std::string& path, PortFailure* failure) const {
  // The syntax check comes first, so a path like "../x" is refused without touching the file
  // system.
  if (!plainRelativePath(path)) {
    if (failure) *failure = {path, kEscapes};
    return std::nullopt;
  }
  // A fresh listing each time: what was true a moment ago may not be now.
  ListingCache listing(fs_);
  PathState state = checkPathStrict(listing, root_, path);
  // Only an existing real entry or an absent one is accepted. Anything else checkPathStrict
  // reports, such as a symbolic link on the way, is refused.
  if (state != PathState::Real && state != PathState::Absent) {
    if (failure) *failure = {path, refusingToWrite(path)};
    return std::nullopt;
  }
  return joinPath(root_, path);
}

bool CommitPort::retrying(const std::function<bool(FsFailure*)>& op, FsFailure* failure) const {
  FsFailure last;
  for (size_t attempt = 0;; ++attempt) {
    last = {};
    if (op(&last)) return true;
    // Only EBUSY is retried. Attempt 5 is the sixth try, and after it the loop stops, so the
    // caller sees the last attempt's error.
    if (last.code != EBUSY || attempt == std::size(kRetryDelaysMs)) break;
    options_.sleep(kRetryDelaysMs[attempt]);
  }
  if (failure) *failure = last;
  return false;
}

bool CommitPort::exclusiveCreate(const std::string& abs, const std::string& bytes, unsigned mode,
                                 FsFailure* failure) const {
  FsFailure f;
  if (fs_.createNew(abs, bytes, mode, &f)) return true;
  // Anything but "already exists" may have left a partial file of ours behind.
  if (f.code != EEXIST) fs_.remove(abs);
  if (failure) *failure = f;
  return false;
}

unsigned CommitPort::modeFor(const std::string& absTarget) const {
  auto st = fs_.stat(absTarget);
  // An existing regular file keeps its permission bits, including setuid, setgid and sticky
  // (07777). A new target gets the umask-derived mode.
  if (st && st->kind == FileKind::File) return st->mode & 07777;
  return newFileMode();
}

// Passes only if the handle was registered by this port, is still a regular file, and its bytes
// hash to the recorded value. This catches a staged file replaced between staging and rename.
bool CommitPort::identityHolds(const std::string& handle) const {
  auto known = identities_.find(handle);
  if (known == identities_.end()) return false;
  auto st = fs_.stat(handle);
  if (!st || st->kind != FileKind::File) return false;
  auto bytes = fs_.readBytes(handle);
  return bytes && sha256Hex(*bytes) == known->second;
}

std::optional<std::string> CommitPort::registeredIdentity(const std::string& handle) const {
  auto it = identities_.find(handle);
  if (it == identities_.end()) return std::nullopt;
  return it->second;
}

ReadOutcome CommitPort::readFile(const std::string& path) const {
  ReadOutcome out;
  auto abs = resolve(path, &out.failure);
  if (!abs) return out;
  FsFailure f;
  auto bytes = fs_.readBytes(*abs, &f);
  if (!bytes) {
    // A missing file is a successful read with no text, which callers use to mean "absent" rather
    // than an error.
    if (f.code == ENOENT) {
      out.ok = true;
      return out;
    }
    out.failure = {path, friendlyFsError(f)};
    return out;
  }
  out.ok = true;
  out.text = std::move(*bytes);
  return out;
}

ExistsOutcome CommitPort::exists(const std::string& path) const {
  ExistsOutcome out;
  auto abs = resolve(path, &out.failure);
  if (!abs) return out;
  FsFailure f;
  auto st = fs_.stat(*abs, &f);
  if (!st && f.code != ENOENT) {
    out.failure = {path, friendlyFsError(f)};
    return out;
  }
  out.ok = true;
  // ENOENT counts as a successful answer of "does not exist", as does a stat reporting a Missing
  // kind.
  out.exists = st && st->kind != FileKind::Missing;
  return out;
}

StageOutcome CommitPort::stageWrite(const std::string& path, const std::string& content, bool createParents) {
  StageOutcome out;
  auto abs = resolve(path, &out.failure);
  if (!abs) return out;
  std::string folder = parentPath(*abs);
  // The staged file sits in the target's own folder, named like ".app_en.arb.4242.stage.tmp" for
  // pid 4242. The exclusive create fails if that name is already taken.
  std::string handle = joinPath(folder, "." + baseName(*abs) + "." + std::to_string(self_.pid) + ".stage.tmp");
  // The replacement keeps the permissions of the file it replaces.
  unsigned mode = modeFor(*abs);
  FsFailure f;
  auto create = [&](FsFailure* fail) { return exclusiveCreate(handle, content, mode, fail); };
  bool made = retrying(create, &f);
  // Parent folders are made only when asked, only after a missing-folder failure, and never for
  // the root. The create is then retried once more through retrying.
  if (!made && f.code == ENOENT && createParents && folder != root_) {
    FsFailure dirFailure;
    if (fs_.makeDirs(folder, &dirFailure)) {
      made = retrying(create, &f);
    } else {
      f = dirFailure;
    }
  }
  if (!made) {
    out.failure = {path, friendlyFsError(f)};
    return out;
  }
  // The hash recorded here is what identityHolds later checks before the rename.
  identities_[handle] = sha256Hex(content);
  out.ok = true;
  out.staged = {path, handle};
  return out;
}

void CommitPort::discardStaged(const std::vector<StagedWrite>& staged) {
  // Removal errors are ignored; the hashes are forgotten either way.
  for (const auto& s : staged) {
    fs_.remove(s.handle);
    identities_.erase(s.handle);
  }
}

bool CommitPort::removeFile(const std::string& path, PortFailure* failure) {
  PortFailure resolveFailure;
  auto abs = resolve(path, &resolveFailure);
  if (!abs) {
    if (failure) *failure = resolveFailure;
    return false;
  }
  FsFailure f;
  // A file that is already gone counts as removed. The folder is flushed afterwards so the removal
  // persists.
  if (!retrying([&](FsFailure* fail) { return fs_.remove(*abs, fail); }, &f) && f.code != ENOENT) {
    if (failure) *failure = {path, friendlyFsError(f)};
    return false;
  }
  fs_.syncFolder(parentPath(*abs));
  return true;
}

CommitReport CommitPort::commitStaged(const std::vector<StagedWrite>& staged, const Preimages& preimages) {
  CommitReport report;
  std::set<std::string> seen;
  for (const auto& s : staged) {
    // Checked before any rename, so a duplicate discards every staged file and leaves every target
    // untouched.
    if (!seen.insert(s.path).second) {
      discardStaged(staged);
      report.failure = PortFailure{s.path, "two staged writes target the same file: " + s.path};
      return report;
    }
  }
  std::vector<std::string> committed;
  // Renames run in order. If the second of three fails, the second and third staged files are
  // discarded, and only the first is rolled back.
  for (size_t i = 0; i < staged.size(); ++i) {
    const StagedWrite& s = staged[i];
    PortFailure failure;
    auto abs = resolve(s.path, &failure);
    bool done = false;
    if (abs) {
      if (!identityHolds(s.handle)) {
        failure = {s.path, "the staged file changed identity before it could be committed"};
      } else {
        FsFailure f;
        if (retrying([&](FsFailure* fail) { return fs_.rename(s.handle, *abs, fail); }, &f)) {
          identities_.erase(s.handle);
          // The rename survives a power loss only once its folder is flushed.
          fs_.syncFolder(parentPath(*abs));
          committed.push_back(s.path);
          done = true;
        } else {
          failure = {s.path, friendlyFsError(f)};
        }
      }
    }
    if (!done) {
      // The failing entry was never renamed, so it is discarded along with every later one.
      discardStaged(std::vector<StagedWrite>(staged.begin() + static_cast<std::ptrdiff_t>(i), staged.end()));
      rollback(committed, preimages, report);
      report.failure = failure;
      return report;
    }
  }
  report.committed = std::move(committed);
  return report;
}

void CommitPort::rollback(const std::vector<std::string>& committed, const Preimages& preimages, CommitReport& report) {
  for (const auto& path : committed) {
    PortFailure failure;
    auto abs = resolve(path, &failure);
    if (!abs) {
      // An unresolved entry carries the restore handle only when a restore file was left on disk
      // for someone to finish by hand.
      report.unresolved.push_back({path, failure.message, std::nullopt});
      continue;
    }
    auto pre = preimages.find(path);
    if (pre == preimages.end()) {
      report.unresolved.push_back({path, "no preimage was recorded for this file, so it cannot be safely reversed",
                                   std::nullopt});
      continue;
    }
    FsFailure f;
    // An empty preimage means the file did not exist before, so reversing the commit means
    // removing it. A file that is already gone also counts as restored.
    if (!pre->second) {
      // The file did not exist before this commit.
      if (retrying([&](FsFailure* fail) { return fs_.remove(*abs, fail); }, &f) || f.code == ENOENT) {
        fs_.syncFolder(parentPath(*abs));
        report.restored.push_back(path);
      } else {
        report.unresolved.push_back({path, friendlyFsError(f), std::nullopt});
      }
      continue;
    }
    // The lock's counter gives each restore file its own name, for example
    // ".app.arb.4242.7.restore.tmp".
    std::string handle = joinPath(parentPath(*abs), "." + baseName(*abs) + "." + std::to_string(self_.pid) + "." +
                                                        std::to_string(lock_.nextCounter()) + ".restore.tmp");
    unsigned mode = modeFor(*abs);
    if (!retrying([&](FsFailure* fail) { return exclusiveCreate(handle, *pre->second, mode, fail); }, &f)) {
      report.unresolved.push_back({path, friendlyFsError(f), std::nullopt});
      continue;
    }
    identities_[handle] = sha256Hex(*pre->second);
    // If the restore file no longer matches, it is left on disk and its handle is reported, not
    // renamed over the target.
    if (!identityHolds(handle)) {
      report.unresolved.push_back({path, "the restore file changed before it could be used", handle});
      continue;
    }
    if (!retrying([&](FsFailure* fail) { return fs_.rename(handle, *abs, fail); }, &f)) {
      report.unresolved.push_back({path, friendlyFsError(f), handle});
      continue;
    }
    identities_.erase(handle);
    fs_.syncFolder(parentPath(*abs));
    report.restored.push_back(path);
  }
}

WriteOutcome writeFiles(CommitPort& port, const std::vector<CommitFile>& files, const AfterCommit& afterCommit) {
  WriteOutcome out;
  std::vector<std::string> contents;
  std::vector<std::string> paths;
  contents.reserve(files.size());
  for (const auto& file : files) {
    std::optional<std::string_view> before;
    if (file.before) before = *file.before;
    // Line ends and the byte-order mark are UTF-8 text matters; a text already encoded as UTF-16
    // (a .strings file) is written as given, since adding a CR byte would break its code units.
    contents.push_back(utf16Encoded(file.content) || (before && utf16Encoded(*before))
                           ? file.content
                           : preserveLineEndings(before, file.content));
    paths.push_back(file.path);
    // A path that leaves the root is refused before the lock or any file is touched.
    if (!plainRelativePath(file.path)) {
      out.code = kWriteFailed;
      out.message = kEscapes;
      out.path = file.path;
      return out;
    }
  }

  if (!takeLock(port, out)) return out;
  LockScope scope(port.lock());
  cleanStaleStaging(port, paths);

  auto fail = [&](const std::string& code, const std::string& message, std::optional<std::string> path) {
    out.ok = false;
    out.code = code;
    out.message = message;
    out.path = std::move(path);
    return out;
  };

  // Every target as it is now, read in small concurrent batches.
  std::vector<ReadOutcome> current(files.size());
  // Each batch is waited on fully before the next starts: 40 files read as 0-15, 16-31 and 32-39.
  for (size_t start = 0; start < files.size(); start += kReadBatch) {
    size_t end = std::min(files.size(), start + kReadBatch);
    std::vector<std::future<ReadOutcome>> reads;
    for (size_t i = start; i < end; ++i) {
      reads.push_back(std::async(std::launch::async, [&port, &files, i] { return port.readFile(files[i].path); }));
    }
    for (size_t i = start; i < end; ++i) current[i] = reads[i - start].get();
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (!current[i].ok) return fail(kWriteFailed, current[i].failure.message, current[i].failure.path);
    // An empty before means the file is expected to be absent, so a file that appeared since then
    // is reported as stale, just like one whose text changed.
    if (current[i].text != files[i].before) return fail(kStaleProject, staleMessage(files[i].path), files[i].path);
  }

  // The same target twice would commit one text over the other.
  std::set<std::string> seen;
  for (const auto& file : files) {
    if (!seen.insert(file.path).second)
      return fail(kWriteFailed, "two staged writes target the same file: " + file.path, file.path);
  }

  std::vector<StagedWrite> staged;
  Preimages preimages;
  for (size_t i = 0; i < files.size(); ++i) {
    // A target whose prepared content equals its expected text is not staged and gets no preimage,
    // but it still appears in written.
    if (files[i].before && *files[i].before == contents[i]) continue;
    StageOutcome s = port.stageWrite(files[i].path, contents[i], files[i].createParents);
    if (!s.ok) {
      port.discardStaged(staged);
      return fail(kWriteFailed, s.failure.message, s.failure.path);
    }
    staged.push_back(s.staged);
    // The preimage is empty when the file was absent, which tells rollback to remove it instead of
    // restoring text.
    preimages[files[i].path] = std::move(current[i].text);  // compared above, not needed after
  }

  if (!staged.empty()) {
    CommitReport report = port.commitStaged(staged, preimages);
    // The message lists restored files and those left for manual repair. The path is set only when
    // a specific file failed.
    if (report.failure || !report.unresolved.empty()) {
      std::string message = report.failure ? report.failure->message : "the commit did not complete";
      if (!report.restored.empty()) message += " Restored: " + joinPaths(report.restored) + ".";
      for (const auto& u : report.unresolved) out.unresolved.push_back(u.path);
      if (!out.unresolved.empty()) message += " Needs attention by hand: " + joinPaths(out.unresolved) + ".";
      std::optional<std::string> path;
      if (report.failure) path = report.failure->path;
      return fail(kWriteFailed, message, path);
    }
  }

  out.ok = true;
  // Every file is listed with the text it now holds after line-ending handling, including
  // unchanged ones.
  for (size_t i = 0; i < files.size(); ++i) out.written.emplace_back(files[i].path, std::move(contents[i]));
  // afterCommit runs while the lock is still held. Its exceptions become warnings, and the files
  // stay written.
  if (afterCommit) {
    try {
      auto extra = afterCommit();
      out.warnings.insert(out.warnings.end(), extra.begin(), extra.end());
    } catch (const std::exception& e) {
      out.warnings.push_back({kStateNotRecorded, std::string("the files were written, but the bookkeeping after them "
                                                             "failed: ") + e.what() + "."});
    } catch (...) {
      out.warnings.push_back(
          {kStateNotRecorded, "the files were written, but the bookkeeping after them failed: unknown error."});
    }
  }
  return out;
}

WriteOutcome removeFileLocked(CommitPort& port, const std::string& path, const std::optional<std::string>& expected) {
  WriteOutcome out;
  PortFailure failure;
  // An unresolvable path fails before the lock is taken.
  if (!port.resolve(path, &failure)) {
    out.code = kWriteFailed;
    out.message = failure.message;
    out.path = path;
    return out;
  }
  if (!takeLock(port, out)) return out;
  LockScope scope(port.lock());
  cleanStaleStaging(port, {path});
  if (expected) {
    ReadOutcome now = port.readFile(path);
    if (!now.ok) {
      out.code = kWriteFailed;
      out.message = now.failure.message;
      out.path = path;
      return out;
    }
    // The comparison is made only when the file exists. A missing file passes, and removeFile
    // treats ENOENT as success.
    if (now.text && *now.text != *expected) {
      out.code = kStaleProject;
      out.message = staleMessage(path);
      out.path = path;
      return out;
    }
  }
  if (!port.removeFile(path, &failure)) {
    out.code = kWriteFailed;
    out.message = failure.message;
    out.path = path;
    return out;
  }
  out.ok = true;
  return out;
}

// ---- locale files ----

namespace {

// The project-relative path of a file under the locales folder; an absolute result (the locales
// folder is not under the root) is refused by the port's resolution.
std::string projectPath(const CommitPort& port, const std::string& localesPath, const std::string& relPath) {
  // An empty relative path means the locales folder is the root itself, so relPath is used as it
  // stands.
  std::string folder = relativePath(port.root(), localesPath);
  return folder.empty() ? relPath : joinPath(folder, relPath);
}

std::optional<std::string> knownText(const LastKnownTexts& texts, const std::string& path) {
  if (const std::string* t = texts.get(path)) return *t;
  return std::nullopt;
}

LocaleFileResult failed(std::string message) { return {false, std::move(message)}; }

}  // namespace

LocaleFileResult createLocaleFile(CommitPort& port, LastKnownTexts& texts, const std::string& localesPath,
                                  const std::string& relPath, const std::string& locale,
                                  const std::vector<std::string>& keys, const FormatAdapter& adapter,
                                  const std::string& baseLocale) {
  std::string path = projectPath(port, localesPath, relPath);
  ReadOutcome existing = port.readFile(path);

  // A multi-locale adapter keeps every locale in one file, so adding a locale rewrites that file.
  // Otherwise each locale gets a file of its own.
  if (adapter.multiLocale()) {
    if (!existing.ok) return failed("Failed to read " + relPath + " to add locale: " + existing.failure.message);
    if (!existing.text)
      return failed("Failed to read " + relPath + " to add locale: the file or its folder no longer exists");
    LocaleFileMap files;
    try {
      files = adapter.parseMultiLocale(*existing.text, relPath);
    } catch (const std::exception& e) {
      return failed("Failed to read " + relPath + " to add locale: " + e.what());
    }
    if (files.contains(locale)) return failed("Locale already exists in " + relPath + ": " + locale);
    const LocaleFile* base = files.find(baseLocale);
    LocaleFile added;
    added.locale = locale;
    // The new locale gets an empty string for each key found in any locale, unless the base
    // locale's metadata excludes it. With no base locale, metadata is null.
    for (const auto& key : computeAllKeys(files)) {
      const KeyMetadata* meta = base ? base->metadata.find(key) : nullptr;
      if (!excludedFromTranslation(meta, nullptr)) added.entries.set(key, "");
    }
    if (added.entries.empty())
      return failed(relPath +
                    " has no translatable key, and a locale exists in it only as an entry under one — so there is "
                    "nowhere to record it. Add a key first. Nothing was written.");
    files.set(locale, std::move(added));
    std::string content;
    try {
      content = adapter.serializeMultiLocale(files, {});
    } catch (const std::exception& e) {
      return failed("Failed to update " + relPath + " with new locale: " + e.what());
    }
    // Compared against what this program last saw, so an outside edit is reported, not overwritten.
    std::optional<std::string> before = knownText(texts, path);
    // Without a last-known text, the text just read from disk is the expected one.
    if (!before) before = existing.text;
    WriteOutcome outcome = writeFiles(port, {CommitFile{path, before, content, false}});
    if (!outcome.ok) return failed("Failed to update " + relPath + " with new locale: " + outcome.message);
    // The stored text is the one actually written after line-ending handling, not the adapter's
    // output.
    texts.set(path, outcome.written.front().second);
    return {true, {}};
  }

  if (existing.ok && existing.text) return failed("Locale file already exists: " + relPath);
  if (!existing.ok) return failed("Failed to create locale file " + relPath + ": " + existing.failure.message);
  std::string content;
  try {
    content = adapter.createEmptyFile(locale, keys);
  } catch (const std::exception& e) {
    return failed("Failed to create locale file " + relPath + ": " + e.what());
  }
  // An empty expected text makes writeFiles refuse if the file appeared meanwhile, and that stale
  // result is reported as an existing file.
  WriteOutcome outcome = writeFiles(port, {CommitFile{path, std::nullopt, content, true}});
  if (!outcome.ok) {
    if (outcome.code == kStaleProject) return failed("Locale file already exists: " + relPath);
    return failed("Failed to create locale file " + relPath + ": " + outcome.message);
  }
  texts.set(path, outcome.written.front().second);
  return {true, {}};
}

LocaleFileResult deleteLocaleFile(CommitPort& port, LastKnownTexts& texts, const std::string& localesPath,
                                  const std::string& relPath) {
  if (!isSafeRelativePath(relPath)) return failed("Refusing to delete outside the project: " + relPath);
  std::string path = projectPath(port, localesPath, relPath);
  // The last-known text becomes the expected content. With none, the file is removed without
  // comparison.
  WriteOutcome outcome = removeFileLocked(port, path, knownText(texts, path));
  if (!outcome.ok) return failed("Failed to delete locale file " + relPath + ": " + outcome.message);
  texts.erase(path);
  return {true, {}};
}

DeleteIfPresentResult deleteLocaleFileIfPresent(CommitPort& port, LastKnownTexts& texts, const std::string& localesPath,
                                                const std::string& relPath) {
  if (!isSafeRelativePath(relPath)) return {false, false, "Refusing to delete outside the project: " + relPath};
  ExistsOutcome present = port.exists(projectPath(port, localesPath, relPath));
  if (!present.ok) return {false, false, "Failed to check locale file " + relPath + ": " + present.failure.message};
  // An absent file is a success with nothing removed, and the function returns without taking the
  // lock.
  if (!present.exists) return {true, false, {}};
  LocaleFileResult removed = deleteLocaleFile(port, texts, localesPath, relPath);
  return {removed.ok, removed.ok, removed.message};
}

std::vector<std::string> existingLocaleFiles(const CommitPort& port, const std::string& localesPath,
                                             const std::vector<std::string>& relPaths) {
  std::vector<std::string> out;
  for (const auto& relPath : relPaths) {
    if (!isSafeRelativePath(relPath)) continue;
    ExistsOutcome present = port.exists(projectPath(port, localesPath, relPath));
    // A path whose check failed is listed as present, so the caller does not treat an unknown
    // state as absent.
    if (!present.ok || present.exists) out.push_back(relPath);
  }
  return out;
}

}  // namespace quillet
