/*
 * Finds where a project keeps its localization files and names what it finds. Folder walks look
 * for Android resource modules, Apple string tables and catalogs, i18next language-folder roots,
 * slang namespace files and workspace members. Each walk reads folders through the ListingCache,
 * mostly passes over links, and is capped by the limits below. Results are sorted so the same tree
 * always gives the same order. The later helpers build the path for a new locale, a label for each
 * origin, and the merged-key prefixes that keep several origins' keys apart.
 */
#include "project/discovery.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "core/regex.hpp"
#include "core/text.hpp"
#include "formats/i18next.hpp"
#include "project/detect.hpp"
#include "project/yaml.hpp"
#include "project/walk.hpp"

namespace quillet {
namespace {

// Caps that bound the walks and listings. Once a cap is reached, the remaining modules, folders or
// names are skipped rather than reported.
constexpr size_t kMaxAndroidModules = 200;
constexpr int kMaxAndroidDepth = 4;
constexpr size_t kMaxLanguageFolders = 100;
constexpr size_t kMaxSlangFolders = 100;
constexpr size_t kMaxWorkspaceFolders = 50;
constexpr size_t kMaxWorkspaceListing = 200;

// The fixed language-folder roots, in the order they are tried.
const std::vector<std::string>& fixedI18nextRoots() {
  // The order is the try order in findNamespacedRoots. i18nextRootSuffix takes the longest entry
  // that matches, so "src/i18n/locales" wins over "locales" for the same path.
  static const std::vector<std::string> roots = {"public/locales", "locales", "src/locales", "src/i18n", "src/i18n/locales",
                                                 "src/lib/i18n", "i18n", "i18n/locales", "app/locales", "app/i18n",
                                                 "translations", "lang"};
  return roots;
}

// Order by UTF-16 code units, which does not depend on locale rules; localeLess below uses
// localeCompare instead.
bool codeUnitLess(const std::string& a, const std::string& b) { return utf16Less(a, b); }

bool localeLess(const std::string& a, const std::string& b) { return localeCompare(a, b) < 0; }

// Follows `segments` from `dir` through real folders only.
bool realFolderChain(const ListingCache& listing, std::string dir, const std::vector<std::string_view>& segments) {
  for (std::string_view segment : segments) {
    auto entries = listing.list(dir);
    if (!entries) return false;
    auto it = std::find_if(entries->begin(), entries->end(), [&](const DirEntry& e) { return e.name == segment; });
    if (it == entries->end() || it->isSymlink || !it->isDirectory) return false;
    dir = joinPath(dir, it->name);
  }
  return true;
}

bool endsWithAny(std::string_view name, std::initializer_list<std::string_view> suffixes) {
  for (std::string_view s : suffixes)
    if (endsWith(name, s)) return true;
  return false;
}

// `path` without its i18next root suffix and the separator before it.
std::string shortenRoot(std::string_view path) {
  std::string suffix = i18nextRootSuffix(path);
  std::string_view rest = path.substr(0, path.size() - suffix.size());
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return std::string(rest);
}

// Only non-folder entries count, so a folder named like "en.json" does not make the listing flat.
bool holdsFlatLocaleFile(const std::vector<DirEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const DirEntry& e) { return !e.isDirectory && isFlatLocaleJsonName(e.name); });
}

}  // namespace

// Depth-first search from the root. A folder with a real src/main/res/values chain holding a plain
// strings.xml is a module, and the search goes no deeper inside it. Other folders are entered up
// to four levels down. The root module's relative path is "". The search stops at 200 modules,
// then the modules are sorted by relative path with localeCompare.
std::vector<AndroidModule> findAndroidModules(const ListingCache& listing, const std::string& root) {
  struct Item {
    std::string abs;
    std::string rel;
    int depth;
  };
  std::vector<AndroidModule> out;
  std::vector<Item> stack = {{root, "", 0}};
  while (!stack.empty() && out.size() < kMaxAndroidModules) {
    Item item = std::move(stack.back());
    stack.pop_back();
    std::string values = joinPath(item.abs, "src/main/res/values");
    if (realFolderChain(listing, item.abs, {"src", "main", "res", "values"}) &&
        walk::holdsPlainFile(listing, values, "strings.xml")) {
      out.push_back({item.rel, joinPath(item.abs, "src/main/res")});
      // Modules nested inside a module are therefore never reported.
      continue;
    }
    if (item.depth >= kMaxAndroidDepth) continue;
    for (const DirEntry& e : walk::listNoLinks(listing, item.abs))
      if (walk::enterable(e))
        stack.push_back({joinPath(item.abs, e.name), item.rel.empty() ? e.name : item.rel + "/" + e.name, item.depth + 1});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const AndroidModule& a, const AndroidModule& b) { return localeLess(a.moduleRelPath, b.moduleRelPath); });
  return out;
}

// Breadth-first search. A negative maxOrigins becomes a limit of 0, which returns nothing. Each
// .xcstrings file is an origin with one entry. Every .strings table name seen across a folder's
// .lproj folders forms one "ios-strings" origin listing each copy, e.g.
// "en.lproj/Localizable.strings" and "fr.lproj/Localizable.strings". The limit is checked before
// each push, so the result never exceeds it.
std::vector<AppleOrigin> findAppleOrigins(const ListingCache& listing, const std::string& root, int maxDepth, int maxOrigins) {
  struct Item {
    std::string abs;
    std::string rel;
    int depth;
  };
  std::vector<AppleOrigin> out;
  const size_t limit = static_cast<size_t>(std::max(maxOrigins, 0));
  std::deque<Item> queue = {{root, "", 0}};
  while (!queue.empty() && out.size() < limit) {
    Item item = std::move(queue.front());
    queue.pop_front();
    std::vector<DirEntry> entries = walk::listNoLinks(listing, item.abs);
    for (const DirEntry& e : entries) {
      if (out.size() >= limit) break;
      if (!e.isDirectory && endsWith(e.name, ".xcstrings")) out.push_back({item.abs, item.rel, "xcstrings", {e.name}});
    }
    if (out.size() >= limit) break;
    // Every table of the .lproj folders is an origin of its own (Localizable first, then by name),
    // and String Catalogs in the multilingual "mul.lproj" are origins like those beside it.
    std::map<std::string, std::vector<std::string>> tables;
    for (const DirEntry& e : entries) {
      if (!e.isDirectory || e.isSymlink || !endsWith(e.name, ".lproj")) continue;
      std::string lproj = joinPath(item.abs, e.name);
      for (const DirEntry& f : walk::listNoLinks(listing, lproj)) {
        if (f.isDirectory) continue;
        // Catalogs in mul.lproj get that folder as their path and its name in relPath. mul.lproj
        // contributes no .strings tables.
        if (e.name == "mul.lproj") {
          if (endsWith(f.name, ".xcstrings") && out.size() < limit)
            out.push_back({lproj, item.rel.empty() ? e.name : item.rel + "/" + e.name, "xcstrings", {f.name}});
          continue;
        }
        // The map is keyed by table file name, so copies of one table from every language folder
        // collect under one key.
        if (endsWith(f.name, ".strings")) tables[f.name].push_back(e.name + "/" + f.name);
      }
    }
    std::vector<std::string> names;
    for (const auto& [name, files] : tables) {
      (void)files;
      names.push_back(name);
    }
    // The map already yields names in byte order. The stable sort only lifts Localizable.strings
    // to the front and keeps that order for the rest.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return (a == "Localizable.strings") > (b == "Localizable.strings");
    });
    for (const auto& name : names) {
      if (out.size() >= limit) break;
      out.push_back({item.abs, item.rel, "ios-strings", std::move(tables[name])});
    }
    if (item.depth >= maxDepth) continue;
    for (const DirEntry& e : entries) {
      // Bundle folders are not searched. The .lproj folders were read above, and project,
      // workspace and asset-catalog folders are skipped.
      if (!walk::enterable(e) || endsWithAny(e.name, {".lproj", ".xcodeproj", ".xcworkspace", ".xcassets"})) continue;
      queue.push_back({joinPath(item.abs, e.name), item.rel.empty() ? e.name : item.rel + "/" + e.name, item.depth + 1});
    }
  }
  // The final order is by relative path, then by first entry. That places a folder's .xcstrings
  // and tables by file name, after the breadth-first collection order is dropped.
  std::stable_sort(out.begin(), out.end(), [](const AppleOrigin& a, const AppleOrigin& b) {
    if (int c = localeCompare(a.relPath, b.relPath)) return c < 0;
    return localeCompare(a.entries.front(), b.entries.front()) < 0;
  });
  return out;
}

bool isLanguageFolderName(std::string_view name) {
  // Accepts two or three lowercase letters such as "en", or a pair such as "pt-BR" or "zh_Hant"
  // with an optional third part such as "zh-Hant-TW".
  static const Regex re("^([a-z]{2,3}|[a-zA-Z]{2,3}[-_][a-zA-Z]{2,4}([-_][a-zA-Z0-9]{2,4})?)$");
  return re.test(name);
}

// Gives nothing if the folder can't be listed, or if it holds fewer than two language folders. Any
// language folder that can't be listed or holds no .json file also rejects the whole folder.
// Language folders are taken in listing order and capped at 100 before sorting. Links and
// subfolders inside a language folder are reported as refused and not read.
std::optional<LanguageFolderLayout> readLanguageFolderLayout(const ListingCache& listing, const std::string& folder) {
  if (!listing.list(folder)) return std::nullopt;
  std::vector<std::string> languages;
  for (const DirEntry& e : walk::listNoLinks(listing, folder)) {
    if (languages.size() >= kMaxLanguageFolders) break;
    if (walk::enterable(e) && isLanguageFolderName(e.name)) languages.push_back(e.name);
  }
  if (languages.size() < 2) return std::nullopt;

  LanguageFolderLayout layout;
  std::set<std::string> namespaces;
  std::map<std::string, size_t> namespaceCount;
  for (const std::string& lang : languages) {
    auto entries = listing.list(joinPath(folder, lang));
    if (!entries) return std::nullopt;
    size_t count = 0;
    for (const DirEntry& e : *entries) {
      if (e.isSymlink || e.isDirectory) {
        layout.refused.push_back(lang + "/" + e.name);
      } else if (endsWith(e.name, ".json")) {
        // The namespace is the file name without its five-character ".json" ending. The set unites
        // the namespaces of all languages.
        namespaces.insert(e.name.substr(0, e.name.size() - 5));
        ++count;
      }
    }
    if (count == 0) return std::nullopt;
    namespaceCount[lang] = count;
  }
  layout.languages = languages;
  std::sort(layout.languages.begin(), layout.languages.end(), codeUnitLess);
  layout.namespaces.assign(namespaces.begin(), namespaces.end());
  std::sort(layout.namespaces.begin(), layout.namespaces.end(), codeUnitLess);
  std::sort(layout.refused.begin(), layout.refused.end(), codeUnitLess);
  // "en" is the base whenever present. Otherwise the language with the most .json files wins, and
  // the strict comparison gives ties to the first in code-unit order.
  if (namespaceCount.count("en")) {
    layout.baseLanguage = "en";
  } else {
    size_t best = 0;
    for (const std::string& lang : layout.languages)
      if (namespaceCount[lang] > best) best = namespaceCount[lang], layout.baseLanguage = lang;
  }
  return layout;
}

// A configured path is tried as given, then in decomposed Unicode form if that differs. The first
// one that is safe, confined and a valid layout is returned alone. Otherwise the fixed roots are
// tried, followed by candidates under apps/ and packages/. Every candidate that holds a valid
// layout is returned, with duplicates removed in try order.
std::vector<NamespacedRoot> findNamespacedRoots(const ListingCache& listing, const std::string& root,
                                                const std::optional<std::string>& configuredPath) {
  auto tryRoot = [&](const std::string& rel) -> std::optional<LanguageFolderLayout> {
    std::string abs = joinPath(root, rel);
    if (!checkConfined(listing, root, abs)) return std::nullopt;
    return readLanguageFolderLayout(listing, abs);
  };
  if (configuredPath) {
    std::vector<std::string> tries = {*configuredPath};
    if (std::string decomposed = nfd(*configuredPath); decomposed != *configuredPath) tries.push_back(decomposed);
    for (const std::string& rel : tries)
      if (isSafeRelativePath(rel))
        if (auto layout = tryRoot(rel)) return {{rel, std::move(*layout)}};
  }

  std::vector<std::string> candidates = fixedI18nextRoots();
  // Up to 200 subfolder names are read in listing order, then sorted and cut to 50. Candidates are
  // grouped by tail, so every workspace's first tail comes before any second tail.
  auto workspace = [&](const char* parent, std::initializer_list<const char*> tails) {
    std::vector<std::string> names;
    std::string dir = joinPath(root, parent);
    if (!checkConfined(listing, root, dir)) return;
    for (const DirEntry& e : walk::listNoLinks(listing, dir)) {
      if (names.size() >= kMaxWorkspaceListing) break;
      if (walk::enterable(e)) names.push_back(e.name);
    }
    std::stable_sort(names.begin(), names.end(), localeLess);
    if (names.size() > kMaxWorkspaceFolders) names.resize(kMaxWorkspaceFolders);
    for (const char* tail : tails)
      for (const std::string& d : names) candidates.push_back(std::string(parent) + "/" + d + "/" + tail);
  };
  workspace("apps", {"public/locales", "locales", "src/locales", "src/i18n"});
  workspace("packages", {"locales", "i18n", "src/locales"});

  std::vector<NamespacedRoot> out;
  std::set<std::string> seen;
  for (const std::string& rel : candidates) {
    if (!seen.insert(rel).second) continue;
    if (auto layout = tryRoot(rel)) out.push_back({rel, std::move(*layout)});
  }
  return out;
}

// A folder holding a flat locale file such as "en.json" is not slang and gives nothing. Namespace
// files are looked for in the folder itself first. Only when it has none are up to 100 subfolders
// searched, in code-unit order, skipping any subfolder that holds a flat locale file.
std::optional<SlangLayout> findSlangLayout(const ListingCache& listing, const std::string& folder) {
  auto listed = listing.list(folder);
  if (!listed) return std::nullopt;
  std::vector<DirEntry> entries = walk::listNoLinks(listing, folder);
  if (holdsFlatLocaleFile(entries)) return std::nullopt;

  SlangLayout layout;
  for (const DirEntry& e : entries)
    if (walk::enterable(e)) layout.folders.push_back(e.name);
  std::sort(layout.folders.begin(), layout.folders.end(), codeUnitLess);

  struct Found {
    SlangFileName name;
    std::string fileName;
    std::string relPath;
  };
  std::vector<Found> found;
  // Links and folders named like namespace files are never read through.
  auto collect = [&](const std::vector<DirEntry>& list, const std::string& prefix) {
    for (const DirEntry& e : list) {
      auto name = parseSlangFileName(e.name);
      if (!name) continue;
      if (e.isSymlink || e.isDirectory) layout.refused.push_back(prefix + e.name);
      else found.push_back({std::move(*name), e.name, prefix + e.name});
    }
  };
  // The folder's full listing is passed, links included, so linked namespace files are reported as
  // refused.
  collect(*listed, "");
  if (found.empty()) {
    size_t searched = 0;
    for (const std::string& sub : layout.folders) {
      if (searched >= kMaxSlangFolders) break;
      ++searched;
      auto inner = listing.list(joinPath(folder, sub));
      if (!inner) continue;
      std::vector<DirEntry> plain;
      for (const DirEntry& e : *inner)
        if (!e.isSymlink) plain.push_back(e);
      // Links are left out of this check only; collect still sees the complete listing and refuses
      // linked names.
      if (holdsFlatLocaleFile(plain)) continue;
      collect(*inner, sub + "/");
    }
  }
  if (found.empty()) return std::nullopt;

  // Sorting first means the kept copy of a namespace and locale pair is always the first by
  // relative path. Each later copy is recorded with the path of the one that was kept.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return utf16Less(a.relPath, b.relPath); });
  std::map<std::pair<std::string, std::string>, std::string> kept;
  std::set<std::string> namespaces, languages;
  for (Found& f : found) {
    auto [it, fresh] = kept.try_emplace({f.name.namespaceName, f.name.locale}, f.relPath);
    if (!fresh) {
      layout.duplicates.push_back({f.relPath, it->second});
      continue;
    }
    namespaces.insert(f.name.namespaceName);
    languages.insert(f.name.locale);
    layout.files.push_back({f.name.namespaceName, f.name.locale, f.name.separator, f.fileName, f.relPath});
  }
  layout.namespaces.assign(namespaces.begin(), namespaces.end());
  std::sort(layout.namespaces.begin(), layout.namespaces.end(), codeUnitLess);
  layout.languages.assign(languages.begin(), languages.end());
  std::sort(layout.languages.begin(), layout.languages.end(), codeUnitLess);
  std::sort(layout.refused.begin(), layout.refused.end(), codeUnitLess);
  return layout;
}

namespace {

// A YAML file listed as a plain file in `root`, parsed; nothing when absent, unreadable or invalid.
std::optional<JsonValue> readRootYaml(const ListingCache& listing, const std::string& root, std::string_view name) {
  if (!walk::holdsPlainFile(listing, root, name)) return std::nullopt;
  auto bytes = listing.fs().readBytes(joinPath(root, std::string(name)));
  if (!bytes) return std::nullopt;
  try {
    return parseYaml(stripBom(*bytes));
  } catch (...) {
    return std::nullopt;
  }
}

// Bounds the work on a large build.yaml; only mappings count toward it, arrays do not.
constexpr size_t kMaxBuildYamlMappings = 10000;

// Depth first: the `options` of the first "slang_build_runner" entry that sets them.
const JsonValue* findSlangBuildOptions(const JsonValue& node, size_t& visited) {
  if (node.isArray()) {
    for (const JsonValue& item : node.asArray())
      if (const JsonValue* found = findSlangBuildOptions(item, visited)) return found;
    return nullptr;
  }
  if (!node.isObject() || visited >= kMaxBuildYamlMappings) return nullptr;
  ++visited;
  const JsonObject& object = node.asObject();
  for (size_t i = 0; i < object.size(); ++i) {
    const JsonValue& value = object.valueAt(i);
    if (object.keyAt(i) == "slang_build_runner" && value.isObject())
      if (const JsonValue* options = value.asObject().find("options"); options && !options->isNull()) return options;
    if (const JsonValue* found = findSlangBuildOptions(value, visited)) return found;
  }
  return nullptr;
}

// Only a literal true enables namespaces; a missing key or any other value gives false.
bool namespacesFlag(const JsonValue& mapping) {
  if (!mapping.isObject()) return false;
  const JsonValue* value = mapping.asObject().find("namespaces");
  return value && value->isTrue();
}

}  // namespace

bool slangNamespacesEnabled(const ListingCache& listing, const std::string& root) {
  if (auto slang = readRootYaml(listing, root, "slang.yaml"); slang && slang->isObject()) return namespacesFlag(*slang);
  auto build = readRootYaml(listing, root, "build.yaml");
  if (!build) return false;
  size_t visited = 0;
  const JsonValue* options = findSlangBuildOptions(*build, visited);
  return options && namespacesFlag(*options);
}

// Example: kind "android-values" with locale "fr" gives "<resDir>/values-fr/strings.xml". A slang
// name that does not parse back as a slang file, or that looks like a flat locale file, gives
// nothing. Unknown kinds also give nothing.
std::optional<std::string> newLocalePath(const NewLocaleRule& rule, std::string_view locale) {
  const std::string code(locale);
  if (rule.kind == "android-values") return joinPath(rule.resDir, "values-" + code + "/strings.xml");
  if (rule.kind == "lproj") return joinPath(rule.dir, code + ".lproj/" + rule.file);
  if (rule.kind == "parent-dir") return joinPath(rule.dir, code + "/" + rule.file);
  if (rule.kind == "slang") {
    std::string name = slangFileName(rule.namespaceName, rule.separator, locale);
    if (!parseSlangFileName(name) || isFlatLocaleJsonName(name)) return std::nullopt;
    return joinPath(rule.localeFolder ? joinPath(rule.dir, code) : rule.dir, name);
  }
  return std::nullopt;  // "same-document": a new locale lives in the file that is already there
}

// Examples: "App/en.lproj/Localizable.strings" gives "App", while "en.lproj/Localizable.strings"
// gives "Localizable". "app/src/main/res/values/strings.xml" gives "app".
// "apps/web/public/locales/en/common.json" gives "web/common". A name whose only dot is the first
// character keeps its whole name as the stem.
std::string originLabel(std::string_view baseRel) {
  std::vector<std::string_view> segments = pathSegments(baseRel);
  // An empty relative path labels the root, and a path with no segments is returned unchanged.
  if (segments.empty()) return baseRel.empty() ? "(root)" : std::string(baseRel);
  const std::string name(segments.back());
  size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);

  if (endsWith(name, ".strings") || endsWith(name, ".stringsdict")) {
    auto lproj = std::find_if(segments.begin(), segments.end(), [](std::string_view s) { return endsWith(s, ".lproj"); });
    return lproj != segments.end() && lproj != segments.begin() ? std::string(segments.front()) : stem;
  }
  if (endsWith(name, ".xcstrings")) return stem;
  if (name == "strings.xml") {
    for (size_t i = 1; i + 2 < segments.size(); ++i)
      if (segments[i] == "src" && segments[i + 1] == "main" && segments[i + 2] == "res") return std::string(segments[i - 1]);
    return segments.size() >= 2 ? std::string(segments[segments.size() - 2]) : stem;
  }
  if (endsWith(name, ".json")) {
    std::string rest;
    // The last two segments, the language folder and the file, are dropped before the root suffix
    // is removed.
    for (size_t i = 0; i + 2 < segments.size(); ++i) rest += (rest.empty() ? "" : "/") + std::string(segments[i]);
    std::string left = shortenRoot(rest);
    if (left.empty()) return stem;
    return std::string(pathSegments(left).back()) + "/" + stem;
  }
  return stem;
}

// A root matches only at a segment boundary, so "mylocales" does not match "locales". The longest
// match wins, and no match gives "".
std::string i18nextRootSuffix(std::string_view path) {
  std::string best;
  for (const std::string& candidate : fixedI18nextRoots()) {
    bool ends = path == candidate ||
                (path.size() > candidate.size() && endsWith(path, candidate) && path[path.size() - candidate.size() - 1] == '/');
    if (ends && candidate.size() > best.size()) best = candidate;
  }
  return best;
}

// With zero or one root, every prefix is empty. Otherwise each root is shortened, and roots that
// shorten alike fall back to their full paths until nothing changes. Each value changes at most
// once, so the loop ends. Example: "x/locales" and "x/i18n" both shorten to "x" and so keep their
// full paths. Prefixes are then handed out in locale order, and an identical root gets "2/", "3/"
// and so on.
std::vector<std::string> rootPrefixes(const std::vector<std::string>& rootRels) {
  const size_t n = rootRels.size();
  if (n <= 1) return std::vector<std::string>(n, "");
  std::vector<std::string> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = shortenRoot(rootRels[i]);
  // Roots that shorten alike keep their full paths; that can make new clashes, so repeat.
  for (bool changed = true; changed;) {
    changed = false;
    std::map<std::string, std::vector<size_t>> groups;
    for (size_t i = 0; i < n; ++i) groups[values[i]].push_back(i);
    for (const auto& [value, members] : groups) {
      if (members.size() < 2) continue;
      for (size_t i : members)
        if (values[i] != rootRels[i]) values[i] = rootRels[i], changed = true;
    }
  }
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return localeLess(rootRels[a], rootRels[b]); });
  std::vector<std::string> out(n);
  std::set<std::string> used;
  for (size_t i : order) {
    std::string base = values[i].empty() ? "" : values[i] + "/";
    std::string prefix = base;
    for (int k = 2; used.count(prefix); ++k) prefix = base + std::to_string(k) + "/";
    used.insert(prefix);
    out[i] = prefix;
  }
  return out;
}

// Clashes are judged against the prefixes as they were on entry, so one rename never triggers
// another. A non-empty prefix that starts another origin's prefix, or equals it, is renamed with
// the origin's index. Example: "web/" beside "web/admin/" at index 0 becomes "web/~0~". The tilde
// is dropped if any prefix already contains one. Empty prefixes are never renamed. Each rename
// adds one warning.
std::vector<LoadIssue> disambiguatePrefixes(std::vector<OriginDescriptor>& origins) {
  const bool tildeTaken =
      std::any_of(origins.begin(), origins.end(), [](const OriginDescriptor& o) { return o.prefix.find('~') != std::string::npos; });
  const std::string sep = tildeTaken ? "" : "~";
  std::vector<std::string> before;
  for (const OriginDescriptor& o : origins) before.push_back(o.prefix);
  std::vector<LoadIssue> issues;
  for (size_t i = 0; i < origins.size(); ++i) {
    const std::string& mine = before[i];
    if (mine.empty()) continue;
    bool clash = false;
    for (size_t j = 0; j < origins.size() && !clash; ++j)
      clash = j != i && !before[j].empty() && startsWith(before[j], mine);
    if (!clash) continue;
    OriginDescriptor& o = origins[i];
    o.prefix = mine + sep + std::to_string(i) + sep;
    issues.push_back({"ambiguous_origin_prefix", o.originId, o.baseLocale, "warning",
                      "Origin \"" + o.originId + "\" shares a merged-key prefix with another origin (\"" + mine +
                          "\"). Its keys are prefixed \"" + o.prefix + "\" instead so neither origin can claim the other's keys."});
  }
  return issues;
}

std::vector<std::string> workspaceMembers(const ListingCache& listing, const std::string& root) {
  std::vector<std::string> candidates;
  auto realFolder = [&](const std::string& rel) { return realFolderChain(listing, root, pathSegments(rel)); };
  auto add = [&](std::string rel) {
    while (startsWith(rel, "./")) rel.erase(0, 2);
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    if (rel.empty() || !isSafeRelativePath(rel) || !realFolder(rel)) return;
    if (std::find(candidates.begin(), candidates.end(), rel) == candidates.end()) candidates.push_back(rel);
  };
  auto subfolders = [&](const std::string& parent, bool needMarker) {
    if (!realFolder(parent)) return;
    std::vector<std::string> names;
    for (const DirEntry& e : walk::listNoLinks(listing, joinPath(root, parent)))
      if (walk::enterable(e) && names.size() < kMaxWorkspaceListing) names.push_back(e.name);
    std::sort(names.begin(), names.end(), localeLess);
    for (const auto& name : names) {
      std::string rel = parent + "/" + name;
      if (!needMarker || detectProjectType(listing, joinPath(root, rel))) add(rel);
    }
  };
  if (auto pubspec = readRootYaml(listing, root, "pubspec.yaml"); pubspec && pubspec->isObject())
    if (const JsonValue* members = pubspec->asObject().find("workspace"); members && members->isArray())
      for (const auto& m : members->asArray()) {
        if (!m.isString()) continue;
        const std::string& path = m.asString();
        if (endsWith(path, "/*")) subfolders(path.substr(0, path.size() - 2), false);
        else add(path);
      }
  subfolders("packages", true);
  subfolders("apps", true);
  add("app");
  std::vector<std::string> out;
  for (const auto& rel : candidates) {
    if (out.size() >= kMaxWorkspaceFolders) break;
    std::string abs = joinPath(root, rel);
    if (!discoverLocales(listing, abs, detectProjectType(listing, abs)).entries.empty()) out.push_back(rel);
  }
  return out;
}

}  // namespace quillet
