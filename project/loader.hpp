#pragma once
// Project loading: detection decides where the files are, the loader reads them (in batches on a
// worker pool), decides locales, merges origins and reports what failed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "platform/fs.hpp"
#include "platform/worker_pool.hpp"
#include "project/config.hpp"
#include "project/sidecar.hpp"
#include "project/types.hpp"

namespace quillet {

struct LoadResult {
  std::optional<Project> project;
  ProjectSettings settings;  // effective settings
  std::vector<LoadError> errors;
  std::vector<LoadWarning> warnings;
  std::vector<LoadIssue> loadIssues;
  std::optional<std::string> effectiveFormat;
  std::optional<ProjectSettings> detectedConfig;
  std::string configState = "absent";  // "absent", "present", "refused"
  bool configWasAbsent = true;
  std::optional<std::string> detectedProjectType;
  std::optional<std::string> layout;  // "flat", "namespaced", "slang-namespaced" as loaded
  // Every text read during the load, by path relative to the root (the last-known texts once the
  // load is adopted).
  OrderedMap<std::string> textsRead;
  // Nothing found at the root of a workspace: its member folders that hold localization files,
  // relative to the root, to offer instead.
  std::vector<std::string> workspaceMembers;
  // Nothing found in a project of a detected type: what to tell the user (failureHintFor).
  std::optional<std::string> failureHint;
};

struct LoadOptions {
  WorkerPool* pool = nullptr;  // reads run here when given, else on the calling thread
};

LoadResult loadProject(const std::string& root, const FileSystem& fs, const LoadOptions& options = {});

// The editor's open sequence as far as it needs no editing session: load, create quillet.yaml for
// a project that had none, apply the metadata sidecar, and restart once when a configuration write
// overlapped the load.
struct OpenOptions {
  WorkerPool* pool = nullptr;
  // The number of configuration-file writes this program has made so far (settings saves and
  // sourceStamps writes); nothing when no writer is running.
  std::function<uint64_t()> configWrites;
};
struct OpenedProject {
  LoadResult load;
  std::optional<SidecarState> sidecar;
  // What the editor shows above the catalog: load errors, then warnings, then the sidecar's
  // problems when it exists but cannot be used.
  std::vector<LoadError> shownErrors;
  bool sidecarUnusable = false;  // puts the save status into "error"
  std::vector<std::string> log;  // "[Quillet] …" lines
  bool restarted = false;
  // AI settings an old quillet.yaml names. Never applied on their own: a project file must not choose
  // where the user's AI requests go. The settings view may offer them, showing the address.
  LegacyAiSettings legacyAi;
};
OpenedProject openProject(const std::string& root, const FileSystem& fs, const OpenOptions& options = {});

// The last text this program read from or wrote to each file of one project.
class LastKnownTexts {
 public:
  void adopt(std::string root, OrderedMap<std::string> texts);
  const std::string& root() const { return root_; }
  const std::string* get(const std::string& relPath) const;
  void set(const std::string& relPath, std::string text);
  void erase(const std::string& relPath);

 private:
  std::string root_;
  OrderedMap<std::string> texts_;
};

// Decodes file bytes strictly for its format: UTF-8 only (a byte-order mark kept), UTF-16 for
// .strings files, XML by its declaration. Throws FormatError naming the file.
struct DecodedText {
  std::string text;
  std::optional<std::string> encoding;
};
DecodedText decodeLocaleBytes(std::string_view bytes, std::string_view format, std::string_view fileName);
// The same, taking over bytes that are already the text instead of copying them.
DecodedText decodeLocaleBytes(std::string&& bytes, std::string_view format, std::string_view fileName);
// The inverse, for a save: the serialized text with the line ends and byte-order mark of the text
// read earlier (decoded; nothing for a new file), in the file's encoding.
std::string encodeLocaleText(std::string_view serialized, std::string_view format, std::string_view fileName,
                             const LocaleFile& file, const std::optional<std::string_view>& earlierText);

// Cleans an exception message for display (JSON token wording, absolute paths, first line only).
std::string cleanErrorMessage(std::string_view message);

struct ProjectContextError {
  std::string code;  // "PATH_OUTSIDE_PROJECT" or "INVALID_PROJECT"
  std::string message;
  std::optional<std::string> path;
  std::optional<std::string> detectedProjectType;
};
struct ContextWarning {
  std::string code;
  std::string message;
  std::string path;
};
struct ProjectContext {
  bool ok = false;
  std::string projectRoot;
  std::optional<Project> project;  // with the sidecar applied
  ProjectSettings settings;
  std::vector<LoadError> errors;
  std::vector<LoadIssue> loadIssues;
  bool configWasAbsent = true;
  std::string configState;
  std::vector<ContextWarning> warnings;
  std::optional<std::string> effectiveFormat;
  std::optional<std::string> detectedProjectType;
  std::optional<ProjectSettings> detectedConfig;
  std::optional<SidecarState> sidecar;
  std::optional<ProjectContextError> error;
};
ProjectContext loadProjectContext(const std::string& root, const FileSystem& fs, const LoadOptions& options = {});

}  // namespace quillet
