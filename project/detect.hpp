#pragma once
// Project detection: the project types and their probes, where the locale files are, how file
// names map to formats, and the base locale.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/paths.hpp"
#include "project/types.hpp"

namespace quillet {

// Folder names no walk enters (besides every "."-prefixed name).
bool isExcludedFolderName(std::string_view name);

struct ProbeSpec {
  std::string path;  // "" is the root; "<*>" is one folder level of any name
  std::vector<std::string> formats;
  std::optional<int> maxFanout;
};

struct ProjectTypeProfile {
  std::string type;  // "flutter", "ios", "android", "web"
  std::string label;
  std::vector<std::string> markers;
  std::string failureHint;
  std::vector<ProbeSpec> probes;
};

// The hint for a project of `type` whose localization files were not found. A Flutter project
// whose files are JSON (its pubspec.yaml uses slang or easy_localization, or the workspace members
// holding files hold JSON) is not told about .arb files.
std::string failureHintFor(const ListingCache& listing, const std::string& root, const std::string& type,
                           const std::vector<std::string>& workspaceMembers = {});
inline constexpr std::string_view kFlutterJsonHint =
    "Flutter project detected, but your JSON localization files weren't found in a standard location.";

// The four profiles in order of precedence.
const std::vector<ProjectTypeProfile>& projectTypeProfiles();
const ProjectTypeProfile* projectTypeProfile(std::string_view type);

std::optional<std::string> detectProjectType(const ListingCache& listing, const std::string& root);
std::vector<std::string> expandProbePath(const ListingCache& listing, const ProbeSpec& probe, const std::string& root);
std::vector<std::string> listLocaleFiles(const ListingCache& listing, const std::string& folder,
                                         std::string_view format, const std::string& root);

// "en.json", "pt-BR.json", "de.i18n.json".
bool isFlatLocaleJsonName(std::string_view name);

struct LocalesLocation {
  std::string localesPath;             // absolute
  std::optional<std::string> subPath;  // relative to the root; nothing for the root itself
  std::string format;
  std::vector<std::string> entries;    // relative to localesPath
  bool operator==(const LocalesLocation&) const = default;
};

// Never fails: nothing found is an empty `entries` list. l10n.yaml is read through the listing's file system.
LocalesLocation discoverLocales(const ListingCache& listing, const std::string& root,
                                const std::optional<std::string>& type = std::nullopt);

struct BaseLocaleChoice {
  std::string baseLocale;
  std::optional<std::string> unmatched;  // the configured locale that was not found
};
BaseLocaleChoice chooseBaseLocale(const std::vector<std::string>& locales, const std::optional<std::string>& configured,
                                  const std::optional<std::string>& fallback = std::nullopt);
// The "base_locale_not_loaded" warning for a choice with `unmatched`.
LoadWarning baseLocaleWarning(const BaseLocaleChoice& choice);

// The message of the load error on the project root when nothing was found, chosen by the first
// path warning present.
std::string nothingFoundMessage(const std::vector<LoadWarning>& warnings);

}  // namespace quillet
