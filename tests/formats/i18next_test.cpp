/*
 * Tests the i18next JSON adapter in its plain mode and its dialect mode, which is "slang" by
 * default or "easy_localization" when named. Parsing flattens nested objects into dotted keys and
 * gathers plural forms: suffixed keys such as item_one in plain mode, or child objects of category
 * names in dialect mode. Values that are not text are kept verbatim. When two members flatten to
 * one key, the loser is parked, and the x-i18next-positions global attribute records where members
 * actually sat so that serialize can rebuild the same layout. Tests run from whole-fixture round
 * trips, through rule-by-rule cases, to path and name helpers and randomized stability checks.
 */
#include "formats/i18next.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/text.hpp"
#include "formats/registry.hpp"
#include "tests/support/files.hpp"

using namespace quillet;

namespace {

std::string readFixture(const std::string& name) {
  return test::readFile(std::string(QUILLET_FIXTURES) + "/i18next/" + name);
}

// The plain adapter is requested without a dialect. The dialect helper defaults to "slang" and is
// also used with "easy_localization".
const FormatAdapter& plain() { return formatRegistry().adapterFor("i18next-json"); }
const FormatAdapter& dialect(const std::string& which = "slang") {
  return formatRegistry().adapterFor("i18next-json", which);
}

// What a save writes for a file read as `original`: serialize, then restore BOM and line endings.
std::string resave(const FormatAdapter& adapter, const LocaleFile& file, const std::string& original) {
  // The serializer writes its own line endings, so the BOM and line endings of original are
  // reapplied to its output before any byte comparison.
  return preserveLineEndings(std::string_view(original), adapter.serialize(file));
}

// Returns the FormatError message, or an empty string when parsing succeeds. Any other exception
// escapes and fails the test.
std::string errorOf(const FormatAdapter& adapter, std::string_view text, std::string_view name) {
  try {
    adapter.parse(text, name);
  } catch (const FormatError& e) {
    return e.what();
  }
  return "";
}

std::vector<std::string> keysOf(const OrderedMap<std::string>& m) { return m.keys(); }

// Member names of the written file, in the order they appear, one level at a time ("a", "a.b"…).
std::vector<std::string> memberOrder(const std::string& json) {
  // Lists member names depth first, in the order readJson yields them, with nested names joined by
  // "/". Because of the "/", a dotted member name cannot be confused with real nesting.
  std::vector<std::string> out;
  std::function<void(const JsonObject&, const std::string&)> walk = [&](const JsonObject& o, const std::string& prefix) {
    for (auto&& [k, v] : o) {
      out.push_back(prefix + k);
      if (v.isObject()) walk(v.asObject(), prefix + k + "/");
    }
  };
  walk(readJson(json).asObject(), "");
  return out;
}

}  // namespace

// ---- whole files ----

TEST(I18next, FixturesReadAndWrittenUnchangedAreByteIdentical) {
  struct Case {
    const char* file;
    bool dialect;
  };
  for (const Case& c : {Case{"locales/en/translation.json", false}, Case{"locales/de/common.json", false},
                        Case{"locales/fr/translation.json", false}, Case{"assets/translations/en-US.json", true},
                        Case{"i18n/strings_de.i18n.json", true}, Case{"locales/de/common.json", true}}) {
    // common.json appears in both modes, because a plain file must also round trip when it is read
    // as a dialect file.
    const FormatAdapter& adapter = c.dialect ? dialect() : plain();
    std::string text = readFixture(c.file);
    LocaleFile file = adapter.parse(text, c.file);
    EXPECT_EQ(resave(adapter, file, text), text) << c.file << (c.dialect ? " (dialect)" : "");
  }
}

TEST(I18next, ReadsNestedKeysPluralsOrdinalsAndTheLocale) {
  LocaleFile f = plain().parse(readFixture("locales/en/translation.json"), "locales/en/translation.json");
  EXPECT_EQ(f.locale, "en");
  // Nested members become dotted keys, and plural groups are taken out of entries into plurals.
  EXPECT_EQ(keysOf(f.entries),
            (std::vector<std::string>{"app.title", "app.welcome", "cart.empty", "cart.checkout", "features.label"}));
  ASSERT_TRUE(f.plurals);
  EXPECT_EQ(f.plurals->keys(), (std::vector<std::string>{"cart.item", "place_ordinal", "unread"}));
  EXPECT_EQ(f.plurals->at("cart.item").keys(), (std::vector<std::string>{"one", "other"}));
  EXPECT_EQ(f.plurals->at("cart.item").at("other"), "{{count}} items");
  EXPECT_EQ(f.plurals->at("place_ordinal").keys(), (std::vector<std::string>{"one", "two", "few", "other"}));
  // Each plain plural gets x-i18next-plural metadata, and ordinals also get x-i18next-ordinal.
  // That is why "unread" lacks the ordinal flag.
  EXPECT_EQ(f.metadata.at("cart.item").keys(), std::vector<std::string>{"x-i18next-plural"});
  EXPECT_EQ(f.metadata.at("cart.item").at("x-i18next-plural"), JsonValue(true));
  EXPECT_EQ(f.metadata.at("place_ordinal").at("x-i18next-ordinal"), JsonValue(true));
  EXPECT_FALSE(f.metadata.at("unread").contains("x-i18next-ordinal"));
  EXPECT_TRUE(f.globalAttributes.empty());
  EXPECT_EQ(f.trailingNewline, true);

  LocaleFile de = plain().parse(readFixture("locales/de/common.json"), "locales/de/common.json");
  EXPECT_EQ(de.locale, "de");
  // Context variants are not plural forms.
  for (const char* key : {"friend", "friend_male", "friend_female"}) EXPECT_TRUE(de.entries.contains(key)) << key;
  EXPECT_EQ(de.plurals->keys(), std::vector<std::string>{"errors.fileCount"});
}

// Numbers, booleans, null, arrays and empty objects cannot be held as text: they stay in
// `verbatim` with their source text and come back byte for byte after an unrelated edit.
TEST(I18next, ValuesThatAreNotTextSurviveAnUnrelatedEditByteIdentical) {
  std::string text = readFixture("locales/en/translation.json");
  for (const FormatAdapter* adapter : {&plain(), &dialect()}) {
    LocaleFile f = adapter->parse(text, "locales/en/translation.json");
    EXPECT_EQ(f.verbatim.keys(), (std::vector<std::string>{"weekdays", "maxUploads", "beta", "legacyNote",
                                                             "features.limits", "features.retries"}));
    EXPECT_EQ(f.verbatim.at("weekdays"), "[\n    \"Monday\",\n    \"Tuesday\",\n    \"Wednesday\"\n  ]");
    EXPECT_EQ(f.verbatim.at("features.limits"), "[1, 10, 100]");  // not as the standard writer would lay it out
    EXPECT_EQ(f.verbatim.at("legacyNote"), "null");
    for (const char* key : {"weekdays", "maxUploads", "beta", "legacyNote", "features.limits"})
      EXPECT_FALSE(f.entries.contains(key)) << key;
    f.entries.set("features.label", "Feature list");
    std::string expected = text;
    // 10 is the length of "\"Features\"" including both quotes, so only that value's text changes.
    expected.replace(expected.find("\"Features\""), 10, "\"Feature list\"");
    EXPECT_EQ(resave(*adapter, f, text), expected);
  }

  // Odd spellings, CRLF and an empty object.
  std::string crlf = "{\r\n  \"n\": -0.50e+1,\r\n  \"list\": [ true ,\r\n false ],\r\n  \"none\": {  },\r\n  \"t\": \"x\"\r\n}";
  // The CRLF text is parsed directly, without resave, to show that verbatim sources are stored
  // with "\n" only.
  LocaleFile f = plain().parse(crlf, "en.json");
  EXPECT_EQ(f.verbatim.at("n"), "-0.50e+1");
  // The CRLF inside the array comes back as "\n" in the stored source. resave restores "\r\n" when
  // writing.
  EXPECT_EQ(f.verbatim.at("list"), "[ true ,\n false ]");
  EXPECT_EQ(f.verbatim.at("none"), "{  }");
  f.entries.set("t", "y");
  EXPECT_EQ(resave(plain(), f, crlf),
            "{\r\n  \"n\": -0.50e+1,\r\n  \"list\": [ true ,\r\n false ],\r\n  \"none\": {  },\r\n  \"t\": \"y\"\r\n}");
}

TEST(I18next, VerbatimValueThatLosesACollisionIsKeptAsItWas) {
  // The string wins the key; the number is parked with its source text and written back as a
  // number (after the live value, as every parked value).
  std::string text = "{\n  \"a.b\": 7.50,\n  \"a\": {\n    \"b\": \"x\"\n  }\n}";
  for (const FormatAdapter* adapter : {&plain(), &dialect()}) {
    LocaleFile f = adapter->parse(text, "en.json");
    EXPECT_EQ(f.entries.at("a.b"), "x");
    EXPECT_FALSE(f.verbatim.contains("a.b"));
    f.entries.set("a.b", "edited");
    EXPECT_EQ(adapter->serialize(f), "{\n  \"a\": {\n    \"b\": \"edited\"\n  },\n  \"a.b\": 7.50\n}");
  }
  // The number wins over an empty string and stays verbatim; the empty string is parked.
  std::string other = "{\n  \"a\": {\n    \"b\": \"\"\n  },\n  \"a.b\": [1]\n}";
  LocaleFile g = plain().parse(other, "en.json");
  // This time the empty string loses the key, so the array holds it as a verbatim value and the
  // empty nested member is parked.
  EXPECT_EQ(g.verbatim.at("a.b"), "[1]");
  EXPECT_FALSE(g.entries.contains("a.b"));
  // The winner is written first and the parked nested member after it, which reverses the source
  // order.
  EXPECT_EQ(plain().serialize(g), "{\n  \"a.b\": [1],\n  \"a\": {\n    \"b\": \"\"\n  }\n}");
}

TEST(I18next, BomAndCrlfSurviveAnEdit) {
  std::string text = readFixture("locales/fr/translation.json");
  LocaleFile f = plain().parse(text, "locales/fr/translation.json");
  EXPECT_EQ(f.locale, "fr");
  EXPECT_EQ(f.trailingNewline, false);
  f.plurals->at("inbox.message").set("one", "{{count}} courriel");
  std::string expected = text;
  // The search includes the closing quote so that it matches the singular value exactly. 17
  // characters are replaced, so the quote itself is kept.
  expected.replace(expected.find("{{count}} message\""), 17, "{{count}} courriel");
  EXPECT_EQ(resave(plain(), f, text), expected);
}

TEST(I18next, OneEditedValueChangesOnlyItsLine) {
  struct Case {
    const char* file;
    bool dialect;
    const char* key;
    const char* category;  // nullptr for an entry
    const char* before;
  };
  for (const Case& c : {Case{"locales/en/translation.json", false, "app.welcome", nullptr, "Welcome back, {{name}}!"},
                        Case{"locales/en/translation.json", false, "place_ordinal", "two", "{{count}}nd place"},
                        Case{"locales/de/common.json", false, "errors.network", nullptr, "Netzwerkfehler – bitte später erneut versuchen"},
                        Case{"assets/translations/en-US.json", true, "money", "zero", "You not have money"},
                        Case{"assets/translations/en-US.json", true, "profile.reset_password.username", nullptr, "Username"},
                        Case{"i18n/strings_de.i18n.json", true, "someKey.apple", "other", "Ich habe $n Äpfel."},
                        Case{"i18n/strings_de.i18n.json", true, "nav.home", nullptr, "Startseite"}}) {
    const FormatAdapter& adapter = c.dialect ? dialect() : plain();
    std::string text = readFixture(c.file);
    LocaleFile f = adapter.parse(text, c.file);
    if (c.category) {
      ASSERT_TRUE(f.plurals && f.plurals->contains(c.key)) << c.key;
      f.plurals->at(c.key).set(c.category, "EDITED \"q\"");
    } else {
      f.entries.set(c.key, "EDITED \"q\"");
    }
    std::string expected = text;
    // jsonString gives the quoted, escaped literal, so the search finds the value and not a key
    // spelled the same way.
    std::string before = jsonString(c.before);
    ASSERT_NE(expected.find(before), std::string::npos) << c.key;
    // The new text contains quotes, so the expected file holds them escaped as \", which checks
    // that edited values are JSON-escaped.
    expected.replace(expected.find(before), before.size(), "\"EDITED \\\"q\\\"\"");
    EXPECT_EQ(resave(adapter, f, text), expected) << c.file << " " << c.key;
  }
}

// ---- the rules, case by case ----

TEST(I18next, CollisionsAndDottedNamesAreWrittenBack) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries;
    // An empty expected text means the input must come back unchanged.
    std::string written;  // "" when the text comes back unchanged
  };
  // Every member comes back; the live value is placed first, parked ones after it.
  const std::vector<Case> cases = {
      {"nested member wins, dotted top-level member parked",
       "{\n  \"a\": {\n    \"b\": \"x\"\n  },\n  \"a.b\": \"y\"\n}", {{"a.b", "x"}}, ""},
      {"parked member written first", "{\n  \"a.b\": \"y\",\n  \"a\": {\n    \"b\": \"x\"\n  }\n}", {{"a.b", "x"}},
       "{\n  \"a\": {\n    \"b\": \"x\"\n  },\n  \"a.b\": \"y\"\n}"},
      {"dotted top-level member only", "{\n  \"a.b\": \"y\"\n}", {{"a.b", "y"}}, ""},
      {"empty text loses to a dotted name", "{\n  \"a\": {\n    \"b\": \"\"\n  },\n  \"a.b\": \"y\"\n}", {{"a.b", "y"}},
       "{\n  \"a.b\": \"y\",\n  \"a\": {\n    \"b\": \"\"\n  }\n}"},
      {"key beside a longer dotted key", "{\n  \"a\": \"x\",\n  \"a.b\": \"y\"\n}", {{"a", "x"}, {"a.b", "y"}}, ""},
      {"dotted name deeper down", "{\n  \"a\": {\n    \"b.c\": \"y\",\n    \"d\": \"z\"\n  }\n}", {{"a.b.c", "y"}, {"a.d", "z"}}, ""},
      {"three-way collision", "{\n  \"a\": {\n    \"b.c\": \"1\",\n    \"b\": {\n      \"c\": \"2\"\n    }\n  },\n  \"a.b.c\": \"3\"\n}",
       {{"a.b.c", "2"}},
       "{\n  \"a\": {\n    \"b\": {\n      \"c\": \"2\"\n    },\n    \"b.c\": \"1\"\n  },\n  \"a.b.c\": \"3\"\n}"},
  };
  for (const Case& c : cases) {
    for (const FormatAdapter* adapter : {&plain(), &dialect()}) {
      LocaleFile f = adapter->parse(c.text, "en.json");
      std::vector<std::pair<std::string, std::string>> got;
      for (auto&& [k, v] : f.entries) got.emplace_back(k, v);
      EXPECT_EQ(got, c.entries) << c.name;
      std::string written = adapter->serialize(f);
      EXPECT_EQ(written, c.written.empty() ? c.text : c.written) << c.name;
      // The written text must also be a fixed point: reading it and writing it again gives the
      // same bytes.
      EXPECT_EQ(adapter->serialize(adapter->parse(written, "en.json")), written) << c.name;
      // And after an edit of the live value, the parked one still comes back.
      f.entries.set(f.entries.keyAt(0), "edited");
      LocaleFile again = adapter->parse(adapter->serialize(f), "en.json");
      EXPECT_EQ(again.entries.valueAt(0), "edited") << c.name;
      EXPECT_EQ(again.globalAttributes, f.globalAttributes) << c.name;
    }
  }
}

TEST(I18next, PositionRecordsAreReadAndShapedAsDocumented) {
  LocaleFile f = plain().parse("{\n  \"a\": {\n    \"b\": \"x\"\n  },\n  \"a.b\": \"y\"\n}", "en.json");
  // The record is a JSON object keyed by entry. "parked" lists [path, text] pairs, where a path is
  // the list of member names as written.
  EXPECT_EQ(readJson(f.globalAttributes.at("x-i18next-positions")),
            readJson(R"j({"a.b":{"parked":[[["a.b"],"y"]]}})j"));
  LocaleFile g = plain().parse("{\n  \"a.b\": \"y\"\n}", "en.json");
  // A lone dotted member also gets a record, holding its one-name path, because default nesting
  // would otherwise split it into a → b.
  EXPECT_EQ(readJson(g.globalAttributes.at("x-i18next-positions")), readJson(R"j({"a.b":{"path":["a.b"]}})j"));

  // Records of the wrong shape are ignored: plain dotted nesting.
  for (const char* attr : {"not json", "[]", R"j({"a.b":{"path":[]}})j", R"j({"a.b":{"path":["a", 1]}})j",
                           R"j({"a.b":{"path":"a.b"}})j", R"j({"a.b":{"parked":[[["a.b"], 5]]}})j"}) {
    LocaleFile m;
    m.entries.set("a.b", "x");
    m.globalAttributes.set("x-i18next-positions", attr);
    // Each malformed record falls back to default nesting, splitting "a.b" into a → b.
    EXPECT_EQ(plain().serialize(m), "{\n  \"a\": {\n    \"b\": \"x\"\n  }\n}") << attr;
  }
  // A well-formed record is honoured. A parked value that would win against the live one when
  // read back is dropped rather than written where it would take the key over.
  LocaleFile m;
  m.entries.set("a.b", "x");
  m.globalAttributes.set("x-i18next-positions", R"j({"a.b":{"path":["a.b"],"parked":[[["a","b"],""]]}})j");
  // The parked empty text would lose to "x" when read back, so it is written under a → b.
  EXPECT_EQ(plain().serialize(m), "{\n  \"a.b\": \"x\",\n  \"a\": {\n    \"b\": \"\"\n  }\n}");
  m.globalAttributes.set("x-i18next-positions", R"j({"a.b":{"path":["a.b"],"parked":[[["a","b"],"p"]]}})j");
  // "p" would beat "x" when read back, so writing it would hand the key to the parked value. It is
  // dropped instead.
  EXPECT_EQ(plain().serialize(m), "{\n  \"a.b\": \"x\"\n}");
}

TEST(I18next, ParkedValueFindsAnotherSplittingWhenItsPlaceIsTaken) {
  LocaleFile m;
  m.entries.set("x.y", "live");
  m.entries.set("x", "blocker");
  m.globalAttributes.set("x-i18next-positions", R"j({"x.y":{"parked":[[["x","y"],"old"]]}})j");
  // "x" holds a value, so "x.y" is written as one name; the parked x → y is blocked by the value x,
  // and its only other splitting ("x.y") is the live key's own place: it is dropped.
  EXPECT_EQ(plain().serialize(m), "{\n  \"x.y\": \"live\",\n  \"x\": \"blocker\"\n}");

  LocaleFile n;
  n.entries.set("p.q.r", "live");
  n.globalAttributes.set("x-i18next-positions", R"j({"p.q.r":{"path":["p","q.r"],"parked":[[["p.q.r"],"old"],[["zzz"],"gone"]]}})j");
  // The first parked value would win from its own path (one dotted name against two names) and
  // from p → q → r (simple), so it takes the first splitting the live value still beats: p.q → r.
  // The second one's path does not join to the key, so it goes back as it is.
  EXPECT_EQ(plain().serialize(n),
            "{\n  \"p\": {\n    \"q.r\": \"live\"\n  },\n  \"p.q\": {\n    \"r\": \"old\"\n  },\n  \"zzz\": \"gone\"\n}");
}

TEST(I18next, PlainPluralGrouping) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> entries;
    std::vector<std::string> plurals;
  };
  const std::vector<Case> cases = {
      {"suffixes group", R"j({"item_one": "1", "item_other": "n"})j", {}, {"item"}},
      {"stem present as a key", R"j({"item": "x", "item_one": "1", "item_other": "n"})j", {"item", "item_one", "item_other"}, {}},
      {"stem present in another case", R"j({"ITEM": "x", "item_one": "1"})j", {"ITEM", "item_one"}, {}},
      {"stem present in another case beyond ASCII", R"j({"ÄRGER": "x", "ärger_one": "1"})j", {"ÄRGER", "ärger_one"}, {}},
      {"case of the suffix", R"j({"Item_ONE": "1", "Item_other": "n"})j", {}, {"Item"}},
      {"stems differing in case group", R"j({"Item_one": "1", "ITEM_other": "n"})j", {}, {"Item"}},
      {"not a category", R"j({"friend_male": "a", "count_ones": "b"})j", {"friend_male", "count_ones"}, {}},
      {"nested", R"j({"a": {"n_zero": "0", "n_many": "m"}})j", {}, {"a.n"}},
      {"a number is not a form", R"j({"n_one": 1, "n_other": "n"})j", {}, {"n"}},
      {"bare suffix", R"j({"_one": "1"})j", {}, {""}},
  };
  for (const Case& c : cases) {
    LocaleFile f = plain().parse(c.text, "en.json");
    EXPECT_EQ(f.entries.keys(), c.entries) << c.name;
    EXPECT_EQ(f.plurals ? f.plurals->keys() : std::vector<std::string>{}, c.plurals) << c.name;
    // Each plain plural gets metadata, so the metadata keys equal the plural keys in every case.
    EXPECT_EQ(f.metadata.keys(), c.plurals) << c.name;
  }
}

TEST(I18next, UnusualSpellingsOfPluralKeysAreWrittenBack) {
  std::string text = "{\n  \"Item_ONE\": \"one\",\n  \"Item_other\": \"many\"\n}";
  LocaleFile f = plain().parse(text, "en.json");
  ASSERT_TRUE(f.plurals);
  EXPECT_EQ(f.plurals->at("Item").at("one"), "one");
  // The form key keeps its original spelling, Item_ONE, on write.
  EXPECT_EQ(plain().serialize(f), text);

  // Two spellings of one form: the canonical spelling wins, the other is parked and written back.
  std::string two = "{\n  \"n_ONE\": \"first\",\n  \"n_one\": \"canonical\",\n  \"n_other\": \"o\"\n}";
  LocaleFile g = plain().parse(two, "en.json");
  EXPECT_EQ(g.plurals->at("n").at("one"), "canonical");
  // The canonical n_one wins and is written in its place among the forms. The parked n_ONE is
  // written after the group.
  EXPECT_EQ(plain().serialize(g), "{\n  \"n_one\": \"canonical\",\n  \"n_other\": \"o\",\n  \"n_ONE\": \"first\"\n}");
  // Without the canonical spelling the first key wins and the later one is parked.
  LocaleFile h = plain().parse("{\"n_ONE\": \"a\", \"n_One\": \"b\", \"n_other\": \"o\"}", "en.json");
  EXPECT_EQ(h.plurals->at("n").at("one"), "a");
  EXPECT_EQ(plain().serialize(h), "{\n  \"n_ONE\": \"a\",\n  \"n_other\": \"o\",\n  \"n_One\": \"b\"\n}");
}

TEST(I18next, PlainOrdinalsAndWriteOrder) {
  LocaleFile f = plain().parse(
      R"j({"place_ordinal_one": "st", "place_ordinal_two": "nd", "place_ordinal_few": "rd", "place_ordinal_other": "th"})j",
      "en.json");
  ASSERT_TRUE(f.plurals);
  EXPECT_EQ(f.plurals->keys(), std::vector<std::string>{"place_ordinal"});
  EXPECT_EQ(f.metadata.at("place_ordinal").at("x-i18next-ordinal"), JsonValue(true));
  EXPECT_EQ(f.metadata.at("place_ordinal").at("x-i18next-plural"), JsonValue(true));

  LocaleFile g = plain().parse(R"j({"title": "T", "n_other": "o", "n_one": "1", "z": "Z"})j", "en.json");
  // Plurals are written after the plain entries, with one before other whatever the source order.
  EXPECT_EQ(memberOrder(plain().serialize(g)), (std::vector<std::string>{"title", "z", "n_one", "n_other"}));

  // Forms are written in canonical order, other names after the categories.
  LocaleFile m;
  m.plurals.emplace();
  PluralForms forms;
  forms.set("other", "o");
  forms.set("custom", "c");
  forms.set("zero", "0");
  m.plurals->set("k", forms);
  // Categories come in canonical order, zero before other, and a name that is not a category
  // (custom) follows them.
  EXPECT_EQ(plain().serialize(m), "{\n  \"k_zero\": \"0\",\n  \"k_other\": \"o\",\n  \"k_custom\": \"c\"\n}");
}

TEST(I18next, DialectPlurals) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> entries;
    std::vector<std::string> plurals;
  };
  const std::vector<Case> cases = {
      {"forms as members", R"j({"apples": {"one": "a", "other": "b"}})j", {}, {"apples"}},
      {"another child", R"j({"apples": {"one": "a", "sub": {"x": "y"}}})j", {"apples.one", "apples.sub.x"}, {}},
      {"ordinal modifier", R"j({"place(ordinal)": {"one": "a", "other": "b"}})j", {"place(ordinal).one", "place(ordinal).other"}, {}},
      {"context modifier", R"j({"greet(context=Gender)": {"other": "b"}})j", {"greet(context=Gender).other"}, {}},
      {"map modifier in a list", R"j({"m(param=n, map )": {"one": "a"}})j", {"m(param=n, map ).one"}, {}},
      {"other modifier", R"j({"apples(param=n)": {"one": "a", "other": "b"}})j", {}, {"apples(param=n)"}},
      {"stem is a key", R"j({"a": "x", "a.one": "y"})j", {"a", "a.one"}, {}},
      {"dotted name that does not end in the category", R"j({"n": {"x.one": "y"}})j", {"n.x.one"}, {}},
      {"dotted member ending in the category", R"j({"n.one": "y", "n.other": "z"})j", {"n.one", "n.other"}, {}},
      {"dotted object holding forms", R"j({"x.n": {"one": "y", "other": "z"}})j", {}, {"x.n"}},
      {"empty stem", R"j({"": {"one": "a"}})j", {".one"}, {}},
      {"a number is not a form", R"j({"c": {"one": 1, "other": "n"}})j", {"c.other"}, {}},
      {"suffix keys are not dialect forms", R"j({"item_one": "1", "item_other": "n"})j", {"item_one", "item_other"}, {}},
  };
  for (const Case& c : cases) {
    LocaleFile f = dialect().parse(c.text, "en.json");
    EXPECT_EQ(f.entries.keys(), c.entries) << c.name;
    EXPECT_EQ(f.plurals ? f.plurals->keys() : std::vector<std::string>{}, c.plurals) << c.name;
    // Dialect plurals carry no metadata. Instead the x-i18next-order attribute appears exactly
    // when some plural was found.
    EXPECT_TRUE(f.metadata.empty()) << c.name;
    EXPECT_EQ(f.globalAttributes.contains("x-i18next-order"), !c.plurals.empty()) << c.name;
  }
  LocaleFile e = dialect("easy_localization").parse(readFixture("assets/translations/en-US.json"), "assets/translations/en-US.json");
  EXPECT_EQ(e.locale, "en-US");
  EXPECT_EQ(e.plurals->keys(), (std::vector<std::string>{"day", "money"}));
  EXPECT_EQ(e.plurals->at("day").keys(), (std::vector<std::string>{"zero", "one", "two", "few", "many", "other"}));
  // "male" is not a category, so the gender group stays as entries beside its "other" member.
  EXPECT_TRUE(e.entries.contains("gender.male") && e.entries.contains("gender.other"));
}

TEST(I18next, DialectPluralKeepsItsPlaceAndNewFormsNestLikeTheOldOnes) {
  std::string text = readFixture("i18n/strings_de.i18n.json");
  LocaleFile f = dialect().parse(text, "i18n/strings_de.i18n.json");
  // For slang-style names, the locale kept in the model is the whole stem, "strings_de", as
  // localeFromJsonPath gives it.
  EXPECT_EQ(f.locale, "strings_de");
  ASSERT_TRUE(f.plurals);
  EXPECT_EQ(f.plurals->keys(), std::vector<std::string>{"someKey.apple"});
  // Edit other keys, remove one and add one: the plural stays between login and greet.
  f.entries.set("hello", "Servus $name");
  f.entries.erase("save");
  f.entries.set("added", "Neu");
  f.plurals->at("someKey.apple").set("zero", "Keine Äpfel");
  std::vector<std::string> order = memberOrder(dialect().serialize(f));
  std::vector<std::string> expected = {"hello", "login", "login/success", "login/fail", "someKey", "someKey/apple",
                                       "someKey/apple/zero", "someKey/apple/one", "someKey/apple/other",
                                       "greet(context=GenderContext)", "greet(context=GenderContext)/male",
                                       "greet(context=GenderContext)/female", "place(ordinal)", "place(ordinal)/one",
                                       "place(ordinal)/other", "nav.home", "added"};
  // The plural keeps its place between login and greet, the new zero form nests inside the apple
  // object with the others, and the added key goes last.
  EXPECT_EQ(order, expected);

  // A group read from dotted members gains new forms as dotted members too.
  LocaleFile g = dialect().parse("{\n  \"x.n\": {\n    \"one\": \"a\",\n    \"other\": \"b\"\n  }\n}", "en.json");
  ASSERT_TRUE(g.plurals);
  g.plurals->at("x.n").set("few", "c");
  EXPECT_EQ(dialect().serialize(g),
            "{\n  \"x.n\": {\n    \"one\": \"a\",\n    \"few\": \"c\",\n    \"other\": \"b\"\n  }\n}");
}

TEST(I18next, NestingSeparatesKeysThatRunThroughValues) {
  LocaleFile m;
  m.entries.set("a", "x");
  m.entries.set("a.b", "y");
  m.entries.set("a.b.c", "z");
  m.entries.set("d.e", "w");
  // "a" holds a value, so "a.b" and "a.b.c" cannot nest under it and are written as dotted names.
  // "d.e" has no blocker and nests.
  EXPECT_EQ(plain().serialize(m), "{\n  \"a\": \"x\",\n  \"a.b\": \"y\",\n  \"a.b.c\": \"z\",\n  \"d\": {\n    \"e\": \"w\"\n  }\n}");
  // Array-index names come first, as in every JSON object.
  LocaleFile n = plain().parse(R"j({"b": "1", "10": "2", "a": "3", "2": "4"})j", "en.json");
  // Array-index names come first in numeric order, so "2" precedes "10", followed by the other
  // names in source order.
  EXPECT_EQ(n.entries.keys(), (std::vector<std::string>{"2", "10", "b", "a"}));
  // Names with a meaning in JavaScript are ordinary names.
  std::string special = "{\n  \"__proto__\": {\n    \"x\": \"1\"\n  },\n  \"constructor\": \"c\",\n  \"toString_one\": \"t\"\n}";
  LocaleFile p = plain().parse(special, "en.json");
  EXPECT_EQ(p.entries.keys(), (std::vector<std::string>{"__proto__.x", "constructor"}));
  ASSERT_TRUE(p.plurals);
  EXPECT_EQ(p.plurals->keys(), std::vector<std::string>{"toString"});
  EXPECT_EQ(plain().serialize(p), special);
}

TEST(I18next, CreateEmptyFile) {
  for (const FormatAdapter* adapter : {&plain(), &dialect()}) {
    // Dotted keys are nested, and unlike ARB no locale member is written. An empty key list gives
    // "{}".
    EXPECT_EQ(adapter->createEmptyFile("fr", {"a.b", "a.c", "d"}), "{\n  \"a\": {\n    \"b\": \"\",\n    \"c\": \"\"\n  },\n  \"d\": \"\"\n}");
    EXPECT_EQ(adapter->createEmptyFile("fr", {}), "{}");
  }
}

TEST(I18next, EmptyObjectFile) {
  LocaleFile f = plain().parse("{}\n", "en.json");
  EXPECT_TRUE(f.entries.empty());
  EXPECT_TRUE(f.metadata.empty());
  EXPECT_TRUE(f.globalAttributes.empty());
  EXPECT_FALSE(f.plurals.has_value());
  // The final line feed read from the input is written back.
  EXPECT_EQ(plain().serialize(f), "{}\n");
}

TEST(I18next, BadInputsNameTheFile) {
  struct Case {
    std::string text;
    const char* expected;
  };
  for (const Case& c : {Case{"{\n  \"a\": \"x\",\n}", "Invalid JSON in \"locales/en/translation.json\": "},
                        Case{"{\"a\": 'x'}", "Invalid JSON in \"locales/en/translation.json\": "},
                        Case{"", "Invalid JSON in \"locales/en/translation.json\": "},
                        Case{"[\"a\"]", "Invalid i18next file \"locales/en/translation.json\": the file must hold one JSON object"},
                        Case{"\"text\"", "Invalid i18next file \"locales/en/translation.json\": the file must hold one JSON object"}}) {
    for (const FormatAdapter* adapter : {&plain(), &dialect()}) {
      std::string error = errorOf(*adapter, c.text, "locales/en/translation.json");
      EXPECT_TRUE(startsWith(error, c.expected)) << c.text << " → " << error;
    }
  }
  // The reader's own wording and position are kept.
  EXPECT_EQ(errorOf(plain(), "{\n  \"a\": \"x\",\n}", "en.json"),
            "Invalid JSON in \"en.json\": Expected double-quoted property name in JSON at position 14 (line 3 column 1)");
}

// ---- helpers ----

TEST(I18next, LocaleFromJsonPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fr.json", "fr"},
      {"en/translation.json", "en"},
      {"de-AT.i18n.json", "de-AT"},
      {"locales/pt-BR/common.json", "pt-BR"},
      {"app.json", "app"},
      {"public/locales/ja/messages.JSON", "ja"},
      {"strings.I18N.json", "strings"},
      {"common.json", "common"},
      {"i18n/strings_de.i18n.json", "strings_de"},
      {"assets/translations/en-US.json", "en-US"},
      {"locales\\es\\translation.json", "es"},
      {"fr.yaml", "fr.yaml"},
  };
  // Generic file names take the locale from the parent directory. A bare name uses its own stem
  // ("common"). Either slash separates directories, and a non-JSON name comes back whole.
  for (const auto& [path, locale] : cases) EXPECT_EQ(localeFromJsonPath(path), locale) << path;
}

TEST(I18next, SlangFileNames) {
  struct Case {
    const char* name;
    std::optional<SlangFileName> expected;
  };
  const std::vector<Case> cases = {
      {"strings_de.i18n.json", SlangFileName{"strings", "de", "_"}},
      {"_default-zh_Hant_TW.i18n.json", SlangFileName{"_default", "zh_Hant_TW", "-"}},
      {"widgets-pt-BR.i18n.json", SlangFileName{"widgets", "pt-BR", "-"}},
      {"main_es_419.i18n.json", SlangFileName{"main", "es_419", "_"}},
      {"strings.i18n.json", std::nullopt},
      {"strings_DE.i18n.json", std::nullopt},
      {"strings_de.json", std::nullopt},
      {"my_strings_de.i18n.json", std::nullopt},
      {"strings_de_de.i18n.json", std::nullopt},
      {"strings_de.i18n.json.bak", std::nullopt},
  };
  for (const Case& c : cases) {
    // The locale must begin with a lower-case language. The namespace cannot contain the
    // separator, only one locale may follow it, and the name must end in .i18n.json.
    EXPECT_EQ(parseSlangFileName(c.name), c.expected) << c.name;
    if (c.expected)
      EXPECT_EQ(slangFileName(c.expected->namespaceName, c.expected->separator, c.expected->locale), c.name);
  }
}

TEST(I18next, PluralStem) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"item_one", "item"},     {"item_OTHER", "item"},    {"place_ordinal_few", "place_ordinal"},
      {"item_plural", "item"},  {"item_PLURAL", "item"},   {"item_2", "item"},
      {"a_b_10", "a_b"},        {"item", std::nullopt},    {"item_male", std::nullopt},
      {"itemone", std::nullopt}, {"item_", std::nullopt},  {"_0", ""},
      {"line\nbreak_1", std::nullopt},
  };
  // A stem exists when the part after the last underscore is a category in any case, "plural" in
  // any case, or digits. An empty stem is allowed ("_0"), but a key containing a line break has
  // none.
  for (const auto& [key, stem] : cases) EXPECT_EQ(pluralStem(key), stem) << key;
}

// ---- generated models ----

namespace {

std::string randomName(std::mt19937& rng, bool allowDots, bool indexNames = true) {
  static const std::vector<std::string> all = {"a", "b", "title", "Ä", "x_y", "k", "__proto__", "é€", "0", "12"};
  // The last two pieces, "0" and "12", are array-index names. Shrinking count by 2 leaves them out
  // when indexNames is false.
  const size_t count = indexNames ? all.size() : all.size() - 2;
  const std::vector<std::string>& pieces = all;
  auto pick = [&] { return pieces[rng() % count]; };
  std::string s = pick();
  // About one name in four gets a dotted second part.
  if (allowDots && rng() % 4 == 0) s += "." + pick();
  return s;
}

std::string randomText(std::mt19937& rng) {
  static const std::vector<std::string> texts = {"", "Hello", "{{count}} items", "line\nbreak", "quote \" and \\", "😀", "\t"};
  return texts[rng() % texts.size()];
}

}  // namespace

// Models whose keys cannot be confused with one another come back exactly.
TEST(I18next, GeneratedModelsReadBackAsWritten) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 300; ++round) {
    for (bool isDialect : {false, true}) {
      const FormatAdapter& adapter = isDialect ? dialect() : plain();
      LocaleFile m;
      // Keys: distinct first names (a leaf or a group each), so no key runs through another.
      std::vector<std::string> used;
      int n = static_cast<int>(rng() % 6);
      for (int i = 0; i < n; ++i) {
        // Names that are array indices would move their members to the front of the object.
        std::string head = randomName(rng, false, false) + std::to_string(i);
        if (rng() % 3 == 0) {
          PluralForms forms;
          for (const char* c : {"zero", "one", "two", "few", "many", "other"})
            if (rng() % 2) forms.set(c, randomText(rng));
          // A plural group needs at least one form, so "other" is added when every random pick was
          // skipped.
          if (forms.empty()) forms.set("other", "o");
          std::string stem = rng() % 2 ? head : head + "." + randomName(rng, false, false);
          if (!m.plurals) m.plurals.emplace();
          m.plurals->set(stem, forms);
          // Only plain-mode plurals get x-i18next-plural metadata (see ReadsNestedKeys), while the
          // dialect records none.
          if (!isDialect) {
            KeyMetadata meta;
            meta.set("x-i18next-plural", true);
            m.metadata.set(stem, meta);
          }
        } else {
          std::string key = rng() % 2 ? head : head + "." + randomName(rng, false, false) + "x";
          m.entries.set(key, randomText(rng));
        }
      }
      std::string written = adapter.serialize(m);
      LocaleFile back = adapter.parse(written, "en.json");
      EXPECT_EQ(back.entries, m.entries) << written;
      EXPECT_EQ(back.plurals.has_value(), m.plurals.has_value()) << written;
      if (back.plurals && m.plurals) {
        // Forms come back in canonical order, keys in file order.
        for (auto&& [stem, forms] : *m.plurals) {
          ASSERT_TRUE(back.plurals->contains(stem)) << written;
          PluralForms canonical;
          // The expected forms are the written ones rearranged into canonical order, since that is
          // how they are read back.
          for (const auto& c : canonicalFormOrder(forms)) canonical.set(c, forms.at(c));
          EXPECT_EQ(back.plurals->at(stem), canonical) << written;
        }
        EXPECT_EQ(back.plurals->size(), m.plurals->size()) << written;
      }
      EXPECT_EQ(back.metadata, m.metadata) << written;
      // Distinct heads mean no collision occurs, so no position record should be needed.
      EXPECT_FALSE(back.globalAttributes.contains("x-i18next-positions")) << written;
      EXPECT_EQ(adapter.serialize(back), written);
    }
  }
}

// Any model: writing what was read gives the same text again, and the model read is stable.
TEST(I18next, WildModelsAreStableAfterOneRoundTrip) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    for (bool isDialect : {false, true}) {
      const FormatAdapter& adapter = isDialect ? dialect() : plain();
      LocaleFile m;
      int n = static_cast<int>(rng() % 8);
      for (int i = 0; i < n; ++i) {
        std::string key = randomName(rng, true);
        // Adding "_one" or ".other" makes some keys look like plural forms, so a read may regroup
        // them and change the model once.
        if (rng() % 3 == 0) key += rng() % 2 ? "_one" : ".other";
        m.entries.set(key, randomText(rng));
      }
      std::string first = adapter.serialize(m);
      LocaleFile a = adapter.parse(first, "en.json");
      std::string second = adapter.serialize(a);
      LocaleFile b = adapter.parse(second, "en.json");
      // Only the second write is required to be a fixed point, because the first parse may regroup
      // keys.
      EXPECT_EQ(adapter.serialize(b), second) << first;
      // Plural keys are listed in file order, which nesting may change once; then it holds.
      EXPECT_EQ(b.entries, a.entries) << first;
      EXPECT_EQ(adapter.parse(second, "en.json"), b) << first;
      // Nesting keeps every key: the written file has one string member per key.
      size_t leaves = 0;
      std::function<void(const JsonObject&)> count = [&](const JsonObject& o) {
        for (auto&& [k, v] : o) {
          if (v.isObject()) count(v.asObject());
          else leaves += v.isString() ? 1 : 0;
        }
      };
      count(readJson(first).asObject());
      // Collisions park members instead of losing them, so the first written file holds exactly
      // one string member per key in the model.
      EXPECT_EQ(leaves, m.entries.size()) << first;
    }
  }
}
