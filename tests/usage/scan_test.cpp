// The walk, the cache, ignore patterns, matching against the catalog and the scan's envelope.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <tuple>

#include "core/json.hpp"
#include "platform/worker_pool.hpp"
#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"
#include "usage/scan.hpp"

namespace quillet::usage {
namespace {

using test::FaultyFs;
using test::TempTree;

// Exercises the source scan end to end on temporary trees. Tests go either through buildIndex, via
// the index helper, to inspect the raw key index, or through scanProject with a catalog built by
// catalog or i18nextCatalog to inspect the returned envelope. FaultyFs injects listing and read
// failures and counts reads, which is how the cache tests prove that no file is read again. The
// groups cover walk order and skipping, the file limit, pooled and cached builds, ignore-pattern
// compilation, the cache store's eviction, matching against the catalog, refusals, option
// validation, default-namespace choice and cancellation.
std::vector<std::string> keysOf(const ScanIndex& index) { return {index.keyOrder.begin(), index.keyOrder.end()}; }

std::shared_ptr<const ScanIndex> index(const TempTree& tree, std::vector<std::string> families, const FileSystem& fs = realFileSystem(),
                size_t max = kMaxSourceFiles, const IgnorePatterns* ignore = nullptr) {
  IndexRequest req;
  req.root = tree.root();
  req.families = std::move(families);
  req.maxSourceFiles = max;
  req.ignore = ignore;
  auto out = buildIndex(req, fs);
  EXPECT_NE(out, nullptr);
  // When buildIndex returns null, the failure is recorded, and an empty index is returned so the
  // calling test can still dereference it and report its other checks.
  return out ? out : std::make_shared<ScanIndex>();
}

// A single-origin catalog with these keys in its base locale "en".
Project catalog(const std::string& root, const std::vector<std::string>& keys) {
  Project p;
  p.folderPath = root;
  p.localesPath = root + "/lib/l10n";
  p.baseLocale = "en";
  LocaleFile f;
  f.locale = "en";
  for (const auto& k : keys) f.entries.set(k, "text");
  p.files.set("en", f);
  p.filePaths.set("en", "app_en.arb");
  // allKeys is filled from the same list as the "en" entries, so the two always agree.
  p.allKeys = keys;
  return p;
}

// An i18next catalog laid out one folder per language: origin = namespace, prefix "{ns}:".
Project i18nextCatalog(const std::string& root, const std::vector<std::pair<std::string, std::string>>& nsKeys) {
  Project p;
  p.kind = "multi-origin";
  p.folderPath = root;
  p.localesPath = root + "/locales";
  p.baseLocale = "en";
  LocaleFile f;
  f.locale = "en";
  for (const auto& [ns, key] : nsKeys) {
    // Example: ("web/translation", "x") gives the key "web/translation:x", with origin
    // "web/translation" and prefix "web/translation:".
    std::string merged = ns + ":" + key;
    f.entries.set(merged, "text");
    p.allKeys.push_back(merged);
    p.keyOriginPath.set(merged, ns);
    p.originPrefixes.set(ns, ns + ":");
    OrderedMap<std::string> files;
    // Each pass sets a fresh one-entry map for "en", so after the loop only the last pair's
    // namespace file is recorded.
    files.set(ns, "en/" + ns + ".json");
    p.filesByOrigin.set("en", files);
  }
  p.files.set("en", f);
  return p;
}

TEST(UsageScanWalk, SkipsLinksExcludedHiddenLargeAndUnlistable) {
  TempTree tree;
  tree.write("src/a.ts", "t('a')");
  tree.write("src/z/deeper.ts", "t('deep')");
  tree.write("src/b.ts", "t('b')");
  tree.write("node_modules/x/index.js", "t('module')");
  tree.write("build/out.js", "t('built')");
  tree.write(".cache/c.ts", "t('hidden')");
  // Over two million bytes, so the walk skips this file as too large.
  tree.write("big.ts", "t('big')" + std::string(2000001, ' '));
  tree.write("locked/l.ts", "t('locked')");
  // A newline in a file name does not stop the file from being read; its key is expected first.
  tree.write("odd\nname.ts", "t('newline')");
  // Markdown is not a javascript-family file, so its call is never read.
  tree.write("README.md", "t('doc')");
  tree.symlink(tree.path("src/a.ts"), "linked.ts");
  tree.symlink(tree.root(), "loop");
  // The first link points at a file inside the tree, the second at the root itself (a cycle), and
  // the third outside the tree.
  tree.symlink("/etc", "outside");
  FaultyFs fs;
  // Listing "locked" fails; the walk carries on without it, so "locked" is missing and the result
  // is not marked truncated.
  fs.failList.insert(tree.path("locked"));
  auto idx = index(tree, {"javascript"}, fs);
  // Depth first in listing order: "odd\nname.ts" sorts before "src".
  EXPECT_EQ(keysOf(*idx), (std::vector<std::string>{"newline", "a", "b", "deep"}));
  // Only the newline file, a.ts, b.ts and deeper.ts are read. No symlink adds a read, not even the
  // one to a.ts.
  EXPECT_EQ(idx->filesRead, 4u);
  EXPECT_FALSE(idx->truncated);
  ASSERT_TRUE(idx->find("deep"));
  // Sites are recorded relative to the root, with forward slashes.
  EXPECT_EQ(idx->find("deep")->front().file, "src/z/deeper.ts");
}

TEST(UsageScanWalk, StopsAtTheSourceFileLimit) {
  TempTree tree;
  for (int i = 0; i < 5; ++i) tree.write("f" + std::to_string(i) + ".js", "t('k" + std::to_string(i) + "')");
  // A limit of 3 over five files: the first three in listing order are read.
  auto idx = index(tree, {"javascript"}, realFileSystem(), 3);
  EXPECT_TRUE(idx->truncated);
  EXPECT_EQ(idx->filesRead, 3u);
  EXPECT_EQ(keysOf(*idx), (std::vector<std::string>{"k0", "k1", "k2"}));
  // Exactly at the limit is not truncated.
  EXPECT_FALSE(index(tree, {"javascript"}, realFileSystem(), 5)->truncated);
}

// Files go to the pool in blocks while the walk goes on; the index must not depend on that: the
// same keys in the same order, with the same sites, as a walk on one thread, also from the cache
// and after a file in a middle block changed.
TEST(UsageScanWalk, BlocksOnThePoolKeepTheWalkOrder) {
  TempTree tree;
  for (int f = 0; f < 150; ++f) {
    std::string text;
    // Keys repeat across files, so the order in which keys are first seen depends on file order.
    // For example, file 0 calls k0, k13 and k26.
    for (int line = 0; line < 3; ++line) text += "t('k" + std::to_string((f * 7 + line * 13) % 97) + "');\n";
    // Spreading 150 files over 9 × 4 folders gives the walk many directories, so files reach the
    // pool in several blocks.
    tree.write("src/d" + std::to_string(f % 9) + "/e" + std::to_string(f % 4) + "/f" + std::to_string(f) + ".ts", text);
  }
  // The oversized file is skipped, so filesRead stays at 150.
  tree.write("src/d3/big.ts", "t('big')" + std::string(2000001, ' '));
  // Flattens the index into "key@file:line" in key order, so one comparison covers key order, site
  // order and site positions.
  auto sitesOf = [](const ScanIndex& idx) {
    std::vector<std::string> out;
    for (size_t k = 0; k < idx.keyOrder.size(); ++k)
      for (const auto& r : idx.references[k])
        out.push_back(std::string(r.key) + "@" + std::string(r.file) + ":" + std::to_string(r.line));
    return out;
  };
  WorkerPool pool(3);
  ScanCache first, second, third;
  IndexRequest req;
  req.root = tree.root();
  req.families = {"javascript"};
  // No pool and no cache: this is the single-thread reference.
  auto alone = buildIndex(req, realFileSystem());
  req.pool = &pool;
  // nextCache collects this build's per-file results; the following build reads them through
  // cache.
  req.nextCache = &first;
  auto pooled = buildIndex(req, realFileSystem());
  // Each build reads the previous build's cache and writes a new one, so no cache is both read and
  // written in the same build.
  req.cache = &first;
  req.nextCache = &second;
  auto cached = buildIndex(req, realFileSystem());
  ASSERT_TRUE(alone && pooled && cached);
  EXPECT_EQ(alone->filesRead, 150u);
  EXPECT_EQ(keysOf(*pooled), keysOf(*alone));
  EXPECT_EQ(sitesOf(*pooled), sitesOf(*alone));
  EXPECT_EQ(cached, pooled);  // every file unchanged: the same index
  // File 76 lands in d4/e0, because 76 % 9 = 4 and 76 % 4 = 0. It sits in a middle folder, so the
  // changed block is neither first nor last.
  tree.write("src/d4/e0/f76.ts", "t('changed');\n");
  req.cache = &second;
  req.nextCache = &third;
  auto changed = buildIndex(req, realFileSystem());
  req.pool = nullptr;
  req.cache = nullptr;
  req.nextCache = nullptr;
  // With pool and caches cleared, this is the uncached reference for the changed tree.
  auto changedAlone = buildIndex(req, realFileSystem());
  ASSERT_TRUE(changed && changedAlone);
  EXPECT_NE(changed, cached);
  EXPECT_EQ(sitesOf(*changed), sitesOf(*changedAlone));
  // The rewritten file still counts once, so the total stays at 150.
  EXPECT_EQ(changed->filesRead, 150u);
}

TEST(UsageScanWalk, LocaleFilesAndUnreadableFilesGiveNothing) {
  TempTree tree;
  // The locale file holds text that looks like a call. It is excluded by isLocaleFilePath, not by
  // its content.
  tree.write("lib/l10n/app_en.arb", "{\"greeting\": \"AppLocalizations.of(context).x\"}");
  tree.write("lib/main.dart", "AppLocalizations.of(context)!.greeting");
  tree.write("lib/broken.dart", "AppLocalizations.of(context)!.never");
  FaultyFs fs;
  // Reading broken.dart fails, so "never" is absent.
  fs.failRead.insert(tree.path("lib/broken.dart"));
  IndexRequest req;
  req.root = tree.root();
  req.families = {"dart"};
  req.isLocaleFilePath = [](std::string_view p) { return p.size() > 4 && p.substr(p.size() - 4) == ".arb"; };
  auto idx = buildIndex(req, fs);
  ASSERT_TRUE(idx);
  EXPECT_EQ(keysOf(*idx), std::vector<std::string>{"greeting"});
  // Only main.dart counts: the failed read and the locale file add nothing to filesRead.
  EXPECT_EQ(idx->filesRead, 1u);
}

TEST(UsageScanIgnore, PatternsMatchAsGlobs) {
  struct Case {
    const char* pattern;
    const char* path;
    bool ignored;
  } files[] = {
      {"**/*.test.ts", "a.test.ts", true},
      {"**/*.test.ts", "src/deep/a.test.ts", true},
      {"src/generated/**", "src/generated/x/y.ts", true},
      {"src/generated/**", "src/other/y.ts", false},
      {"*.stories.tsx", "src/ui/Button.stories.tsx", true},  // no "/": the name only
      {"src/*.ts", "src/a/b.ts", false},
      {"src/?.ts", "src/a.ts", true},
      {"src/?.ts", "src/ab.ts", false},
      {"a+b(1).ts", "a+b(1).ts", true},
      {"a+b(1).ts", "aab(1).ts", false},
  };
  for (const auto& c : files) {
    IgnorePatterns p = compileIgnorePatterns({}, {c.pattern});
    EXPECT_TRUE(p.warnings.empty());
    EXPECT_EQ(p.fileIgnored(c.path), c.ignored) << c.pattern << " on " << c.path;
  }
  struct KeyCase {
    const char* pattern;
    const char* key;
    bool ignored;
  } keys[] = {
      {"debug.*", "debug.a.b", true}, {"debug.*", "debugx", false}, {"*_legacy", "a_legacy", true},
      {"k?", "k1", true},             {"k?", "k12", false},         {"multi*", "multi\nline", true},
  };
  for (const auto& c : keys) {
    IgnorePatterns p = compileIgnorePatterns({c.pattern}, {});
    EXPECT_EQ(p.keyIgnored(c.key), c.ignored) << c.pattern << " on " << c.key;
  }
}

TEST(UsageScanIgnore, UnusablePatternsAreRejectedWithTheirReason) {
  IgnorePatterns p =
      compileIgnorePatterns({"  ", "ok.*"}, {"src\\gen\\**", "/src/**", "C:/src/**", "src/../x/**", "", "fine/**"});
  ASSERT_EQ(p.warnings.size(), 6u);
  EXPECT_EQ(p.keys.size(), 1u);
  EXPECT_EQ(p.files.size(), 1u);
  for (const auto& w : p.warnings) {
    EXPECT_EQ(w.code, "IGNORE_PATTERN_UNUSABLE");
    EXPECT_EQ(w.path, "quillet.yaml");
  }
  // A pattern of whitespace only counts as empty.
  EXPECT_EQ(p.warnings[0].message, "`ignoreKeyPatterns` entry `  ` was not applied: a pattern cannot be empty. It silenced nothing.");
  EXPECT_EQ(p.warnings[1].message,
            "`ignoreFilePatterns` entry `src\\gen\\**` was not applied: file patterns are matched with forward slashes on "
            "every platform, including Windows. Write `src/generated/**`. It silenced nothing.");
  EXPECT_EQ(p.warnings[2].message,
            "`ignoreFilePatterns` entry `/src/**` was not applied: file patterns are relative to the project root, so a "
            "leading `/` can never match. Drop it. It silenced nothing.");
  EXPECT_EQ(p.warnings[3].message,
            "`ignoreFilePatterns` entry `C:/src/**` was not applied: file patterns are relative to the project root. Pass "
            "a relative pattern. It silenced nothing.");
  EXPECT_EQ(p.warnings[4].message,
            "`ignoreFilePatterns` entry `src/../x/**` was not applied: file patterns cannot leave the project root, so `..` "
            "can never match. The scan only reads files inside it. It silenced nothing.");
  // The rejected backslash pattern silences nothing.
  EXPECT_FALSE(p.fileIgnored("src/gen/a.ts"));
}

TEST(UsageScanCache, UnchangedFilesAreNotReadAgain) {
  TempTree tree;
  tree.write("lib/a.dart", "S.of(context).one");
  tree.write("lib/b.dart", "S.of(context).two");
  FaultyFs fs;
  std::atomic<int> reads{0};
  // The counter is atomic because reads may come from pool threads.
  fs.onCall = [&](std::string_view op, const std::string&) {
    if (op == "read") ++reads;
  };
  Project p = catalog(tree.root(), {"one", "two", "three"});
  ScanCacheStore caches;
  ScanContext ctx{&fs, nullptr, &caches, nullptr};
  auto cold = scanProject(tree.root(), p, "arb", {}, {}, ctx);
  ASSERT_TRUE(cold);
  // The cold scan reads both files once.
  EXPECT_EQ(reads.load(), 2);
  auto warm = scanProject(tree.root(), p, "arb", {}, {}, ctx);
  // The warm scan reads nothing, yet returns an identical envelope.
  EXPECT_EQ(reads.load(), 2);
  EXPECT_EQ(writeJson(envelopeToJson(*warm)), writeJson(envelopeToJson(*cold)));
  EXPECT_EQ(warm->result->filesRead, 2u);
  tree.write("lib/b.dart", "S.of(context).three");
  auto changed = scanProject(tree.root(), p, "arb", {}, {}, ctx);
  // Only the rewritten b.dart is read again; "two" loses its only caller.
  EXPECT_EQ(reads.load(), 3);
  ASSERT_EQ(changed->result->unused.size(), 1u);
  EXPECT_EQ(changed->result->unused[0].key, "two");
  // A new file joins the reused references; a removed one leaves them.
  tree.write("lib/c.dart", "S.of(context).two");
  auto added = scanProject(tree.root(), p, "arb", {}, {}, ctx);
  EXPECT_EQ(reads.load(), 4);
  EXPECT_TRUE(added->result->unused.empty());
  std::filesystem::remove(tree.path("lib/c.dart"));
  auto removed = scanProject(tree.root(), p, "arb", {}, {}, ctx);
  // Dropping a file needs no read. "two" loses its only caller again.
  EXPECT_EQ(reads.load(), 4);
  ASSERT_EQ(removed->result->unused.size(), 1u);
  // filesRead includes files answered from the cache, not just fresh reads.
  EXPECT_EQ(removed->result->filesRead, 2u);
}

// With every file answered by the cache, the outcome still follows whatever else matching reads:
// each scan through the cache must equal a scan without one. Every change follows a scan of the
// first inputs, so the cache holds their match.
TEST(UsageScanCache, UnchangedFilesStillFollowTheCatalogAndSettings) {
  TempTree tree;
  tree.write("src/a.ts", "t('home.title');\nt('x');\nt('other:y');\nt('gone');\n");
  ScanCacheStore caches;
  ScanContext cached{nullptr, nullptr, &caches, nullptr};
  ScanOptions options;
  options.includeSites = true;
  // Asking for one key's usage adds key-specific output, so that output is compared too.
  options.key = std::string("web/translation:x");
  auto check = [&](const Project& p, const ProjectSettings& settings, const std::string& what) {
    SCOPED_TRACE(what);
    auto warm = scanProject(tree.root(), p, "i18next-json", settings, options, cached);
    // The fresh scan is given no context, so it runs without any cache.
    auto fresh = scanProject(tree.root(), p, "i18next-json", settings, options);
    ASSERT_TRUE(warm && fresh);
    EXPECT_EQ(writeJson(envelopeToJson(*warm)), writeJson(envelopeToJson(*fresh)));
  };
  // Origins "web/translation" and "web/other": the code calls "translation:x" and "other:y".
  const Project base = i18nextCatalog(tree.root(), {{"web/translation", "home.title"},
                                                    {"web/translation", "x"},
                                                    {"web/other", "y"},
                                                    {"web/other", "z"}});
  // "gone" becomes defined, so its call turns from undefined to used while the source file is
  // unchanged.
  Project added = base;
  added.allKeys.push_back("web/translation:gone");
  added.keyOriginPath.set("web/translation:gone", "web/translation");
  Project moved = base;
  // The key keeps its name but is recorded under the "web/other" origin, which changes the runtime
  // key derived from it.
  moved.keyOriginPath.set("web/translation:x", "web/other");
  Project unprefixed = base;
  // With an empty prefix, keys of "web/translation" are called without "translation:".
  unprefixed.originPrefixes.set("web/translation", "");
  Project dynamic = base;
  KeyMetadata meta;
  meta.set("x-dynamic-key", true);
  dynamic.files.find("en")->metadata.set("web/other:z", meta);
  // With one namespace it becomes the default, so unprefixed calls resolve against "web/other".
  Project single = i18nextCatalog(tree.root(), {{"web/other", "y"}, {"web/other", "home.title"}});
  ProjectSettings ignoring;
  ignoring.ignoreKeyPatterns = std::vector<std::string>{"web/other:*"};
  ProjectSettings otherNamespace;
  otherNamespace.defaultNamespace = "other";
  const std::vector<std::tuple<std::string, const Project*, const ProjectSettings*>> changes = {
      {"the same inputs", &base, nullptr},
      {"a key the source calls is added", &added, nullptr},
      {"a key moves to another origin", &moved, nullptr},
      {"an origin's prefix changes", &unprefixed, nullptr},
      {"a key is marked dynamic", &dynamic, nullptr},
      {"a catalog with one namespace", &single, nullptr},
      {"an ignore-key pattern", &base, &ignoring},
      {"another default namespace", &base, &otherNamespace},
  };
  const ProjectSettings none;
  for (const auto& [what, project, settings] : changes) {
    check(base, none, "the first inputs, before: " + what);
    // Each changed input is scanned right after a base scan, so the cache it meets was built from
    // different inputs.
    check(*project, settings ? *settings : none, what);
  }
}

TEST(UsageScanCache, KeepsTheFourMostRecentRoots) {
  ScanCacheStore store;
  // Five roots in a four-slot store: "/p0", the oldest, is dropped.
  for (int i = 0; i < 5; ++i) store.put("/p" + std::to_string(i), std::make_shared<ScanCache>());
  EXPECT_EQ(store.size(), 4u);
  EXPECT_EQ(store.get("/p0"), nullptr);
  store.put("/p1", std::make_shared<ScanCache>());  // stored again: now the newest
  // The order is now p2, p3, p4, p1, so adding p5 drops p2.
  store.put("/p5", std::make_shared<ScanCache>());
  EXPECT_NE(store.get("/p1"), nullptr);
  EXPECT_EQ(store.get("/p2"), nullptr);
  store.clear();
  EXPECT_EQ(store.size(), 0u);
}

TEST(UsageScanMatch, DartAccessorAndAliasMarkKeysUsed) {
  TempTree tree;
  tree.write("lib/home.dart",
             "Text(AppLocalizations.of(context)!.greeting);\n"
             "final l10n = AppLocalizations.of(context)!;\n"
             "Text(l10n.farewell);\n");
  Project p = catalog(tree.root(), {"greeting", "farewell", "unusedKey"});
  auto env = scanProject(tree.root(), p, "arb", {}, {.includeSites = true});
  ASSERT_TRUE(env && env->result);
  EXPECT_EQ(env->status, "issues");
  ASSERT_EQ(env->result->unused.size(), 1u);
  EXPECT_EQ(env->result->unused[0].key, "unusedKey");
  EXPECT_EQ(env->result->usedCount, 2u);
  ASSERT_TRUE(env->result->sites);
  auto& sites = *env->result->sites;
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].first, "farewell");
  EXPECT_EQ(sites[0].second->at(0), (Reference{"farewell", "lib/home.dart", 3, Certainty::Ambiguous}));
  ASSERT_EQ(env->result->issues.size(), 1u);
  EXPECT_EQ(env->result->issues[0].code, "unused_key");
  EXPECT_EQ(env->result->issues[0].message, "no call site found for \"unusedKey\"");
  EXPECT_EQ(env->result->issues[0].locale, "en");
}

TEST(UsageScanMatch, I18nextDefaultNamespaceAndUndefinedKeys) {
  TempTree tree;
  tree.write("src/App.tsx",
             "t('home.title');\n"
             "t('missing.key');\n"
             "t('other:x');\n"
             "// t('commented.out')\n");
  Project p = i18nextCatalog(tree.root(), {{"translation", "home.title"}, {"translation", "spare"}, {"other", "x"}});
  auto env = scanProject(tree.root(), p, "i18next-json", {}, {.key = std::string("translation:home.title")});
  ASSERT_TRUE(env && env->result);
  const ScanResult& r = *env->result;
  // Two keys are used: "home.title" through the default namespace and "other:x" through its
  // prefix. The commented-out call is not counted.
  EXPECT_EQ(r.usedCount, 2u);
  ASSERT_EQ(r.unused.size(), 1u);
  EXPECT_EQ(r.unused[0].key, "translation:spare");
  EXPECT_EQ(r.unused[0].runtimeKey, "translation:spare");
  ASSERT_EQ(r.undefinedKeys.size(), 1u);
  EXPECT_EQ(r.undefinedKeys[0].key, "missing.key");
  ASSERT_EQ(r.undefinedKeys[0].sites->size(), 1u);
  // An undefined key is reported as written in source, without a namespace prefix.
  EXPECT_EQ(r.undefinedKeys[0].sites->front(), (Reference{"missing.key", "src/App.tsx", 2, Certainty::Exact}));
  ASSERT_TRUE(r.keyUsage);
  EXPECT_TRUE(r.keyUsage->defined);
  EXPECT_EQ(r.keyUsage->sites->size(), 1u);
  // The undefined issue carries its sites; the message quotes the key.
  auto undefinedIssue = std::find_if(r.issues.begin(), r.issues.end(), [](auto& i) { return i.code == "undefined_key"; });
  ASSERT_NE(undefinedIssue, r.issues.end());
  EXPECT_EQ(undefinedIssue->message, "\"missing.key\" is called in source but no locale file defines it");
  EXPECT_EQ(undefinedIssue->sites->size(), 1u);
  // Only "other.json" is listed because i18nextCatalog records just the last namespace's file.
  EXPECT_EQ(r.localizationFiles, (std::vector<std::string>{"locales/en/other.json"}));
}

TEST(UsageScanMatch, RuntimeKeysDropOriginPrefixes) {
  Project p;
  p.kind = "multi-origin";
  p.originPrefixes.set("app", "app/");
  p.originPrefixes.set("feature/login", "feature/login/");
  p.keyOriginPath.set("feature/login/title", "feature/login");
  // The recorded origin's prefix "feature/login/" is removed.
  EXPECT_EQ(runtimeKeyOf(p, "feature/login/title", false), "title");
  EXPECT_EQ(runtimeKeyOf(p, "app/name", false), "name");  // no recorded origin: the smallest one
  Project ns;
  ns.kind = "multi-origin";
  ns.originPrefixes.set("web/common", "web/common:");
  ns.keyOriginPath.set("web/common:save", "web/common");
  // With the flag set, "web/common:save" becomes "common:save", keeping the namespace's last
  // segment, rather than "save".
  EXPECT_EQ(runtimeKeyOf(ns, "web/common:save", true), "common:save");
}

TEST(UsageScanMatch, AmbiguousOnlyKeysAreNeverUndefined) {
  TempTree tree;
  // ".tr()" on a literal is Exact; the "S.of(context)" accessors are Ambiguous. Only the exact
  // unknown key should be reported.
  tree.write("lib/a.dart", "'exact.missing'.tr();\nS.of(context).ambiguousMissing;\nS.of(context).known;\n");
  Project p = catalog(tree.root(), {"known"});
  auto env = scanProject(tree.root(), p, "arb", {}, {});
  ASSERT_TRUE(env && env->result);
  ASSERT_EQ(env->result->undefinedKeys.size(), 1u);
  EXPECT_EQ(env->result->undefinedKeys[0].key, "exact.missing");
}

TEST(UsageScanMatch, DynamicKeysAndIgnoredKeysAreNotUnused) {
  TempTree tree;
  tree.write("lib/a.dart", "S.of(context).used;\n'debug.missing'.tr();\n");
  Project p = catalog(tree.root(), {"used", "dyn", "debug.a", "plain"});
  KeyMetadata meta;
  meta.set("x-dynamic-key", true);
  p.files.find("en")->metadata.set("dyn", meta);
  ProjectSettings settings;
  settings.ignoreKeyPatterns = std::vector<std::string>{"debug.*"};
  auto env = scanProject(tree.root(), p, "arb", settings, {});
  ASSERT_TRUE(env && env->result);
  ASSERT_EQ(env->result->unused.size(), 1u);
  EXPECT_EQ(env->result->unused[0].key, "plain");
  // "dyn" is excluded by metadata, "debug.a" by pattern, and the undefined call "debug.missing" by
  // the same pattern, so only "plain" is unused.
  EXPECT_EQ(env->result->ignored.byMetadata, 1u);
  EXPECT_EQ(env->result->ignored.byPattern, 1u);
  EXPECT_EQ(env->result->ignored.undefinedByPattern, 1u);
  EXPECT_TRUE(env->result->undefinedKeys.empty());
}

TEST(UsageScanRefusal, SourceOnlyInIgnoredFolders) {
  TempTree tree;
  tree.write("src/gen/a.ts", "t('a')");
  tree.write("src/gen/b.ts", "t('b')");
  Project p = i18nextCatalog(tree.root(), {{"translation", "a"}});
  ScanOptions options;
  options.ignoreFilePatterns = {"src/gen/**"};
  auto env = scanProject(tree.root(), p, "i18next-json", {}, options);
  ASSERT_TRUE(env && env->result);
  // A refusal is a result, not an error, so the status stays "ok".
  EXPECT_EQ(env->status, "ok");
  EXPECT_EQ(env->result->refusal, "no-source-files");
  ASSERT_EQ(env->warnings.size(), 2u);
  EXPECT_EQ(env->warnings[0].code, "USAGE_SCAN_REFUSED");
  EXPECT_EQ(env->warnings[1].code, "USAGE_SCAN_ALL_FILES_IGNORED");
  EXPECT_EQ(env->warnings[1].message,
            "Your ignore-file patterns excluded 2 candidate source files, and nothing was left to read. The scan found no "
            "source files because of that list, not because the project folder has no source code in it.");
  JsonValue json = envelopeToJson(*env);
  EXPECT_EQ(json.asObject().find("status")->asString(), "ok");
  EXPECT_EQ(json.asObject().find("result")->asObject().find("refusal")->asString(), "no-source-files");
}

TEST(UsageScanRefusal, NoReferencesAndTruncation) {
  TempTree tree;
  // The files contain code but no translation call.
  for (int i = 0; i < 3; ++i) tree.write("f" + std::to_string(i) + ".ts", "console.log('nothing')");
  Project p = i18nextCatalog(tree.root(), {{"translation", "a"}});
  ScanOptions options;
  // A limit of 2 over three files also triggers the truncation warning.
  options.maxSourceFiles = 2;
  auto env = scanProject(tree.root(), p, "i18next-json", {}, options);
  ASSERT_TRUE(env && env->result);
  EXPECT_EQ(env->result->refusal, "no-references");
  ASSERT_EQ(env->warnings.size(), 2u);
  EXPECT_EQ(env->warnings[0].message,
            "Source files were read but no translation keys were recognised in them. This usually means a framework or "
            "call style the scanner does not know yet, rather than a project with no translations.");
  EXPECT_EQ(env->warnings[1].code, "USAGE_SCAN_TRUNCATED");
  // rfind at position 0 checks that the message starts with this text.
  EXPECT_EQ(env->warnings[1].message.rfind("The scan also stopped", 0), 0u);

  // Only ambiguous references and nothing used: no verdict either.
  TempTree dart;
  dart.write("lib/a.dart", "S.of(context).notAKey");
  // The only reference is Ambiguous and names no catalog key, which also counts as no references.
  auto env2 = scanProject(dart.root(), catalog(dart.root(), {"k"}), "arb", {}, {});
  EXPECT_EQ(env2->result->refusal, "no-references");

  // A truncated scan with unused keys warns that the list is incomplete.
  tree.write("f0.ts", "t('a')");
  Project two = i18nextCatalog(tree.root(), {{"translation", "a"}, {"translation", "b"}});
  auto env3 = scanProject(tree.root(), two, "i18next-json", {}, options);
  ASSERT_FALSE(env3->result->refusal);
  ASSERT_EQ(env3->warnings.size(), 1u);
  EXPECT_EQ(env3->warnings[0].message.rfind("The scan stopped at its source-file limit", 0), 0u);
}

TEST(UsageScanOptions, MaxSourceFilesIsValidated) {
  TempTree tree;
  Project p = catalog(tree.root(), {"k"});
  struct Case {
    double value;
    const char* message;
  } cases[] = {
      {0, "maxSourceFiles must be a whole number of at least 1; received 0."},
      {2.5, "maxSourceFiles must be a whole number of at least 1; received 2.5."},
      {20001,
       "maxSourceFiles must not exceed 20000, the walk's own ceiling; received 20001. Raising it removes the bound "
       "rather than setting one."},
  };
  for (const auto& c : cases) {
    ScanOptions o;
    o.maxSourceFiles = c.value;
    // Each case fails validation before any walk: an "error" status with no result.
    auto env = scanProject(tree.root(), p, "arb", {}, o);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->status, "error");
    ASSERT_TRUE(env->error);
    EXPECT_EQ(env->error->first, "VALIDATION_FAILED");
    EXPECT_EQ(env->error->second, c.message);
    EXPECT_FALSE(env->result);
  }
}

TEST(UsageScanNamespace, ReadFromConfigOrTheOnlyNamespace) {
  TempTree tree;
  tree.write("src/a.tsx", "t('signIn'); t('welcome')");
  Project p = i18nextCatalog(tree.root(), {{"common", "signIn"}, {"auth", "welcome"}});
  // Two namespaces and no configuration: calls go to "translation" and find nothing.
  auto none = scanProject(tree.root(), p, "i18next-json", {}, {});
  EXPECT_EQ(none->result->undefinedKeys.size(), 2u);

  // A plain string literal for defaultNS is taken from the config file.
  tree.write("next-i18next.config.js", "module.exports = {\n  defaultNS: 'common',\n};\n");
  auto configured = scanProject(tree.root(), p, "i18next-json", {}, {});
  ASSERT_EQ(configured->result->undefinedKeys.size(), 1u);
  EXPECT_EQ(configured->result->undefinedKeys[0].key, "welcome");
  ASSERT_EQ(configured->warnings.size(), 1u);
  EXPECT_EQ(configured->warnings[0].code, "USAGE_DEFAULT_NAMESPACE_ASSUMED");
  // The warning names the file the namespace came from.
  EXPECT_EQ(configured->warnings[0].path, "next-i18next.config.js");

  // The setting always wins.
  ProjectSettings s;
  s.defaultNamespace = "auth";
  auto chosen = scanProject(tree.root(), p, "i18next-json", s, {});
  ASSERT_EQ(chosen->result->undefinedKeys.size(), 1u);
  EXPECT_EQ(chosen->result->undefinedKeys[0].key, "signIn");
  // A namespace from settings needs no assumption, so no warning is raised.
  EXPECT_TRUE(chosen->warnings.empty());

  // A value that is not a plain literal is not taken.
  tree.write("next-i18next.config.js", "module.exports = { defaultNS: NS };\n");
  EXPECT_EQ(scanProject(tree.root(), p, "i18next-json", {}, {})->result->undefinedKeys.size(), 2u);

  // One namespace only: it is the default.
  TempTree single;
  single.write("src/a.tsx", "t('signIn')");
  Project one = i18nextCatalog(single.root(), {{"common", "signIn"}});
  auto only = scanProject(single.root(), one, "i18next-json", {}, {});
  // "signIn" resolves through the sole namespace "common", with no config file and no setting.
  EXPECT_TRUE(only->result->undefinedKeys.empty());
  EXPECT_EQ(only->result->usedCount, 1u);
  ASSERT_EQ(only->warnings.size(), 1u);
  EXPECT_NE(only->warnings[0].message.find("the only namespace of the project"), std::string::npos);
}

TEST(UsageScanCancel, ACancelledScanGivesNothing) {
  TempTree tree;
  tree.write("a.ts", "t('a')");
  // Cancellation is set before the call, so the scan returns null instead of a partial envelope.
  std::atomic<bool> cancelled{true};
  ScanContext ctx;
  ctx.cancelled = &cancelled;
  EXPECT_FALSE(scanProject(tree.root(), i18nextCatalog(tree.root(), {{"translation", "a"}}), "i18next-json", {}, {}, ctx));
}

}  // namespace
}  // namespace quillet::usage
