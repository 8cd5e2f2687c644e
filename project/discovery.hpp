#pragma once
// The bounded walks that find the origins of a multi-origin project (Android modules, Apple
// catalogs and .lproj groups, i18next language folders, slang namespaces), the labels and key
// prefixes of origins, and new-locale file naming per origin.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "project/paths.hpp"
#include "project/types.hpp"

namespace quillet {

struct AndroidModule {
  std::string moduleRelPath;  // "" for the root module
  std::string resAbsPath;
  bool operator==(const AndroidModule&) const = default;
};
std::vector<AndroidModule> findAndroidModules(const ListingCache& listing, const std::string& root);

struct AppleOrigin {
  std::string dirPath;  // absolute
  std::string relPath;  // "" at the root
  std::string format;   // "xcstrings" or "ios-strings"
  std::vector<std::string> entries;  // relative to dirPath
  bool operator==(const AppleOrigin&) const = default;
};
std::vector<AppleOrigin> findAppleOrigins(const ListingCache& listing, const std::string& root, int maxDepth = 6,
                                          int maxOrigins = 50);

// The member folders of a workspace root that hold localization files, relative to the root, in
// the order found: the folders a pubspec.yaml "workspace:" list names, then packages/* and apps/*
// folders with a project marker of their own, then app/. Only real folders inside the root.
std::vector<std::string> workspaceMembers(const ListingCache& listing, const std::string& root);

struct LanguageFolderLayout {
  std::vector<std::string> languages;   // sorted
  std::vector<std::string> namespaces;  // sorted
  std::string baseLanguage;
  std::vector<std::string> refused;     // sorted "{lang}/{name}"
  bool operator==(const LanguageFolderLayout&) const = default;
};
bool isLanguageFolderName(std::string_view name);
std::optional<LanguageFolderLayout> readLanguageFolderLayout(const ListingCache& listing, const std::string& folder);

struct NamespacedRoot {
  std::string rootRel;  // relative to the project root; "" for the root itself
  LanguageFolderLayout layout;
};
std::vector<NamespacedRoot> findNamespacedRoots(const ListingCache& listing, const std::string& root,
                                                const std::optional<std::string>& configuredPath);

struct SlangFile {
  std::string namespaceName;
  std::string locale;
  std::string separator;
  std::string fileName;
  std::string relPath;  // relative to the scanned folder
};
struct SlangDuplicate {
  std::string relPath;
  std::string kept;
};
struct SlangLayout {
  std::vector<std::string> namespaces;
  std::vector<std::string> languages;
  std::vector<SlangFile> files;
  std::vector<SlangDuplicate> duplicates;
  std::vector<std::string> refused;
  std::vector<std::string> folders;
};
std::optional<SlangLayout> findSlangLayout(const ListingCache& listing, const std::string& folder);

// The slang namespaces switch from slang.yaml or build.yaml at the root (default false).
bool slangNamespacesEnabled(const ListingCache& listing, const std::string& root);

// The new file's path (relative to the locales folder) of a locale for an origin; nothing for
// "same-document" and for slang names that are not valid namespace file names.
std::optional<std::string> newLocalePath(const NewLocaleRule& rule, std::string_view locale);

struct OriginSlot {
  std::string perLocaleRel;
  std::optional<LocaleFile> file;  // the parsed file once read
};

struct OriginDescriptor {
  std::string originId;
  std::string baseRel;
  std::string prefix;
  std::string baseLocale;
  OrderedMap<OriginSlot> perLocale;
  std::optional<NewLocaleRule> newLocaleRule;
};

std::string originLabel(std::string_view baseRel);
// The i18next root suffix ("public/locales", "src/i18n", …) a path ends with, the longest one; "".
std::string i18nextRootSuffix(std::string_view path);
// Key prefixes of several language-folder roots ("" for a single root), in the order given.
std::vector<std::string> rootPrefixes(const std::vector<std::string>& rootRels);
// Rewrites prefixes that equal or start another origin's prefix; one issue per rewritten origin.
std::vector<LoadIssue> disambiguatePrefixes(std::vector<OriginDescriptor>& origins);

}  // namespace quillet
