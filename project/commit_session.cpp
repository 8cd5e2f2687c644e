/*
 * Turns a save decision into commit requests and runs them through the commit pipeline for an
 * editor session. commitFilesFor gives each planned file its path under the root, its last-known
 * text as `before`, and content encoded in that file's format and encoding. CommitSession keeps
 * one CommitPort per canonical root, reached from any spelling of the root through `canonical_`. A
 * forced save instead uses a throwaway port that can take over a live holder's lock. run fills
 * missing `before` texts, calls writeFiles, records the lock state for the status bar, updates the
 * last-known texts on success and logs failures.
 */
#include "project/commit_session.hpp"

#include <cstdio>
#include <exception>

#include "core/text.hpp"

namespace quillet {

namespace {

// The format a planned file is written in.
std::string fileFormat(const Project& project, const std::string& fileName, const std::string& format) {
  // A .stringsdict file is always written as ios-strings, whatever the project format. Otherwise a
  // multi-origin project takes the format from the file's origin.
  if (endsWith(fileName, ".stringsdict")) return "ios-strings";
  return project.multiOrigin() ? originFormat(project, fileName, format) : format;
}

// The encoding the planner serialized with: the loaded locale file's, for a single-origin file.
// A merged locale of several origins carries none.
std::optional<std::string> plannedEncoding(const Project& project, const std::string& fileName) {
  // A merged locale has no single encoding. Otherwise the result is the encoding of the loaded
  // locale whose path equals `fileName`, or nothing when no locale has that path.
  if (project.multiOrigin()) return std::nullopt;
  for (auto&& [locale, path] : project.filePaths) {
    if (path != fileName) continue;
    if (const LocaleFile* file = project.files.find(locale)) return file->encoding;
  }
  return std::nullopt;
}

}  // namespace

std::vector<CommitFile> commitFilesFor(const SaveDecision& decision, const std::string& localesPathRelToRoot,
                                       const LastKnownTexts& texts, const Project& project,
                                       const std::string& format) {
  std::vector<CommitFile> out;
  out.reserve(decision.files.size());
  for (const PlannedFile& planned : decision.files) {
    CommitFile file;
    // An empty relative folder means the locales live at the root itself, so the bare file name is
    // the path.
    file.path = localesPathRelToRoot.empty() ? planned.fileName : joinPath(localesPathRelToRoot, planned.fileName);
    file.createParents = planned.createParents;
    const std::string fmt = fileFormat(project, planned.fileName, format);

    LocaleFile carrier;
    carrier.encoding = plannedEncoding(project, planned.fileName);
    std::optional<std::string> earlier;
    // With no last-known text, `before` stays empty, so the target must not exist yet, and there
    // is no earlier text to copy line ends or a byte-order mark from.
    if (const std::string* before = texts.get(file.path)) {
      file.before = *before;
      try {
        DecodedText decoded = decodeLocaleBytes(*before, fmt, planned.fileName);
        earlier = std::move(decoded.text);
        // A .strings file's encoding is whatever its bytes are in; XML files name theirs in the
        // declaration the writer already produced.
        if (fmt == "ios-strings" && endsWith(planned.fileName, ".strings")) carrier.encoding = decoded.encoding;
      } catch (const FormatError&) {
        // Bytes this program cannot read were not loaded either; the commit still compares them
        // with the disk, so nothing unseen is overwritten.
      }
    }
    // `earlier` is passed only when the last-known bytes decoded. Undecodable bytes still serve as
    // `before`, but give no line-end or byte-order-mark pattern.
    file.content = encodeLocaleText(planned.content, fmt, planned.fileName, carrier,
                                    earlier ? std::optional<std::string_view>(*earlier) : std::nullopt);
    out.push_back(std::move(file));
  }
  return out;
}

const char* commitKindName(CommitKind kind) {
  switch (kind) {
    case CommitKind::Committed:
      return "committed";
    case CommitKind::Busy:
      return "busy";
    case CommitKind::Stale:
      return "stale";
    case CommitKind::Failed:
      return "failed";
  }
  // An enum value outside the listed enumerators falls through to "failed".
  return "failed";
}

CommitSession::CommitSession(const FileSystem& fs, CommitSessionOptions options)
    : fs_(fs), options_(std::move(options)) {
  if (!options_.stateFolder) options_.stateFolder = [](const std::string& root) { return projectStateFolder(root); };
  if (!options_.log) options_.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

void CommitSession::log(const std::string& line) const { options_.log(line); }

std::unique_ptr<CommitPort> CommitSession::makePort(const std::string& root, bool force, std::string& error) {
  ProjectStateFolder state = options_.stateFolder(root);
  if (!state.path) {
    // An empty error from the state folder is replaced by a generic message, so the log always has
    // a reason.
    error = state.error.empty() ? std::string("the project state folder could not be created") : state.error;
    return nullptr;
  }
  CommitPortOptions portOptions;
  portOptions.forceUnlock = force;
  portOptions.isAlive = options_.isAlive;
  portOptions.sleep = options_.sleep;
  // Using the canonical root lets two spellings of one folder resolve to the same cached port.
  const std::string portRoot = state.canonicalRoot.empty() ? root : state.canonicalRoot;
  // A forced port is never cached, so its root is not recorded either.
  if (!force) canonical_[root] = portRoot;
  return std::make_unique<CommitPort>(fs_, portRoot, *state.path, options_.self, portOptions);
}

CommitPort* CommitSession::portFor(const std::string& root, std::string& error) {
  if (auto known = canonical_.find(root); known != canonical_.end()) {
    if (auto port = ports_.find(known->second); port != ports_.end()) return port->second.get();
  }
  std::unique_ptr<CommitPort> made = makePort(root, false, error);
  if (!made) return nullptr;
  // Another spelling of the same folder shares the port made for it first.
  auto [slot, inserted] = ports_.try_emplace(made->root(), std::move(made));
  return slot->second.get();
}

CommitResult CommitSession::commitFiles(const std::string& root, std::vector<CommitFile> files, bool force) {
  std::string allPaths;
  // The paths are joined before anything can fail, so every failure log can name them.
  for (const auto& f : files) allPaths += (allPaths.empty() ? "" : ", ") + f.path;
  CommitResult result;
  try {
    std::string error;
    std::unique_ptr<CommitPort> fresh;
    CommitPort* port = nullptr;
    if (force) {
      fresh = makePort(root, true, error);
      port = fresh.get();
    } else {
      port = portFor(root, error);
    }
    if (!port) {
      log("[Quillet] Failed to save " + allPaths + ": " + error);
      // The result is still the default kind, Failed.
      return result;
    }
    return run(*port, root, files);
  } catch (const std::exception& e) {
    log(std::string("[Quillet] Failed to save: ") + e.what());
  } catch (...) {
    log("[Quillet] Failed to save: unknown error");
  }
  return result;
}

CommitResult CommitSession::run(CommitPort& port, const std::string& root, std::vector<CommitFile>& files) {
  // The last-known texts belong to the open project only.
  const bool ownTexts = texts_.root() == root;
  if (ownTexts) {
    for (auto& f : files) {
      if (f.before) continue;
      if (const std::string* known = texts_.get(f.path)) f.before = *known;
    }
  }
  WriteOutcome outcome = writeFiles(port, files);
  // Reclaim state is recorded even when the commit then fails. An unreadable lock record yields a
  // notice with no pid.
  if (outcome.reclaimedFrom) {
    lockReclaimed_ = LockReclaimed{outcome.reclaimedFrom->unreadable ? std::nullopt
                                                                     : std::optional<long long>(outcome.reclaimedFrom->pid)};
  }

  CommitResult result;
  if (outcome.ok) {
    if (ownTexts) {
      // Only after a successful commit do the written texts become the new last-known texts, which
      // the next save compares against.
      for (auto& [path, content] : outcome.written) texts_.set(path, content);
    }
    result.kind = CommitKind::Committed;
    result.warnings = std::move(outcome.warnings);
    return result;
  }
  if (outcome.code == kProjectBusy) {
    // Assigning the optional also clears a stale holder when a busy outcome carries none.
    lockHolder_ = outcome.holder;
    result.kind = CommitKind::Busy;
    return result;
  }
  // A stale outcome without a path is treated as a plain failure and logged.
  if (outcome.code == kStaleProject && outcome.path) {
    result.kind = CommitKind::Stale;
    result.path = outcome.path;
    return result;
  }
  std::string paths;
  if (outcome.path) {
    paths = *outcome.path;
  } else {
    for (const auto& f : files) paths += (paths.empty() ? "" : ", ") + f.path;
  }
  log("[Quillet] Failed to save " + paths + ": " + outcome.message);
  return result;
}

}  // namespace quillet
