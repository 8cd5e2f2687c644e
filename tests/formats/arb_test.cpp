/*
 * Tests the ARB format adapter, which parses text into a LocaleFile model and serializes that
 * model back to text. The model holds the locale, global attributes, plural forms and the ICU text
 * they came from, key metadata, non-text values kept verbatim, and blank-line counts. Most tests
 * are round trips. A file read and written unchanged must come back byte for byte, after resave
 * reapplies the original's BOM and line endings. An edit must change only the edited text. Other
 * tests cover error messages, locale detection from file names, placeNewKeys, and randomized
 * models.
 */
#include "formats/arb.hpp"

#include <gtest/gtest.h>

#include <random>

#include "formats/registry.hpp"
#include "tests/support/files.hpp"

using namespace quillet;

namespace {

// Reads a file from the arb subfolder of the directory given by the QUILLET_FIXTURES build
// definition.
std::string readFixture(const std::string& name) { return test::readFile(std::string(QUILLET_FIXTURES) + "/arb/" + name); }

// Looks the adapter up in the registry on each call and returns the registry's instance by
// reference. The escaping flag selects the use-escaping reading of apostrophes in ICU text.
const FormatAdapter& arb(bool escaping = false) { return formatRegistry().adapterFor("arb", std::nullopt, escaping); }

// What a save writes for a file read as `original`: serialize, then restore BOM and line endings.
std::string resave(const LocaleFile& file, const std::string& original, bool escaping = false) {
  // The serializer writes its own line endings, so preserveLineEndings copies the BOM and line
  // endings of original onto its output. Without this step, a CRLF or BOM fixture could never
  // compare equal.
  return preserveLineEndings(std::string_view(original), arb(escaping).serialize(file));
}

// Returns the FormatError message, or an empty string when parsing succeeds. Any other exception
// escapes and fails the test. The default name is the path that the error tests expect to find
// quoted in every message.
std::string errorOf(std::string_view text, std::string_view name = "lib/l10n/app_en.arb") {
  try {
    arb().parse(text, name);
  } catch (const FormatError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// Each fixture is checked in both escaping modes, because the mode changes how plural text is read
// and either reading must still write back unchanged.
TEST(Arb, FixturesReadAndWrittenUnchangedAreByteIdentical) {
  for (const char* name : {"app_en.arb", "app_de.arb", "verbatim.arb"}) {
    std::string text = readFixture(name);
    for (bool escaping : {false, true}) {
      LocaleFile file = arb(escaping).parse(text, name);
      EXPECT_EQ(resave(file, text, escaping), text) << name << (escaping ? " (use-escaping)" : "");
    }
  }
}

TEST(Arb, ReadsTheModel) {
  LocaleFile f = arb().parse(readFixture("app_en.arb"), "app_en.arb");
  EXPECT_EQ(f.locale, "en");
  EXPECT_EQ(f.lastModified, "2026-11-30T10:00:00.000Z");
  EXPECT_EQ(f.globalAttributes.keys(), (std::vector<std::string>{"@@locale", "@@last_modified", "@@x-generator"}));
  ASSERT_TRUE(f.plurals);
  EXPECT_EQ(f.plurals->keys(), std::vector<std::string>{"itemCount"});
  const PluralForms& forms = f.plurals->at("itemCount");
  // Forms keep the order in which they appear in the ICU text, with the exact "=0" first as
  // written.
  EXPECT_EQ(forms.keys(), (std::vector<std::string>{"=0", "one", "other"}));
  EXPECT_EQ(forms.at("one"), "# item");
  EXPECT_EQ(f.metadata.at("itemCount").at("x-icu-variable"), JsonValue("count"));
  // The original ICU message is kept beside the parsed forms so that it can be written back
  // verbatim while the forms are unedited.
  EXPECT_EQ(f.pluralSources->at("itemCount"), "{count, plural, =0{No items} one{# item} other{# items}}");
  // Text around a plural, ordinals and selects stay singular.
  for (const char* key : {"cartSummary", "place", "gender", "quote"}) EXPECT_TRUE(f.entries.contains(key)) << key;
  ASSERT_TRUE(f.blankLinesBefore);
  // blankLinesBefore counts the empty lines in front of a key, so itemCount has two blank lines
  // above it and appTitle one.
  EXPECT_EQ(f.blankLinesBefore->at("appTitle"), 1);
  EXPECT_EQ(f.blankLinesBefore->at("itemCount"), 2);
  EXPECT_EQ(f.metadata.at("limited").at("x-max-length"), JsonValue(10));
  EXPECT_EQ(f.trailingNewline, true);
}

TEST(Arb, BomCrlfAndMissingFinalLineFeedSurviveAnEdit) {
  std::string text = readFixture("app_de.arb");
  LocaleFile f = arb().parse(text, "app_de.arb");
  // This fixture ends without a line feed, and the model records that so the save can omit it.
  EXPECT_EQ(f.trailingNewline, false);
  f.entries.set("appTitle", "Quillet Demo");
  std::string out = resave(f, text);
  std::string expected = text;
  // The expected text is the original with only the 12 characters of "Quillet-Demo" replaced, so
  // the BOM, the CRLF endings and the missing final line feed must all survive.
  expected.replace(expected.find("Quillet-Demo"), 12, "Quillet Demo");
  EXPECT_EQ(out, expected);
}

TEST(Arb, PluralWrittenBackVerbatimUntilItsFormsChange) {
  std::string text = R"({
  "n": "{count, plural, =0{none} one{# item} other{# items}}"
})";
  LocaleFile f = arb().parse(text, "app_en.arb");
  EXPECT_EQ(arb().serialize(f), text);
  // Changing one form makes the stored ICU text stale, so the message is rebuilt. The categories
  // come in canonical order (one, then other), the exact "=0" follows them, and a space is added
  // before each brace.
  f.plurals->at("n").set("other", "changed");
  EXPECT_EQ(arb().serialize(f), R"({
  "n": "{count, plural, one {# item} other {changed} =0 {none}}"
})");
}

TEST(Arb, ApostrophesDependOnUseEscaping) {
  std::string text = R"({"a": "{count, plural, one{it's one} other{they're many}}", "b": "{count, plural, one{'#' sign} other{y}}"})";
  LocaleFile plain = arb(false).parse(text, "app_en.arb");
  ASSERT_TRUE(plain.plurals);
  EXPECT_EQ(plain.plurals->at("a").at("one"), "it's one");
  // Both apostrophe texts stay plain forms when use-escaping is off.
  EXPECT_EQ(plain.plurals->at("b").at("one"), "'#' sign") << "apostrophes are text without use-escaping";
  LocaleFile escaping = arb(true).parse(text, "app_en.arb");
  ASSERT_TRUE(escaping.plurals);
  EXPECT_EQ(escaping.plurals->at("a").at("one"), "it's one");
  // With use-escaping '#' is a quoted pound sign, which plain forms cannot carry: the text stays singular.
  EXPECT_TRUE(escaping.entries.contains("b"));
  // The singular "b" under escaping and the plural "b" without it serialize to the same bytes, so
  // switching modes does not change the file.
  EXPECT_EQ(arb(true).serialize(escaping), arb(false).serialize(plain));
}

TEST(Arb, MetadataRules) {
  std::string text = readFixture("metadata_first.arb");
  // The locale "xx" comes from the intl_ prefix in the file name, since the fixture's text does
  // not set it here.
  LocaleFile f = arb().parse(text, "lib/l10n/intl_xx.arb");
  EXPECT_EQ(f.locale, "xx");
  const KeyMetadata& meta = f.metadata.at("hello");
  EXPECT_EQ(meta.at("description"), JsonValue("Metadata written before its message"));
  EXPECT_FALSE(meta.contains("x-max-length")) << "a string is not a valid maximum length";
  // A string is refused for x-max-length, which holds a number (JsonValue(10) in ReadsTheModel).
  // The refused value is moved into an x-arb-rejected object, and on write it is restored under
  // its own name after the accepted attributes.
  EXPECT_EQ(meta.at("x-arb-rejected").asObject().at("x-max-length"), JsonValue("10"));
  EXPECT_TRUE(f.metadata.contains("orphan"));
  // Metadata follows its message, the rejected value comes back after accepted ones, and the
  // metadata of a key without a message is not written.
  EXPECT_EQ(arb().serialize(f), R"({
  "hello": "Hello",
  "@hello": {
    "description": "Metadata written before its message",
    "x-max-length": "10"
  }
}
)");
}

TEST(Arb, LastModifiedMovesRightAfterLocale) {
  std::string text = R"({
  "@@x-a": "1",
  "@@last_modified": "today",
  "@@locale": "en",
  "k": "v"
})";
  LocaleFile f = arb().parse(text, "app_en.arb");
  // @@last_modified is moved directly after @@locale whatever the source order, while the other
  // global attributes keep their relative order.
  EXPECT_EQ(arb().serialize(f), R"({
  "@@locale": "en",
  "@@last_modified": "today",
  "@@x-a": "1",
  "k": "v"
})");
}

TEST(Arb, ValuesThatAreNotTextAreKeptVerbatimThroughAnUnrelatedEdit) {
  std::string text = readFixture("verbatim.arb");
  LocaleFile f = arb().parse(text, "verbatim.arb");
  for (const char* key : {"count", "enabled", "nothing", "list", "nested"}) {
    EXPECT_FALSE(f.entries.contains(key)) << key << " must not become text";
    EXPECT_TRUE(f.verbatim.contains(key)) << key;
  }
  // Verbatim values keep their exact source text: the number stays "10.0" rather than being
  // normalized, and the array keeps its own indentation.
  EXPECT_EQ(f.verbatim.at("count"), "10.0");
  EXPECT_EQ(f.verbatim.at("@@x-flags"), "[\n    1,\n    2.50,\n    true\n  ]");
  f.entries.set("title", "Salut");
  std::string expected = text;
  // 7 is the length of "Bonjour". The edit must change only that word while every verbatim value
  // is rewritten from its stored source.
  expected.replace(expected.find("Bonjour"), 7, "Salut");
  EXPECT_EQ(resave(f, text), expected);
}

TEST(Arb, LocaleFromFileName) {
  struct Case {
    const char* name;
    const char* locale;
  } cases[] = {
      {"app_en.arb", "en"},           {"lib/l10n/app_pt_BR.arb", "pt_BR"}, {"intl_es_419.arb", "es_419"},
      {"app_zh_Hans.arb", "zh_Hans"}, {"app_zh_Hant_TW.arb", "zh_Hant_TW"}, {"app_fil.arb", "fil"},
      {"app-de-AT.ARB", "de-AT"},     {"messages.arb", "unknown"},          {"app_english.arb", "unknown"},
      {"en.arb", "unknown"},
  };
  // The locale is the part after a prefix and a separator, with hyphens allowed and the extension
  // matched in any case. Names without a prefix ("en.arb") or whose tail is not a locale
  // ("app_english") give "unknown".
  for (const auto& c : cases) EXPECT_EQ(arb().parse("{}", c.name).locale, c.locale) << c.name;
  // An @@locale member in the file overrides the locale taken from the file name.
  EXPECT_EQ(arb().parse(R"({"@@locale": "fr"})", "app_en.arb").locale, "fr");
}

TEST(Arb, BlankLinesRecordedAndWrittenBack) {
  // The text has one blank line before "a", two before "b", and no final line feed, and serialize
  // must reproduce all three.
  std::string text = "{\n\n  \"a\": \"1\",\n\n\n  \"b\": \"2\"\n}";
  LocaleFile f = arb().parse(text, "app_en.arb");
  ASSERT_TRUE(f.blankLinesBefore);
  EXPECT_EQ(f.blankLinesBefore->at("a"), 1);
  EXPECT_EQ(f.blankLinesBefore->at("b"), 2);
  EXPECT_EQ(arb().serialize(f), text);
}

// The raw scan finds where each member name and value ends by its quotes: escaped quotes, runs of
// backslashes before a closing quote, and punctuation inside strings must not end or split one.
TEST(Arb, RawScanSkipsStringsWhateverTheyHold) {
  struct Case {
    const char* name;
    std::string text;
    int blankLinesBeforeB;
    const char* verbatimB;  // nullptr: "b" is a string message
  };
  // Each case puts a tricky string member "a" before "b". If the scan misread where "a" ends, the
  // blank-line count or the verbatim source recorded for "b" would come out wrong.
  const std::vector<Case> cases = {
      {"escaped quote in a value", "{\n  \"a\": \"say \\\"hi\\\", then: {go}\",\n\n  \"b\": 12\n}", 1, "12"},
      {"escaped backslash before the closing quote", "{\n  \"a\": \"C:\\\\\\\\\",\n\n\n  \"b\": true\n}", 2, "true"},
      {"escaped backslash then escaped quote", "{\n  \"a\": \"x\\\\\\\"y\",\n\n  \"b\": \"2\"\n}", 1, nullptr},
      {"quote and comma in a member name", "{\n  \"a\\\", \\\"\": \"1\",\n\n  \"b\": [1, \"]\"]\n}", 1, "[1, \"]\"]"},
      {"backslash alone at a value's end", "{\n  \"a\": \"\\\\\",\n  \"b\": null\n}", 0, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocaleFile f = arb().parse(c.text, "app_en.arb");
    // A missing blankLinesBefore map and a missing "b" entry both count as zero blank lines.
    const int* blank = f.blankLinesBefore ? f.blankLinesBefore->find("b") : nullptr;
    EXPECT_EQ(blank ? *blank : 0, c.blankLinesBeforeB);
    if (c.verbatimB) {
      ASSERT_TRUE(f.verbatim.contains("b"));
      EXPECT_EQ(f.verbatim.at("b"), c.verbatimB);
    } else {
      EXPECT_FALSE(f.verbatim.contains("b"));
    }
    EXPECT_EQ(arb().serialize(f), c.text);
  }
}

TEST(Arb, EmptyObjectAndEmptyFile) {
  LocaleFile f = arb().parse("{}", "app_en.arb");
  EXPECT_TRUE(f.entries.empty());
  EXPECT_TRUE(f.metadata.empty());
  EXPECT_TRUE(f.globalAttributes.empty());
  EXPECT_FALSE(f.plurals.has_value());
  // An empty object writes back as "{}" with no final line feed, because none was read.
  EXPECT_EQ(arb().serialize(f), "{}");
  // A new file starts with @@locale, then each key with an empty text, in the order given and with
  // two-space indentation.
  EXPECT_EQ(arb().createEmptyFile("fr", {"a", "b"}), "{\n  \"@@locale\": \"fr\",\n  \"a\": \"\",\n  \"b\": \"\"\n}");
}

TEST(Arb, PlaceNewKeysFollowsTheBaseOrder) {
  auto fileWith = [](std::vector<std::string> order) {
    LocaleFile f;
    f.keyOrder = std::move(order);
    return f;
  };
  LocaleFile base = fileWith({"a", "c", "b"});
  LocaleFile fr = fileWith({"a", "b"});
  // "c" is placed where the base has it, after "a". "z" is unknown to the base, so it goes at the
  // end.
  auto placed = placeNewKeys(fr, &base, {"c", "z"});
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->keyOrder, (std::vector<std::string>{"a", "c", "b", "z"}));
  // Without a base file, no placement is made and the optional is empty.
  EXPECT_FALSE(placeNewKeys(fileWith({"a"}), nullptr, {"b"}));

  // A translation that mirrors the base's blank lines gets them for the new key too.
  LocaleFile base2 = fileWith({"a", "b", "c"});
  base2.blankLinesBefore = OrderedMap<int>{};
  base2.blankLinesBefore->set("b", 1);
  base2.blankLinesBefore->set("c", 2);
  LocaleFile de = fileWith({"a", "c"});
  de.blankLinesBefore = OrderedMap<int>{};
  de.blankLinesBefore->set("c", 2);
  // "de" mirrors the base's two blank lines before "c", so the inserted "b" also takes the base's
  // single blank line.
  placed = placeNewKeys(de, &base2, {"b"});
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->keyOrder, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(placed->blankLinesBefore);
  EXPECT_EQ(placed->blankLinesBefore->at("b"), 1);
  EXPECT_EQ(placed->blankLinesBefore->at("c"), 2);
}

TEST(Arb, BadInputIsAClearErrorNamingFileAndPosition) {
  struct Case {
    std::string text;
    const char* contains;
  } cases[] = {
      {"{\n  \"a\": \"b\",\n", "line 3"},
      {"{\n  \"a\": \"b\",\n}", "line 3 column 1"},
      {"{\n  // comment\n  \"a\": \"b\"\n}", "line 2 column 3"},
      {"{\"a\": \"\xC3\x28\"}", "line 1 column 8"},
      {"[1, 2]", "JSON object"},
      {"", "Unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    std::string e = errorOf(c.text);
    EXPECT_NE(e.find("Invalid"), std::string::npos) << c.text;
    EXPECT_NE(e.find("\"lib/l10n/app_en.arb\""), std::string::npos) << e;
    // Every message must contain the word Invalid, the quoted file name and the case's position
    // text. The empty-input case has no position and names the end of input instead.
    EXPECT_NE(e.find(c.contains), std::string::npos) << e;
  }
  // Nesting 10000 arrays deep may parse or fail. The test only requires that a failure still names
  // the file.
  std::string deep = "{\"a\":" + std::string(10000, '[') + std::string(10000, ']') + "}";
  std::string e = errorOf(deep);
  if (!e.empty()) EXPECT_NE(e.find("\"lib/l10n/app_en.arb\""), std::string::npos) << e;
}

TEST(Arb, HugeSingleStringLoads) {
  // 50u << 20 is a 52,428,800-character string. The check is that it loads whole, with its size
  // intact.
  std::string big(50u << 20, 'x');
  LocaleFile f = arb().parse("{\"big\": \"" + big + "\"}", "app_en.arb");
  EXPECT_EQ(f.entries.at("big").size(), big.size());
}

TEST(Arb, GeneratedModelsSurviveSerializeThenParse) {
  // The fixed seed makes every run generate the same 300 rounds.
  std::mt19937 rng(7);
  // The words mix names with a meaning in JavaScript, numeric-looking names, quotes, backslashes,
  // control characters, emoji and U+2028, all of which must survive JSON escaping.
  const std::vector<std::string> words = {"a", "b", "__proto__", "10", "2", "x y", "é", "😀", "it's", "{name}", "\"", "\\", "\n", "\t", "\u2028"};
  auto pick = [&](size_t n) { return words[rng() % n]; };
  auto text = [&] {
    std::string s;
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) s += pick(words.size());
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    for (bool escaping : {false, true}) {
      LocaleFile m;
      m.locale = "en";
      m.globalAttributes.set("@@locale", "en");
      std::vector<std::string> order;
      for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i) {
        // The loop index suffix keeps generated keys distinct even when the same word is picked
        // twice.
        std::string key = "k" + pick(words.size()) + std::to_string(i);
        order.push_back(key);
        if (rng() % 3 == 0) {
          PluralForms forms;
          forms.set("one", "# " + std::string(rng() % 2 ? "x" : "y"));
          forms.set("other", "# z");
          if (!m.plurals) m.plurals.emplace();
          m.plurals->set(key, forms);
          // The reader records x-icu-variable "count" for each plural, so the generated model sets
          // it too for the metadata to compare equal.
          m.metadata[key].set("x-icu-variable", JsonValue("count"));
        } else {
          m.entries.set(key, text());
        }
        // The "d" suffix makes each generated description non-empty, even when text() returns
        // nothing.
        if (rng() % 2) m.metadata[key].set("description", JsonValue(text() + "d"));
      }
      m.keyOrder = order;
      std::string written = arb(escaping).serialize(m);
      LocaleFile back = arb(escaping).parse(written, "app_en.arb");
      // The generated model leaves trailingNewline unset, while the reader always records one, so
      // it is cleared before the models are compared.
      back.trailingNewline.reset();
      if (back.pluralSources) {
        // The reader records the plural texts it saw; the generated model had none.
        EXPECT_EQ(back.pluralSources->size(), m.plurals ? m.plurals->size() : 0u);
        back.pluralSources.reset();
      }
      EXPECT_EQ(back.entries, m.entries) << written;
      EXPECT_EQ(back.plurals, m.plurals) << written;
      EXPECT_EQ(back.metadata, m.metadata) << written;
      EXPECT_EQ(back.keyOrder, m.keyOrder) << written;
      EXPECT_EQ(back.globalAttributes, m.globalAttributes);
      // Writing the model that was read must reproduce the text exactly, so a second save is
      // stable.
      EXPECT_EQ(arb(escaping).serialize(back), written);
    }
  }
}
