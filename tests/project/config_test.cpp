/*
 * Checks how project settings move between the quillet.yaml file and ProjectSettings. The file's
 * values are validated key by key, written back in a fixed key order, and read on load with
 * warnings. A raw mapping keeps unknown keys, and file, saved and editor settings are merged three
 * ways before save, write or init runs. The fixture pairs a temporary folder tree with a FaultyFs
 * whose failRead, failWrite and failList sets make chosen paths fail. Each file-touching call
 * takes a ListingCache built on that filesystem. Most tests seed the file with tree.write, call
 * one function, then check both the returned struct and the bytes left on disk.
 */
#include "project/config.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "project/detect.hpp"
#include "project/yaml.hpp"
#include "tests/support/faulty_fs.hpp"
#include "tests/support/tree.hpp"

namespace quillet {
namespace {

using test::FaultyFs;
using test::TempTree;

// Returns the object's keys in stored order, so tests can assert the key order of serialized or
// merged output.
std::vector<std::string> memberNames(const JsonValue& v) { return v.asObject().keys(); }

class ConfigTest : public ::testing::Test {
 protected:
  TempTree tree;
  FaultyFs fs;
  // Members are initialized in declaration order, so fs exists before listing binds to it; moving
  // fs below listing would hand the cache an unconstructed filesystem.
  ListingCache listing{fs};

  // Full path under the temporary root; fault sets and log messages use this exact string.
  std::string configPath() const { return tree.path("quillet.yaml"); }
  JsonValue fileYaml() const { return parseYaml(tree.read("quillet.yaml")); }
  // Parses whatever is on disk right now, used as the "loaded" baseline that an editor would have
  // read when it opened the project.
  ProjectSettings fileSettings() const { return parseSettingsText(tree.read("quillet.yaml")); }
};

// ---- settings from values ----

TEST(ConfigSettings, EveryKeyKeepsValidValuesAndDropsTheRest) {
  // Mixes good and bad values for every known key plus the unknown key team. Each entry is judged
  // alone, so one bad item inside a list or mapping does not void the rest. guardedWords keeps its
  // two strings. keyConstraints keeps title's numeric maxLength 40 and ignores its extra note
  // member, while body (maxLength is the string "40") and tail (not a mapping) are dropped.
  // localeContext drops the empty string and the number, and columnVisibility keeps only the real
  // boolean.
  JsonValue doc = readJson(R"({
    "name": "Shop", "format": "arb", "path": "lib/cafe\u0301", "layout": "flat",
    "baseLocale": "zh_Hant+x-1", "defaultFileLocale": "en-US", "defaultNamespace": "common",
    "guardedWords": ["Acme", 1, null, "Pro"], "ignoreKeyPatterns": [], "ignoreFilePatterns": ["*.g.dart", {}],
    "keyConstraints": {"title": {"maxLength": 40, "note": "x"}, "body": {"maxLength": "40"}, "tail": 3},
    "productContext": "A shop", "brandingGuidelines": "Be brief", "sourceStamps": false,
    "localeContext": {"fr": "formal", "de": "", "it": 3},
    "columnVisibility": {"status": true, "notes": "yes"},
    "team": "core"
  })");
  ProjectSettings expected;
  expected.name = "Shop";
  expected.format = "arb";
  expected.path = "lib/caf\u00e9";  // NFC
  expected.layout = "flat";
  expected.baseLocale = "zh_Hant+x-1";
  expected.defaultFileLocale = "en-US";
  expected.defaultNamespace = "common";
  expected.guardedWords = std::vector<std::string>{"Acme", "Pro"};
  // An empty list is still a set value, distinct from an absent one.
  expected.ignoreKeyPatterns = std::vector<std::string>{};
  expected.ignoreFilePatterns = std::vector<std::string>{"*.g.dart"};
  // keyConstraints is held flat, as a map from key to its maxLength number.
  expected.keyConstraints = OrderedMap<double>{};
  expected.keyConstraints->set("title", 40);
  expected.productContext = "A shop";
  expected.brandingGuidelines = "Be brief";
  expected.sourceStamps = false;
  expected.localeContext = OrderedMap<std::string>{};
  expected.localeContext->set("fr", "formal");
  expected.columnVisibility = JsonObject{};
  expected.columnVisibility->set("status", true);
  EXPECT_EQ(settingsFromYaml(doc), expected);
}

TEST(ConfigSettings, InvalidValuesAreIgnoredAsIfAbsent) {
  struct Case {
    const char* json;
  };
  // Each case carries a single bad value, so a reader that treats it as absent yields default
  // settings. format is case sensitive. baseLocale rejects a space, a leading digit, a dot and a
  // 36-character length. defaultNamespace rejects whitespace only, a colon and a slash. A
  // top-level list or bare string gives empty settings too.
  const Case cases[] = {
      {R"({"name": ""})"},
      {R"({"name": 5})"},
      {R"({"format": "po"})"},
      {R"({"format": "ARB"})"},
      {R"({"path": ""})"},
      {R"({"layout": "nested"})"},
      {R"({"baseLocale": "en US"})"},
      {R"({"baseLocale": "1en"})"},
      {R"({"baseLocale": "en.US"})"},
      {R"({"baseLocale": "abcdefghijabcdefghijabcdefghijabcdef"})"},  // 36 characters
      {R"({"defaultFileLocale": ""})"},
      {R"({"defaultNamespace": "  "})"},
      {R"({"defaultNamespace": "a:b"})"},
      {R"({"defaultNamespace": "a/b"})"},
      {R"({"guardedWords": "Acme"})"},
      {R"({"keyConstraints": ["title"]})"},
      {R"({"productContext": ""})"},
      {R"({"brandingGuidelines": ["x"]})"},
      {R"({"sourceStamps": "true"})"},
      {R"({"sourceStamps": 1})"},
      {R"({"localeContext": "fr"})"},
      {R"({"columnVisibility": [true]})"},
      {R"(["name", "Shop"])"},
      {R"("name: Shop")"},
  };
  // Streaming c.json into the failure names the case that broke.
  for (const auto& c : cases) EXPECT_EQ(settingsFromYaml(readJson(c.json)), ProjectSettings{}) << c.json;

  // Thirty-five characters, one fewer than the rejected case, so the length limit falls between 35
  // and 36.
  ProjectSettings longest = settingsFromYaml(readJson(R"({"baseLocale": "abcdefghijabcdefghijabcdefghijabcde"})"));
  EXPECT_EQ(longest.baseLocale, "abcdefghijabcdefghijabcdefghijabcde");
}

TEST(ConfigSettings, TextReadingDropsBomAndGivesEmptySettingsForAnythingButAMapping) {
  // The three leading byte-order-mark bytes are dropped before parsing, so the first key still
  // reads as name.
  EXPECT_EQ(parseSettingsText("\xEF\xBB\xBFname: Shop\n").name, "Shop");
  // Empty text, blank lines, a null document, a sequence, broken flow syntax and a plain scalar
  // all give empty settings rather than an error.
  for (const char* text : {"", "  \n\n", "~\n", "- name\n", "name: [unclosed\n", "just text\n"})
    EXPECT_EQ(parseSettingsText(text), ProjectSettings{}) << text;
}

TEST(ConfigSettings, YamlOneOneBooleansAreStrings) {
  // Under YAML 1.1 rules on, yes and off would be booleans. Here they stay strings: name and
  // productContext keep the words, while sourceStamps gets the string "off", fails the boolean
  // check and stays unset.
  ProjectSettings s = parseSettingsText("name: on\nproductContext: yes\nsourceStamps: off\nlayout: flat\n");
  EXPECT_EQ(s.name, "on");
  EXPECT_EQ(s.productContext, "yes");
  EXPECT_FALSE(s.sourceStamps.has_value());
  EXPECT_EQ(s.layout, "flat");
}

// Fields are assigned in reverse, so the order checked below must come from a fixed list and not
// from assignment order.
TEST(ConfigSettings, SerializationFollowsTheFixedOrderAndSkipsEmptyValues) {
  ProjectSettings s;
  s.sourceStamps = false;
  s.columnVisibility = JsonObject{};
  s.columnVisibility->set("notes", false);
  s.localeContext = OrderedMap<std::string>{};  // empty: not written
  s.brandingGuidelines = "Be brief";
  s.productContext = "A shop";
  s.ignoreFilePatterns = std::vector<std::string>{};  // empty: not written
  s.ignoreKeyPatterns = std::vector<std::string>{"^debug_"};
  s.guardedWords = std::vector<std::string>{"Acme"};
  s.keyConstraints = OrderedMap<double>{};
  s.keyConstraints->set("title", 40);
  s.defaultNamespace = "common";
  s.defaultFileLocale = "en";
  s.baseLocale = "en";
  s.layout = "flat";
  s.path = "locales/cafe\u0301";
  s.format = "i18next-json";
  s.name = "";  // empty: not written

  JsonValue y = settingsToYaml(s);
  // name, localeContext and ignoreFilePatterns are missing because they are empty. keyConstraints
  // is missing although it holds title: 40, so this serializer does not write that key.
  EXPECT_EQ(memberNames(y), (std::vector<std::string>{"format", "path", "layout", "baseLocale", "defaultFileLocale",
                                                      "defaultNamespace", "guardedWords", "ignoreKeyPatterns",
                                                      "productContext", "brandingGuidelines", "columnVisibility",
                                                      "sourceStamps"}));
  // The path is written in NFC, with the combining accent folded into one code point.
  EXPECT_EQ(y.asObject().at("path"), JsonValue("locales/caf\u00e9"));
  // A false boolean is still written, so "empty" covers only empty strings and collections.
  EXPECT_EQ(y.asObject().at("sourceStamps"), JsonValue(false));
  // What is written reads back as the same settings, less what is never written.
  ProjectSettings back = settingsFromYaml(parseYaml(dumpYaml(y)));
  EXPECT_EQ(back.format, s.format);
  EXPECT_EQ(back.guardedWords, s.guardedWords);
  EXPECT_EQ(back.columnVisibility, s.columnVisibility);
  EXPECT_EQ(back.sourceStamps, false);
  EXPECT_FALSE(back.keyConstraints.has_value());
}

// Only ProjectSettings keys count; unknown keys such as team and legacy AI keys such as aiProvider
// do not.
TEST(ConfigSettings, SettingsKeysAreKnownByName) {
  EXPECT_TRUE(isSettingsKey("keyConstraints"));
  EXPECT_TRUE(isSettingsKey("columnVisibility"));
  EXPECT_FALSE(isSettingsKey("team"));
  EXPECT_FALSE(isSettingsKey("aiProvider"));
}

// ---- reading on load ----

TEST_F(ConfigTest, ReadingAPlainFile) {
  // The literal is split because f is a hex digit: written as one literal, \xBF would absorb the
  // following f into a single escape.
  tree.write("quillet.yaml", "\xEF\xBB\xBF" "format: android-xml\nbaseLocale: en US\n");
  ConfigRead r = readConfigFile(listing, tree.root());
  EXPECT_TRUE(r.configExists);
  EXPECT_TRUE(r.configFilePresent);
  EXPECT_FALSE(r.configRefused);
  EXPECT_EQ(r.settings.format, "android-xml");
  // A bad baseLocale gives no warning, unlike a bad sourceStamps value.
  EXPECT_FALSE(r.settings.baseLocale.has_value());  // a space: chosen as if absent
  // With no configured locale, the choice falls on en among the three available, and nothing is
  // reported unmatched.
  BaseLocaleChoice choice = chooseBaseLocale({"de", "en", "fr"}, r.settings.baseLocale);
  EXPECT_EQ(choice.baseLocale, "en");
  EXPECT_FALSE(choice.unmatched.has_value());
  EXPECT_TRUE(r.warnings.empty());
  // The raw text, byte-order mark included, is kept for later rewrites.
  EXPECT_EQ(r.text, "\xEF\xBB\xBF" "format: android-xml\nbaseLocale: en US\n");
}

TEST_F(ConfigTest, AMissingOrUnreadableFileCountsAsNoFile) {
  ConfigRead missing = readConfigFile(listing, tree.root());
  // A missing file is the normal case: not present and no warnings.
  EXPECT_FALSE(missing.configExists);
  EXPECT_FALSE(missing.configFilePresent);
  EXPECT_TRUE(missing.warnings.empty());

  tree.write("quillet.yaml", "format: arb\n");
  // Reading this path now fails, and the file then counts as not existing, with no text and
  // default settings.
  fs.failRead.insert(configPath());
  ConfigRead unreadable = readConfigFile(listing, tree.root());
  EXPECT_FALSE(unreadable.configExists);
  EXPECT_FALSE(unreadable.text.has_value());
  EXPECT_EQ(unreadable.settings, ProjectSettings{});
}

// The link target lies inside the same tree and is still refused, so refusal depends on the path
// being a link, not on where it points.
TEST_F(ConfigTest, ASymlinkedFileIsRefusedAndNotRead) {
  tree.write("elsewhere.yaml", "format: xcstrings\n");
  tree.symlink(tree.path("elsewhere.yaml"), "quillet.yaml");
  ConfigRead r = readConfigFile(listing, tree.root());
  EXPECT_FALSE(r.configExists);
  // Present but refused: the file is seen, yet neither read nor used.
  EXPECT_TRUE(r.configFilePresent);
  EXPECT_TRUE(r.configRefused);
  EXPECT_EQ(r.settings, ProjectSettings{});
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0],
            (LoadWarning{"config_not_confined", "quillet.yaml",
                         "Ignoring \"quillet.yaml\": it is a symlink, or sits behind one, so it may point outside the "
                         "project folder. Falling back to auto-discovery, and leaving the file alone."}));
}

TEST_F(ConfigTest, SourceStampsThatIsNotABooleanIsReportedWithItsValue) {
  // Shared end of every message; each case differs only in how the bad value is shown.
  const std::string tail = ", which is not true or false, so source stamps are off. Write sourceStamps: true to turn them on.";
  struct Case {
    std::string yaml;
    std::string value;
  };
  // Strings are shown quoted, and on counts as one because YAML 1.1 booleans are strings here.
  // Numbers use their parsed form, so 1.50 shows as 1.5. An empty value is null, and collections
  // are named "a list" or "an object". A 45-character string is cut to 40 characters plus an
  // ellipsis. The escaped character is shown as a lowercase escape, not as itself.
  const Case cases[] = {
      {"sourceStamps: \"yes\"\n", "\"yes\""},
      {"sourceStamps: on\n", "\"on\""},
      {"sourceStamps: 1\n", "1"},
      {"sourceStamps:\n", "null"},
      {"sourceStamps: [true]\n", "a list"},
      {"sourceStamps:\n  enabled: true\n", "an object"},
      {"sourceStamps: \"" + std::string(45, 'x') + "\"\n", "\"" + std::string(40, 'x') + "…\""},
      {"sourceStamps: 1.50\n", "1.5"},
      {"sourceStamps: \"\\u202E\"\n", "\"\\u202e\""},
  };
  for (const auto& c : cases) {
    tree.write("quillet.yaml", "format: arb\n" + c.yaml);
    ConfigRead r = readConfigFile(listing, tree.root());
    EXPECT_FALSE(r.settings.sourceStamps.has_value()) << c.yaml;
    // The other key still reads, so one bad flag does not spoil the file.
    EXPECT_EQ(r.settings.format, "arb");
    // ASSERT returns from the test on failure, so warnings[0] below is never read from an empty
    // vector.
    ASSERT_EQ(r.warnings.size(), 1u) << c.yaml;
    EXPECT_EQ(r.warnings[0].code, "source_stamps_flag_ignored");
    EXPECT_EQ(r.warnings[0].fileName, "quillet.yaml");
    EXPECT_EQ(r.warnings[0].message, "quillet.yaml sets sourceStamps to " + c.value + tail) << c.yaml;
  }
}

TEST_F(ConfigTest, SourceStampsWarningRulesForValidUnreadableAndUnmentionedFlags) {
  tree.write("quillet.yaml", "sourceStamps: true\n");
  ConfigRead on = readConfigFile(listing, tree.root());
  EXPECT_EQ(on.settings.sourceStamps, true);
  EXPECT_TRUE(on.warnings.empty());

  // A valid mapping without the key gives no warning, even though a comment mentions the name.
  tree.write("quillet.yaml", "# sourceStamps comes later\nname: Shop\n");
  EXPECT_TRUE(readConfigFile(listing, tree.root()).warnings.empty());

  tree.write("quillet.yaml", "name: [broken\n");  // not YAML, but does not name the flag
  EXPECT_TRUE(readConfigFile(listing, tree.root()).warnings.empty());

  // Broken YAML and a top-level sequence whose text names the flag each give the "could not be
  // read" warning, yet configExists stays true.
  for (const char* text : {"sourceStamps: [true\n", "- sourceStamps\n"}) {
    tree.write("quillet.yaml", text);
    ConfigRead r = readConfigFile(listing, tree.root());
    EXPECT_TRUE(r.configExists);
    ASSERT_EQ(r.warnings.size(), 1u) << text;
    EXPECT_EQ(r.warnings[0].message,
              "quillet.yaml names sourceStamps but could not be read as YAML, so source stamps are off. Fix the file, "
              "then run the command again.");
  }
}

// ---- raw reading ----

TEST_F(ConfigTest, RawReadingOfEveryKindOfFile) {
  struct Case {
    std::string text;
    bool ok;
    std::string rawJson;  // expected mapping, when ok
  };
  const Case cases[] = {
      {"", true, "{}"},
      {"\xEF\xBB\xBF  \n", true, "{}"},
      {"~\n", true, "{}"},
      {"# only a comment\n", true, "{}"},
      {"team: core\nname: on\n", true, R"({"team":"core","name":"on"})"},
      {"- a\n- b\n", false, ""},
      {"just a sentence\n", false, ""},
      {"name: [unclosed\n", false, ""},
  };
  for (const auto& c : cases) {
    tree.write("quillet.yaml", c.text);
    ConfigRaw r = readConfigRaw(listing, tree.root());
    EXPECT_EQ(r.ok, c.ok) << c.text;
    if (c.ok) {
      ASSERT_TRUE(r.raw.has_value());
      EXPECT_EQ(*r.raw, readJson(c.rawJson)) << c.text;
      // The stored text is the file byte for byte.
      EXPECT_EQ(r.text, c.text);
    } else {
      EXPECT_EQ(r.reason, "unreadable") << c.text;
    }
  }
}

TEST_F(ConfigTest, RawReadingRefusesLinksFoldersAndUnlistableRoots) {
  // A missing file is ok with neither raw nor text, unlike a refused one.
  ConfigRaw absent = readConfigRaw(listing, tree.root());
  EXPECT_TRUE(absent.ok);
  EXPECT_FALSE(absent.raw.has_value());
  EXPECT_FALSE(absent.text.has_value());

  {
    TempTree t;
    t.write("real.yaml", "name: x\n");
    // The link target sits inside the same tree, yet the read is still refused.
    t.symlink(t.path("real.yaml"), "quillet.yaml");
    ListingCache l(fs);
    ConfigRaw r = readConfigRaw(l, t.root());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "refused");
  }
  {
    TempTree t;
    // A folder with the config's name is refused rather than treated as missing.
    t.mkdir("quillet.yaml");
    ListingCache l(fs);
    EXPECT_EQ(readConfigRaw(l, t.root()).reason, "refused");
  }
  {
    TempTree t;
    t.write("quillet.yaml", "name: x\n");
    // When listing the root fails, the file cannot be checked for a link, so the read is refused
    // even though the file is plain.
    fs.failList.insert(t.root());
    ListingCache l(fs);
    EXPECT_EQ(readConfigRaw(l, t.root()).reason, "refused");
    fs.failList.clear();
  }
}

// ---- merging ----

TEST(ConfigMerge, WithoutEarlierSettingsTheEditorsAreWrittenButNeverTheStampsFlag) {
  // Arguments are file, saved, editor and fileHasText. Without saved settings the editor's values
  // are taken whole, so the file's guardedWords is dropped. sourceStamps still comes from the file
  // (false) and never from the editor (true).
  ProjectSettings file;
  file.sourceStamps = false;
  file.guardedWords = std::vector<std::string>{"Teammate"};
  ProjectSettings editor;
  editor.name = "Shop";
  editor.sourceStamps = true;
  for (bool hasText : {true, false}) {
    ProjectSettings out = mergeSettingsForSave(file, std::nullopt, editor, hasText);
    EXPECT_EQ(out.name, "Shop");
    EXPECT_FALSE(out.guardedWords.has_value());
    EXPECT_EQ(out.sourceStamps, false);
  }
  ProjectSettings saved = editor;
  // With saved settings but no file text, the result is the same.
  ProjectSettings out = mergeSettingsForSave(file, saved, editor, /*fileHasText=*/false);
  EXPECT_EQ(out.name, "Shop");
  EXPECT_EQ(out.sourceStamps, false);
}

// Three-way merge. A field the editor left equal to saved takes the file's value, so the
// teammate's guardedWords and baseLocale survive. A field the editor changed takes the editor's
// value, as productContext does. Mappings merge member by member.
TEST(ConfigMerge, OnlyWhatTheEditorChangedIsAppliedMappingsMemberByMember) {
  ProjectSettings saved;
  saved.name = "Shop";
  saved.guardedWords = std::vector<std::string>{"Acme"};
  saved.localeContext = OrderedMap<std::string>{};
  saved.localeContext->set("fr", "formal");
  saved.localeContext->set("it", "casual");
  saved.columnVisibility = JsonObject{};
  saved.columnVisibility->set("notes", true);

  ProjectSettings file = saved;  // a teammate's changes since
  file.guardedWords = std::vector<std::string>{"Acme", "Widget"};
  file.localeContext->set("de", "formal");
  file.baseLocale = "en";

  ProjectSettings editor = saved;
  editor.productContext = "A shop for gadgets";
  editor.localeContext->set("fr", "informal");
  editor.localeContext->erase("it");
  editor.columnVisibility->erase("notes");  // the mapping left empty is removed
  editor.sourceStamps = true;

  ProjectSettings out = mergeSettingsForSave(file, saved, editor, true);
  EXPECT_EQ(out.guardedWords, (std::vector<std::string>{"Acme", "Widget"}));
  EXPECT_EQ(out.baseLocale, "en");
  EXPECT_EQ(out.productContext, "A shop for gadgets");
  ASSERT_TRUE(out.localeContext.has_value());
  // fr keeps its place with the editor's new value, it is removed by the editor, and the
  // teammate's de follows.
  EXPECT_EQ(out.localeContext->keys(), (std::vector<std::string>{"fr", "de"}));
  EXPECT_EQ(out.localeContext->at("fr"), "informal");
  EXPECT_FALSE(out.columnVisibility.has_value());
  // The editor's true is not applied, and the file never had the flag, so it stays unset.
  EXPECT_FALSE(out.sourceStamps.has_value());
}

TEST(ConfigMerge, RawMembersKeepOrderClearedAndLegacyKeysGoNewKeysFollowInOrder) {
  // Known keys here are valid (productContext, keyConstraints, format, guardedWords) or invalid
  // (baseLocale with a space, sourceStamps as a string). team is unknown, and three legacy AI keys
  // are present.
  JsonValue raw = parseYaml(
      "team: core\n"
      "aiProvider: custom\n"
      "productContext: Old context\n"
      "baseLocale: en US\n"
      "sourceStamps: \"yes\"\n"
      "keyConstraints:\n  title:\n    maxLength: 40\n"
      "format: arb\n"
      "aiModel: m\n"
      "localLlmBaseUrl: http://example.invalid\n"
      "guardedWords: [Acme]\n");
  ProjectSettings toWrite;
  toWrite.format = "arb";
  toWrite.guardedWords = std::vector<std::string>{"Acme", "Widget"};
  toWrite.columnVisibility = JsonObject{};
  toWrite.columnVisibility->set("notes", false);
  toWrite.name = "Shop";
  // Existing members keep their file order and are updated. Valid known keys missing from toWrite
  // (productContext, keyConstraints) are removed, and legacy AI keys go too. team stays, and the
  // invalid known values stay as written. New keys (name, columnVisibility) are appended in the
  // fixed serialization order.
  JsonValue out = mergeIntoRaw(raw, toWrite);
  EXPECT_EQ(memberNames(out), (std::vector<std::string>{"team", "baseLocale", "sourceStamps", "format", "guardedWords",
                                                        "name", "columnVisibility"}));
  EXPECT_EQ(out.asObject().at("baseLocale"), JsonValue("en US"));  // not understood: left alone
  EXPECT_EQ(out.asObject().at("sourceStamps"), JsonValue("yes"));
  EXPECT_EQ(out.asObject().at("guardedWords"), readJson(R"(["Acme","Widget"])"));
}

// ---- saving ----

TEST_F(ConfigTest, ChangingTheNameKeepsAnUnknownKey) {
  tree.write("quillet.yaml", "format: arb\nteam: core\n");
  ProjectSettings loaded = fileSettings();
  ProjectSettings editor = loaded;
  editor.name = "Shop";
  // Arguments are listing, root, the settings loaded when the editor opened, and the editor's
  // settings.
  SettingsSaveResult r = saveProjectSettings(listing, tree.root(), loaded, editor);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_TRUE(r.written);
  // The new key goes after the unknown team line, and existing lines keep their order.
  EXPECT_EQ(tree.read("quillet.yaml"), "format: arb\nteam: core\nname: Shop\n");
  // written_settings is the full merged result, so format read from the file is there too.
  EXPECT_EQ(r.written_settings.name, "Shop");
  EXPECT_EQ(r.written_settings.format, "arb");
}

TEST_F(ConfigTest, ClearingProductContextRemovesTheKey) {
  tree.write("quillet.yaml", "format: arb\nproductContext: A shop\nname: Shop\n");
  ProjectSettings loaded = fileSettings();
  ProjectSettings editor = loaded;
  editor.productContext.reset();
  ASSERT_TRUE(saveProjectSettings(listing, tree.root(), loaded, editor).ok);
  // Only the cleared key's line disappears.
  EXPECT_EQ(tree.read("quillet.yaml"), "format: arb\nname: Shop\n");
}

TEST_F(ConfigTest, ATeammatesGuardedWordsSurviveAnUnrelatedChange) {
  tree.write("quillet.yaml", "format: arb\nguardedWords:\n  - Acme\n");
  ProjectSettings loaded = fileSettings();
  // The file changes between load and save; the merge starts from the current file, not from the
  // loaded copy.
  tree.write("quillet.yaml", "format: arb\nguardedWords:\n  - Acme\n  - Widget\n");  // pulled in while open
  ProjectSettings editor = loaded;
  editor.productContext = "Gadgets";
  SettingsSaveResult r = saveProjectSettings(listing, tree.root(), loaded, editor);
  ASSERT_TRUE(r.ok) << r.log;
  ProjectSettings now = fileSettings();
  EXPECT_EQ(now.guardedWords, (std::vector<std::string>{"Acme", "Widget"}));
  EXPECT_EQ(now.productContext, "Gadgets");
}

TEST_F(ConfigTest, LegacyKeysAreReportedNeverAppliedAndDroppedOnTheNextWrite) {
  const std::string text =
      "format: arb\naiProvider: custom-host\naiModel: \"\"\nlocalLlmBaseUrl: http://192.0.2.1:8080\n"
      "keyConstraints:\n  title:\n    maxLength: 40\n";
  tree.write("quillet.yaml", text);
  ConfigRead read = readConfigFile(listing, tree.root());
  ProjectSettings plain;
  plain.format = "arb";
  plain.keyConstraints = OrderedMap<double>{};
  plain.keyConstraints->set("title", 40);
  // Legacy AI keys never reach ProjectSettings.
  EXPECT_EQ(read.settings, plain);  // nothing of the AI keys reaches the settings

  ConfigRaw raw = readConfigRaw(listing, tree.root());
  ASSERT_TRUE(raw.ok);
  // Legacy values are read from the raw mapping only.
  LegacyAiSettings legacy = legacyAiSettings(*raw.raw);
  EXPECT_EQ(legacy.aiProvider, "custom-host");
  EXPECT_FALSE(legacy.aiModel.has_value());  // empty strings are not values
  EXPECT_EQ(legacy.localLlmBaseUrl, "http://192.0.2.1:8080");
  EXPECT_EQ(tree.read("quillet.yaml"), text);  // reporting leaves the file alone

  ProjectSettings editor = read.settings;
  editor.keyConstraints.reset();
  editor.name = "Shop";
  ASSERT_TRUE(saveProjectSettings(listing, tree.root(), read.settings, editor).ok);
  // Saving drops the legacy keys along with the cleared keyConstraints.
  EXPECT_EQ(tree.read("quillet.yaml"), "format: arb\nname: Shop\n");
}

TEST_F(ConfigTest, SavingKeepsByteOrderMarkAndCrlf) {
  tree.write("quillet.yaml", "\xEF\xBB\xBF" "format: arb\r\nteam: core\r\n");
  ProjectSettings loaded = fileSettings();
  ProjectSettings editor = loaded;
  editor.guardedWords = std::vector<std::string>{"Acme"};
  ASSERT_TRUE(saveProjectSettings(listing, tree.root(), loaded, editor).ok);
  // The byte-order mark and CRLF endings carry into the added lines, and the list is written in
  // block style with a two-space indent.
  EXPECT_EQ(tree.read("quillet.yaml"), "\xEF\xBB\xBF" "format: arb\r\nteam: core\r\nguardedWords:\r\n  - Acme\r\n");
}

TEST_F(ConfigTest, SavingWithoutAFileOrEarlierSettingsWritesTheEditorsSettings) {
  ProjectSettings editor;
  editor.name = "Shop";
  editor.format = "i18next-json";
  editor.sourceStamps = true;  // only its own writer sets it
  // No file and no saved settings: the editor's settings are written in the fixed order, name
  // before format.
  SettingsSaveResult r = saveProjectSettings(listing, tree.root(), std::nullopt, editor);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ(tree.read("quillet.yaml"), "name: Shop\nformat: i18next-json\n");

  // A blank file has no text to merge with: the editor's settings are written whole.
  tree.write("quillet.yaml", "\n");
  ProjectSettings saved = editor;
  ASSERT_TRUE(saveProjectSettings(listing, tree.root(), saved, editor).ok);
  EXPECT_EQ(tree.read("quillet.yaml"), "name: Shop\nformat: i18next-json\n");
}

// Three kinds of file are refused: a symlink, a folder, and text that is not a mapping.
// saveProjectSettings, writeConfigForProject and, for the link, initConfig all refuse and leave
// every file unchanged.
TEST_F(ConfigTest, FilesThatMustNotBeOverwrittenAreLeftAlone) {
  ProjectSettings editor;
  editor.name = "Shop";
  // Log messages print the full path of the config.
  const std::string prefix = "Not saving " + configPath() + ": ";
  {
    tree.write("outside.yaml", "format: arb\n");
    tree.symlink(tree.path("outside.yaml"), "quillet.yaml");
    SettingsSaveResult r = saveProjectSettings(listing, tree.root(), std::nullopt, editor);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.written);
    EXPECT_EQ(r.log, prefix + "it is a symbolic link, a folder, or its folder could not be listed.");
    EXPECT_EQ(tree.read("outside.yaml"), "format: arb\n");
    EXPECT_FALSE(writeConfigForProject(listing, tree.root(), editor).ok);
    EXPECT_FALSE(initConfig(listing, tree.root(), std::string("l10n"), std::string("arb")).ok);
    EXPECT_EQ(tree.read("outside.yaml"), "format: arb\n");
  }
  {
    TempTree t;
    t.mkdir("quillet.yaml");
    SettingsSaveResult r = saveProjectSettings(listing, t.root(), std::nullopt, editor);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.log, "Not saving " + t.path("quillet.yaml") +
                         ": it is a symbolic link, a folder, or its folder could not be listed.");
    EXPECT_FALSE(writeConfigForProject(listing, t.root(), editor).ok);
    EXPECT_TRUE(t.exists("quillet.yaml"));
  }
  // A subfolder serves as its own project root, so its quillet.yaml is checked apart from the link
  // above.
  for (const char* text : {"- format\n- arb\n", "format: [arb\n"}) {
    tree.write("plain/quillet.yaml", text);
    std::string root = tree.path("plain");
    SettingsSaveResult r = saveProjectSettings(listing, root, std::nullopt, editor);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.log, "Not saving " + root +
                         "/quillet.yaml: it is not a YAML mapping, and overwriting it would lose its content.");
    EXPECT_FALSE(writeConfigForProject(listing, root, editor).ok);
    EXPECT_EQ(tree.read("plain/quillet.yaml"), text);
  }
}

TEST_F(ConfigTest, AWriteFailureIsReported) {
  tree.write("quillet.yaml", "format: arb\n");
  // Writes to the config now fail with the error named in the log.
  fs.failWrite.insert(configPath());
  ProjectSettings loaded = fileSettings();
  ProjectSettings editor = loaded;
  editor.name = "Shop";
  SettingsSaveResult r = saveProjectSettings(listing, tree.root(), loaded, editor);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.written);
  // rfind with position 0 checks that the log starts with this prefix.
  EXPECT_EQ(r.log.rfind("Failed to save " + configPath() + ": EROFS", 0), 0u) << r.log;
  EXPECT_EQ(tree.read("quillet.yaml"), "format: arb\n");

  // writeConfigForProject passes the same error text on in its message.
  ConfigWriteResult w = writeConfigForProject(listing, tree.root(), editor);
  EXPECT_FALSE(w.ok);
  EXPECT_NE(w.message.find("EROFS"), std::string::npos);
}

// ---- new files ----

TEST_F(ConfigTest, WritingForAProjectCreatesOrReplacesTheFile) {
  ProjectSettings detected;
  detected.format = "arb";
  detected.path = "lib/l10n";
  // A new file gets the given settings in the fixed key order.
  ASSERT_TRUE(writeConfigForProject(listing, tree.root(), detected).ok);
  EXPECT_EQ(tree.read("quillet.yaml"), "format: arb\npath: lib/l10n\n");

  // An empty flow mapping has no content to keep, so it is replaced whole, but its CRLF line
  // ending carries into the new lines.
  tree.write("quillet.yaml", "{}\r\n");
  detected.layout = "flat";
  ASSERT_TRUE(writeConfigForProject(listing, tree.root(), detected).ok);
  EXPECT_EQ(tree.read("quillet.yaml"), "format: arb\r\npath: lib/l10n\r\nlayout: flat\r\n");
}

TEST_F(ConfigTest, InitWithAFormatWritesItAndThePath) {
  // Arguments are listing, root, an optional path and an optional format; a given format is
  // written with the path.
  ASSERT_TRUE(initConfig(listing, tree.root(), std::string("res"), std::string("android-xml")).ok);
  EXPECT_EQ(tree.read("quillet.yaml"), "format: android-xml\npath: res\n");

  TempTree t;
  // With no path, only the format is written.
  ASSERT_TRUE(initConfig(listing, t.root(), std::nullopt, std::string("xcstrings")).ok);
  EXPECT_EQ(t.read("quillet.yaml"), "format: xcstrings\n");
}

TEST_F(ConfigTest, InitWithoutAFormatDiscoversBelowTheChosenFolder) {
  tree.write("web/locales/en.json", "{}");
  tree.write("web/locales/de.json", "{}");
  // Without a format, discovery looks below web and finds JSON locale files. It writes
  // i18next-json with a path relative to the project root.
  ASSERT_TRUE(initConfig(listing, tree.root(), std::string("web"), std::nullopt).ok);
  EXPECT_EQ(tree.read("quillet.yaml"), "format: i18next-json\npath: web/locales\n");

  TempTree flat;
  flat.write("app_en.arb", "{}");
  ListingCache l(fs);
  // ARB files directly in the root give format arb and no path line.
  ASSERT_TRUE(initConfig(l, flat.root(), std::nullopt, std::nullopt).ok);
  EXPECT_EQ(flat.read("quillet.yaml"), "format: arb\n");
}

}  // namespace
}  // namespace quillet
