// Loading real folder trees: detection through reading, locale decision, origins merged into one
// catalog, and what a broken or hostile tree turns into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "project/loader.hpp"
#include "tests/support/faulty_fs.hpp"
#include "tests/support/files.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::TempTree;

// Fixture trees live in the projects subfolder of the folder the QUILLET_FIXTURES macro names.
std::string fixtureProject(const std::string& name) { return std::string(QUILLET_FIXTURES) + "/projects/" + name; }

// Collects only the file names of the load errors, in their order, so a test can compare which
// files failed without matching whole messages.
std::vector<std::string> errorFiles(const LoadResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.errors) out.push_back(e.fileName);
  return out;
}

// Returns the first warning with the given code, or null when none matches; the pointer points
// into r, so it is valid only while r lives and is not reassigned.
const LoadWarning* findWarning(const LoadResult& r, const std::string& code) {
  for (const auto& w : r.warnings)
    if (w.code == code) return &w;
  return nullptr;
}

// Builds a minimal ARB text whose first member is @@locale. A non-empty body is appended after a
// comma, so arb("de", "") gives a file holding only the locale, while a body adds members after
// it.
std::string arb(const std::string& locale, const std::string& body) {
  return "{\n  \"@@locale\": \"" + locale + "\"" + (body.empty() ? "" : ",\n" + body) + "\n}\n";
}

// A pubspec.yaml at the root marks the tree as Flutter. Two workers share the reading, and one
// broken file must not stop the other two from loading.
TEST(LoadProject, FlutterArbProjectWithOneBrokenFile) {
  TempTree t;
  t.write("pubspec.yaml", "name: demo\n");
  t.write("lib/l10n/app_en.arb", arb("en", "  \"title\": \"Hello\",\n  \"count\": \"{n, plural, one{# item} other{# items}}\""));
  t.write("lib/l10n/app_de.arb", arb("de", "  \"title\": \"Hallo\""));
  // The trailing comma after the last member makes this the one file that fails to parse.
  t.write("lib/l10n/app_fr.arb", "{\n  \"@@locale\": \"fr\",\n  \"title\": \"Salut\",\n}\n");
  WorkerPool pool(2);
  LoadResult r = loadProject(t.root(), realFileSystem(), {&pool});
  ASSERT_TRUE(r.project);
  EXPECT_EQ(r.detectedProjectType, "flutter");
  EXPECT_EQ(r.effectiveFormat, "arb");
  EXPECT_EQ(r.project->localesPath, t.path("lib/l10n"));
  EXPECT_EQ(r.project->baseLocale, "en");
  // Only the two locales that parsed appear; French is absent rather than loaded empty.
  EXPECT_EQ(r.project->files.keys(), (std::vector<std::string>{"de", "en"}));
  // The English file lists title before count, yet allKeys has count first, so it does not follow
  // file order.
  EXPECT_EQ(r.project->allKeys, (std::vector<std::string>{"count", "title"}));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].fileName, "app_fr.arb");
  // The message must name the failing file by its short name, not only carry it in fileName.
  EXPECT_NE(r.errors[0].message.find("app_fr.arb"), std::string::npos) << r.errors[0].message;
  // No quillet.yaml: the detected settings carry the format and folder.
  EXPECT_EQ(r.configState, "absent");
  ASSERT_TRUE(r.detectedConfig);
  EXPECT_EQ(r.detectedConfig->format, "arb");
  // The detected path is relative to the root, while localesPath above is absolute.
  EXPECT_EQ(r.detectedConfig->path, "lib/l10n");
  // Every text read is remembered by its path from the root.
  EXPECT_TRUE(r.textsRead.contains("lib/l10n/app_en.arb"));
  EXPECT_TRUE(r.textsRead.contains("lib/l10n/app_fr.arb"));
}

// Builds forty-one locale files and loads them once on three workers and once with no pool. Both
// runs must give the same locales, keys and read texts, so parallel reading must not change order
// or content.
TEST(LoadProject, SameOutcomeWithAndWithoutWorkerPool) {
  TempTree t;
  t.write("package.json", "{}");
  for (int i = 0; i < 40; ++i) {
    char name[16];
    // Names run xaa to xaz, then xba to xbn; for example, i = 27 gives 'a' + 1 and 'a' + 1, so
    // xbb.
    std::snprintf(name, sizeof name, "x%c%c", 'a' + i / 26, 'a' + i % 26);
    t.write(std::string("locales/") + name + ".json", "{\"k\": \"" + std::string(name) + "\"}\n");
  }
  // Only en carries the extra key only, so the merged key list must take it from one file among
  // many.
  t.write("locales/en.json", "{\"k\": \"en\", \"only\": \"x\"}\n");
  WorkerPool pool(3);
  LoadResult a = loadProject(t.root(), realFileSystem(), {&pool});
  // The empty options pass no worker pool, so this run reads without one.
  LoadResult b = loadProject(t.root(), realFileSystem(), {});
  ASSERT_TRUE(a.project && b.project);
  EXPECT_EQ(a.project->files.keys(), b.project->files.keys());
  EXPECT_EQ(a.project->files.size(), 41u);
  EXPECT_EQ(a.project->allKeys, b.project->allKeys);
  EXPECT_EQ(a.textsRead.keys(), b.textsRead.keys());
}

// values/ has no locale qualifier and is assumed to be en, which clashes with values-en.
// values-night and values-sw600dp carry non-language qualifiers and must add no locale, leaving
// just en and de.
TEST(LoadProject, LocaleClashesFollowTheSourceOfEachLocale) {
  TempTree t;
  t.write("build.gradle", "");
  t.write("app/src/main/res/values/strings.xml", "<resources><string name=\"a\">A</string></resources>\n");
  t.write("app/src/main/res/values-en/strings.xml", "<resources><string name=\"a\">A (en)</string></resources>\n");
  t.write("app/src/main/res/values-de/strings.xml", "<resources><string name=\"a\">Ä</string></resources>\n");
  t.write("app/src/main/res/values-night/strings.xml", "<resources><string name=\"theme\">Dark</string></resources>\n");
  t.write("app/src/main/res/values-sw600dp/strings.xml", "<resources><string name=\"a\">wide</string></resources>\n");
  LoadResult r = loadProject(t.root(), realFileSystem());
  ASSERT_TRUE(r.project);
  // The expected order is en before de, so the locale list is not plain alphabetical here.
  EXPECT_EQ(r.project->files.keys(), (std::vector<std::string>{"en", "de"}));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].kind, "locale_clash");
  // The file name is given relative to the res folder, with its qualified folder, not from the
  // project root.
  EXPECT_EQ(r.errors[0].fileName, "values/strings.xml");
  EXPECT_EQ(r.errors[0].message,
            "\"values/strings.xml\" declares no locale, so it was assumed to be \"en\", but a file that names itself "
            "\"en\" already exists, and only one of them can load. Declare the real one with tools:locale=\"<lang>\" "
            "on the <resources> tag of \"values/strings.xml\", or set defaultFileLocale in quillet.yaml. Loaded "
            "\"values-en/strings.xml\" instead.");
  // The explicitly named values-en file wins the clash, and its text is the one loaded.
  EXPECT_EQ(r.project->files.at("en").entries.at("a"), "A (en)");
}

TEST(LoadProject, ConfiguredDefaultFileLocaleAndNamedClash) {
  TempTree t;
  t.write("quillet.yaml", "format: arb\npath: l10n\ndefaultFileLocale: de\n");
  // a.arb has no @@locale, so the configured default de is applied to it.
  t.write("l10n/a.arb", "{\"x\": \"unnamed\"}\n");
  t.write("l10n/b_de.arb", arb("de", "  \"x\": \"named\""));
  // b_de.arb and c.arb both declare de; b_de.arb comes first by name.
  t.write("l10n/c.arb", arb("de", "  \"x\": \"named too\""));
  LoadResult r = loadProject(t.root(), realFileSystem());
  ASSERT_TRUE(r.project);
  EXPECT_EQ(r.configState, "present");
  ASSERT_EQ(r.errors.size(), 2u);
  // a.arb (configured) loses to the named file; of two named files the first by name wins.
  EXPECT_EQ(r.errors[0].fileName, "a.arb");
  // The message for an assumed locale must say where the assumption came from, here the config key
  // and its value.
  EXPECT_NE(r.errors[0].message.find("quillet.yaml's defaultFileLocale: \"de\""), std::string::npos);
  EXPECT_EQ(r.errors[1].fileName, "c.arb");
  // The named clash gets a shorter message than the assumed one, naming both files and the winner.
  EXPECT_EQ(r.errors[1].message, "\"c.arb\" and \"b_de.arb\" are both locale \"de\"; only \"b_de.arb\" was loaded.");
  EXPECT_EQ(r.project->files.at("de").entries.at("x"), "named");
}

TEST(LoadProject, BaseLocaleFollowsTheProjectsOwnDeclarations) {
  {  // A German-source String Catalog that also has English opens with German as its base.
    TempTree t;
    t.write("Notes.xcodeproj/project.pbxproj", "");
    // The German-source fixture also holds English, so the base must come from the catalog's
    // declared source, not from English being present.
    t.write("Notes/Localizable.xcstrings", test::readFile(std::string(QUILLET_FIXTURES) + "/xcstrings/GermanSource.xcstrings"));
    LoadResult r = loadProject(t.root(), realFileSystem());
    ASSERT_TRUE(r.project);
    EXPECT_TRUE(r.project->files.contains("en"));
    EXPECT_EQ(r.project->baseLocale, "de");
  }
  {  // Several catalogs that agree on German as their source.
    TempTree t;
    t.write("Notes.xcodeproj/project.pbxproj", "");
    std::string catalog = test::readFile(std::string(QUILLET_FIXTURES) + "/xcstrings/GermanSource.xcstrings");
    t.write("App/Localizable.xcstrings", catalog);
    t.write("Widget/Widget.xcstrings", catalog);
    LoadResult r = loadProject(t.root(), realFileSystem());
    ASSERT_TRUE(r.project);
    // Two catalogs make the project multi-origin; the base still follows the source language both
    // declare.
    EXPECT_EQ(r.project->kind, "multi-origin");
    EXPECT_EQ(r.project->baseLocale, "de");
  }
  {  // l10n.yaml's template file names the base; a configured baseLocale still wins.
    TempTree t;
    t.write("pubspec.yaml", "name: demo\n");
    // template-arb-file names app_fr.arb, so fr becomes the base even though en exists.
    t.write("l10n.yaml", "arb-dir: lib/l10n\ntemplate-arb-file: app_fr.arb\n");
    t.write("lib/l10n/app_en.arb", arb("en", ""));
    t.write("lib/l10n/app_fr.arb", arb("fr", ""));
    LoadResult r = loadProject(t.root(), realFileSystem());
    ASSERT_TRUE(r.project);
    EXPECT_EQ(r.project->baseLocale, "fr");
    // Writing quillet.yaml after the first load and loading again shows its baseLocale overriding
    // l10n.yaml.
    t.write("quillet.yaml", "baseLocale: en\n");
    r = loadProject(t.root(), realFileSystem());
    ASSERT_TRUE(r.project);
    EXPECT_EQ(r.project->baseLocale, "en");
  }
  {  // A configured base the project lacks: warning, and the default.
    TempTree t;
    t.write("quillet.yaml", "baseLocale: fr\n");
    // No marker file and no path: the arb files at the root are still found.
    t.write("app_en.arb", arb("en", ""));
    t.write("app_de.arb", arb("de", ""));
    LoadResult r = loadProject(t.root(), realFileSystem());
    ASSERT_TRUE(r.project);
    // The missing fr is not used; en, which the project has, becomes the base.
    EXPECT_EQ(r.project->baseLocale, "en");
    const LoadWarning* w = findWarning(r, "base_locale_not_loaded");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->message,
              "Ignoring baseLocale: \"fr\". This project has no \"fr\" locale, so \"en\" is the base instead. Add the "
              "locale, or correct the code in quillet.yaml.");
  }
}

// A Podfile marks an Apple project. The German .stringsdict holds git conflict markers, so only
// its plurals are dropped while the German .strings still loads.
TEST(LoadProject, AppleDamagedCompanionIsReportedAndSkipped) {
  TempTree t;
  t.write("Podfile", "");
  t.write("Resources/en.lproj/Localizable.strings", "\"files\" = \"Files\";\n");
  t.write("Resources/en.lproj/Localizable.stringsdict",
          test::readFile(std::string(QUILLET_FIXTURES) + "/ios-strings/xcode/fr.lproj/Localizable.stringsdict"));
  t.write("Resources/de.lproj/Localizable.strings", "\"files\" = \"Dateien\";\n");
  // Conflict markers around a plist make this companion unparseable.
  t.write("Resources/de.lproj/Localizable.stringsdict",
          "<<<<<<< HEAD\n<plist version=\"1.0\"><dict></dict></plist>\n=======\n>>>>>>> theirs\n");
  LoadResult r = loadProject(t.root(), realFileSystem());
  ASSERT_TRUE(r.project);
  EXPECT_EQ(r.effectiveFormat, "ios-strings");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].fileName, "de.lproj/Localizable.stringsdict");
  // The message opens with the path relative to the resources folder and ends with repair advice;
  // the parser's reason in between is left unchecked.
  EXPECT_TRUE(r.errors[0].message.starts_with("de.lproj/Localizable.stringsdict ")) << r.errors[0].message;
  EXPECT_TRUE(r.errors[0].message.ends_with(
      ", so its plurals were not loaded. Resolve any git conflict in it, or restore it from version control."));
  // damagedCompanions lists exactly the one broken companion by the same relative path.
  ASSERT_TRUE(r.project->damagedCompanions);
  EXPECT_EQ(*r.project->damagedCompanions, std::vector<std::string>{"de.lproj/Localizable.stringsdict"});
  EXPECT_TRUE(r.project->files.at("en").plurals && !r.project->files.at("en").plurals->empty());
  // German plurals are absent or empty, while English kept the plurals from the fixture.
  EXPECT_FALSE(r.project->files.at("de").plurals && !r.project->files.at("de").plurals->empty());
}

TEST(LoadProject, StrictDecoding) {
  TempTree t;
  t.write("Podfile", "");
  // UTF-16 .strings load and remember their encoding.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("\"k\" = \"v\";\n")) utf16 += std::string(1, c) + '\0';
  t.write("en.lproj/Localizable.strings", utf16);
  t.write("de.lproj/Localizable.strings", "\"k\" = \"\xC3\x28\";\n");  // invalid UTF-8
  LoadResult r = loadProject(t.root(), realFileSystem());
  ASSERT_TRUE(r.project);
  EXPECT_EQ(r.project->files.at("en").entries.at("k"), "v");
  EXPECT_EQ(r.project->files.at("en").encoding, "UTF-16LE");
  // Invalid UTF-8 drops the whole German file rather than loading a replaced character.
  EXPECT_FALSE(r.project->files.contains("de"));
  EXPECT_EQ(errorFiles(r), std::vector<std::string>{"de.lproj/Localizable.strings"});

  TempTree j;
  j.write("locales/en.json", "{\"a\": \"ok\"}\n");
  // JSON must be UTF-8: an invalid byte inside a string value rejects de.json.
  j.write("locales/de.json", "{\"a\": \"\xFF\xFE bad\"}\n");
  // The explicit length of 6 is needed because the literal holds zero bytes that would otherwise
  // end the string early; the byte order mark makes fr.json UTF-16 and so rejected.
  j.write("locales/fr.json", std::string("\xFF\xFE{\0}\0", 6));
  LoadResult rj = loadProject(j.root(), realFileSystem());
  ASSERT_TRUE(rj.project);
  EXPECT_EQ(rj.project->files.keys(), std::vector<std::string>{"en"});
  ASSERT_EQ(rj.errors.size(), 2u);
  // Both error messages mention UTF, pointing at the encoding rather than the JSON.
  for (const auto& e : rj.errors) EXPECT_NE(e.message.find("UTF"), std::string::npos) << e.message;
}

TEST(LoadProject, MultiOriginAndroidModules) {
  // The fixture holds several Gradle modules, each with its own res folder.
  LoadResult r = loadProject(fixtureProject("android-modules"), realFileSystem());
  ASSERT_TRUE(r.project);
  const Project& p = *r.project;
  EXPECT_EQ(p.kind, "multi-origin");
  EXPECT_EQ(r.effectiveFormat, "android-xml");
  // Each module's keys get the module folder as a prefix, such as app/ or feature/login/.
  EXPECT_TRUE(p.files.at("en").entries.contains("app/action_settings"));
  EXPECT_TRUE(p.files.at("en").entries.contains("feature/login/login_title"));
  ASSERT_TRUE(p.files.at("fr").plurals);
  EXPECT_TRUE(p.files.at("fr").plurals->contains("feature/login/login_attempts"));
  // values-night adds no night locale.
  EXPECT_FALSE(p.files.contains("night"));
  // originPrefixes maps each source file to the prefix its keys carry; keyOriginPath maps a
  // prefixed key back to its file.
  EXPECT_EQ(*p.originPrefixes.find("feature/login/src/main/res/values/strings.xml"), "feature/login/");
  EXPECT_EQ(*p.keyOriginPath.find("feature/login/login_title"), "feature/login/src/main/res/values/strings.xml");
  EXPECT_EQ(p.originNewLocaleRule.find("app/src/main/res/values/strings.xml")->kind, "android-values");
  // The merged French file carries @@locale as a global attribute holding its locale.
  EXPECT_EQ(*p.files.at("fr").globalAttributes.find("@@locale"), "fr");
  EXPECT_TRUE(r.errors.empty());
}

// Folders per language holding one JSON per namespace form the namespaced layout, where keys
// become namespace:key.
TEST(LoadProject, LanguageFoldersWithMissingFileAndSymlinkedEntry) {
  TempTree t;
  t.write("package.json", "{}");
  t.write("public/locales/en/common.json", "{\"save\": \"Save\"}\n");
  t.write("public/locales/en/auth.json", "{\"in\": \"Sign in\"}\n");
  t.write("public/locales/de/auth.json", "{\"in\": \"Anmelden\"}\n");
  t.write("elsewhere.json", "{\"secret\": \"x\"}\n");
  // The German common.json is a link to a file outside the locales folder; its key must not be
  // loaded.
  t.symlink(t.path("elsewhere.json"), "public/locales/de/common.json");
  LoadResult r = loadProject(t.root(), realFileSystem());
  ASSERT_TRUE(r.project);
  const Project& p = *r.project;
  EXPECT_EQ(p.kind, "multi-origin");
  EXPECT_EQ(r.layout, "namespaced");
  EXPECT_EQ(p.localesPath, t.path("public/locales"));
  EXPECT_EQ(p.files.at("en").entries.at("common:save"), "Save");
  EXPECT_EQ(p.files.at("de").entries.at("auth:in"), "Anmelden");
  EXPECT_FALSE(p.files.at("de").entries.contains("common:secret"));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].fileName, "de/common.json");
  // The message begins with the reason the entry was refused; any text after it is left unchecked.
  EXPECT_TRUE(r.errors[0].message.starts_with("Not loaded: it is a symbolic link or a folder, not a file."));

  // Without the link the German file is simply missing: the origin is unloaded for German, and the
  // path a save would create is still known.
  ::unlink(t.path("public/locales/de/common.json").c_str());
  // The reload sees the tree without the link.
  r = loadProject(t.root(), realFileSystem());
  ASSERT_TRUE(r.project);
  EXPECT_TRUE(r.errors.empty());
  // unloadedOrigins lists, per locale, the origins (named by their en path) with no file in that
  // locale, and filesByOrigin still gives the German path a save would write.
  const auto* unloaded = r.project->unloadedOrigins.find("de");
  ASSERT_TRUE(unloaded);
  EXPECT_EQ(*unloaded, std::vector<std::string>{"en/common.json"});
  EXPECT_EQ(*r.project->filesByOrigin.at("de").find("en/common.json"), "de/common.json");
}

// The slang dependency in pubspec.yaml selects the slang dialect. Without slang.yaml, namespaces
// merge without prefixes, so a and b both define title.
TEST(LoadProject, SlangNamespacesWithoutPrefixesReportDuplicates) {
  TempTree t;
  t.write("pubspec.yaml", "name: demo\ndependencies:\n  slang: any\n");
  t.write("lib/i18n/a_en.i18n.json", "{\"title\": \"A\"}\n");
  t.write("lib/i18n/b_en.i18n.json", "{\"title\": \"B\", \"other\": \"o\"}\n");
  t.write("lib/i18n/a_de.i18n.json", "{\"title\": \"A de\"}\n");
  t.write("lib/i18n/b_de.i18n.json", "{\"title\": \"B de\"}\n");
  LoadResult r = loadProject(t.root(), realFileSystem());
  ASSERT_TRUE(r.project);
  EXPECT_EQ(r.layout, "slang-namespaced");
  EXPECT_EQ(r.project->jsonDialect, "slang");
  // a comes first, so its title wins over b's.
  EXPECT_EQ(r.project->files.at("en").entries.at("title"), "A");
  EXPECT_EQ(r.project->files.at("en").entries.at("other"), "o");
  // Two issues, one per locale, since title collides in both en and de.
  ASSERT_EQ(r.loadIssues.size(), 2u);
  for (const auto& i : r.loadIssues) {
    EXPECT_EQ(i.code, "duplicate_module_key");
    EXPECT_EQ(i.message, "Key \"title\" exists in origins \"a\" and \"b\". Using \"a\".");
  }

  // With the namespaces switch on, each namespace gets its own prefix.
  t.write("slang.yaml", "namespaces: true\n");
  r = loadProject(t.root(), realFileSystem());
  ASSERT_TRUE(r.project);
  EXPECT_TRUE(r.loadIssues.empty());
  // With namespaces on, b's key appears as b.title, joined by a dot.
  EXPECT_EQ(r.project->files.at("en").entries.at("b.title"), "B");
}

TEST(LoadProject, HostileConfigurationAndLinks) {
  {
    TempTree t;
    // A path climbing out of the root is ignored with a warning, and with nothing else to find, no
    // project loads.
    t.write("quillet.yaml", "path: ../../etc\n");
    LoadResult r = loadProject(t.root(), realFileSystem());
    EXPECT_FALSE(r.project);
    ASSERT_TRUE(findWarning(r, "config_path_outside_project"));
    ASSERT_FALSE(r.errors.empty());
    // The error is filed against the root folder itself, since no file is to blame.
    EXPECT_EQ(r.errors[0].fileName, t.root());
    EXPECT_EQ(r.errors[0].message,
              "No localization files found. The \"path\" in your quillet.yaml points outside the project folder, so it "
              "was ignored. Point it at a folder inside the project.");
    // loadProjectContext reports the same problem as a coded error instead of a message.
    ProjectContext ctx = loadProjectContext(t.root(), realFileSystem());
    ASSERT_TRUE(ctx.error);
    EXPECT_EQ(ctx.error->code, "PATH_OUTSIDE_PROJECT");
  }
  {
    TempTree outside;
    outside.write("en.json", "{\"a\": \"outside\"}\n");
    TempTree t;
    t.write("package.json", "{}");
    t.write("quillet.yaml", "format: i18next-json\npath: locales\n");
    // The configured locales folder is itself a link to a folder outside the tree, so no project
    // results.
    t.symlink(outside.root(), "locales");
    LoadResult r = loadProject(t.root(), realFileSystem());
    EXPECT_FALSE(r.project);
    EXPECT_TRUE(findWarning(r, "locales_path_not_confined"));
    // No text read may have a path containing locales, so nothing behind the link was read.
    for (const auto& [path, text] : r.textsRead) EXPECT_EQ(path.find("locales"), std::string::npos) << path;
  }
  {  // A linked project folder is not opened at all.
    TempTree t;
    t.write("real/en.json", "{\"a\": \"b\"}\n");
    t.symlink(t.path("real"), "link");
    // The root is given through the link itself.
    LoadResult r = loadProject(t.path("link"), realFileSystem());
    EXPECT_FALSE(r.project);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].message.starts_with("Not opened: the folder is a symbolic link."));
  }
  {  // quillet.yaml that is a folder, or not a mapping: discovery still finds the files.
    for (bool folder : {true, false}) {
      TempTree t;
      // Neither a folder nor a YAML list is a usable config mapping, yet the arb file at the root
      // is still discovered.
      if (folder) t.mkdir("quillet.yaml");
      else t.write("quillet.yaml", "- just\n- a list\n");
      t.write("app_en.arb", arb("en", "  \"a\": \"b\""));
      LoadResult r = loadProject(t.root(), realFileSystem());
      ASSERT_TRUE(r.project) << folder;
      EXPECT_EQ(r.project->files.keys(), std::vector<std::string>{"en"});
    }
  }
}

TEST(LoadProject, UnreadableAndOversizedFiles) {
  TempTree t;
  t.write("locales/en.json", "{\"a\": \"b\"}\n");
  t.write("locales/de.json", "{\"a\": \"c\"}\n");
  {
    int fd = ::open(t.path("locales/fr.json").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 200ll << 20), 0);  // sparse: 200 MB without using the disk
    ::close(fd);
  }
  test::FaultyFs fs;
  // FaultyFs makes reading de.json fail; the expected text shows that failure as a permission
  // error with its path shortened to the file name.
  fs.failRead.insert(t.path("locales/de.json"));
  LoadResult r = loadProject(t.root(), fs);
  ASSERT_TRUE(r.project);
  EXPECT_EQ(r.project->files.keys(), std::vector<std::string>{"en"});
  ASSERT_EQ(r.errors.size(), 2u);
  // de.json's error is expected before fr.json's.
  EXPECT_EQ(r.errors[0].fileName, "de.json");
  EXPECT_EQ(r.errors[0].message, "EACCES: permission denied, open 'de.json'");
  EXPECT_EQ(r.errors[1].fileName, "fr.json");
  // The sparse 200 MB file exceeds the 128 MB limit the message names, so fr.json is refused by
  // size.
  EXPECT_EQ(r.errors[1].message, "Not loaded: it is larger than 128 MB, the most Quillet reads from one file.");

  // A root that cannot be listed (nor anything in it) loads nothing and names no project type.
  test::FaultyFs blind;
  // Neither the root nor locales can be listed, so detection sees no marker files and no folder.
  blind.failList.insert(t.root());
  blind.failList.insert(t.path("locales"));
  LoadResult none = loadProject(t.root(), blind);
  EXPECT_FALSE(none.project);
  // With nothing listed, no project type is named at all, not even a guess.
  EXPECT_FALSE(none.detectedProjectType);
  ASSERT_EQ(none.errors.size(), 1u);
  EXPECT_EQ(none.errors[0].message,
            "No localization files found. Add a quillet.yaml with a path field pointing to your localization folder.");
}

TEST(LoadProject, TenThousandLocaleFiles) {
  TempTree t;
  int made = 0;
  std::string last;
  // Three-letter codes from aaa upward stop at 10,000. Fourteen first letters give 9,464 codes,
  // twenty second letters 520 more, and sixteen third letters the rest, so last ends as oup.
  for (char a = 'a'; a <= 'z' && made < 10000; ++a)
    for (char b = 'a'; b <= 'z' && made < 10000; ++b)
      for (char c = 'a'; c <= 'z' && made < 10000; ++c) {
        std::string code = {a, b, c};
        t.write("l10n/app_" + code + ".arb", "{\"k\": \"" + code + "\"}\n");
        last = code;
        ++made;
      }
  // quillet.yaml gives only the path; the format is left to detection from the .arb files.
  t.write("quillet.yaml", "path: l10n\n");
  WorkerPool pool(2);
  LoadResult r = loadProject(t.root(), realFileSystem(), {&pool});
  ASSERT_TRUE(r.project);
  EXPECT_EQ(r.project->files.size(), 10000u);
  EXPECT_TRUE(r.errors.empty());
  // The last file written is loaded with its own text, so none were cut off near the end.
  EXPECT_EQ(r.project->files.at(last).entries.at("k"), last);
}

TEST(OpenProject, CreatesTheConfigurationAndRestartsOnceAfterAnOverlappingWrite) {
  TempTree t;
  t.write("pubspec.yaml", "name: demo\n");
  t.write("lib/l10n/app_en.arb", arb("en", "  \"a\": \"b\""));
  uint64_t writes = 0;
  int asked = 0;
  // The callback returns a different value on every call, so every load looks overlapped by a
  // write. The test expects exactly four calls and a single restart, not an endless retry.
  OpenedProject opened = openProject(t.root(), realFileSystem(), OpenOptions{nullptr, [&] {
                                       // Every load sees a write happen meanwhile; only one restart follows.
                                       ++asked;
                                       return writes++;
                                     }});
  ASSERT_TRUE(opened.load.project);
  EXPECT_TRUE(opened.restarted);
  EXPECT_EQ(asked, 4);
  // With no quillet.yaml present, opening writes one holding the detected format and folder.
  EXPECT_EQ(t.read("quillet.yaml"), "format: arb\npath: lib/l10n\n");
  // The second pass found the file it had just written.
  EXPECT_EQ(opened.load.configState, "present");
  // A clean open leaves the log empty.
  EXPECT_TRUE(opened.log.empty());
}

TEST(OpenProject, LegacyAiKeysAreReportedNotApplied) {
  TempTree t;
  // Old AI settings in quillet.yaml are read into legacyAi but not put into effect.
  t.write("quillet.yaml", "format: i18next-json\npath: locales\naiProvider: local\nlocalLlmBaseUrl: http://203.0.113.7:8080\n");
  t.write("locales/en.json", "{\"a\": \"b\"}\n");
  OpenedProject opened = openProject(t.root(), realFileSystem());
  ASSERT_TRUE(opened.load.project);
  EXPECT_EQ(opened.legacyAi.aiProvider, "local");
  EXPECT_EQ(opened.legacyAi.localLlmBaseUrl, "http://203.0.113.7:8080");
  // aiModel stays empty because the file does not set it.
  EXPECT_FALSE(opened.legacyAi.aiModel);
  ASSERT_EQ(opened.log.size(), 1u);
  // One log line reports that the old settings were not used.
  EXPECT_NE(opened.log[0].find("were not applied"), std::string::npos);
  // The file itself is left as it was until the next settings save.
  EXPECT_NE(t.read("quillet.yaml").find("localLlmBaseUrl"), std::string::npos);
}

TEST(OpenProject, UnusableSidecarIsShownAsAnError) {
  TempTree t;
  t.write("locales/en.json", "{\"a\": \"b\"}\n");
  t.write("quillet.yaml", "format: i18next-json\npath: locales\n");
  t.write("elsewhere.yaml", "keys: {}\n");
  // .quillet/metadata.yaml is a link to a file elsewhere, so the sidecar is marked unusable.
  t.symlink(t.path("elsewhere.yaml"), ".quillet/metadata.yaml");
  OpenedProject opened = openProject(t.root(), realFileSystem());
  ASSERT_TRUE(opened.load.project);
  EXPECT_TRUE(opened.sidecarUnusable);
  // The project still loads; the sidecar problem is the only error shown, filed under its path
  // from the root.
  ASSERT_EQ(opened.shownErrors.size(), 1u);
  EXPECT_EQ(opened.shownErrors[0].fileName, ".quillet/metadata.yaml");
  EXPECT_EQ(opened.shownErrors[0].kind, "sidecar_not_confined");
}

}  // namespace
}  // namespace quillet
