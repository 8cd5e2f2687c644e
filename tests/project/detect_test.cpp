/*
 * Tests project-type detection and locale discovery by building real folder trees with TempTree
 * and sending file access through FaultyFs, whose failList and failRead sets make chosen listings
 * or reads fail. Each DetectTest helper creates a new ListingCache over fs on every call, so a
 * test can change the tree or the fault sets between two calls. The tests cover marker precedence,
 * the per-type probe tables, wildcard expansion bounds, per-format listing rules, l10n.yaml
 * overrides, the untyped fallback search, base-locale choice and nothing-found messages. Symlinks
 * and unlistable folders are expected to yield empty results, not errors.
 */
#include "project/detect.hpp"

#include <gtest/gtest.h>

#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet {

// gtest finds this overload by argument-dependent lookup to print a LocalesLocation in failure
// output; an absent subPath prints as "(none)".
void PrintTo(const LocalesLocation& l, std::ostream* os) {
  *os << "{" << l.localesPath << ", " << l.subPath.value_or("(none)") << ", " << l.format << ", "
      << ::testing::PrintToString(l.entries) << "}";
}

namespace {

using test::FaultyFs;
using test::TempTree;
using Strings = std::vector<std::string>;

class DetectTest : public ::testing::Test {
 protected:
  // Runs detection on the fixture tree's root; the tests expect nullopt both when no marker
  // matches and when the root cannot be listed.
  std::optional<std::string> type() const {
    ListingCache listing(fs);
    return detectProjectType(listing, tree.root());
  }
  // With no argument, discoverLocales works out the type from the markers (pubspec.yaml gives the
  // Flutter probes below); a string naming no profile, such as "unknown-type", gets the untyped
  // search.
  LocalesLocation discover(const std::optional<std::string>& t = std::nullopt) const {
    ListingCache listing(fs);
    return discoverLocales(listing, tree.root(), t);
  }
  // Returns the file names of one format inside tree.path(rel), relative to that folder, with the
  // tree root passed as the last argument.
  Strings list(const std::string& rel, std::string_view format) const {
    ListingCache listing(fs);
    return listLocaleFiles(listing, tree.path(rel), format, tree.root());
  }
  // The ProbeSpec always carries the single format "arb"; only the path and the optional fan-out
  // cap vary, and leaving the cap out gives the default of 50 checked below.
  Strings expand(const std::string& path, std::optional<int> fanout = std::nullopt) const {
    ListingCache listing(fs);
    Strings out;
    for (const std::string& abs : expandProbePath(listing, ProbeSpec{path, {"arb"}, fanout}, tree.root()))
      out.push_back(abs == tree.root() ? "" : abs.substr(tree.root().size() + 1));
    return out;
  }
  // Each test gets a new empty tree, and fs starts with no injected failures.
  TempTree tree;
  FaultyFs fs;
};

// Matching is exact and case-sensitive: "build" is excluded but "Build" is not, and "out" is
// excluded while "outputs" is not.
TEST(ExcludedFolders, NamesNoWalkEnters) {
  for (const char* name : {"node_modules", ".git", "build", "DerivedData", "Pods", ".build", ".swiftpm", "dist", "out",
                           "target", ".next", ".vscode", ".idea", "coverage", ".gradle", ".kotlin"})
    EXPECT_TRUE(isExcludedFolderName(name)) << name;
  for (const char* name : {"Build", "src", "outputs", "locales", ""}) EXPECT_FALSE(isExcludedFolderName(name)) << name;
}

// The vector order is the detection precedence that MarkersDecideTheTypeInPrecedenceOrder relies
// on; the indexed checks pin single probes so a reordered table fails here.
TEST(ProjectTypeProfiles, FourTypesInPrecedenceOrderWithTheirProbes) {
  const auto& profiles = projectTypeProfiles();
  ASSERT_EQ(profiles.size(), 4u);
  Strings types;
  for (const auto& p : profiles) types.push_back(p.type);
  EXPECT_EQ(types, (Strings{"flutter", "ios", "android", "web"}));
  EXPECT_EQ(projectTypeProfile("android")->label, "Android");
  EXPECT_EQ(projectTypeProfile("ios")->label, "iOS / Apple");
  EXPECT_EQ(projectTypeProfile("web")->failureHint,
            "Web project detected, but no JSON locale files were found in any standard path (locales/, public/locales/, "
            "src/i18n/, etc.).");
  EXPECT_EQ(projectTypeProfile("nope"), nullptr);

  // A path may appear twice with different formats: index 8 tries assets/translations as ARB and
  // index 9 tries it again as flat JSON.
  const auto& flutter = projectTypeProfile("flutter")->probes;
  ASSERT_EQ(flutter.size(), 19u);
  EXPECT_EQ(flutter[0].path, "");
  EXPECT_EQ(flutter[8].path, "assets/translations");
  EXPECT_EQ(flutter[8].formats, Strings{"arb"});
  EXPECT_EQ(flutter[9].path, "assets/translations");
  EXPECT_EQ(flutter[9].formats, Strings{"i18next-json"});
  EXPECT_EQ(flutter[18].path, "lib/l10n");

  const auto& ios = projectTypeProfile("ios")->probes;
  ASSERT_EQ(ios.size(), 26u);
  for (const auto& p : ios) EXPECT_EQ(p.formats, (Strings{"xcstrings", "ios-strings"})) << p.path;
  // Wildcard probes carry a fan-out cap of 30, while the plain probe at index 24 has none.
  EXPECT_EQ(ios[22].path, "<*>/<*>");
  EXPECT_EQ(ios[22].maxFanout, 30);
  EXPECT_EQ(ios[23].path, "<*>/Sources/<*>/Resources");
  EXPECT_EQ(ios[23].maxFanout, 30);
  EXPECT_EQ(ios[24].maxFanout, std::nullopt);

  EXPECT_EQ(projectTypeProfile("android")->probes.size(), 8u);
  EXPECT_EQ(projectTypeProfile("android")->probes.back().path, "composeApp/src/commonMain/composeResources");
  EXPECT_EQ(projectTypeProfile("web")->probes.size(), 18u);
  EXPECT_EQ(projectTypeProfile("web")->probes[7].path, "public/locales");
}

// Each case holds file markers, folder markers and the expected type. The pairs show the order:
// pubspec.yaml beats package.json, build.gradle.kts beats package.json, and Podfile beats
// AndroidManifest.xml.
TEST_F(DetectTest, MarkersDecideTheTypeInPrecedenceOrder) {
  struct Case {
    Strings files;
    Strings folders;
    std::optional<std::string> type;
  };
  // Markers match by exact name, so "Package.json" yields no type, and the Xcode markers count
  // only as folders.
  const Case cases[] = {
      {{"pubspec.yaml"}, {}, "flutter"},
      {{"package.json", "pubspec.yaml"}, {}, "flutter"},
      {{"package.json", "build.gradle.kts"}, {}, "android"},
      {{"AndroidManifest.xml", "Podfile"}, {}, "ios"},
      {{}, {"App.xcodeproj"}, "ios"},
      {{}, {"App.xcworkspace"}, "ios"},
      {{".xcodeproj"}, {}, std::nullopt},  // the suffix alone is no project
      {{"package.json"}, {}, "web"},
      {{"Package.json", "readme.md"}, {}, std::nullopt},
      {{}, {}, std::nullopt},
  };
  // Every case gets its own TempTree so the markers of one case cannot leak into the next; the
  // fixture's fs has no faults here.
  for (const Case& c : cases) {
    TempTree t;
    for (const auto& f : c.files) t.write(f, "x");
    for (const auto& d : c.folders) t.mkdir(d);
    ListingCache listing(fs);
    EXPECT_EQ(detectProjectType(listing, t.root()), c.type) << ::testing::PrintToString(c.files);
  }
}

TEST_F(DetectTest, LinkedMarkerIsIgnoredAndUnlistableRootHasNoType) {
  tree.write("elsewhere/pubspec.yaml", "x");
  tree.symlink(tree.path("elsewhere/pubspec.yaml"), "pubspec.yaml");
  tree.write("package.json", "{}");
  EXPECT_EQ(type(), "web");
  // Once the root cannot be listed, no marker is seen at all and the result is nullopt rather than
  // an error.
  fs.failList.insert(tree.root());
  EXPECT_EQ(type(), std::nullopt);
}

TEST_F(DetectTest, WildcardFanOutIsBounded) {
  // Names are zero-padded (m00 to m59), so sorted order matches numeric order and the cap of 30
  // keeps m00 through m29.
  for (int i = 0; i < 60; ++i) tree.mkdir("Sources/m" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  EXPECT_EQ(expand("Sources/<*>", 50).size(), 50u);
  EXPECT_EQ(expand("Sources/<*>").size(), 50u);  // the default
  EXPECT_EQ(expand("Sources/<*>", 30).front(), "Sources/m00");
  EXPECT_EQ(expand("Sources/<*>", 30).back(), "Sources/m29");
  // A cap above the number of folders returns all 60.
  EXPECT_EQ(expand("Sources/<*>", 1000).size(), 60u);
  // This adds m60 to m209, which makes 210 folders; only the count is checked, because these names
  // are not padded.
  for (int i = 60; i < 210; ++i) tree.mkdir("Sources/m" + std::to_string(i));
  EXPECT_EQ(expand("Sources/<*>", 1000).size(), 200u);  // never more than 200 per level
}

// A wildcard level keeps only real, visible, non-excluded folders; the cap counts results per
// level, not per parent.
TEST_F(DetectTest, WildcardSkipsLinksHiddenAndExcludedFoldersAndCountsPerLevel) {
  tree.mkdir("a/x/Resources");
  tree.mkdir("a/y");
  tree.mkdir("b/z");
  tree.mkdir("b/node_modules");
  tree.mkdir("b/.hidden");
  tree.write("b/file.txt", "x");
  tree.mkdir("c");
  tree.symlink(tree.path("a"), "link");
  fs.failList.insert(tree.path("c"));
  // "link" is a symlink and is skipped; "c" is still kept at this level because only its own
  // listing fails.
  EXPECT_EQ(expand("<*>"), (Strings{"a", "b", "c"}));
  // node_modules, .hidden and file.txt are dropped, and the unlistable "c" contributes nothing to
  // the second level.
  EXPECT_EQ(expand("<*>/<*>"), (Strings{"a/x", "a/y", "b/z"}));
  // With a cap of 2 the second level stops after a/x and a/y, so b/z is never reached.
  EXPECT_EQ(expand("<*>/<*>", 2), (Strings{"a/x", "a/y"}));
  // A literal segment after a wildcard is appended without checking that it exists: a/y/Resources
  // and b/z/Resources are returned though only a/x/Resources was created.
  EXPECT_EQ(expand("<*>/<*>/Resources"), (Strings{"a/x/Resources", "a/y/Resources", "b/z/Resources"}));
  // A path without wildcards is returned as it is, whether or not the folder exists (lib/l10n does
  // not).
  EXPECT_EQ(expand(""), (Strings{""}));
  EXPECT_EQ(expand("lib/l10n"), (Strings{"lib/l10n"}));
}

// The extension check ignores case ("zh_Hant.JSON", "EN.Json"), and ".i18n" may sit before
// ".json". A one-letter stem, a three-part code, a namespace prefix such as "strings_", an empty
// stem and ".jsonc" are all rejected.
TEST(FlatLocaleJsonName, StemMustLookLikeALocale) {
  struct Case {
    const char* name;
    bool flat;
  };
  const Case cases[] = {
      {"en.json", true},        {"pt-BR.json", true},   {"de.i18n.json", true},  {"zh_Hant.JSON", true},
      {"EN.Json", true},        {"fil.json", true},     {"common.json", false},  {"en.jsonc", false},
      {"e.json", false},        {"en-US-x.json", false}, {"strings_de.i18n.json", false}, {".json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isFlatLocaleJsonName(c.name), c.flat) << c.name;
}

// Each listed format has its own rule; results are sorted and symlinks are skipped throughout.
TEST_F(DetectTest, ListsLocaleFilesPerFormat) {
  tree.write("arb/app_en.arb", "{}");
  tree.write("arb/app_de.arb", "{}");
  tree.write("arb/notes.txt", "x");
  tree.mkdir("arb/folder.arb");
  tree.symlink(tree.path("arb/app_en.arb"), "arb/linked.arb");
  // notes.txt, the folder named folder.arb and the symlinked linked.arb are all left out.
  EXPECT_EQ(list("arb", "arb"), (Strings{"app_de.arb", "app_en.arb"}));

  tree.write("cat/Other.xcstrings", "{}");
  tree.write("cat/Localizable.xcstrings", "{}");
  // Only one catalog is returned: Localizable.xcstrings is preferred over Other.xcstrings.
  EXPECT_EQ(list("cat", "xcstrings"), Strings{"Localizable.xcstrings"});
  tree.write("cat2/B.xcstrings", "{}");
  tree.write("cat2/A.xcstrings", "{}");
  // Without a Localizable catalog, the first name in sorted order is taken.
  EXPECT_EQ(list("cat2", "xcstrings"), Strings{"A.xcstrings"});

  tree.write("ios/en.lproj/Localizable.strings", "");
  tree.write("ios/en.lproj/InfoPlist.strings", "");
  tree.write("ios/de.lproj/Main.strings", "");
  tree.write("ios/fr.lproj/readme.txt", "");
  tree.write("ios/Base.lproj/A.strings", "");
  tree.symlink(tree.path("ios/en.lproj"), "ios/it.lproj");
  // Strings files are listed as paths under their .lproj folders. The symlinked it.lproj, the
  // non-.strings readme.txt and en.lproj/InfoPlist.strings are left out, and Base.lproj counts
  // like a language folder.
  EXPECT_EQ(list("ios", "ios-strings"),
            (Strings{"Base.lproj/A.strings", "de.lproj/Main.strings", "en.lproj/Localizable.strings"}));

  tree.write("json/en.json", "{}");
  tree.write("json/de-AT.i18n.json", "{}");
  tree.write("json/common.json", "{}");
  // The i18next-json format uses the flat locale-name rule, so common.json is dropped.
  EXPECT_EQ(list("json", "i18next-json"), (Strings{"de-AT.i18n.json", "en.json"}));
  EXPECT_EQ(list("json", "unknown"), Strings{});
  EXPECT_EQ(list("missing", "arb"), Strings{});
}

// A folder counts only if it is "values" alone or "values-" followed by a language qualifier.
// Night, land, sw600dp, v21 and combined qualifiers are rejected, as are "pt-BR" without the "r"
// before the region and "valuesfr" with no hyphen.
TEST_F(DetectTest, AndroidListsOnlyLocaleValuesFolders) {
  for (const char* folder : {"values", "values-fr", "values-pt-rBR", "values-b+sr+Latn", "values-night", "values-land",
                             "values-sw600dp", "values-v21", "values-fr-night", "values-pt-BR", "valuesfr"})
    tree.write(std::string("res/") + folder + "/strings.xml", "<resources/>");
  // Only a regular file named strings.xml counts: colors.xml, a folder named strings.xml and a
  // symlinked strings.xml are all ignored.
  tree.write("res/values-de/colors.xml", "<resources/>");
  tree.mkdir("res/values-es/strings.xml");
  tree.write("elsewhere/strings.xml", "<resources/>");
  tree.symlink(tree.path("elsewhere/strings.xml"), "res/values-it/strings.xml");
  // The bare values folder comes first; that fits sorting by folder name, since over full paths
  // '-' would sort before '/'.
  EXPECT_EQ(list("res", "android-xml"),
            (Strings{"values/strings.xml", "values-b+sr+Latn/strings.xml", "values-fr/strings.xml", "values-pt-rBR/strings.xml"}));
}

// A symlinked folder and a folder whose listing fails both give an empty list, even though each
// holds a matching en.json.
TEST_F(DetectTest, NothingIsListedBehindALinkOrInAnUnlistableFolder) {
  tree.write("real/en.json", "{}");
  tree.symlink(tree.path("real"), "locales");
  EXPECT_EQ(list("locales", "i18next-json"), Strings{});
  tree.write("locked/en.json", "{}");
  fs.failList.insert(tree.path("locked"));
  EXPECT_EQ(list("locked", "i18next-json"), Strings{});
}

TEST_F(DetectTest, FlutterProbesFindArbFiles) {
  tree.write("pubspec.yaml", "name: app");
  tree.write("lib/l10n/app_en.arb", "{}");
  tree.write("lib/l10n/app_fr.arb", "{}");
  auto loc = discover();
  // The fields are the absolute folder, the root-relative subPath, the format and the sorted
  // entries.
  EXPECT_EQ(loc, (LocalesLocation{tree.path("lib/l10n"), "lib/l10n", "arb", {"app_en.arb", "app_fr.arb"}}));
}

// l10n.yaml is read with CRLF line ends, extra spaces around the value and backslash separators,
// and still resolves to lib/src/l10n, which then beats the lib/l10n probe.
TEST_F(DetectTest, L10nYamlArbDirWinsOverTheProbes) {
  tree.write("pubspec.yaml", "name: app");
  tree.write("lib/l10n/app_en.arb", "{}");
  tree.write("lib/src/l10n/intl_en.arb", "{}");
  tree.write("l10n.yaml", "# settings\r\narb-dir:   lib\\src\\l10n  \r\ntemplate-arb-file: intl_en.arb\r\n");
  auto loc = discover();
  EXPECT_EQ(loc, (LocalesLocation{tree.path("lib/src/l10n"), "lib/src/l10n", "arb", {"intl_en.arb"}}));
}

// Every rejected arb-dir falls back to the probed result without a warning.
TEST_F(DetectTest, L10nYamlArbDirThatIsUnsafeEmptyOrUnreadableIsIgnoredSilently) {
  tree.write("pubspec.yaml", "name: app");
  tree.write("lib/l10n/app_en.arb", "{}");
  tree.write("outside/app_en.arb", "{}");
  const LocalesLocation probed{tree.path("lib/l10n"), "lib/l10n", "arb", {"app_en.arb"}};
  // The four texts cover leaving the root with "..", an absolute path, a folder without ARB files,
  // and an indented key that is not read as arb-dir.
  for (const char* text : {"arb-dir: ../outside\n", "arb-dir: /etc\n", "arb-dir: lib/empty\n", " arb-dir: outside\n"}) {
    tree.write("l10n.yaml", text);
    EXPECT_EQ(discover(), probed) << text;
  }
  // A plain relative folder inside the root is accepted, which shows that the rejections above
  // came from the values and not from the file.
  tree.write("l10n.yaml", "arb-dir: outside\n");
  EXPECT_EQ(discover().subPath, "outside");
  // A read failure on l10n.yaml also falls back to the probes.
  fs.failRead.insert(tree.path("l10n.yaml"));
  EXPECT_EQ(discover(), probed);
}

// The ARB probe on assets/translations finds nothing, so the following i18next-json probe on the
// same path gives the result.
TEST_F(DetectTest, FlutterWithOnlyFlatJsonInAssetsTranslations) {
  tree.write("pubspec.yaml", "name: app");
  tree.write("assets/translations/en.json", "{}");
  tree.write("assets/translations/de.json", "{}");
  auto loc = discover();
  EXPECT_EQ(loc, (LocalesLocation{tree.path("assets/translations"), "assets/translations", "i18next-json", {"de.json", "en.json"}}));
}

// With no marker the type stays unknown, yet the untyped search finds flat locale JSON at the
// root; notes.json fails the locale-name rule, and subPath is nullopt because the folder is the
// root.
TEST_F(DetectTest, FlatJsonAtTheRootOfAnUntypedFolder) {
  tree.write("en.json", "{}");
  tree.write("de.json", "{}");
  tree.write("notes.json", "{}");
  EXPECT_EQ(type(), std::nullopt);
  EXPECT_EQ(discover(), (LocalesLocation{tree.root(), std::nullopt, "i18next-json", {"de.json", "en.json"}}));
}

// The web probe would reach locales/en.json only through a symlink, so nothing is found. The
// result is the "found nothing" form: root path, no subPath, the type's format and no entries.
TEST_F(DetectTest, LocalesSymlinkIsNeverEntered) {
  tree.write("package.json", "{}");
  tree.write("real/en.json", "{}");
  tree.symlink(tree.path("real"), "locales");
  EXPECT_EQ(discover(), (LocalesLocation{tree.root(), std::nullopt, "i18next-json", {}}));
}

// The Flutter marker cannot be seen through an unlistable root, so the untyped empty result is
// returned, which uses the "arb" format.
TEST_F(DetectTest, UnlistableRootFindsNothing) {
  tree.write("pubspec.yaml", "name: app");
  tree.write("app_en.arb", "{}");
  fs.failList.insert(tree.root());
  EXPECT_EQ(type(), std::nullopt);
  EXPECT_EQ(discover(), (LocalesLocation{tree.root(), std::nullopt, "arb", {}}));
}

// A detected web type searches only its own probes and never the generic search, so the ARB file
// at the root stays unfound.
TEST_F(DetectTest, RecognisedTypeNeverFallsThroughToTheGenericSearch) {
  tree.write("package.json", "{}");
  tree.write("app_en.arb", "{}");
  EXPECT_EQ(discover(), (LocalesLocation{tree.root(), std::nullopt, "i18next-json", {}}));
  // Without a type the same ARB file is found.
  EXPECT_EQ(discover("unknown-type").entries, Strings{"app_en.arb"});
}

// Both workspace apps hold a locale file, yet only one location, apps/admin/src/locales, is
// returned.
TEST_F(DetectTest, WebProbesExpandWorkspaceFolders) {
  tree.write("package.json", "{}");
  tree.write("apps/site/src/i18n/fr.json", "{}");
  tree.write("apps/admin/src/locales/en.json", "{}");
  auto loc = discover();
  EXPECT_EQ(loc, (LocalesLocation{tree.path("apps/admin/src/locales"), "apps/admin/src/locales", "i18next-json", {"en.json"}}));
}

// In the same Resources folder the catalog is chosen over the .lproj strings.
TEST_F(DetectTest, AppleProbesPreferCatalogsThenLprojAndFallBackToTheOriginWalk) {
  tree.write("Podfile", "");
  tree.write("Resources/en.lproj/Localizable.strings", "");
  tree.write("Resources/Localizable.xcstrings", "{}");
  EXPECT_EQ(discover(), (LocalesLocation{tree.path("Resources"), "Resources", "xcstrings", {"Localizable.xcstrings"}}));

  // No iOS probe matches Kit/Sources/Core/Lang, so this location can only come from the folder
  // walk; it uses its own tree and cache.
  TempTree deep;
  deep.write("Podfile", "");
  deep.write("Kit/Sources/Core/Lang/de.lproj/Localizable.strings", "");
  ListingCache listing(fs);
  auto loc = discoverLocales(listing, deep.root());
  EXPECT_EQ(loc, (LocalesLocation{deep.path("Kit/Sources/Core/Lang"), "Kit/Sources/Core/Lang", "ios-strings",
                                  {"de.lproj/Localizable.strings"}}));
}

// Android discovery also searches for modules outside the fixed probes when exactly one module
// exists.
TEST_F(DetectTest, AndroidSingleModuleOutsideTheProbesIsFound) {
  tree.write("settings.gradle", "");
  tree.write("feature/src/main/res/values/strings.xml", "<resources/>");
  tree.write("feature/src/main/res/values-fr/strings.xml", "<resources/>");
  EXPECT_EQ(discover(), (LocalesLocation{tree.path("feature/src/main/res"), "feature/src/main/res", "android-xml",
                                          {"values/strings.xml", "values-fr/strings.xml"}}));
  // Two modules are a multi-origin project: single-origin discovery finds nothing.
  tree.write("other/src/main/res/values/strings.xml", "<resources/>");
  // This is the found-nothing form with the Android format.
  EXPECT_EQ(discover(), (LocalesLocation{tree.root(), std::nullopt, "android-xml", {}}));
}

// app/src/debug/res is probed before src/main/res, so it wins when both hold strings.xml.
TEST_F(DetectTest, AndroidProbeOrder) {
  tree.write("build.gradle", "");
  tree.write("src/main/res/values/strings.xml", "<resources/>");
  tree.write("app/src/debug/res/values/strings.xml", "<resources/>");
  EXPECT_EQ(discover().subPath, "app/src/debug/res");
}

// Each added location overrides the one before, which shows the untyped order: root ARB, then
// assets/l10n, then i18n ARB, then res, then locales JSON.
TEST_F(DetectTest, UntypedSearchOrder) {
  tree.write("locales/en.json", "{}");
  tree.write("res/values/strings.xml", "<resources/>");
  EXPECT_EQ(discover().subPath, "res");
  tree.write("i18n/app_en.arb", "{}");
  EXPECT_EQ(discover().subPath, "i18n");
  tree.write("assets/l10n/app_en.arb", "{}");
  EXPECT_EQ(discover().subPath, "assets/l10n");
  tree.write("app_en.arb", "{}");
  EXPECT_EQ(discover(), (LocalesLocation{tree.root(), std::nullopt, "arb", {"app_en.arb"}}));
}

// An empty tree gives the default "arb" empty result; a catalog anywhere is then found by the
// final Apple walk.
TEST_F(DetectTest, UntypedSearchEndsWithTheAppleWalkThenNothing) {
  EXPECT_EQ(discover(), (LocalesLocation{tree.root(), std::nullopt, "arb", {}}));
  tree.write("Some/Where/Texts.xcstrings", "{}");
  EXPECT_EQ(discover(), (LocalesLocation{tree.path("Some/Where"), "Some/Where", "xcstrings", {"Texts.xcstrings"}}));
}

// The order of choice is: configured locale if present, then fallback if present, then "en" if
// present, then the first in code-unit order, and "en" when the list is empty. unmatched names a
// configured locale that was absent.
TEST(ChooseBaseLocale, ConfiguredFallbackEnglishOrFirst) {
  struct Case {
    Strings locales;
    std::optional<std::string> configured, fallback;
    std::string base;
    std::optional<std::string> unmatched;
  };
  // In the fourth case "Zz" comes first because uppercase code units sort before lowercase ones.
  // In the last case fr is missing and the fallback it is present, so it wins and fr is still
  // reported as unmatched.
  const Case cases[] = {
      {{"de", "en", "fr"}, "fr", std::nullopt, "fr", std::nullopt},
      {{"de", "en"}, "fr", std::nullopt, "en", "fr"},
      {{"de", "pt"}, "fr", std::nullopt, "de", "fr"},
      {{"pt", "de", "Zz"}, std::nullopt, std::nullopt, "Zz", std::nullopt},  // code-unit order
      {{}, std::nullopt, std::nullopt, "en", std::nullopt},
      {{"de", "en"}, std::nullopt, "de", "de", std::nullopt},
      {{"de", "en"}, std::nullopt, "it", "en", std::nullopt},
      {{"de", "it"}, "fr", "it", "it", "fr"},
  };
  for (const Case& c : cases) {
    auto choice = chooseBaseLocale(c.locales, c.configured, c.fallback);
    EXPECT_EQ(choice.baseLocale, c.base) << ::testing::PrintToString(c.locales);
    EXPECT_EQ(choice.unmatched, c.unmatched) << ::testing::PrintToString(c.locales);
  }
  // The warning names the ignored configured locale and the chosen base, and points at
  // quillet.yaml.
  auto warning = baseLocaleWarning(chooseBaseLocale({"de", "en"}, "fr"));
  EXPECT_EQ(warning.code, "base_locale_not_loaded");
  EXPECT_EQ(warning.fileName, "quillet.yaml");
  EXPECT_EQ(warning.message,
            "Ignoring baseLocale: \"fr\". This project has no \"fr\" locale, so \"en\" is the base instead. Add the "
            "locale, or correct the code in quillet.yaml.");
}

// Each LoadWarning here has a code, a file name and a placeholder message; only the code affects
// the result.
TEST(NothingFoundMessage, FirstPathWarningDecides) {
  auto w = [](const char* code) { return LoadWarning{code, "quillet.yaml", "…"}; };
  // With no warnings, or only unrelated codes such as unknown_key, the default advice to add a
  // path field is returned.
  EXPECT_EQ(nothingFoundMessage({}),
            "No localization files found. Add a quillet.yaml with a path field pointing to your localization folder.");
  EXPECT_EQ(nothingFoundMessage({w("unknown_key")}), nothingFoundMessage({}));
  // In these two mixed lists, config_not_confined with locales_path_not_confined gives the
  // symlinked-path message, and locales_path_not_confined with config_path_outside_project gives
  // the outside-project message.
  EXPECT_EQ(nothingFoundMessage({w("config_not_confined"), w("locales_path_not_confined")}),
            "No localization files found. The \"path\" in your quillet.yaml is a symlink, or sits behind one, so it "
            "was ignored. Point it at a real folder inside the project.");
  EXPECT_EQ(nothingFoundMessage({w("locales_path_not_confined"), w("config_path_outside_project")}),
            "No localization files found. The \"path\" in your quillet.yaml points outside the project folder, so it "
            "was ignored. Point it at a folder inside the project.");
  EXPECT_EQ(nothingFoundMessage({w("config_not_confined")}),
            "No localization files found. Your quillet.yaml is a symlink, or sits behind one, so it was ignored. "
            "Replace it with a real file inside the project.");
}

}  // namespace
}  // namespace quillet
