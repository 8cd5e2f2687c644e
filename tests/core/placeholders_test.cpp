/*
 * Checks each format's placeholder extractor, the i18next count pattern, specifier-to-type
 * mapping, placeholder stripping and the letterless test. One test compares every function against
 * a generated JSON table read from the oracle output directory. The other tests pin single cases
 * by hand. Results are compared as ordered lists, so both order and duplicates matter.
 */
#include "core/placeholders.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.hpp"

#include "tests/support/files.hpp"

using namespace quillet;
using quillet::test::readJsonFile;

namespace {

// Expects a JSON array of strings, the shape of every list field in the table.
std::vector<std::string> strings(const JsonValue& list) {
  std::vector<std::string> out;
  for (const auto& v : list.asArray()) out.push_back(v.asString());
  return out;
}

// Applies f to each string in order. It turns extracted specifiers into type names so they can be
// compared with the table's type lists.
template <class F>
std::vector<std::string> mapped(const std::vector<std::string>& in, F f) {
  std::vector<std::string> out;
  for (const auto& s : in) out.push_back(f(s));
  return out;
}

using Strings = std::vector<std::string>;

}  // namespace

// The extractors and the letterless test against the same rules run by V8 over a shared table.
TEST(PlaceholdersOracle, ExtractorsAgreeWithV8) {
  // The two asserts stop the test when the table is not an array or is empty, so zero cases can
  // never pass silently.
  const JsonValue cases = readJsonFile(QUILLET_ORACLE_OUT "/placeholder-texts.json");
  ASSERT_TRUE(cases.isArray());
  ASSERT_FALSE(cases.asArray().empty());
  for (const auto& entry : cases.asArray()) {
    const auto& c = entry.asObject();
    const std::string& text = c.at("text").asString();
    // Labels every failure with the case text written as a JSON string, which keeps control
    // characters readable.
    SCOPED_TRACE(jsonString(text));
    EXPECT_EQ(arbPlaceholders(text), strings(c.at("arb")));
    auto apple = applePlaceholders(text);
    EXPECT_EQ(apple, strings(c.at("apple")));
    // Types are derived from the extracted specifiers, so a wrong extraction fails both this line
    // and the one above.
    EXPECT_EQ(mapped(apple, appleArgumentType), strings(c.at("appleTypes")));
    auto android = androidPlaceholders(text);
    EXPECT_EQ(android, strings(c.at("android")));
    EXPECT_EQ(mapped(android, androidArgumentType), strings(c.at("androidTypes")));
    EXPECT_EQ(i18nextPlaceholders(text), strings(c.at("i18next")));
    EXPECT_EQ(unescapedInterpolations(text), strings(c.at("unescaped")));
    EXPECT_EQ(easyLocalizationPlaceholders(text), strings(c.at("easy")));
    EXPECT_EQ(slangPlaceholders(text), strings(c.at("slang")));
    EXPECT_EQ(i18nextCountPattern().test(text), c.at("hasCount").asBool());
    EXPECT_EQ(stripPlaceholders(text), c.at("stripped").asString());
    EXPECT_EQ(isLetterless(text), c.at("letterless").asBool());
  }
}

TEST(Placeholders, Extractors) {
  // Every {} is kept, even repeated ones, and unnamed placeholders come before named ones, while
  // each named placeholder is listed once. {{b}} is not a placeholder.
  EXPECT_EQ(easyLocalizationPlaceholders("{} and {} of {name}"), (Strings{"{}", "{}", "{name}"}));
  EXPECT_EQ(easyLocalizationPlaceholders("{a} {} {a} {{b}}"), (Strings{"{}", "{a}"}));
  // Names are kept once in first-seen order; {a-b} and {é} do not count.
  EXPECT_EQ(arbPlaceholders("{b} {a} {b} {a-b} {é}"), (Strings{"b", "a"}));
  // %% is a literal percent sign, and repeated specifiers stay in the list.
  EXPECT_EQ(applePlaceholders("%d %d %1$@ %%"), (Strings{"%d", "%d", "%1$@"}));
  // %@ is not an Android specifier.
  EXPECT_EQ(androidPlaceholders("%1$s %,d %+,05.2f %@"), (Strings{"%1$s", "%,d", "%+,05.2f"}));
  // The - prefix and any options after a comma are dropped, leaving only the variable names.
  EXPECT_EQ(i18nextPlaceholders("{{a}} {{- b}} {{a, number}} {{c, fmt(x: {y})}}"), (Strings{"a", "b", "c"}));
  // Only the - forms count, with or without a space, and each occurrence is kept.
  EXPECT_EQ(unescapedInterpolations("{{- a}} {{a}} {{-a}} {{b}}"), (Strings{"a", "a"}));
  // ${a}, $b, {{c}}, {d} and the name before the parentheses in {e(x)} count. The escaped \$f and
  // the spaced {g h} do not, and the repeated $a is listed once.
  EXPECT_EQ(slangPlaceholders("${a} $b {{c}} {d} {e(x)} \\$f {g h} $a"), (Strings{"a", "b", "c", "d", "e"}));
}

TEST(Placeholders, I18nextCountPattern) {
  struct Case {
    const char* text;
    bool found;
  };
  // The pattern needs count as an exact, case-sensitive name inside double braces. It allows the -
  // prefix, spaces and options after a comma, and single-brace groups in the options. Nested
  // double braces in the options defeat the match.
  const Case cases[] = {
      {"{{count}} items", true},         {"{{- count}}", true},
      {"{{ count , number }}", true},    {"{{count, format: {a}}}", true},
      {"{{counter}}", false},            {"{count}", false},
      {"{{ Count }}", false},            {"{{count, {a}{b}}}", true},
      {"{{count, {{a}}}}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(i18nextCountPattern().test(c.text), c.found) << c.text;
}

TEST(Placeholders, SpecifierTypes) {
  // Length modifiers set the width: l and ll give int64, while h and hh stay int32. A positional
  // index such as 1$ does not change the type.
  const std::pair<const char*, const char*> apple[] = {
      {"%d", "int32"},   {"%ld", "int64"},  {"%lld", "int64"},   {"%hhd", "int32"},         {"%hd", "int32"},
      {"%1$lu", "int64"}, {"%x", "int32"},  {"%llX", "int64"},   {"%c", "char"},            {"%C", "char"},
      {"%.2f", "double"}, {"%lf", "double"}, {"%A", "double"},    {"%s", "c-string"},        {"%ls", "unichar-string"},
      {"%S", "unichar-string"}, {"%p", "pointer"}, {"%@", "object"}, {"%1$@", "object"},
  };
  for (const auto& [specifier, type] : apple) EXPECT_EQ(appleArgumentType(specifier), type) << specifier;
  // %e maps to string, not float.
  const std::pair<const char*, const char*> android[] = {
      {"%d", "integer"}, {"%1$o", "integer"}, {"%x", "integer"}, {"%X", "integer"}, {"%.2f", "float"},
      {"%b", "boolean"}, {"%s", "string"},    {"%2$s", "string"}, {"%e", "string"},
  };
  for (const auto& [specifier, type] : android) EXPECT_EQ(androidArgumentType(specifier), type) << specifier;
}

TEST(Placeholders, Letterless) {
  struct Case {
    const char* text;
    bool letterless;
  };
  // Text is letterless when no letters remain once placeholders are stripped. Empty text is not
  // letterless.
  const Case cases[] = {
      {"{count} / {total}", true},
      {"%1$d%%", true},
      {"", false},
      {"{count} items", false},
      {"{{name}}: 100 %", true},
      {"{名前} - {x.y}", true},  // names of any script are placeholders
      {"\xE6\x97\xA5", false},   // a CJK ideograph is a letter (Lo)
      {"\xCA\xB0", false},       // a modifier letter (Lm)
      {"123 \xD9\xA1\xD9\xA2", true},
      {"{count, plural, one {#} other {#}}", false},  // ICU syntax is not stripped as a whole
      {"%@ %ld", true},
      {"\xED\xA0\x80", true},  // a lone surrogate is no letter
  };
  for (const auto& c : cases) EXPECT_EQ(isLetterless(c.text), c.letterless) << c.text;
  // The four placeholders are removed, but the space before %b is kept.
  EXPECT_EQ(stripPlaceholders("a{x}b%1$sc{{y}}d %b"), "abcd ");
}
