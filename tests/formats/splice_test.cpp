// Writing over a file's own text: edits land in place and nothing else moves.
#include "formats/splice.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/text.hpp"
#include "formats/apple_strings.hpp"
#include "formats/registry.hpp"
#include "formats/string_catalog.hpp"
#include "formats/stringsdict.hpp"
#include "tests/support/files.hpp"

using namespace quillet;

namespace {

// Checks that writing an edited model back over a file's own text keeps that file's layout
// (indentation, tabs, colon spacing, comments, blank lines) and changes only the lines of the
// values that changed. Each test loads a fixture, parses it, edits the model, writes it with
// writeLocaleFile, writeOver or serializeMultiLocale, and compares the output with the normalized
// original through changedLines. An edit that cannot be placed must come back in the standard
// layout with a fallback reason. A seeded random test checks that files already in the standard
// layout come out exactly as the standard writer writes them.
const std::string kLayouts = std::string(QUILLET_FIXTURES) + "/layouts/";

// Splits on '\n' only, so a trailing newline yields a final empty line and a '\r' stays at the end
// of its line; "a\nb\n" gives {"a", "b", ""}.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find('\n', start)) != std::string_view::npos; start = at + 1)
    out.emplace_back(text.substr(start, at - start));
  out.emplace_back(text.substr(start));
  return out;
}

// The lines of `before` and of `after` between their common first and last lines.
struct Changed {
  std::vector<std::string> removed, added;
};
// Trims the longest common head and then the longest common tail, leaving the differing middle of
// each side.
Changed changedLines(std::string_view before, std::string_view after) {
  auto a = lines(before), b = lines(after);
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  // The tail is bounded by the lines left after the head on both sides, so no line is counted as
  // both head and tail; a = {x, y, z}, b = {x, q, y, z} gives head 1, tail 2, removed {} and added
  // {q}.
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  return {{a.begin() + static_cast<long>(head), a.end() - static_cast<long>(tail)},
          {b.begin() + static_cast<long>(head), b.end() - static_cast<long>(tail)}};
}

struct Loaded {
  const FormatAdapter* adapter;
  std::string format;
  std::string name;
  std::string text;  // decoded, as the loader gives it to the adapter
  LocaleFile file;
};

// A .strings file is decoded first (one fixture is UTF-16), and the detected encoding is put back
// on the parsed model; every other format is parsed from its bytes as they are.
Loaded load(const std::string& rel, const std::string& format) {
  Loaded l;
  l.format = format;
  l.name = rel;
  l.adapter = &formatRegistry().adapterFor(format);
  std::string bytes = test::readFile(kLayouts + rel);
  if (endsWith(rel, ".strings")) {
    DecodedStrings d = decodeStringsBytes(bytes, rel);
    l.text = d.text;
    l.file = l.adapter->parse(l.text, rel);
    l.file.encoding = d.encoding;
  } else {
    l.text = bytes;
    l.file = l.adapter->parse(l.text, rel);
  }
  // Every write in these tests first attaches the text the model was read from, so the writer has
  // the file's own layout to write over.
  l.file.source.text = std::make_shared<const std::string>(l.text);
  return l;
}

// Unedited output is expected to equal the read text with its BOM stripped and CRLF turned into
// LF, so comparisons are made against this form.
std::string normalized(std::string_view text) { return crlfToLf(stripBom(text)); }

struct Case {
  const char* file;
  const char* format;
  const char* key;
  const char* category;  // a plural form, or nullptr
  // Every case here spans one line except the raw line-break value, which spans 2, so an edit
  // removes that many lines and adds exactly one.
  size_t lines;          // lines the value occupies
};

const Case kCases[] = {
    {"json-four-spaces/locales/en.json", "i18next-json", "nav.settings", nullptr, 1},
    {"json-tabs/locales/en.json", "i18next-json", "nav.home", nullptr, 1},
    {"json-spacing/locales/en.json", "i18next-json", "title", nullptr, 1},
    {"json-escapes/locales/en.json", "i18next-json", "plain", nullptr, 1},
    {"json-plural-order/locales/en.json", "i18next-json", "item", "one", 1},
    {"arb-empty-metadata/lib/l10n/app_en.arb", "arb", "bye", nullptr, 1},
    {"arb-metadata-first/lib/l10n/app_en.arb", "arb", "hello", nullptr, 1},
    {"arb-colon-spacing/lib/l10n/app_en.arb", "arb", "bye", nullptr, 1},
    {"arb-inline-metadata/lib/l10n/app_en.arb", "arb", "bye", nullptr, 1},
    {"arb-irregular-indent/lib/l10n/app_en.arb", "arb", "hello", nullptr, 1},
    {"arb-duplicate-members/lib/l10n/app_en.arb", "arb", "bye", nullptr, 1},
    {"android-four-spaces/app/src/main/res/values/strings.xml", "android-xml", "title", nullptr, 1},
    {"android-interleaved/app/src/main/res/values/strings.xml", "android-xml", "farewell", nullptr, 1},
    {"android-interleaved/app/src/main/res/values/strings.xml", "android-xml", "notes", "other", 1},
    {"android-text-escapes/app/src/main/res/values/strings.xml", "android-xml", "plain", nullptr, 1},
    {"android-single-quoted-declaration/app/src/main/res/values/strings.xml", "android-xml", "farewell", nullptr, 1},
    {"android-licence-on-root/app/src/main/res/values/strings.xml", "android-xml", "title", nullptr, 1},
    {"android-multiline-root/app/src/main/res/values/strings.xml", "android-xml", "title", nullptr, 1},
    {"android-comments/app/src/main/res/values/strings.xml", "android-xml", "city", nullptr, 1},
    {"android-comments/app/src/main/res/values/strings.xml", "android-xml", "farewell", nullptr, 1},
    {"android-comments/app/src/main/res/values/strings.xml", "android-xml", "notes", "one", 1},
    {"strings-header/en.lproj/Localizable.strings", "ios-strings", "title", nullptr, 1},
    {"strings-blank-lines/en.lproj/Localizable.strings", "ios-strings", "last", nullptr, 1},
    {"strings-raw-line-breaks/en.lproj/Localizable.strings", "ios-strings", "poem", nullptr, 2},
    {"strings-utf16/en.lproj/Localizable.strings", "ios-strings", "farewell", nullptr, 1},
};

void setValue(LocaleFile& f, const Case& c, const std::string& value) {
  // A plural case assumes plurals is set and already holds the key; at() on either would otherwise
  // fail.
  if (c.category) f.plurals->at(c.key).set(c.category, value);
  else f.entries.set(c.key, value);
}

// No edit means no change: the written text matches the read text byte for byte and no fallback is
// reported.
TEST(Splice, UneditedFilesComeBackAsRead) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    Loaded l = load(c.file, c.format);
    WrittenText w = writeLocaleFile(*l.adapter, l.format, l.file, l.name);
    EXPECT_EQ(w.text, normalized(l.text));
    EXPECT_FALSE(w.fallback);
  }
}

TEST(Splice, OneEditedValueChangesOnlyItsLines) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.key);
    Loaded l = load(c.file, c.format);
    LocaleFile edited = l.file;
    // The quote, ampersand and angle brackets force each format to escape the value, so the added
    // line also shows that escaping is applied in place.
    setValue(edited, c, "Edited \"value\" & <more>");
    WrittenText w = writeLocaleFile(*l.adapter, l.format, edited, l.name);
    EXPECT_FALSE(w.fallback) << *w.fallback;
    Changed d = changedLines(normalized(l.text), w.text);
    EXPECT_EQ(d.removed.size(), c.lines) << w.text;
    ASSERT_EQ(d.added.size(), 1u) << w.text;
    EXPECT_NE(d.added[0].find("Edited"), std::string::npos) << d.added[0];
    // Reading the output back must give the edited entries and plurals, so the splice must be a
    // valid file as well as a small diff.
    LocaleFile back = l.adapter->parse(w.text, l.name);
    back.encoding = edited.encoding;
    EXPECT_EQ(back.entries, edited.entries);
    EXPECT_EQ(back.plurals, edited.plurals);
  }
}

// Added keys copy a neighbour's layout, removed keys leave with their own lines (and their
// description comment).
TEST(Splice, AddedAndRemovedKeysTakeTheirOwnLines) {
  struct Shape {
    const char* file;
    const char* format;
    const char* removed;
    std::vector<std::string> removedLines;  // trimmed, blank lines left out
    std::string addedLine;                  // the added key's line as written, indentation included
  } shapes[] = {
      {"json-four-spaces/locales/en.json", "i18next-json", "title", {"\"title\": \"Welcome\","}, "    \"zeta\": \"New\""},
      {"json-tabs/locales/en.json", "i18next-json", "title", {"\"title\": \"Welcome\","}, "\t\"zeta\": \"New\""},
      {"json-spacing/locales/en.json", "i18next-json", "subtitle", {"\"subtitle\" : \"Read on\","}, "  \"zeta\":\"New\""},
      {"arb-empty-metadata/lib/l10n/app_en.arb", "arb", "hello", {"\"hello\": \"Hello\",", "\"@hello\": {},"},
       "  \"zeta\": \"New\""},
      {"android-four-spaces/app/src/main/res/values/strings.xml", "android-xml", "title",
       {"<string name=\"title\">Welcome</string>"}, "    <string name=\"zeta\">New</string>"},
      {"android-comments/app/src/main/res/values/strings.xml", "android-xml", "title",
       {"<!--Section: home-->", "<!-- The title", "shown on top -->", "<string name=\"title\">Welcome</string>"},
       "    <string name=\"zeta\">New</string>"},
      {"strings-header/en.lproj/Localizable.strings", "ios-strings", "farewell",
       {"/* Shown when leaving */", "\"farewell\" = \"Goodbye\";"}, "\"zeta\" = \"New\";"},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.file);
    Loaded l = load(s.file, s.format);
    LocaleFile edited = l.file;
    // The key is erased from metadata too, so an ARB "@hello" member has to leave along with
    // "hello".
    edited.entries.erase(s.removed);
    edited.metadata.erase(s.removed);
    WrittenText w = writeLocaleFile(*l.adapter, l.format, edited, l.name);
    EXPECT_FALSE(w.fallback) << *w.fallback;
    Changed d = changedLines(normalized(l.text), w.text);
    std::vector<std::string> trimmed;
    for (const auto& line : d.removed)
      if (!trimJs(line).empty()) trimmed.emplace_back(trimJs(line));
    EXPECT_EQ(trimmed, s.removedLines) << w.text;
    EXPECT_TRUE(d.added.empty()) << w.text;

    LocaleFile added = l.file;
    added.entries.set("zeta", "New");
    w = writeLocaleFile(*l.adapter, l.format, added, l.name);
    EXPECT_FALSE(w.fallback) << *w.fallback;
    d = changedLines(normalized(l.text), w.text);
    bool found = false;
    // The added line may or may not carry a trailing comma, depending on whether a member follows
    // it.
    for (const auto& line : d.added) found = found || line == s.addedLine || line == s.addedLine + ",";
    EXPECT_TRUE(found) << w.text;
    EXPECT_LE(d.removed.size(), 1u) << w.text;  // at most the line that gains a comma
    EXPECT_EQ(l.adapter->parse(w.text, l.name).entries, added.entries);
  }
}

TEST(Splice, StringsdictKeepsTabsAndQuotes) {
  const std::string rel = "stringsdict-tabs/en.lproj/Localizable.stringsdict";
  const std::string text = test::readFile(kLayouts + rel);
  LocaleFile dict = readStringsdict(text, rel);
  // The rewrite callback reads a text and writes it in the standard form, giving writeOver a way
  // to turn any text into the standard writing.
  auto rewrite = [&](std::string_view t) { return writeStringsdict(readStringsdict(t, rel), nullptr); };
  std::string standard = writeStringsdict(dict, nullptr);
  // With the standard writing of an unchanged model, writing over the tab-indented file must
  // return it unchanged.
  WrittenText same = writeOver(text, standard, rewrite, plistSpliceTree, SpliceStyle::Lines);
  EXPECT_EQ(same.text, text);
  // The new value carries a double quote and an apostrophe, which the plist writer must escape
  // while the line keeps its four-tab indent.
  dict.plurals->at("notes").set("other", "%d \"notes\" it's");
  WrittenText w = writeOver(text, writeStringsdict(dict, nullptr), rewrite, plistSpliceTree, SpliceStyle::Lines);
  EXPECT_FALSE(w.fallback) << *w.fallback;
  Changed d = changedLines(text, w.text);
  ASSERT_EQ(d.removed.size(), 1u) << w.text;
  ASSERT_EQ(d.added.size(), 1u) << w.text;
  EXPECT_TRUE(startsWith(d.added[0], "\t\t\t\t<string>")) << d.added[0];
  EXPECT_EQ(readStringsdict(w.text, rel).plurals, dict.plurals);
}

// String catalogs go through serializeMultiLocale rather than writeLocaleFile, with all locales in
// one file, and the unedited map must write back to the exact text.
TEST(Splice, StringCatalogsKeepTheirSpacing) {
  for (const char* rel : {"xcstrings-xcode-spacing/Localizable.xcstrings", "xcstrings-plain-spacing/Localizable.xcstrings"}) {
    SCOPED_TRACE(rel);
    const FormatAdapter& a = formatRegistry().adapterFor("xcstrings");
    const std::string text = test::readFile(kLayouts + rel);
    LocaleFileMap files = a.parseMultiLocale(text, rel);
    EXPECT_EQ(a.serializeMultiLocale(files, {}), text);
    // Setting one German value must add exactly one line holding the new text.
    files.at("de").entries.set("Done", "Erledigt");
    std::string out = a.serializeMultiLocale(files, {});
    Changed d = changedLines(text, out);
    ASSERT_EQ(d.added.size(), 1u) << out;
    EXPECT_NE(d.added[0].find("Erledigt"), std::string::npos);
  }
}

// A structural change that cannot be placed falls back to the standard writing, and says so.
TEST(Splice, UnplaceableEditsFallBackToTheStandardLayout) {
  // This fixture holds two "hello" members, so a changed "hello" has no single place to go.
  Loaded l = load("arb-duplicate-members/lib/l10n/app_en.arb", "arb");
  LocaleFile edited = l.file;
  edited.entries.set("hello", "Changed");  // which of the two "hello" members?
  WrittenText w = writeLocaleFile(*l.adapter, l.format, edited, l.name);
  ASSERT_TRUE(w.fallback);
  EXPECT_EQ(w.text, l.adapter->serialize(edited));
  // rfind at position 0 tests that the warning starts with this prefix.
  EXPECT_EQ(spliceFallbackWarning(l.name, *w.fallback).rfind("Rewrote " + l.name + " in the standard layout: ", 0), 0u);
}

// A file already in the standard layout comes out exactly as the standard writer writes the
// edited model: random models, written, read, edited at random, written over.
TEST(Splice, StandardLayoutFilesGetTheStandardWriting) {
  // A fixed seed makes every round's models and edits repeat from run to run.
  std::mt19937 rng(13);
  auto word = [&](int n) {
    // The pieces include characters each format must escape, a tab and newline, a two-byte UTF-8
    // letter and a format specifier, so random values exercise escaping.
    static const char* const pieces[] = {"a", "b", "c", "d", " ", "\"", "\\", "/", "<", ">", "&", "'", "\n", "\t", "\xC3\xA9", "%d"};
    std::string s;
    for (int i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    return s;
  };
  for (const char* format : {"arb", "i18next-json", "android-xml", "ios-strings"}) {
    SCOPED_TRACE(format);
    const FormatAdapter& a = formatRegistry().adapterFor(format);
    std::string name = std::string(format) == "android-xml"   ? "res/values/strings.xml"
                       : std::string(format) == "ios-strings" ? "en.lproj/Localizable.strings"
                       : std::string(format) == "arb"         ? "app_en.arb"
                                                              : "en.json";
    for (int round = 0; round < 40; ++round) {
      LocaleFile model;
      model.locale = "en";
      // At least one key, so the replace and erase cases below always have a key to pick.
      int keys = 1 + static_cast<int>(rng() % 6);
      for (int k = 0; k < keys; ++k) model.entries.set("k" + std::to_string(k), word(5));
      std::string text = a.serialize(model);
      LocaleFile read = a.parse(text, name);
      read.source.text = std::make_shared<const std::string>(text);
      LocaleFile edited = read;
      // Three edits in turn by chance: change an existing value, add a new key, or erase one; a
      // "new" key with the round number never clashes with a "k" key.
      switch (rng() % 3) {
        case 0:
          edited.entries.set(edited.entries.keyAt(rng() % edited.entries.size()), word(4));
          break;
        case 1:
          edited.entries.set("new" + std::to_string(round), word(3));
          break;
        default:
          edited.entries.erase(edited.entries.keyAt(rng() % edited.entries.size()));
      }
      WrittenText w = writeLocaleFile(a, format, edited, name);
      // For a text that already is the standard writing, splicing the edit must match writing the
      // edited model from scratch.
      EXPECT_EQ(w.text, a.serialize(edited)) << text;
      EXPECT_FALSE(w.fallback);
    }
  }
}

}  // namespace
