// The catalog operations on real loaded projects: what each changes, what it refuses, and which
// locales it leaves dirty.
#include "app/catalog_ops.hpp"

#include <gtest/gtest.h>

#include "formats/registry.hpp"
#include "project/loader.hpp"
#include "tests/support/tree.hpp"

namespace quillet::app {
namespace {

using test::TempTree;

// Loads through the real file system and reports the first load error. Without an effective format
// it uses "arb". A failed load returns a state without a project, so tests assert on s.project.
EditorState load(const TempTree& tree) {
  LoadResult r = loadProject(tree.root(), realFileSystem());
  EXPECT_TRUE(r.project) << (r.errors.empty() ? "" : r.errors.front().message);
  EditorState s;
  if (r.project) setProject(s, std::move(*r.project), r.detectedProjectType, r.effectiveFormat.value_or("arb"));
  return s;
}

// A Flutter project with en as the template ARB and de beside it; `extra`, when given, becomes
// de_AT.
void arbProject(TempTree& t, const std::string& en, const std::string& de, const std::string& extra = "") {
  t.write("pubspec.yaml", "name: demo\nflutter:\n  generate: true\n");
  t.write("l10n.yaml", "arb-dir: lib/l10n\ntemplate-arb-file: app_en.arb\n");
  t.write("lib/l10n/app_en.arb", en);
  t.write("lib/l10n/app_de.arb", de);
  if (!extra.empty()) t.write("lib/l10n/app_de_AT.arb", extra);
}

// The text the format's adapter would write for that locale.
std::string serialized(const EditorState& s, const std::string& locale) {
  return formatRegistry().adapterFor(s.format).serialize(s.project->files.at(locale));
}

// Android resource folders, where de-rAT is a regional locale of de.
TEST(CatalogOps, ClearingACellInARegionalLocaleFallsBackToItsParent) {
  TempTree t;
  t.write("settings.gradle", "include ':app'\n");
  t.write("app/src/main/res/values/strings.xml", "<resources><string name=\"title\">Title</string></resources>\n");
  t.write("app/src/main/res/values-de/strings.xml", "<resources><string name=\"title\">Titel</string></resources>\n");
  t.write("app/src/main/res/values-de-rAT/strings.xml", "<resources><string name=\"title\">Titl</string></resources>\n");
  EditorState s = load(t);
  ASSERT_TRUE(s.project);
  ASSERT_TRUE(isRegionalLocale(*s.project, "de-rAT"));
  const std::string key = s.project->files.at("de-rAT").entries.keyAt(0);
  updateTranslation(s, "de-rAT", key, "");
  // Clearing a regional cell removes the key, so the parent's text applies. Clearing it in the
  // parent keeps the key with empty text.
  EXPECT_FALSE(s.project->files.at("de-rAT").entries.contains(key));
  updateTranslation(s, "de", key, "");
  EXPECT_EQ(s.project->files.at("de").entries.at(key), "");
  EXPECT_EQ(s.dirtyLocales, (std::set<std::string>{"de", "de-rAT"}));
  EXPECT_EQ(s.saveStatus, "saving");

  // Clearing a key the regional locale does not hold changes nothing.
  EditorState again = load(t);
  updateTranslation(again, "de-rAT", "missing", "");
  EXPECT_TRUE(again.dirtyLocales.empty());
  EXPECT_EQ(again.saveStatus, "saved");
}

// Typing a whole ICU plural into a singular cell stores its forms and the "count" variable in
// metadata. Serializing writes the typed message back byte for byte.
TEST(CatalogOps, AWholeIcuPluralTypedIntoACellBecomesFormsAndIsWrittenBackUnchanged) {
  TempTree t;
  arbProject(t, R"({"@@locale":"en","files":"Files"})", R"({"@@locale":"de","files":"Dateien"})");
  EditorState s = load(t);
  const std::string typed = "{count, plural, one{# file} other{# files}}";
  updateTranslation(s, "en", "files", typed);
  const LocaleFile& en = s.project->files.at("en");
  EXPECT_FALSE(en.entries.contains("files"));
  ASSERT_TRUE(en.plurals && en.plurals->contains("files"));
  EXPECT_EQ(en.plurals->at("files").at("one"), "# file");
  EXPECT_EQ(en.metadata.at("files").at("x-icu-variable").asString(), "count");
  EXPECT_NE(serialized(s, "en").find("\"files\": \"" + typed + "\""), std::string::npos) << serialized(s, "en");

  // Plain text over the forms makes it a scalar again and drops the variable.
  updateTranslation(s, "en", "files", "Some files");
  EXPECT_EQ(s.project->files.at("en").entries.at("files"), "Some files");
  EXPECT_FALSE(s.project->files.at("en").plurals->contains("files"));
  EXPECT_FALSE(s.project->files.at("en").metadata.contains("files"));
}

// The base is pl, with one, few and other. A new plural key gets exactly those categories in every
// locale, en included.
TEST(CatalogOps, AddingAPluralKeyUsesTheBaseLocalesForms) {
  TempTree t;
  t.write("package.json", R"({"dependencies":{"i18next":"23"}})");
  t.write("public/locales/pl/translation.json", R"({"apples_one":"jabłko","apples_few":"jabłka","apples_other":"jabłek"})");
  t.write("public/locales/en/translation.json", R"({"title":"Title"})");
  t.write("quillet.yaml", "baseLocale: pl\n");
  EditorState s = load(t);
  ASSERT_TRUE(s.project);
  ASSERT_EQ(s.project->baseLocale, "pl");
  std::optional<std::string> origin;
  // In a multi-origin project keys carry the first origin's prefix, so expected names are built
  // with it.
  if (s.project->multiOrigin()) origin = s.project->originPrefixes.keyAt(0);
  const std::string prefix = origin ? s.project->originPrefixes.at(*origin) : "";
  // addPluralKey, addKey and renameKey give a refusal text, and none on success.
  EXPECT_FALSE(addPluralKey(s, "pears", origin));
  for (const char* locale : {"pl", "en"}) {
    const LocaleFile& f = s.project->files.at(locale);
    ASSERT_TRUE(f.plurals && f.plurals->contains(prefix + "pears")) << locale;
    EXPECT_EQ(f.plurals->at(prefix + "pears").keys(), (std::vector<std::string>{"one", "few", "other"})) << locale;
  }
  EXPECT_EQ(s.activeKey, prefix + "pears");
  EXPECT_EQ(s.dirtyLocales, (std::set<std::string>{"en", "pl"}));
}

// In i18next a name cannot be a value and also a parent of dotted keys. Both adding and renaming
// into such a name are refused, and nothing becomes dirty.
TEST(CatalogOps, DottedNamesCannotBeBothAValueAndAGroupInI18next) {
  TempTree t;
  t.write("package.json", R"({"dependencies":{"i18next":"23"}})");
  t.write("public/locales/en/translation.json", R"({"home":{"title":"Home","subtitle":"Welcome"},"about":"About"})");
  t.write("public/locales/de/translation.json", R"({"home":{"title":"Start","subtitle":"Willkommen"},"about":"Über"})");
  EditorState s = load(t);
  ASSERT_TRUE(s.project);
  std::optional<std::string> origin;
  if (s.project->multiOrigin()) origin = s.project->originPrefixes.keyAt(0);
  const std::string prefix = origin ? s.project->originPrefixes.at(*origin) : "";
  auto refusal = addKey(s, "home", origin);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, "\"" + prefix + "home\" would collide with \"" + prefix +
                          "home.subtitle\": i18next reads a dotted name as a path, so one name cannot be both a value "
                          "and a group of other keys.");
  auto renamed = renameKey(s, prefix + "home.title", prefix + "home");
  ASSERT_TRUE(renamed);
  EXPECT_NE(renamed->find("would collide with"), std::string::npos);
  EXPECT_TRUE(s.dirtyLocales.empty());
  EXPECT_FALSE(addKey(s, "contact", origin));
  EXPECT_TRUE(s.project->files.at("en").entries.contains(prefix + "contact"));
}

// Renaming keeps the key's position, its @ attributes and the blank line before it. The other
// locale is renamed too, and allKeys stays sorted.
TEST(CatalogOps, RenamingAnArbKeyKeepsItsPlaceItsAttributesAndItsBlankLines) {
  TempTree t;
  const std::string en =
      "{\n  \"@@locale\": \"en\",\n  \"first\": \"First\",\n\n  \"title\": \"Title\",\n  \"@title\": {\n    "
      "\"description\": \"The title\"\n  },\n  \"last\": \"Last\"\n}\n";
  arbProject(t, en, R"({"@@locale":"de","title":"Titel"})");
  EditorState s = load(t);
  ASSERT_FALSE(renameKey(s, "title", "heading"));
  const std::string out = serialized(s, "en");
  EXPECT_EQ(out,
            "{\n  \"@@locale\": \"en\",\n  \"first\": \"First\",\n\n  \"heading\": \"Title\",\n  \"@heading\": {\n    "
            "\"description\": \"The title\"\n  },\n  \"last\": \"Last\"\n}\n");
  EXPECT_EQ(s.project->files.at("de").entries.at("heading"), "Titel");
  EXPECT_EQ(s.dirtyLocales, (std::set<std::string>{"de", "en"}));
  EXPECT_TRUE(std::is_sorted(s.project->allKeys.begin(), s.project->allKeys.end()));
}

// Removing the active key selects the key that now takes its index, or the new last key when it
// was last; the metadata sheet for it closes. Removing the only key leaves no selection.
TEST(CatalogOps, RemovingTheActiveLastKeySelectsTheNewLastKey) {
  TempTree t;
  arbProject(t, R"({"@@locale":"en","a":"A","b":"B","c":"C"})", R"({"@@locale":"de","a":"A","c":"C"})");
  EditorState s = load(t);
  s.activeKey = "c";
  s.metadataSheetKey = "c";
  removeKey(s, "c");
  EXPECT_EQ(s.activeKey, "b");
  EXPECT_FALSE(s.metadataSheetKey);
  EXPECT_EQ(s.project->allKeys, (std::vector<std::string>{"a", "b"}));
  // A key in the middle hands the selection to the key now at its place.
  s.activeKey = "a";
  removeKey(s, "a");
  EXPECT_EQ(s.activeKey, "b");
  removeKey(s, "b");
  EXPECT_FALSE(s.activeKey);
}

// New locale files are named like the existing ones: app_fr.arb with every key empty for ARB, and
// values-fr/strings.xml for Android.
TEST(CatalogOps, NewLocaleFilesAreNamedAfterTheirNeighbours) {
  {
    TempTree t;
    arbProject(t, R"({"@@locale":"en","a":"A"})", R"({"@@locale":"de","a":"B"})");
    EditorState s = load(t);
    addLocale(s, "fr", std::nullopt);
    ASSERT_TRUE(s.project->files.contains("fr"));
    EXPECT_NE(s.project->filePaths.at("fr").find("app_fr.arb"), std::string::npos) << s.project->filePaths.at("fr");
    EXPECT_EQ(s.project->files.at("fr").entries.at("a"), "");
    EXPECT_TRUE(s.dirtyLocales.contains("fr"));
  }
  {
    TempTree t;
    t.write("settings.gradle", "include ':app'\n");
    t.write("app/src/main/res/values/strings.xml", "<resources><string name=\"a\">A</string></resources>\n");
    t.write("app/src/main/res/values-es/strings.xml", "<resources><string name=\"a\">B</string></resources>\n");
    EditorState s = load(t);
    ASSERT_TRUE(s.project);
    std::vector<std::string> logs;
    addLocale(s, "fr", std::nullopt, [&](const std::string& l) { logs.push_back(l); });
    ASSERT_TRUE(s.project->files.contains("fr")) << (logs.empty() ? "" : logs.front());
    // A multi-origin project keeps paths per origin, so the first origin's file is checked.
    std::string path = s.project->multiOrigin() ? s.project->filesByOrigin.at("fr").valueAt(0) : s.project->filePaths.at("fr");
    EXPECT_NE(path.find("values-fr/strings.xml"), std::string::npos) << path;
  }
}

// Each call below is a no-op, so none may bump catalogVersion or dirty a locale.
TEST(CatalogOps, NothingToChangeLeavesTheStateAlone) {
  TempTree t;
  arbProject(t, R"({"@@locale":"en","a":"A","n":"{count, plural, one{# n} other{# ns}}"})", R"({"@@locale":"de","a":"B"})");
  EditorState s = load(t);
  const uint64_t version = s.catalogVersion;
  updateTranslation(s, "de", "a", "B");              // the same text
  updateTranslation(s, "xx", "a", "C");              // no such locale
  applyTranslations(s, "de", {});                    // no pairs
  removePluralQuantity(s, "en", "n", "few");         // no such form
  convertKeyFromPlural(s, "a");                      // not a plural
  EXPECT_FALSE(renameKey(s, "missing", "other"));    // nothing to rename
  EXPECT_FALSE(renameKey(s, "a", "n"));              // the new name is taken
  EXPECT_FALSE(addKey(s, "a", std::nullopt));        // exists already
  EXPECT_EQ(s.catalogVersion, version);
  EXPECT_TRUE(s.dirtyLocales.empty());
  EXPECT_EQ(s.saveStatus, "saved");
}

// Converting to plural puts the text in "other" and leaves "one" empty. Converting back takes
// "other" again and drops the "one" form typed in between.
TEST(CatalogOps, ConvertingToAndFromPluralsKeepsTheText) {
  TempTree t;
  arbProject(t, R"({"@@locale":"en","files":"Files"})", R"({"@@locale":"de","files":"Dateien"})");
  EditorState s = load(t);
  convertKeyToPlural(s, "files");
  ASSERT_TRUE(s.project->files.at("de").plurals->contains("files"));
  EXPECT_EQ(s.project->files.at("de").plurals->at("files").at("other"), "Dateien");
  EXPECT_EQ(s.project->files.at("de").plurals->at("files").at("one"), "");
  updatePluralTranslation(s, "de", "files", "one", "Datei");
  convertKeyFromPlural(s, "files");
  EXPECT_EQ(s.project->files.at("de").entries.at("files"), "Dateien");
  EXPECT_FALSE(s.project->files.at("de").plurals->contains("files"));
}

// A trigger is recorded only for edits that pass one. The status stays "saving" until every dirty
// locale is marked clean, and lastSavedAt is set only by that last markClean.
TEST(CatalogOps, MarkingCleanEndsTheSavingStatus) {
  TempTree t;
  arbProject(t, R"({"@@locale":"en","a":"A"})", R"({"@@locale":"de","a":"B"})");
  EditorState s = load(t);
  updateTranslation(s, "de", "a", "C", "ai");
  updateTranslation(s, "en", "a", "D");
  EXPECT_EQ(s.dirtyTriggers, (std::map<std::string, std::string>{{"de", "ai"}}));
  markClean(s, "de", 1000);
  EXPECT_EQ(s.saveStatus, "saving");
  EXPECT_FALSE(s.lastSavedAt);
  markClean(s, "en", 2000);
  EXPECT_EQ(s.saveStatus, "saved");
  EXPECT_EQ(s.lastSavedAt, 2000);
  EXPECT_TRUE(s.dirtyTriggers.empty());
}

}  // namespace
}  // namespace quillet::app
