/*
 * Tests the discovery helpers for projects with several locale origins: Android module search, the
 * Apple origin walk, per-language folder layouts, namespaced i18next roots, slang layouts and the
 * slang namespaces switch. It also tests the pure functions that build new-locale paths, origin
 * labels and merged-key prefixes. The fixture helpers run each search on the TempTree root through
 * a new ListingCache over a FaultyFs, and flatten the results into strings so one EXPECT_EQ can
 * check both order and content. The walks are expected to skip symlinks, hidden and excluded
 * folders, and to stop at fixed depth and count limits.
 */
#include "project/discovery.hpp"

#include <gtest/gtest.h>

#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::FaultyFs;
using test::TempTree;
using Strings = std::vector<std::string>;

class DiscoveryTest : public ::testing::Test {
 protected:
  // Returns the module paths in result order and also checks that each res path is
  // <module>/src/main/res, or src/main/res for the root module whose relative path is empty.
  Strings modules() const {
    ListingCache listing(fs);
    Strings out;
    for (const AndroidModule& m : findAndroidModules(listing, tree.root())) {
      EXPECT_EQ(m.resAbsPath, tree.path(m.moduleRelPath.empty() ? "src/main/res" : m.moduleRelPath + "/src/main/res"));
      out.push_back(m.moduleRelPath);
    }
    return out;
  }
  // "{relPath}|{format}|{entries…}" per origin.
  Strings apple(int maxDepth = 6, int maxOrigins = 50) const {
    // The defaults are a depth of 6 and at most 50 origins; AppleWalkBounds passes smaller values.
    ListingCache listing(fs);
    Strings out;
    // Every origin's absolute dirPath must match its relPath under the root.
    for (const AppleOrigin& o : findAppleOrigins(listing, tree.root(), maxDepth, maxOrigins)) {
      EXPECT_EQ(o.dirPath, tree.path(o.relPath));
      std::string line = o.relPath + "|" + o.format;
      for (const auto& e : o.entries) line += "|" + e;
      out.push_back(line);
    }
    return out;
  }
  // nullopt means the folder was refused as a whole as a language-folder layout.
  std::optional<LanguageFolderLayout> layout(const std::string& rel) const {
    ListingCache listing(fs);
    return readLanguageFolderLayout(listing, tree.path(rel));
  }
  // Passes an optional configured path, which is used only if it holds a layout of its own.
  Strings roots(const std::optional<std::string>& configured = std::nullopt) const {
    ListingCache listing(fs);
    Strings out;
    for (const NamespacedRoot& r : findNamespacedRoots(listing, tree.root(), configured)) out.push_back(r.rootRel);
    return out;
  }
  std::optional<SlangLayout> slang(const std::string& rel) const {
    ListingCache listing(fs);
    return findSlangLayout(listing, tree.path(rel));
  }
  // Creates the smallest tree that counts as an Android module: values/strings.xml under
  // dir/src/main/res.
  void strings(const std::string& dir) const { tree.write(dir + "/src/main/res/values/strings.xml", "<resources/>"); }

  TempTree tree;
  FaultyFs fs;
};

// Inside a found module the search stops; excluded and hidden folders are not entered; and a
// module is found at depth 4 but not at depth 5.
TEST_F(DiscoveryTest, AndroidModulesAreFoundSortedAndNotSearchedInside) {
  strings("app");
  strings("feature/login");
  strings("app/nested");           // inside a module: not searched
  strings("build/generated");      // excluded folder
  strings(".cache/mod");           // hidden folder
  // Depth counts folder levels from the root to the module: a/b/c/d is 4.
  strings("a/b/c/d");              // depth 4: found
  strings("a/b/c/d2/e");           // depth 5: beyond the walk
  strings("elsewhere/mod");
  tree.symlink(tree.path("elsewhere/mod"), "linked");
  tree.write("half/src/main/res/values/colors.xml", "<resources/>");
  tree.mkdir("dir/src/main/res/values/strings.xml");
  // elsewhere/mod is found at its real path, while the symlink "linked" to it is not. half (only
  // colors.xml) and dir (strings.xml is a folder) are not modules, and results are sorted.
  EXPECT_EQ(modules(), (Strings{"a/b/c/d", "app", "elsewhere/mod", "feature/login"}));
}

// A root module ends the search before lib is looked at.
TEST_F(DiscoveryTest, AndroidRootModuleAndLinkedResFolder) {
  strings("");
  strings("lib");
  EXPECT_EQ(modules(), Strings{""});  // the root is a module, so nothing below it is searched

  // A module whose src/main/res is a symlink is not accepted, even though the target holds
  // strings.xml.
  TempTree t;
  t.write("real/values/strings.xml", "<resources/>");
  t.symlink(t.path("real"), "mod/src/main/res");
  ListingCache listing(fs);
  EXPECT_TRUE(findAndroidModules(listing, t.root()).empty());
}

// 205 modules exist, but the result stops at 200.
TEST_F(DiscoveryTest, AndroidModulesStopAtTwoHundred) {
  for (int i = 0; i < 205; ++i) strings("m/" + std::to_string(i));
  EXPECT_EQ(modules().size(), 200u);
}

// Catalogs inside xcodeproj, xcassets, node_modules and en.lproj are skipped, as are the symlinked
// folder Linked and the symlinked file Alias.xcstrings; outside/Linked.xcstrings is still found at
// its real path.
TEST_F(DiscoveryTest, AppleOriginsCatalogsAndLprojGroups) {
  tree.write("App/Localizable.xcstrings", "{}");
  tree.write("App/InfoPlist.xcstrings", "{}");
  tree.write("App/en.lproj/Main.strings", "");
  tree.write("App/en.lproj/Localizable.strings", "");
  tree.write("App/de.lproj/Localizable.strings", "");
  tree.write("App/fr.lproj/readme.md", "");
  tree.write("Root.xcstrings", "{}");
  tree.write("App.xcodeproj/Inner.xcstrings", "{}");
  tree.write("Assets.xcassets/x/Inner.xcstrings", "{}");
  tree.write("node_modules/pkg/Inner.xcstrings", "{}");
  tree.write("App/en.lproj/Nested/Inner.xcstrings", "{}");
  tree.write("App/mul.lproj/Shared.xcstrings", "{}");
  tree.write("outside/Linked.xcstrings", "{}");
  tree.symlink(tree.path("outside"), "Linked");
  // Each table is grouped across languages, so Localizable joins de and en while Main stays alone,
  // and fr.lproj adds nothing because it holds no .strings file.
  tree.symlink(tree.path("outside/Linked.xcstrings"), "Alias.xcstrings");
  // Every table of the .lproj folders is an origin, and so is a catalog in mul.lproj.
  EXPECT_EQ(apple(), (Strings{"|xcstrings|Root.xcstrings",
                              "App|ios-strings|de.lproj/Localizable.strings|en.lproj/Localizable.strings",
                              "App|ios-strings|en.lproj/Main.strings", "App|xcstrings|InfoPlist.xcstrings",
                              "App|xcstrings|Localizable.xcstrings", "App/mul.lproj|xcstrings|Shared.xcstrings",
                              "outside|xcstrings|Linked.xcstrings"}));
}

// maxDepth limits how many folder levels below the root are searched; maxOrigins stops the walk
// once that many origins are found.
TEST_F(DiscoveryTest, AppleWalkBounds) {
  tree.write("a/b/c/Deep.xcstrings", "{}");
  tree.write("a/Shallow.xcstrings", "{}");
  // Deep.xcstrings is three levels down (a/b/c), so a depth of 2 misses it and a depth of 3 finds
  // it.
  EXPECT_EQ(apple(2, 50), (Strings{"a|xcstrings|Shallow.xcstrings"}));
  EXPECT_EQ(apple(3, 50).size(), 2u);
  // Eight catalogs in "many" are enough to pass a limit of 3; the result keeps a/Shallow and then
  // only C0 and C1.
  for (int i = 0; i < 8; ++i) tree.write("many/C" + std::to_string(i) + ".xcstrings", "{}");
  // Breadth first: the shallow catalog is found before the limit is reached.
  EXPECT_EQ(apple(6, 3), (Strings{"a|xcstrings|Shallow.xcstrings", "many|xcstrings|C0.xcstrings", "many|xcstrings|C1.xcstrings"}));
}

// A folder counts when it has a lowercase two- or three-letter language, optionally followed by a
// script or region, joined by '-' or '_'.
TEST(LanguageFolderName, Shapes) {
  struct Case {
    const char* name;
    bool language;
  };
  // Unlike the flat JSON rule, uppercase "EN" is rejected here; a numeric region ("001") is
  // accepted, while a one-letter region, a trailing hyphen and an over-long last part are
  // rejected.
  const Case cases[] = {
      {"en", true},      {"fil", true},     {"pt-BR", true},   {"zh_Hant", true}, {"zh-Hant-TW", true},
      {"sr-Latn-001", true}, {"EN", false},  {"e", false},      {"engl", false},   {"common", false},
      {"en-", false},    {"en-US-toolongx", false}, {"pt-B", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLanguageFolderName(c.name), c.language) << c.name;
}

// Languages come from language-named child folders, and namespaces are the union of .json stems
// across them; "shared" and ".git" are not language folders.
TEST_F(DiscoveryTest, LanguageFolderLayoutReadsNamespacesAndRefusals) {
  tree.write("locales/en/common.json", "{}");
  tree.write("locales/en/home.json", "{}");
  tree.write("locales/de/common.json", "{}");
  tree.write("locales/de/notes.txt", "");
  tree.mkdir("locales/de/sub");
  tree.write("elsewhere.json", "{}");
  tree.symlink(tree.path("elsewhere.json"), "locales/de/linked.json");
  tree.write("locales/shared/common.json", "{}");  // not a language name
  tree.write("locales/.git/x.json", "{}");
  // notes.txt is ignored quietly, while the symlinked JSON file and the subfolder inside a
  // language folder are listed as refused.
  auto l = layout("locales");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->languages, (Strings{"de", "en"}));
  EXPECT_EQ(l->namespaces, (Strings{"common", "home"}));
  EXPECT_EQ(l->baseLanguage, "en");
  EXPECT_EQ(l->refused, (Strings{"de/linked.json", "de/sub"}));
}

// de and it both have two namespaces and fr has one, so the tie goes to de.
TEST_F(DiscoveryTest, LanguageFolderLayoutBaseLanguageWithoutEnglish) {
  tree.write("l/fr/a.json", "{}");
  tree.write("l/de/a.json", "{}");
  tree.write("l/de/b.json", "{}");
  tree.write("l/it/a.json", "{}");
  tree.write("l/it/b.json", "{}");
  EXPECT_EQ(layout("l")->baseLanguage, "de");  // most namespaces, first in sorted order on a tie
}

// A layout needs at least two languages, every language folder must hold JSON and be listable, and
// the root itself must be listable.
TEST_F(DiscoveryTest, LanguageFolderLayoutRefusedWhole) {
  tree.write("one/en/a.json", "{}");
  EXPECT_FALSE(layout("one"));  // a single language

  // de holds only a.yaml, so the whole folder is refused.
  tree.write("nojson/en/a.json", "{}");
  tree.write("nojson/de/a.yaml", "");
  EXPECT_FALSE(layout("nojson"));

  tree.write("locked/en/a.json", "{}");
  tree.write("locked/de/a.json", "{}");
  EXPECT_TRUE(layout("locked"));
  // A single unlistable language folder refuses the layout that was accepted just before.
  fs.failList.insert(tree.path("locked/de"));
  EXPECT_FALSE(layout("locked"));
  fs.failList.insert(tree.path("locked"));
  EXPECT_FALSE(layout("locked"));
  EXPECT_FALSE(layout("missing"));
}

// The order follows the candidate list, not the alphabet: public/locales comes before apps, and
// apps before packages. The symlinked "locales" is not a root.
TEST_F(DiscoveryTest, NamespacedRootsInCandidateOrder) {
  tree.write("public/locales/en/common.json", "{}");
  tree.write("public/locales/de/common.json", "{}");
  tree.write("apps/admin/locales/en/common.json", "{}");
  tree.write("apps/admin/locales/de/common.json", "{}");
  tree.write("apps/web/src/i18n/en/a.json", "{}");
  tree.write("apps/web/src/i18n/fr/a.json", "{}");
  tree.write("packages/ui/i18n/en/a.json", "{}");
  tree.write("packages/ui/i18n/fr/a.json", "{}");
  tree.write("real/en/a.json", "{}");
  tree.write("real/de/a.json", "{}");
  tree.symlink(tree.path("real"), "locales");
  EXPECT_EQ(roots(), (Strings{"public/locales", "apps/admin/locales", "apps/web/src/i18n", "packages/ui/i18n"}));
}

// A configured path replaces the search only when it holds a language-folder layout; otherwise the
// usual search runs.
TEST_F(DiscoveryTest, ConfiguredPathIsTheOnlyRootWhenItHoldsALayout) {
  tree.write("public/locales/en/common.json", "{}");
  tree.write("public/locales/de/common.json", "{}");
  const std::string decomposed = "traductione\xCC\x81s";
  tree.write(decomposed + "/en/a.json", "{}");
  tree.write(decomposed + "/fr/a.json", "{}");
  EXPECT_EQ(roots("traductions"), (Strings{"public/locales"}));  // no layout there: the usual search
  // Asked for in composed form, found under its decomposed name.
  EXPECT_EQ(roots("traduction\xC3\xA9s"), Strings{decomposed});
  // A configured path that holds a layout is the only root returned.
  EXPECT_EQ(roots("public/locales"), Strings{"public/locales"});
}

// 56 workspaces hold layouts and 50 are kept, in locale-aware order, where "aaa" sorts before
// "App100"; in plain code-unit order uppercase would come first.
TEST_F(DiscoveryTest, WorkspaceFoldersAreCappedAtFiftyInLocaleOrder) {
  for (int i = 0; i < 55; ++i) {
    std::string d = "apps/App" + std::to_string(100 + i);
    tree.write(d + "/locales/en/a.json", "{}");
    tree.write(d + "/locales/de/a.json", "{}");
  }
  tree.write("apps/aaa/locales/en/a.json", "{}");
  tree.write("apps/aaa/locales/de/a.json", "{}");
  Strings found = roots();
  ASSERT_EQ(found.size(), 50u);
  EXPECT_EQ(found.front(), "apps/aaa/locales");
  // The 50 kept are aaa plus App100 through App148, which makes 1 + 49.
  EXPECT_EQ(found.back(), "apps/App148/locales");
}

// A file name splits into namespace, separator ('_' or '-') and locale before .i18n.json; plain
// JSON without .i18n is ignored, and subfolders are recorded.
TEST_F(DiscoveryTest, SlangLayoutAtTopLevel) {
  tree.write("i18n/strings_en.i18n.json", "{}");
  tree.write("i18n/strings_de.i18n.json", "{}");
  tree.write("i18n/menu-en.i18n.json", "{}");
  tree.write("i18n/notes.json", "{}");
  tree.mkdir("i18n/drafts");
  auto l = slang("i18n");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->namespaces, (Strings{"menu", "strings"}));
  EXPECT_EQ(l->languages, (Strings{"de", "en"}));
  ASSERT_EQ(l->files.size(), 3u);
  // Files are sorted by relative path, so menu-en comes before strings_de.
  EXPECT_EQ(l->files[0].relPath, "menu-en.i18n.json");
  EXPECT_EQ(l->files[0].separator, "-");
  EXPECT_EQ(l->files[1].namespaceName, "strings");
  EXPECT_EQ(l->files[1].locale, "de");
  EXPECT_EQ(l->folders, Strings{"drafts"});
  EXPECT_TRUE(l->duplicates.empty());
}

// In per-locale subfolders, a second file for the same namespace and locale becomes a duplicate
// that names the kept file.
TEST_F(DiscoveryTest, SlangLayoutInSubFoldersWithDuplicatesAndSkippedFolders) {
  tree.write("i18n/de/strings_de.i18n.json", "{}");
  tree.write("i18n/en/strings_en.i18n.json", "{}");
  tree.write("i18n/en/strings-en.i18n.json", "{}");
  tree.write("i18n/old/strings_en.i18n.json", "{}");
  tree.write("i18n/flat/en.json", "{}");
  tree.write("i18n/flat/menu_en.i18n.json", "{}");
  tree.write("elsewhere.json", "{}");
  tree.symlink(tree.path("elsewhere.json"), "i18n/de/menu_de.i18n.json");
  auto l = slang("i18n");
  ASSERT_TRUE(l);
  Strings rel;
  for (const auto& f : l->files) rel.push_back(f.relPath);
  // strings-en is kept over strings_en, which fits sorted order since '-' sorts before '_'. The
  // folder "flat" holds a flat en.json, so none of its files are used, and the symlinked menu_de
  // is refused.
  EXPECT_EQ(rel, (Strings{"de/strings_de.i18n.json", "en/strings-en.i18n.json"}));
  ASSERT_EQ(l->duplicates.size(), 2u);
  EXPECT_EQ(l->duplicates[0].relPath, "en/strings_en.i18n.json");
  EXPECT_EQ(l->duplicates[0].kept, "en/strings-en.i18n.json");
  EXPECT_EQ(l->duplicates[1].relPath, "old/strings_en.i18n.json");
  EXPECT_EQ(l->refused, Strings{"de/menu_de.i18n.json"});
  // Every subfolder is recorded, including "flat" and "old", which add no files.
  EXPECT_EQ(l->folders, (Strings{"de", "en", "flat", "old"}));
  EXPECT_EQ(l->namespaces, Strings{"strings"});
}

// A flat locale file next to namespace files rules out a slang layout, and so does having no
// namespace file at all; a missing folder also gives nullopt.
TEST_F(DiscoveryTest, NoSlangLayoutNextToAFlatFileOrWithoutNamespaceFiles) {
  tree.write("mixed/en.json", "{}");
  tree.write("mixed/strings_de.i18n.json", "{}");
  EXPECT_FALSE(slang("mixed"));
  tree.write("plain/readme.md", "");
  EXPECT_FALSE(slang("plain"));
  EXPECT_FALSE(slang("missing"));
}

// The switch is off when neither file exists. build.yaml is searched for the slang_build_runner
// builder's options, so the other builder's false has no effect.
TEST_F(DiscoveryTest, SlangNamespacesSwitch) {
  auto enabled = [&] {
    ListingCache listing(fs);
    return slangNamespacesEnabled(listing, tree.root());
  };
  EXPECT_FALSE(enabled());
  const char* build =
      "targets:\n"
      "  $default:\n"
      "    builders:\n"
      "      other:\n"
      "        options: {namespaces: false}\n"
      "      slang_build_runner:\n"
      "        options:\n"
      "          namespaces: true\n";
  tree.write("build.yaml", build);
  EXPECT_TRUE(enabled());
  // slang.yaml, when it is a mapping, decides alone.
  tree.write("slang.yaml", "base_locale: en\n");
  // A slang.yaml mapping without the key turns the switch off, even though build.yaml says true.
  EXPECT_FALSE(enabled());
  // Only a YAML boolean counts: the quoted string "true" leaves the switch off.
  tree.write("slang.yaml", "namespaces: \"true\"\n");
  EXPECT_FALSE(enabled());
  tree.write("slang.yaml", "namespaces: true\n");
  EXPECT_TRUE(enabled());
  // Not a mapping, or not valid YAML: build.yaml is asked.
  tree.write("slang.yaml", "- namespaces: false\n");
  tree.write("build.yaml", build);
  EXPECT_TRUE(enabled());
  tree.write("slang.yaml", "namespaces: [\n");
  EXPECT_TRUE(enabled());
  // When build.yaml has to decide but cannot be read, the switch is off.
  fs.failRead.insert(tree.path("build.yaml"));
  EXPECT_FALSE(enabled());
}

// Under "a" the first slang_build_runner has no options, so the search goes on to the one nested
// in the list, whose true wins before b's false is reached.
TEST_F(DiscoveryTest, SlangSwitchTakesTheFirstRunnerWithOptionsAndIgnoresLinks) {
  auto enabled = [&] {
    ListingCache listing(fs);
    return slangNamespacesEnabled(listing, tree.root());
  };
  tree.write("build.yaml",
             "a:\n"
             "  slang_build_runner: {enabled: true}\n"
             "  list:\n"
             "    - slang_build_runner:\n"
             "        options: {namespaces: true}\n"
             "b:\n"
             "  slang_build_runner:\n"
             "    options: {namespaces: false}\n");
  EXPECT_TRUE(enabled());
  tree.write("elsewhere/slang.yaml", "namespaces: false\n");
  // A symlinked slang.yaml is ignored, so build.yaml's true still decides.
  tree.symlink(tree.path("elsewhere/slang.yaml"), "slang.yaml");
  EXPECT_TRUE(enabled());
}

// The search of build.yaml stops after a fixed amount of work: the runner is missed after 10,000
// leading entries but found after 9,000.
TEST_F(DiscoveryTest, SlangSwitchSearchOfBuildYamlIsBounded) {
  // 10,000 mappings before the runner: the search gives up.
  std::string text = "items:\n";
  for (int i = 0; i < 10000; ++i) text += "  - {k: " + std::to_string(i) + "}\n";
  text += "  - slang_build_runner: {options: {namespaces: true}}\n";
  tree.write("build.yaml", text);
  ListingCache listing(fs);
  EXPECT_FALSE(slangNamespacesEnabled(listing, tree.root()));
  text = "items:\n";
  for (int i = 0; i < 9000; ++i) text += "  - {k: " + std::to_string(i) + "}\n";
  text += "  - slang_build_runner: {options: {namespaces: true}}\n";
  tree.write("build.yaml", text);
  // A new ListingCache is used so the rewritten build.yaml is read from scratch.
  ListingCache again(fs);
  EXPECT_TRUE(slangNamespacesEnabled(again, tree.root()));
}

// Each rule kind builds the path for a locale that does not exist yet; an invalid locale or an
// unknown kind gives nullopt.
TEST(NewLocalePath, EachRuleKind) {
  struct Case {
    NewLocaleRule rule;
    std::string locale;
    std::optional<std::string> path;
  };
  auto rule = [](std::string kind, std::string resDir = "", std::string dir = "", std::string file = "") {
    NewLocaleRule r;
    r.kind = std::move(kind);
    r.resDir = std::move(resDir);
    r.dir = std::move(dir);
    r.file = std::move(file);
    return r;
  };
  auto slangRule = [](std::string dir, std::string ns, std::string sep, bool folder) {
    NewLocaleRule r;
    r.kind = "slang";
    r.dir = std::move(dir);
    r.namespaceName = std::move(ns);
    r.separator = std::move(sep);
    r.localeFolder = folder;
    return r;
  };
  // Android inserts the qualifier as given ("pt-rBR"); lproj and parent-dir put the locale folder
  // under dir; slang builds namespace, separator and locale, inside a locale folder when
  // localeFolder is set. An empty dir or resDir leaves no leading slash.
  const Case cases[] = {
      {rule("same-document"), "fr", std::nullopt},
      {rule("android-values", "feature/src/main/res"), "fr", "feature/src/main/res/values-fr/strings.xml"},
      {rule("android-values"), "pt-rBR", "values-pt-rBR/strings.xml"},
      {rule("lproj", "", "App", "Localizable.strings"), "de", "App/de.lproj/Localizable.strings"},
      {rule("lproj", "", "", "Localizable.strings"), "de", "de.lproj/Localizable.strings"},
      {rule("parent-dir", "", "", "common.json"), "fr", "fr/common.json"},
      {rule("parent-dir", "", "apps/admin/locales", "common.json"), "fr", "apps/admin/locales/fr/common.json"},
      {slangRule("i18n", "strings", "_", false), "fr", "i18n/strings_fr.i18n.json"},
      {slangRule("i18n", "menu", "-", true), "pt-BR", "i18n/pt-BR/menu-pt-BR.i18n.json"},
      {slangRule("", "_default", "_", false), "de", "_default_de.i18n.json"},
      {slangRule("i18n", "strings", "_", false), "not a locale", std::nullopt},
      // "en_US.i18n.json" is a flat locale file name, not a namespace file.
      {slangRule("i18n", "en", "_", false), "us", std::nullopt},
      {rule("unknown"), "fr", std::nullopt},
  };
  // The kind and locale are printed so a failing case can be told apart.
  for (const Case& c : cases) EXPECT_EQ(newLocalePath(c.rule, c.locale), c.path) << c.rule.kind << " " << c.locale;
}

// The label depends on the file type: the folder above a .lproj (or the table name at the root), a
// catalog or ARB stem, an Android module name, or a JSON namespace prefixed by the workspace name.
TEST(OriginLabel, ByFileKind) {
  struct Case {
    const char* baseRel;
    const char* label;
  };
  // "Sources/Feature/Resources" gives "Sources", the first segment; "feature/login/…/res" gives
  // the module's last segment "login"; res/values-fr gives "values-fr". public/locales adds no
  // prefix, while apps/admin and pkg do; the slang file keeps ".i18n" because only ".json" is
  // removed.
  const Case cases[] = {
      {"", "(root)"},
      {"//", "//"},
      {"App/en.lproj/Localizable.strings", "App"},
      {"Sources/Feature/Resources/en.lproj/Main.strings", "Sources"},
      {"en.lproj/Localizable.strings", "Localizable"},
      {"en.lproj/Plurals.stringsdict", "Plurals"},
      {"Localizable.strings", "Localizable"},
      {"App/Resources/Localizable.xcstrings", "Localizable"},
      {"feature/login/src/main/res/values/strings.xml", "login"},
      {"res/values-fr/strings.xml", "values-fr"},
      {"strings.xml", "strings"},
      {"public/locales/en/common.json", "common"},
      {"apps/admin/locales/en/common.json", "admin/common"},
      {"en/common.json", "common"},
      {"pkg/i18n/locales/en/a.json", "pkg/a"},
      {"i18n/strings_en.i18n.json", "strings_en.i18n"},
      {"lib/l10n/app_en.arb", "app_en"},
      {"noext", "noext"},
  };
  for (const Case& c : cases) EXPECT_EQ(originLabel(c.baseRel), c.label) << c.baseRel;
}

// Returns the longest trailing run of whole path segments that forms a known root.
TEST(I18nextRootSuffix, LongestWholeSegmentSuffix) {
  EXPECT_EQ(i18nextRootSuffix("public/locales"), "public/locales");
  EXPECT_EQ(i18nextRootSuffix("apps/web/public/locales"), "public/locales");
  EXPECT_EQ(i18nextRootSuffix("apps/web/src/i18n/locales"), "src/i18n/locales");
  // Part of a segment never matches ("mylocales"), and a known root must end the path
  // ("locales/extra").
  EXPECT_EQ(i18nextRootSuffix("mylocales"), "");
  EXPECT_EQ(i18nextRootSuffix("locales/extra"), "");
  EXPECT_EQ(i18nextRootSuffix(""), "");
}

// Roots shorten by removing their known suffix; a clash falls back to full paths, and a clash that
// remains is numbered.
TEST(RootPrefixes, ShortenedDisambiguatedAndNumbered) {
  EXPECT_EQ(rootPrefixes({"public/locales"}), Strings{""});
  EXPECT_EQ(rootPrefixes({"public/locales", "apps/admin/locales"}), (Strings{"", "apps/admin/"}));
  // Both shorten to "": full paths instead.
  EXPECT_EQ(rootPrefixes({"locales", "src/locales"}), (Strings{"locales/", "src/locales/"}));
  // apps/a/locales and apps/a/src/i18n would both shorten to "apps/a/", so both use full paths,
  // while apps/b keeps its short form.
  EXPECT_EQ(rootPrefixes({"apps/a/locales", "apps/a/src/i18n", "apps/b/locales"}),
            (Strings{"apps/a/locales/", "apps/a/src/i18n/", "apps/b/"}));
  // Still equal after using full paths: numbered in locale-aware order of the roots.
  EXPECT_EQ(rootPrefixes({"x/locales", "x/locales"}), (Strings{"x/locales/", "x/locales/2/"}));
  // "a/locales" shortens to "a", which is also another root's full path.
  EXPECT_EQ(rootPrefixes({"b/locales", "a", "a/locales"}), (Strings{"b/", "a/", "a/locales/"}));
}

// A prefix that is the start of another origin's prefix is rewritten and each rewrite adds one
// warning; the empty root prefix is left alone.
TEST(DisambiguatePrefixes, RewritesPrefixesThatStartAnother) {
  auto origin = [](std::string id, std::string prefix) {
    OriginDescriptor o;
    o.originId = std::move(id);
    o.prefix = std::move(prefix);
    o.baseLocale = "en";
    return o;
  };
  // "app/" starts "app/ui/", so it becomes "app/~0~", and the longer prefix keeps its value.
  std::vector<OriginDescriptor> origins = {origin("app", "app/"), origin("app/ui", "app/ui/"), origin("root", "")};
  auto issues = disambiguatePrefixes(origins);
  EXPECT_EQ(origins[0].prefix, "app/~0~");
  EXPECT_EQ(origins[1].prefix, "app/ui/");
  EXPECT_EQ(origins[2].prefix, "");
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0], (LoadIssue{"ambiguous_origin_prefix", "app", "en", "warning",
                                  "Origin \"app\" shares a merged-key prefix with another origin (\"app/\"). Its keys "
                                  "are prefixed \"app/~0~\" instead so neither origin can claim the other's keys."}));

  // Two equal prefixes are numbered by position, becoming "x~/0" and "x~/1", and each adds a
  // warning; "y/" clashes with nothing.
  std::vector<OriginDescriptor> same = {origin("a", "x~/"), origin("b", "x~/"), origin("c", "y/")};
  issues = disambiguatePrefixes(same);
  EXPECT_EQ(same[0].prefix, "x~/0");
  EXPECT_EQ(same[1].prefix, "x~/1");
  EXPECT_EQ(same[2].prefix, "y/");
  EXPECT_EQ(issues.size(), 2u);
}

}  // namespace
}  // namespace quillet
