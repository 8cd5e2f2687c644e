#include "core/quote.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.hpp"

#include "tests/support/files.hpp"

using namespace quillet;
using quillet::test::readJsonFile;

namespace {

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

}  // namespace

// Quoting on top of V8's JSON.stringify, and FNV-1a computed with BigInt over charCodeAt.
TEST(QuoteOracle, QuotingAndHashesAgreeWithV8) {
  const JsonValue cases = readJsonFile(QUILLET_ORACLE_OUT "/placeholder-texts.json");
  ASSERT_TRUE(cases.isArray());
  ASSERT_FALSE(cases.asArray().empty());
  for (const auto& entry : cases.asArray()) {
    const auto& c = entry.asObject();
    const std::string& text = c.at("text").asString();
    SCOPED_TRACE(jsonString(text));
    EXPECT_EQ(quoteValue(text), c.at("quote").asString());
    EXPECT_EQ(quoteValue(text, 3), c.at("quote3").asString());
    EXPECT_EQ(quoteValue(text, 40), c.at("quote40").asString());
    EXPECT_EQ(escapeInvisible(text), c.at("escapeInvisible").asString());
    EXPECT_EQ(stampHash(text), c.at("stampHash").asString());
    EXPECT_EQ(textHash(text), c.at("textHash").asString());
  }
}

TEST(Quote, QuoteValue) {
  EXPECT_EQ(quoteValue("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(quoteValue("x\xE2\x80\xAEy"), "\"x\\u202ey\"");  // U+202E RIGHT-TO-LEFT OVERRIDE
  EXPECT_EQ(quoteValue("a\nb"), "\"a\\nb\"");
  EXPECT_EQ(quoteValue("\x7F\xC2\x9F\xC2\xA0"), "\"\\u007f\\u009f\xC2\xA0\"");  // NBSP stays
  EXPECT_EQ(quoteValue("\xF3\xA0\x81\x81"), "\"\\udb40\\udc41\"");                // TAG LATIN CAPITAL LETTER A
  EXPECT_EQ(quoteValue("\xED\xA0\x80"), "\"\\ud800\"");                           // a lone surrogate
  EXPECT_EQ(escapeInvisible("{{count}}\n\x01\xE2\x81\xA6\"\\"), "{{count}}\\u000a\\u0001\\u2066\"\\");
}

TEST(Quote, QuoteValueWithLimit) {
  struct Case {
    std::string text;
    size_t limit;
    std::string quoted;
  };
  const Case cases[] = {
      {"abcdef", 3, "\"abc\xE2\x80\xA6\""},
      {"ab", 3, "\"ab\""},
      {"abc", 3, "\"abc\""},
      {"abcd", 3, "\"abc\xE2\x80\xA6\""},
      // Longer than the limit in units but not in code points: quoted whole.
      {kGrin + kGrin, 3, "\"" + kGrin + kGrin + "\""},
      {kGrin + kGrin + kGrin + kGrin, 3, "\"" + kGrin + kGrin + kGrin + "\xE2\x80\xA6\""},
      {"ab\ncd", 3, "\"ab\\n\xE2\x80\xA6\""},
      {"", 0, "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteValue(c.text, c.limit), c.quoted) << c.text << " / " << c.limit;
}

TEST(Quote, LengthPrefixed) {
  EXPECT_EQ(lengthPrefixed({"key", "", "fr"}), "3:key0:2:fr");
  EXPECT_EQ(lengthPrefixed({std::nullopt, "a"}), "0:1:a");
  EXPECT_EQ(lengthPrefixed({kGrin + "\xC3\xA9"}), "3:" + kGrin + "\xC3\xA9");  // UTF-16 units, not bytes
  EXPECT_EQ(lengthPrefixed(std::vector<std::string>{"ab", "c"}), "2:ab1:c");
}

TEST(Quote, StampHash) {
  EXPECT_EQ(stampHash(""), "cbf29ce484222325");
  // FNV-1a 64 of the single byte "a" is af63dc4c8601ec8c; each unit is fed as two bytes.
  EXPECT_NE(stampHash("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(textHash("a"), stampHash("1:a"));
  // A supplementary character is hashed as its two surrogates, like the lone halves.
  EXPECT_EQ(stampHash(kGrin), stampHash("\xED\xA0\xBD\xED\xB8\x80"));
  for (const std::string& text : {std::string(), std::string("a"), kGrin, std::string("\xC3\xA9t\xC3\xA9")}) {
    std::string h = stampHash(text);
    EXPECT_EQ(h.size(), 16u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
  }
}
