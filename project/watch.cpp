/*
 * Reloads locale files that were changed outside the editor. start records the project, the last
 * known texts, the sidecar state and the format, and subscribes to the folders that hold locale
 * files. handle narrows debounced events to distinct locale file paths, and handlePath sends each
 * path to a single-file or a multi-locale reload. A reload is skipped while a locale is being
 * edited (the path is deferred until editingEnded), while it has unsaved edits, or when the bytes
 * equal the last known text, which marks the editor's own write. After a reload, the keys are
 * recomputed, the sidecar is merged again, the known texts are updated and the reloaded hook runs.
 */
#include "project/watch.hpp"

#include <algorithm>
#include <set>

#include "core/profile.hpp"
#include "core/text.hpp"
#include "formats/apple_strings.hpp"
#include "formats/registry.hpp"
#include "formats/stringsdict.hpp"

namespace quillet {
namespace {

// Matches only at a path-segment boundary. For example, "x/en.json" matches "en.json" but
// "xen.json" does not.
bool pathEndsWith(const std::string& path, const std::string& rel) {
  return path == rel || (path.size() > rel.size() && endsWith(path, rel) && path[path.size() - rel.size() - 1] == '/');
}

}  // namespace

// The parent folders of the locale files, each listed once and only if it is an existing
// directory. When none exists, the project root is watched instead.
std::vector<std::string> ProjectWatcher::watchedFolders(const Project& project, const FileSystem& fs) {
  std::vector<std::string> folders;
  std::set<std::string> seen;
  for (const auto& rel : localeFilePaths(project)) {
    std::string folder = parentPath(joinPath(project.localesPath, rel));
    if (seen.insert(folder).second && fs.kind(folder) == FileKind::Directory) folders.push_back(folder);
  }
  if (folders.empty()) folders.push_back(project.folderPath);
  return folders;
}

// start stops any earlier watch first, which also drops deferred paths. The pointers are only
// borrowed and are used until stop or the next start.
void ProjectWatcher::start(Project* project, LastKnownTexts* texts, const SidecarState* sidecar, std::string format,
                           ExternalChangeHooks hooks) {
  stop();
  project_ = project;
  texts_ = texts;
  sidecar_ = sidecar;
  format_ = std::move(format);
  hooks_ = std::move(hooks);
  // Without a watcher backend or a project, nothing is subscribed.
  if (watcher_ && project_)
    watch_ = watcher_->watch(watchedFolders(*project_, fs_), kDebounceMs,
                             [this](const std::vector<WatchEvent>& events) { handle(events); });
}

void ProjectWatcher::stop() {
  watch_.reset();
  deferred_.clear();
  project_ = nullptr;
}

void ProjectWatcher::handle(const std::vector<WatchEvent>& events) {
  if (!project_ || project_->multiOrigin()) return;  // outside changes to those are caught when saving
  const FormatProfile* profile = profileOrNone(format_);
  if (!profile) return;
  std::vector<std::string> handled;
  for (const auto& e : events) {
    // Other event types are ignored.
    if (e.type != "any" && e.type != "modify" && e.type != "create" && e.type != "rename") continue;
    if (!profile->isLocaleFilePath(e.path)) continue;
    // A path that appears several times in one batch is handled once.
    if (std::find(handled.begin(), handled.end(), e.path) != handled.end()) continue;
    handled.push_back(e.path);
    handlePath(e.path);
  }
}

void ProjectWatcher::editingEnded() {
  std::vector<std::string> paths;
  paths.swap(deferred_);
  for (const auto& p : paths) handlePath(p);
}

void ProjectWatcher::logFailure(const std::string& path, const std::string& message) {
  if (hooks_.log) hooks_.log("[Quillet] Failed to reload externally changed file " + path + ": " + message);
}

std::optional<std::string> ProjectWatcher::readOrLog(const std::string& abs, const std::string& eventPath) {
  FsFailure failure;
  auto bytes = fs_.readBytes(abs, &failure);
  if (!bytes) logFailure(eventPath, failure.message);
  return bytes;
}

void ProjectWatcher::handlePath(const std::string& path) {
  if (!project_) return;
  // Read, parse and companion errors are logged here and not passed back to the watcher callback.
  try {
    const FormatAdapter& adapter = formatRegistry().adapterFor(format_, project_->jsonDialect, project_->arbUseEscaping);
    bool reloaded = adapter.multiLocale() ? reloadCatalog(path) : reloadSingle(path);
    (void)reloaded;
  } catch (const std::exception& e) {
    logFailure(path, e.what());
  }
}

bool ProjectWatcher::reloadSingle(const std::string& path) {
  // A change to a .stringsdict reloads the locale of its .strings file.
  std::string target = path;
  // For example, "en.lproj/Localizable.stringsdict" becomes "en.lproj/Localizable.strings", which
  // can then match the project's file path.
  if (format_ == "ios-strings" && endsWith(path, ".stringsdict"))
    target = path.substr(0, path.size() - std::string_view(".stringsdict").size()) + ".strings";
  std::optional<std::string> locale;
  std::string rel;
  // The first locale whose file path matches is the one reloaded.
  for (auto&& [loc, filePath] : project_->filePaths)
    if (pathEndsWith(target, filePath)) {
      locale = loc;
      rel = filePath;
      break;
    }
  if (!locale) return false;
  if (hooks_.editing && hooks_.editing(*locale)) {
    // The original event path is deferred, so editingEnded repeats the same mapping.
    if (std::find(deferred_.begin(), deferred_.end(), path) == deferred_.end()) deferred_.push_back(path);
    return false;
  }
  // With unsaved edits, the outside change is neither loaded nor deferred.
  if (hooks_.hasUnsavedEdits && hooks_.hasUnsavedEdits(*locale)) return false;

  std::string abs = joinPath(project_->localesPath, rel);
  std::string rootRel = relativePath(project_->folderPath, abs);
  auto bytes = readOrLog(abs, path);
  if (!bytes) return false;
  std::optional<std::string> companionBytes;
  std::string companionRootRel;
  if (auto companion = companionPath(rel); companion && format_ == "ios-strings") {
    std::string cabs = joinPath(project_->localesPath, *companion);
    companionRootRel = relativePath(project_->folderPath, cabs);
    // The companion is read only when it is a plain file; a failed read leaves it unset.
    if (fs_.kind(cabs) == FileKind::File) companionBytes = fs_.readBytes(cabs);
  }
  const std::string* known = texts_ ? texts_->get(rootRel) : nullptr;
  const std::string* knownCompanion = texts_ && companionBytes ? texts_->get(companionRootRel) : nullptr;
  bool ownMain = known && *known == *bytes;
  // A missing companion counts as matching, so only the main text decides in that case.
  bool ownCompanion = !companionBytes || (knownCompanion && *knownCompanion == *companionBytes);
  if (ownMain && ownCompanion) return false;  // our own write

  const FormatAdapter& adapter = formatRegistry().adapterFor(format_, project_->jsonDialect, project_->arbUseEscaping);
  DecodedText decoded = decodeLocaleBytes(*bytes, format_, rel);
  LocaleFile file = adapter.parse(decoded.text, rel);
  if (decoded.encoding) file.encoding = decoded.encoding;
  if (companionBytes) {
    // A malformed companion aborts the whole reload, and handlePath logs it.
    if (auto reason = checkStringsdict(*companionBytes)) throw FormatError(companionRootRel + " " + *reason);
    mergeStringsdict(file, readStringsdict(*companionBytes, *companionPath(rel)));  // checked just above
  }
  file.locale = *locale;
  // The user may have started editing while the file was read.
  if (hooks_.hasUnsavedEdits && hooks_.hasUnsavedEdits(*locale)) return false;
  project_->files.set(*locale, std::move(file));
  project_->allKeys = computeAllKeys(project_->files);
  // Reloading the base replaces its metadata, so the sidecar fields must be merged into it again.
  if (*locale == project_->baseLocale && sidecar_) mergeSidecar(*project_, *sidecar_);
  if (texts_) {
    texts_->set(rootRel, std::move(*bytes));
    if (companionBytes) texts_->set(companionRootRel, std::move(*companionBytes));
  }
  if (hooks_.reloaded) hooks_.reloaded({*locale});
  return true;
}

// One file holds every locale, so any matching locale path gives it. Unsaved edits in any locale
// block the reload. The parse result replaces the whole file map and filePaths, so locales missing
// from the new text disappear.
bool ProjectWatcher::reloadCatalog(const std::string& path) {
  std::optional<std::string> rel;
  for (auto&& [loc, filePath] : project_->filePaths) {
    (void)loc;
    if (pathEndsWith(path, filePath)) rel = filePath;
  }
  if (!rel) return false;
  // The editing hook is asked with an empty locale, since the catalog covers every locale.
  if (hooks_.editing && hooks_.editing("")) {
    if (std::find(deferred_.begin(), deferred_.end(), path) == deferred_.end()) deferred_.push_back(path);
    return false;
  }
  if (hooks_.hasUnsavedEdits)
    for (auto&& [loc, file] : project_->files) {
      (void)file;
      if (hooks_.hasUnsavedEdits(loc)) return false;
    }
  const FormatAdapter& adapter = formatRegistry().adapterFor(format_, project_->jsonDialect, project_->arbUseEscaping);
  if (!adapter.multiLocale()) {
    if (hooks_.log) hooks_.log("Format " + format_ + " has no parseMultiLocale; skipping reload");
    return false;
  }
  std::string abs = joinPath(project_->localesPath, *rel);
  std::string rootRel = relativePath(project_->folderPath, abs);
  auto bytes = readOrLog(abs, path);
  if (!bytes) return false;
  if (const std::string* known = texts_ ? texts_->get(rootRel) : nullptr; known && *known == *bytes) return false;
  DecodedText decoded = decodeLocaleBytes(*bytes, format_, *rel);
  LocaleFileMap files = adapter.parseMultiLocale(decoded.text, *rel);
  project_->files = std::move(files);
  project_->filePaths.clear();
  std::vector<std::string> locales;
  for (auto&& [loc, file] : project_->files) {
    (void)file;
    project_->filePaths.set(loc, *rel);
    locales.push_back(loc);
  }
  project_->allKeys = computeAllKeys(project_->files);
  if (sidecar_) mergeSidecar(*project_, *sidecar_);
  if (texts_) texts_->set(rootRel, std::move(*bytes));
  if (hooks_.reloaded) hooks_.reloaded(locales);
  return true;
}

}  // namespace quillet
