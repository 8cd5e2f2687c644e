#pragma once
// The one way this program writes a project file: under the save lock, every target is re-read and
// compared with the text last seen, the new text goes into a staging file beside the target, the
// staging file is proved (SHA-256) to still hold that text, and only then renamed over the target.
// A failure after some files moved into place puts their previous texts back.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model.hpp"
#include "platform/fs.hpp"
#include "platform/state.hpp"
#include "project/save_lock.hpp"

namespace quillet {

class LastKnownTexts;

// One file of a commit request. `path` is relative to the project root, "/"-separated. `before` is
// the text the editor last saw; nothing means the file must not exist yet.
struct CommitFile {
  std::string path;
  std::optional<std::string> before;
  std::string content;
  bool createParents = false;
};

struct StagedWrite {
  std::string path;    // relative target
  std::string handle;  // absolute path of the staging file
};

struct PortFailure {
  std::string path;
  std::string message;
};

struct UnresolvedPath {
  std::string path;
  std::string message;
  std::optional<std::string> stagingHandle;  // a restore file left beside the target
};

struct CommitReport {
  std::vector<std::string> committed;
  std::vector<std::string> restored;
  std::vector<UnresolvedPath> unresolved;
  std::optional<PortFailure> failure;
};

struct ReadOutcome {
  bool ok = false;
  std::optional<std::string> text;  // ok: nothing when the file does not exist
  PortFailure failure;
};

struct StageOutcome {
  bool ok = false;
  StagedWrite staged;
  PortFailure failure;
};

struct ExistsOutcome {
  bool ok = false;
  bool exists = false;
  PortFailure failure;
};

// Preimages for a rollback: path → the text before the commit, or nothing when the file did not
// exist. A path missing from the map has no recorded preimage and cannot be reversed.
using Preimages = std::map<std::string, std::optional<std::string>>;

struct CommitPortOptions {
  bool forceUnlock = false;             // take over a live holder's lock too
  SaveLock::LivenessCheck isAlive;      // defaults to pidAlive
  std::function<void(int ms)> sleep;    // the pause between busy retries; defaults to a real sleep
};

// The file operations of the pipeline for one project root. Every operation resolves and checks
// its target first. Keeps the identities (SHA-256) of the staging and restore files it created
// and has not yet moved into place or removed. Not thread-safe: one commit at a time.
class CommitPort {
 public:
  CommitPort(const FileSystem& fs, std::string root, std::string stateFolder,
             ProcessIdentity self = processIdentity(), CommitPortOptions options = {});

  const std::string& root() const { return root_; }
  const FileSystem& fs() const { return fs_; }
  SaveLock& lock() { return lock_; }

  // The absolute path of a relative target, or the refusal.
  std::optional<std::string> resolve(const std::string& path, PortFailure* failure) const;

  ReadOutcome readFile(const std::string& path) const;
  ExistsOutcome exists(const std::string& path) const;
  StageOutcome stageWrite(const std::string& path, const std::string& content, bool createParents);
  CommitReport commitStaged(const std::vector<StagedWrite>& staged, const Preimages& preimages);
  // Removes the staging files (errors ignored) and forgets their identities.
  void discardStaged(const std::vector<StagedWrite>& staged);
  // Removes a target (with the busy retry). A file that is already gone is fine.
  bool removeFile(const std::string& path, PortFailure* failure);

  // The registered SHA-256 (lower-case hex) of a staging or restore file, if this port knows it.
  std::optional<std::string> registeredIdentity(const std::string& handle) const;

 private:
  bool retrying(const std::function<bool(FsFailure*)>& op, FsFailure* failure) const;
  bool exclusiveCreate(const std::string& abs, const std::string& bytes, unsigned mode, FsFailure* failure) const;
  bool identityHolds(const std::string& handle) const;
  unsigned modeFor(const std::string& absTarget) const;
  void rollback(const std::vector<std::string>& committed, const Preimages& preimages, CommitReport& report);

  const FileSystem& fs_;
  std::string root_;
  ProcessIdentity self_;
  CommitPortOptions options_;
  SaveLock lock_;
  std::map<std::string, std::string> identities_;
};

struct CommitWarning {
  std::string code;
  std::string message;
  bool operator==(const CommitWarning&) const = default;
};

struct WriteOutcome {
  bool ok = false;
  std::vector<std::pair<std::string, std::string>> written;  // ok: every requested path and its content
  std::vector<CommitWarning> warnings;
  std::optional<LockHolder> reclaimedFrom;
  std::string code;  // "WRITE_FAILED", "STALE_PROJECT" or "PROJECT_BUSY"
  std::string message;
  std::optional<std::string> path;
  std::optional<LockHolder> holder;  // PROJECT_BUSY
  std::vector<std::string> unresolved;
};

inline constexpr const char* kWriteFailed = "WRITE_FAILED";
inline constexpr const char* kStaleProject = "STALE_PROJECT";
inline constexpr const char* kProjectBusy = "PROJECT_BUSY";
inline constexpr const char* kStateNotRecorded = "STATE_NOT_RECORDED";

// Bookkeeping after a successful commit; its warnings are returned with the outcome.
using AfterCommit = std::function<std::vector<CommitWarning>()>;

// The pipeline: lock, read and compare, stage, commit (or roll back), bookkeeping, unlock.
WriteOutcome writeFiles(CommitPort& port, const std::vector<CommitFile>& files, const AfterCommit& afterCommit = nullptr);

// Removes one file under the save lock. With `expected`, the file must still hold that text
// (STALE_PROJECT otherwise, nothing removed); a file already gone is fine.
WriteOutcome removeFileLocked(CommitPort& port, const std::string& path, const std::optional<std::string>& expected);

// ---- adding and removing whole locale files ----
// `localesPath` is the absolute locales folder inside the port's root; `relPath` is relative to it.
// Each write goes through the pipeline with the last-known text as `before`, and updates it.
struct LocaleFileResult {
  bool ok = false;
  std::string message;
};

LocaleFileResult createLocaleFile(CommitPort& port, LastKnownTexts& texts, const std::string& localesPath,
                                  const std::string& relPath, const std::string& locale,
                                  const std::vector<std::string>& keys, const FormatAdapter& adapter,
                                  const std::string& baseLocale);
LocaleFileResult deleteLocaleFile(CommitPort& port, LastKnownTexts& texts, const std::string& localesPath,
                                  const std::string& relPath);
// ok with `deleted` telling whether there was a file.
struct DeleteIfPresentResult {
  bool ok = false;
  bool deleted = false;
  std::string message;
};
DeleteIfPresentResult deleteLocaleFileIfPresent(CommitPort& port, LastKnownTexts& texts, const std::string& localesPath,
                                                const std::string& relPath);
// The given paths that exist; unsafe paths count as absent, a failed test as present.
std::vector<std::string> existingLocaleFiles(const CommitPort& port, const std::string& localesPath,
                                             const std::vector<std::string>& relPaths);

// SHA-256 of the bytes, lower-case hex.
std::string sha256Hex(const std::string& bytes);

}  // namespace quillet
