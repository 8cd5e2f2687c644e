/*
 * Finds the folder and format of a project's localization files and builds the related messages.
 * detectProjectType matches file names in the root against the marker lists of the profiles, in
 * profile order. discoverLocales tries an l10n.yaml arb-dir first, then each probe of the detected
 * profile: expandProbePath turns "<*>" segments into real subfolders, and listLocaleFiles returns
 * matching file names for one format. After the probes come type-specific fallbacks, or a generic
 * folder list when the type is unknown. The first hit wins at every step, so list order is
 * priority. chooseBaseLocale, baseLocaleWarning and nothingFoundMessage turn results into the base
 * locale and user-facing text.
 */
#include "project/detect.hpp"

#include <algorithm>
#include <array>

#include "core/locale.hpp"
#include "core/profile.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "project/discovery.hpp"
#include "project/walk.hpp"
#include "project/yaml.hpp"

namespace quillet {

bool isExcludedFolderName(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kExcluded = {
      "node_modules", ".git", "build", "DerivedData", "Pods", ".build", ".swiftpm", "dist",
      "out", "target", ".next", ".vscode", ".idea", "coverage", ".gradle", ".kotlin"};
  // The match is exact and case-sensitive, so "Build" or "Node_Modules" is not excluded.
  return std::find(kExcluded.begin(), kExcluded.end(), name) != kExcluded.end();
}

namespace {

ProjectTypeProfile makeProfile(std::string type, std::string label, std::vector<std::string> markers, std::string hint,
                               std::vector<ProbeSpec> probes) {
  return ProjectTypeProfile{std::move(type), std::move(label), std::move(markers), std::move(hint), std::move(probes)};
}

// All arb folders are probed before any JSON folder, so an .arb folder late in the first list
// beats JSON files in "assets/translations". "" probes the root itself.
std::vector<ProbeSpec> flutterProbes() {
  std::vector<ProbeSpec> out;
  for (const char* p : {"", "lib/l10n", "lib/i18n", "i18n", "locales", "src/locales", "assets/l10n", "assets/localization",
                        "assets/translations"})
    out.push_back({p, {"arb"}, std::nullopt});
  for (const char* p : {"assets/translations", "assets/langs", "lib/i18n", "assets/i18n", "i18n", "locales", "src/locales",
                        "assets/l10n", "assets/localization", "lib/l10n"})
    out.push_back({p, {"i18next-json"}, std::nullopt});
  return out;
}

std::vector<ProbeSpec> iosProbes() {
  std::vector<ProbeSpec> out;
  const std::vector<std::string> formats = {"xcstrings", "ios-strings"};
  // discoverLocales tries each folder with xcstrings before ios-strings. "<*>" stands for every
  // enterable subfolder.
  for (const char* p : {"", "Resources", "Supporting Files", "Localization", "Localizations", "Strings", "App", "App/Resources",
                        "Shared", "Shared/Resources", "Sources/<*>/Resources", "Sources/<*>", "Targets/<*>/Resources",
                        "Targets/<*>/Sources/Resources", "Modules/<*>/Resources", "Modules/<*>/Sources/Resources",
                        "Frameworks/<*>", "Frameworks/<*>/Resources", "ios/<*>", "ios/<*>/Resources", "<*>", "<*>/Resources"})
    out.push_back({p, formats, std::nullopt});
  // Two-level wildcards are capped at 30 folders per level instead of the default 50.
  out.push_back({"<*>/<*>", formats, 30});
  out.push_back({"<*>/Sources/<*>/Resources", formats, 30});
  out.push_back({"<*>/Localization", formats, std::nullopt});
  out.push_back({"<*>/Localizations", formats, std::nullopt});
  return out;
}

std::vector<ProbeSpec> androidProbes() {
  std::vector<ProbeSpec> out;
  // Each path names a res folder, and listLocaleFiles then looks for values folders holding
  // strings.xml beneath it.
  for (const char* p : {"app/src/main/res", "app/src/<*>/res", "src/main/res", "src/<*>/res", "res", "android/app/src/main/res",
                        "android/app/src/<*>/res", "composeApp/src/commonMain/composeResources"})
    out.push_back({p, {"android-xml"}, std::nullopt});
  return out;
}

std::vector<ProbeSpec> webProbes() {
  std::vector<ProbeSpec> out;
  for (const char* p : {"locales", "i18n", "translations", "src/locales", "src/i18n", "src/lib/i18n", "src/i18n/locales",
                        "public/locales", "i18n/locales", "lang", "app/locales", "app/i18n", "apps/<*>/locales",
                        "apps/<*>/src/locales", "apps/<*>/src/i18n", "packages/<*>/locales", "packages/<*>/i18n",
                        "packages/<*>/src/locales"})
    out.push_back({p, {"i18next-json"}, std::nullopt});
  return out;
}

bool markerMatches(std::string_view marker, std::string_view name) {
  // "*.xcodeproj" matches "App.xcodeproj" but not a bare ".xcodeproj", because the name must be
  // longer than the suffix. Markers without "*." must match exactly.
  if (startsWith(marker, "*.")) {
    std::string_view suffix = marker.substr(1);
    return name.size() > suffix.size() && endsWith(name, suffix);
  }
  return name == marker;
}

bool isAndroidValuesFolder(std::string_view name) {
  if (name == "values") return true;
  if (!startsWith(name, "values-")) return false;
  // 7 is the length of "values-". "values-de" is accepted when parseAndroidLocale reads "de", and
  // "values-night" only if it parses as a locale.
  return parseAndroidLocale(name.substr(7)).has_value();
}

LocalesLocation locationAt(const std::string& root, const std::string& folder, std::string format,
                           std::vector<std::string> entries) {
  return LocalesLocation{folder, walk::relativeTo(root, folder), std::move(format), std::move(entries)};
}

// The result for nothing found: the root as the folder, no sub-path, no entries, and `format` as
// the best guess.
LocalesLocation nothingAt(const std::string& root, std::string format) { return LocalesLocation{root, std::nullopt, std::move(format), {}}; }

std::optional<LocalesLocation> fromArbDir(const ListingCache& listing, const std::string& root) {
  std::string file = joinPath(root, "l10n.yaml");
  if (!checkConfined(listing, root, file)) return std::nullopt;
  auto bytes = listing.fs().readBytes(file);
  if (!bytes) return std::nullopt;
  // The "m" flag makes ^ and $ match per line, so the first arb-dir line anywhere in the file is
  // used.
  static const Regex line("^arb-dir:\\s*(.+)$", "m");
  auto m = line.search(stripBom(*bytes));
  if (!m) return std::nullopt;
  // For example, "arb-dir: lib\l10n/ " becomes "lib/l10n". A lone "/" is kept by the size check,
  // but it must first pass isSafeRelativePath.
  std::string dir(trimJs(m->group(1)));
  std::replace(dir.begin(), dir.end(), '\\', '/');
  if (!isSafeRelativePath(dir)) return std::nullopt;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string folder = joinPath(root, dir);
  auto entries = listLocaleFiles(listing, folder, "arb", root);
  // A folder without .arb files gives nothing, so discovery continues with the other searches.
  if (entries.empty()) return std::nullopt;
  return LocalesLocation{folder, dir, "arb", std::move(entries)};
}

std::optional<LocalesLocation> firstAppleOrigin(const ListingCache& listing, const std::string& root) {
  auto origins = findAppleOrigins(listing, root);
  if (origins.empty()) return std::nullopt;
  AppleOrigin& o = origins.front();
  std::optional<std::string> sub;
  // An empty relPath means the root itself, which is reported as no sub-path.
  if (!o.relPath.empty()) sub = o.relPath;
  return LocalesLocation{o.dirPath, sub, o.format, std::move(o.entries)};
}

}  // namespace

const std::vector<ProjectTypeProfile>& projectTypeProfiles() {
  // Order decides detectProjectType: a root with both pubspec.yaml and package.json is Flutter,
  // and an Android root that also holds a Podfile is iOS.
  static const std::vector<ProjectTypeProfile> profiles = {
      makeProfile("flutter", "Flutter", {"pubspec.yaml"},
                  "Flutter project detected, but your .arb files weren't found in a standard location.", flutterProbes()),
      makeProfile("ios", "iOS / Apple",
                  {"Package.swift", "Project.swift", "project.yml", "Podfile", "Cartfile", "*.xcodeproj", "*.xcworkspace"},
                  "iOS project detected, but your .xcstrings or .lproj files weren't found in a standard location.",
                  iosProbes()),
      makeProfile("android", "Android",
                  {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts", "AndroidManifest.xml"},
                  "Android project detected: no `strings.xml` found in any `res/values/` folder.", androidProbes()),
      makeProfile("web", "Web / Node", {"package.json"},
                  "Web project detected, but no JSON locale files were found in any standard path (locales/, "
                  "public/locales/, src/i18n/, etc.).",
                  webProbes()),
  };
  return profiles;
}

const ProjectTypeProfile* projectTypeProfile(std::string_view type) {
  for (const ProjectTypeProfile& p : projectTypeProfiles())
    if (p.type == type) return &p;
  return nullptr;
}

std::string failureHintFor(const ListingCache& listing, const std::string& root, const std::string& type,
                           const std::vector<std::string>& workspaceMembers) {
  const ProjectTypeProfile* profile = projectTypeProfile(type);
  if (!profile) return "";
  // Only Flutter's hint depends on the project. Other types return their fixed hint, and an
  // unknown type gets "".
  if (type != "flutter") return profile->failureHint;
  bool json = false;
  // The hint switches to the JSON one when pubspec.yaml lists slang, slang_flutter or
  // easy_localization under either dependency section. A pubspec that fails to parse is ignored.
  if (walk::holdsPlainFile(listing, root, "pubspec.yaml"))
    if (auto bytes = listing.fs().readBytes(joinPath(root, "pubspec.yaml"))) {
      try {
        JsonValue pubspec = parseYaml(stripBom(*bytes));
        for (const char* section : {"dependencies", "dev_dependencies"}) {
          const JsonValue* deps = pubspec.isObject() ? pubspec.asObject().find(section) : nullptr;
          if (!deps || !deps->isObject()) continue;
          for (const char* package : {"slang", "slang_flutter", "easy_localization"})
            json = json || deps->asObject().contains(package);
        }
      } catch (const std::exception&) {
      }
    }
  // Otherwise, when every workspace member discovers i18next-json files, the JSON hint applies
  // too. The emptiness check keeps all_of from returning true for an empty list.
  if (!json && !workspaceMembers.empty()) {
    json = std::all_of(workspaceMembers.begin(), workspaceMembers.end(), [&](const std::string& rel) {
      std::string abs = joinPath(root, rel);
      return discoverLocales(listing, abs, detectProjectType(listing, abs)).format == "i18next-json";
    });
  }
  return json ? std::string(kFlutterJsonHint) : profile->failureHint;
}

std::optional<std::string> detectProjectType(const ListingCache& listing, const std::string& root) {
  auto listed = listing.list(root);
  // An unlistable root gives no type. Linked entries are left out, and the profile loop is
  // outermost, so profile order beats entry order.
  if (!listed) return std::nullopt;
  std::vector<DirEntry> entries = walk::listNoLinks(listing, root);
  for (const ProjectTypeProfile& profile : projectTypeProfiles())
    for (const std::string& marker : profile.markers)
      for (const DirEntry& e : entries)
        if (markerMatches(marker, e.name)) return profile.type;
  return std::nullopt;
}

std::vector<std::string> expandProbePath(const ListingCache& listing, const ProbeSpec& probe, const std::string& root) {
  // For example, "Sources/<*>/Resources" on root R goes [R] → [R/Sources] → [R/Sources/A,
  // R/Sources/B] → [R/Sources/A/Resources, R/Sources/B/Resources]. Empty segments are skipped, so
  // "" gives [R].
  std::vector<std::string> candidates = {root};
  size_t start = 0;
  const std::string& path = probe.path;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    std::vector<std::string> next;
    if (segment == "<*>") {
      // The limit is clamped to 0–200 and defaults to 50. It counts all candidates at this level,
      // not per parent, so early parents can use it up.
      size_t limit = static_cast<size_t>(std::clamp(probe.maxFanout.value_or(50), 0, 200));
      for (const std::string& c : candidates) {
        if (next.size() >= limit) break;
        for (const DirEntry& e : walk::listNoLinks(listing, c)) {
          if (next.size() >= limit) break;
          if (walk::enterable(e)) next.push_back(joinPath(c, e.name));
        }
      }
    } else {
      // Literal segments are joined without checking that they exist; listLocaleFiles later
      // returns nothing for a missing folder.
      for (const std::string& c : candidates) next.push_back(joinPath(c, segment));
    }
    candidates = std::move(next);
  }
  return candidates;
}

// Returns names relative to `folder`. A folder that is not confined under `root`, cannot be
// listed, or has an unknown format gives an empty list.
std::vector<std::string> listLocaleFiles(const ListingCache& listing, const std::string& folder, std::string_view format,
                                         const std::string& root) {
  std::vector<std::string> out;
  if (!checkConfined(listing, root, folder)) return out;
  if (!listing.list(folder)) return out;
  std::vector<DirEntry> entries = walk::listNoLinks(listing, folder);
  if (format == "arb") {
    for (const DirEntry& e : entries)
      if (!e.isDirectory && endsWith(e.name, ".arb")) out.push_back(e.name);
  } else if (format == "xcstrings") {
    for (const DirEntry& e : entries) {
      if (e.isDirectory) continue;
      // Localizable.xcstrings is returned alone as soon as it is seen. Otherwise the first other
      // .xcstrings file in listing order is kept.
      if (e.name == "Localizable.xcstrings") return {e.name};
      if (out.empty() && endsWith(e.name, ".xcstrings")) out.push_back(e.name);
    }
  } else if (format == "ios-strings") {
    for (const DirEntry& e : entries) {
      if (!e.isDirectory || !endsWith(e.name, ".lproj")) continue;
      // One entry per .lproj folder that holds a strings file, for example
      // "de.lproj/Localizable.strings".
      std::string file = walk::firstStringsFile(listing, joinPath(folder, e.name));
      if (!file.empty()) out.push_back(e.name + "/" + file);
    }
  } else if (format == "android-xml") {
    for (const DirEntry& e : entries)
      if (e.isDirectory && isAndroidValuesFolder(e.name) && walk::holdsPlainFile(listing, joinPath(folder, e.name), "strings.xml"))
        out.push_back(e.name + "/strings.xml");
  } else if (format == "i18next-json") {
    for (const DirEntry& e : entries)
      if (!e.isDirectory && isFlatLocaleJsonName(e.name)) out.push_back(e.name);
  }
  return out;
}

bool isFlatLocaleJsonName(std::string_view name) { return couldBeNewI18nextLocaleFile(name); }

LocalesLocation discoverLocales(const ListingCache& listing, const std::string& root, const std::optional<std::string>& type) {
  // An l10n.yaml with arb-dir wins over everything, even over a `type` passed in.
  if (auto fromConfig = fromArbDir(listing, root)) return *fromConfig;

  std::optional<std::string> projectType = type ? type : detectProjectType(listing, root);
  if (const ProjectTypeProfile* profile = projectType ? projectTypeProfile(*projectType) : nullptr) {
    for (const ProbeSpec& probe : profile->probes)
      for (const std::string& folder : expandProbePath(listing, probe, root))
        for (const std::string& format : probe.formats) {
          auto entries = listLocaleFiles(listing, folder, format, root);
          // The first probe folder and format with any files wins, even when a later probe holds
          // more files.
          if (!entries.empty()) return locationAt(root, folder, format, std::move(entries));
        }
    if (profile->type == "ios") {
      if (auto apple = firstAppleOrigin(listing, root)) return *apple;
    } else if (profile->type == "android") {
      auto modules = findAndroidModules(listing, root);
      // Only a single Android module is used. With several or none, the result is nothing found.
      if (modules.size() == 1) {
        auto entries = listLocaleFiles(listing, modules[0].resAbsPath, "android-xml", root);
        if (!entries.empty()) {
          std::string sub = modules[0].moduleRelPath.empty() ? "src/main/res" : modules[0].moduleRelPath + "/src/main/res";
          return LocalesLocation{modules[0].resAbsPath, sub, "android-xml", std::move(entries)};
        }
      }
    }
    // A recognised type never falls through to the generic search.
    return nothingAt(root, profile->probes.front().formats.front());
  }

  // Reached only when the type is unknown: arb folders first, then the fixed format and folder
  // pairs, then Apple origins, and finally "arb" as the guess.
  for (const char* dir : {"", "assets/l10n", "lib/l10n", "lib/i18n", "i18n", "locales", "src/locales", "assets/localization",
                          "assets/translations"}) {
    std::string folder = joinPath(root, dir);
    auto entries = listLocaleFiles(listing, folder, "arb", root);
    if (!entries.empty()) return locationAt(root, folder, "arb", std::move(entries));
  }
  struct Pair {
    const char* format;
    const char* dir;
  };
  static constexpr Pair kPairs[] = {
      {"xcstrings", ""},           {"xcstrings", "Resources"},    {"xcstrings", "Supporting Files"},
      {"xcstrings", "Sources"},    {"ios-strings", ""},           {"ios-strings", "Resources"},
      {"ios-strings", "Supporting Files"}, {"android-xml", "app/src/main/res"}, {"android-xml", "src/main/res"},
      {"android-xml", "res"},      {"i18next-json", "locales"},   {"i18next-json", "i18n"},
      {"i18next-json", "translations"}, {"i18next-json", "src/locales"}, {"i18next-json", "src/i18n"},
      {"i18next-json", ""},
  };
  for (const Pair& p : kPairs) {
    std::string folder = joinPath(root, p.dir);
    auto entries = listLocaleFiles(listing, folder, p.format, root);
    if (!entries.empty()) return locationAt(root, folder, p.format, std::move(entries));
  }
  if (auto apple = firstAppleOrigin(listing, root)) return *apple;
  return nothingAt(root, "arb");
}

// A configured locale that exists wins, with nothing unmatched. Otherwise the base is the fallback
// if it exists, then "en" when the list is empty or has "en", then the smallest code in UTF-16
// order. For example, locales {fr, de}, configured "es" and no fallback give "de", with "es"
// unmatched.
BaseLocaleChoice chooseBaseLocale(const std::vector<std::string>& locales, const std::optional<std::string>& configured,
                                  const std::optional<std::string>& fallback) {
  auto has = [&](const std::string& l) { return std::find(locales.begin(), locales.end(), l) != locales.end(); };
  if (configured && has(*configured)) return {*configured, std::nullopt};
  std::string base;
  if (fallback && has(*fallback)) base = *fallback;
  else if (locales.empty() || has("en")) base = "en";
  else base = *std::min_element(locales.begin(), locales.end(), [](const std::string& a, const std::string& b) { return utf16Less(a, b); });
  return {base, configured};
}

// The message quotes the unmatched code, so it is meant for a choice where `unmatched` is set.
LoadWarning baseLocaleWarning(const BaseLocaleChoice& choice) {
  const std::string unmatched = choice.unmatched.value_or("");
  return LoadWarning{"base_locale_not_loaded", "quillet.yaml",
                     "Ignoring baseLocale: \"" + unmatched + "\". This project has no \"" + unmatched + "\" locale, so \"" +
                         choice.baseLocale + "\" is the base instead. Add the locale, or correct the code in quillet.yaml."};
}

std::string nothingFoundMessage(const std::vector<LoadWarning>& warnings) {
  auto has = [&](std::string_view code) {
    return std::any_of(warnings.begin(), warnings.end(), [&](const LoadWarning& w) { return w.code == code; });
  };
  // Checks run in a fixed order, so a path outside the project outranks a linked locales path,
  // which outranks a linked settings file.
  if (has("config_path_outside_project"))
    return "No localization files found. The \"path\" in your quillet.yaml points outside the project folder, so it was "
           "ignored. Point it at a folder inside the project.";
  if (has("locales_path_not_confined"))
    return "No localization files found. The \"path\" in your quillet.yaml is a symlink, or sits behind one, so it was "
           "ignored. Point it at a real folder inside the project.";
  if (has("config_not_confined"))
    return "No localization files found. Your quillet.yaml is a symlink, or sits behind one, so it was ignored. Replace it "
           "with a real file inside the project.";
  return "No localization files found. Add a quillet.yaml with a path field pointing to your localization folder.";
}

}  // namespace quillet
