#pragma once
// Turning one singular key of the base locale into i18next plural forms on disk, and letting an
// open editor take the written forms over without reloading.
//
// `pluralizeKey` works from disk, not from an editor's state: it loads the project itself, checks
// the requested forms against the base language's plural categories and the current text's
// interpolations, rewrites the one file that holds the key, proves that the new text reads back as
// exactly the old file plus the forms, and writes it through the commit pipeline.
#include <functional>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/model.hpp"
#include "project/commit.hpp"
#include "project/loader.hpp"

namespace quillet {

struct PluralizeRequest {
  std::string projectRoot;
  std::string key;    // the merged key, as the editor shows it
  JsonValue forms;    // plural category → text; any other shape is refused
  bool dryRun = false;
};

// The answer envelope: {protocolVersion "1", command "pluralizeKey", status "ok" or "error",
// result or error, warnings}. The result holds `changed`, `localizationFiles`, `forms`,
// `owedByLocale` and `nextStep`; an error holds `code`, `message` and, when known, `path` and
// `unresolved`. `port` belongs to the same project root. Never throws for file problems.
JsonValue pluralizeKey(const PluralizeRequest& request, CommitPort& port, const LoadOptions& options = {});

// Where a merged key of the base locale is written: `path` relative to the project root,
// `fileName` relative to the locales folder, the key inside that file and, in multi-origin
// projects, the owning origin. Nothing when no single file holds it.
struct PluralRoute {
  std::string path;
  std::string fileName;
  std::string localKey;
  std::optional<std::string> origin;
};
std::optional<PluralRoute> routeBaseKey(const Project& project, const std::string& key);

// After `pluralizeKey` wrote `path`, the open project takes the forms of `key` from the new text
// instead of reloading: only when `project` is the project at `root`, its base locale has no
// unsaved edits, the key still routes to `path`, the last-known text of `path` is known, and the
// file now reads as that text plus exactly these forms. Then the base file holds the key as a
// plural, `allKeys` is recomputed and the new text becomes the last-known text. False (logged
// "[Quillet] Failed to adopt {path}: …") otherwise, and the caller reloads.
bool adoptPluralForms(Project& project, LastKnownTexts& texts, bool baseHasUnsavedEdits, const std::string& root,
                      const std::string& path, const std::string& key, const PluralForms& forms, CommitPort& port,
                      const std::string& format,
                      const std::function<void(const std::string& line)>& log = nullptr);

}  // namespace quillet
