#pragma once
// The editor's side of a save: turning a planned save into commit requests, and running them
// through the commit pipeline with one port per project root, keeping the last-known texts and the
// save lock's display state up to date.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "project/commit.hpp"
#include "project/loader.hpp"
#include "project/save_plan.hpp"
#include "platform/state.hpp"

namespace quillet {

// The commit requests of a save decision. `localesPathRelToRoot` is the project's locales folder
// relative to its root ("" for the root itself); `format` is the project's effective format.
// Each file's `before` is its last-known text (nothing for a file this program has not seen),
// and its content is the planned text in that file's own encoding, with the line ends and
// byte-order mark of its earlier text. The encoding comes from the last-known bytes themselves,
// so two files of one merged locale (a UTF-16 and a UTF-8 .strings file, say) each keep theirs.
// Throws FormatError when a text cannot be written in its file's encoding.
std::vector<CommitFile> commitFilesFor(const SaveDecision& decision, const std::string& localesPathRelToRoot,
                                       const LastKnownTexts& texts, const Project& project,
                                       const std::string& format);

enum class CommitKind { Committed, Busy, Stale, Failed };
// "committed", "busy", "stale", "failed"
const char* commitKindName(CommitKind kind);

struct CommitResult {
  CommitKind kind = CommitKind::Failed;
  std::optional<std::string> path;      // stale: the file that changed on disk
  std::vector<CommitWarning> warnings;  // committed: e.g. the lock was taken over
};

// A save lock this session took over from a process that is gone (`pid`), or from an unreadable
// record (no pid). Shown until dismissed.
struct LockReclaimed {
  std::optional<long long> pid;
  bool operator==(const LockReclaimed&) const = default;
};

struct CommitSessionOptions {
  ProcessIdentity self = processIdentity();
  SaveLock::LivenessCheck isAlive;    // defaults to pidAlive
  std::function<void(int ms)> sleep;  // the ports' busy-file pause; defaults to a real sleep
  // The state folder of a project root; defaults to projectStateFolder.
  std::function<ProjectStateFolder(const std::string& root)> stateFolder;
  // "[Quillet] …" lines; defaults to standard error.
  std::function<void(const std::string& line)> log;
};

// One editor window's commits. Keeps one commit port per canonical project root while the project
// is open (a port that could not be made is not kept), the last-known texts of the open project
// and what the status bar shows about the save lock. Used from one thread.
class CommitSession {
 public:
  explicit CommitSession(const FileSystem& fs, CommitSessionOptions options = {});

  LastKnownTexts& texts() { return texts_; }
  const LastKnownTexts& texts() const { return texts_; }

  // Commits `files` (paths relative to `root`). A file without `before` is compared with the
  // last-known text of its path (none: it must not exist yet). `force` uses a fresh port that
  // takes the lock over even from a live holder. Never throws.
  CommitResult commitFiles(const std::string& root, std::vector<CommitFile> files, bool force = false);

  // The cached port of `root` for a command that writes through the pipeline itself (adding plural
  // forms); nothing, with `error` set, when it cannot be made.
  CommitPort* port(const std::string& root, std::string& error) { return portFor(root, error); }

  const std::optional<LockReclaimed>& lockReclaimed() const { return lockReclaimed_; }
  void dismissLockReclaimed() { lockReclaimed_.reset(); }
  // The live process that held the lock when a commit came back busy.
  const std::optional<LockHolder>& lockHolder() const { return lockHolder_; }
  void clearLockHolder() { lockHolder_.reset(); }

  // The project closed: its ports go.
  void closeProject() {
    ports_.clear();
    canonical_.clear();
  }
  size_t cachedPortCount() const { return ports_.size(); }

 private:
  // The cached port of `root`, made on first use; nothing (with `error` set) when it cannot be.
  CommitPort* portFor(const std::string& root, std::string& error);
  std::unique_ptr<CommitPort> makePort(const std::string& root, bool force, std::string& error);
  CommitResult run(CommitPort& port, const std::string& root, std::vector<CommitFile>& files);
  void log(const std::string& line) const;

  const FileSystem& fs_;
  CommitSessionOptions options_;
  LastKnownTexts texts_;
  std::map<std::string, std::unique_ptr<CommitPort>> ports_;  // by canonical root
  std::map<std::string, std::string> canonical_;              // root as given → canonical root
  std::optional<LockReclaimed> lockReclaimed_;
  std::optional<LockHolder> lockHolder_;
};

}  // namespace quillet
