/*
 * Checks the Regex wrapper against JavaScript regular expression behaviour. A fixture table of
 * patterns, flags and inputs is compared case by case with recorded V8 answers for matchAll, split
 * and test. Focused tests then pin down anchors, case folding, how far an empty match advances,
 * offsets, replacement callbacks, construction errors, bytes that are not UTF-8, escaping, and one
 * compiled pattern used from several threads. Offsets come in two units: start(), end() and
 * groupStart() count UTF-8 bytes of the input, while utf16Start() and utf16End() count UTF-16 code
 * units, as JavaScript indices do.
 */
#include "core/regex.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/json.hpp"
#include "core/text.hpp"

#include "tests/support/files.hpp"

using namespace quillet;
using quillet::test::readJsonFile;

namespace {

// Gathers each match's text in order, so a whole matchAll result can be compared with one vector
// literal.
std::vector<std::string> texts(const std::vector<RegexMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) out.emplace_back(m.str());
  return out;
}

}  // namespace

// Every case of the shared table, compared with what V8 answers for the same pattern and flags.
TEST(RegexOracle, MatchesSplitAndTestAgreeWithV8) {
  // The two files are parallel arrays: entry i of the expected answers belongs to entry i of the
  // cases, so the size check must pass before both are indexed by i.
  const JsonValue cases = readJsonFile(QUILLET_FIXTURES "/placeholders/regex-cases.json");
  const JsonValue expected = readJsonFile(QUILLET_ORACLE_OUT "/regex-cases.json");
  ASSERT_TRUE(cases.isArray() && expected.isArray());
  ASSERT_EQ(cases.asArray().size(), expected.asArray().size());
  for (size_t i = 0; i < cases.asArray().size(); ++i) {
    const auto& c = cases.asArray()[i].asObject();
    const auto& e = expected.asArray()[i].asObject();
    const std::string& pattern = c.at("pattern").asString();
    const std::string& flags = c.at("flags").asString();
    const std::string& input = c.at("input").asString();
    // Every failure is labelled with the pattern in slash form and the input as a JSON string, so
    // control characters in an input stay readable.
    SCOPED_TRACE("/" + pattern + "/" + flags + " on " + jsonString(input));
    Regex re(pattern, flags);

    auto all = re.matchAll(input);
    const auto& em = e.at("matches").asArray();
    EXPECT_EQ(all.size(), em.size());
    // Bounding by the shorter list lets the per-match checks still run and report when the counts
    // differ, without reading past either array.
    for (size_t j = 0; j < std::min(all.size(), em.size()); ++j) {
      const auto& want = em[j].asObject();
      // The recorded index is a JavaScript index, so it is compared with the UTF-16 start and not
      // the byte start.
      EXPECT_EQ(all[j].utf16Start(), static_cast<size_t>(want.at("index").asNumber())) << "match " << j;
      EXPECT_EQ(all[j].str(), want.at("text").asString()) << "match " << j;
      const auto& groups = want.at("groups").asArray();
      ASSERT_EQ(all[j].groupCount(), groups.size());
      // Recorded group g is capture group g + 1, because group 0 is the whole match; a null entry
      // stands for a group that took no part in the match.
      for (size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].isNull()) {
          EXPECT_FALSE(all[j].matched(g + 1)) << "match " << j << " group " << g + 1;
        } else {
          EXPECT_TRUE(all[j].matched(g + 1)) << "match " << j << " group " << g + 1;
          EXPECT_EQ(all[j].group(g + 1), groups[g].asString()) << "match " << j << " group " << g + 1;
        }
      }
    }

    std::vector<std::string> split;
    // A null piece in the recorded split, which comes from an unmatched capture spliced into the
    // result, is expected from split() as an empty string.
    for (const auto& piece : e.at("split").asArray()) split.push_back(piece.isNull() ? "" : piece.asString());
    EXPECT_EQ(re.split(input), split);
    EXPECT_EQ(re.test(input), e.at("test").asBool());
  }
}

TEST(Regex, AnchorsDotAndSpaceAreJavaScripts) {
  EXPECT_FALSE(Regex("a$").test("a\n"));  // PCRE2's default "$" matches before a final newline
  EXPECT_TRUE(Regex("a$", "m").test("a\r"));
  EXPECT_TRUE(Regex("^b", "m").test("a\xE2\x80\xA8" "b"));  // after U+2028
  EXPECT_FALSE(Regex(".").test("\xE2\x80\xA9"));           // U+2029
  EXPECT_TRUE(Regex(".").test("\xC2\x85"));                // NEL is not a line terminator in JavaScript
  EXPECT_TRUE(Regex("^\\s$").test("\xEF\xBB\xBF"));        // U+FEFF
  EXPECT_FALSE(Regex("\\s").test("\xE1\xA0\x8E"));         // U+180E
  EXPECT_FALSE(Regex("\\d").test("\xD9\xA1"));             // ARABIC-INDIC DIGIT ONE
  EXPECT_FALSE(Regex("\\w", "u").test("\xC3\xA9"));
}

TEST(Regex, CaseInsensitiveWithoutUnicodeNeverCrossesAscii) {
  const std::string kelvin = "\xE2\x84\xAA", longS = "\xC5\xBF";
  EXPECT_FALSE(Regex("k", "i").test(kelvin));
  EXPECT_FALSE(Regex("[a-z]", "i").test(longS));
  EXPECT_TRUE(Regex("[^a-z]", "i").test(kelvin));
  EXPECT_FALSE(Regex("\\u212a", "i").test("k"));
  EXPECT_TRUE(Regex("K", "i").test("k"));
  EXPECT_TRUE(Regex("\xC3\xA9", "i").test("\xC3\x89"));  // é / É fold in both dialects
  EXPECT_TRUE(Regex("k", "iu").test(kelvin));
  EXPECT_TRUE(Regex("[a-z]", "iu").test(longS));
}

TEST(Regex, GlobalIterationAdvancesOneCodePointAfterAnEmptyMatch) {
  // With "u", the scan steps over the whole code point after the empty match at 0, so no match
  // lands between its two UTF-16 units.
  auto all = Regex("", "u").matchAll("\xF0\x9F\x98\x80x");  // U+1F600 then x
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].utf16Start(), 0u);
  // The first character takes two UTF-16 units, so the second empty match is at 2 and the last
  // one, after x, is at 3.
  EXPECT_EQ(all[1].utf16Start(), 2u);
  EXPECT_EQ(all[2].utf16Start(), 3u);
  // Trace for "baaac": an empty match at 0 before b, "aaa" from 1 to 4, an empty match at 4 before
  // c, and another at the end, 5. That makes four.
  EXPECT_EQ(texts(Regex("a*").matchAll("baaac")), (std::vector<std::string>{"", "aaa", "", ""}));
}

TEST(Regex, OffsetsGroupsAndLastIndex) {
  Regex re("(?<name>\\{(\\w+)\\})(x)?");
  std::string text = "\xF0\x9F\x98\x80\xC3\xA9 {ab} {c}";  // U+1F600, é
  auto m = re.search(text);
  ASSERT_TRUE(m);
  // The prefix is 4 bytes, then 2, then a space, so the brace starts at byte 7. In UTF-16 the same
  // prefix is 2 + 1 + 1 = 4 units, and "{ab}" adds 4 more, ending at 8.
  EXPECT_EQ(m->start(), 7u);
  EXPECT_EQ(m->utf16Start(), 4u);
  EXPECT_EQ(m->utf16End(), 8u);
  EXPECT_EQ(re.groupNumber("name"), std::optional<size_t>(1));
  EXPECT_EQ(re.groupNumber("nope"), std::nullopt);
  EXPECT_EQ(m->group(2), "ab");
  // utf16Offset converts a byte offset in the searched text into UTF-16 units: groupStart(2) is
  // byte 8, after the brace at byte 7, which gives unit 5.
  EXPECT_EQ(m->utf16Offset(m->groupStart(2)), 5u);
  EXPECT_FALSE(m->matched(3));
  EXPECT_EQ(m->optionalGroup(3), std::nullopt);
  // group() of an unmatched group returns an empty string, so only matched() or optionalGroup()
  // can tell it apart from an empty capture.
  EXPECT_EQ(m->group(3), "");

  // The next search starts at the byte end of the first match; "{c}" follows one space after unit
  // 8, so it begins at unit 9.
  auto next = re.search(text, m->end());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->group(2), "c");
  EXPECT_EQ(next->utf16Start(), 9u);
  // A start offset past the end of the text yields no match instead of throwing.
  EXPECT_FALSE(re.search(text, text.size() + 1));
  // A search from an offset still sees the text before it, as lastIndex does.
  auto behind = Regex("(?<=a)b").search("ab", 1);
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->start(), 1u);
  // Without "m", "^" still means the start of the whole text, not the start offset, so this finds
  // nothing.
  EXPECT_FALSE(Regex("^b").search("ab", 1));
}

TEST(Regex, ReplaceAllCallsBackPerMatch) {
  Regex braces("\\{(\\w+)\\}");
  EXPECT_EQ(braces.replaceAll("Hi {name}, {n}!", [](const RegexMatch& m) { return "<" + std::string(m.group(1)) + ">"; }),
            "Hi <name>, <n>!");
  // "x*" matches empty at each of the four positions in "abc", so each position gets a "-" and
  // every letter survives between them.
  EXPECT_EQ(Regex("x*").replaceAll("abc", [](const RegexMatch&) { return std::string("-"); }), "-a-b-c-");
  std::vector<size_t> positions;
  Regex("b").replaceAll("\xF0\x9F\x98\x80" "bab", [&](const RegexMatch& m) {
    positions.push_back(m.utf16Start());
    return std::string();
  });
  // The callback sees UTF-16 positions: the leading character takes 2 units, so the two b's are at
  // 2 and 4.
  EXPECT_EQ(positions, (std::vector<size_t>{2, 4}));
}

TEST(Regex, FullMatchSpansTheWholeText) {
  Regex re("a|ab");
  ASSERT_TRUE(re.fullMatch("ab"));
  EXPECT_EQ(re.fullMatch("ab")->str(), "ab");
  // search takes the first alternative that succeeds, "a". fullMatch must span the whole text, so
  // it backtracks into "ab".
  EXPECT_EQ(re.search("ab")->str(), "a");
  EXPECT_FALSE(re.fullMatch("abc"));
}

TEST(Regex, InvalidPatternsAndFlagsThrow) {
  // Each pattern is refused when the Regex is built: an unclosed group, an unclosed class,
  // reversed quantifier bounds, a property escape without "u", a reference to a group that does
  // not exist, a reversed range, a surrogate escape and a trailing backslash.
  for (const char* pattern : {"(", "[a", "a{2,1}", "\\p{L}", "(a)\\2", "[z-a]", "\\ud800", "a\\"}) {
    EXPECT_THROW(Regex{pattern}, RegexError) << pattern;
  }
  // "g" and "y" are refused, as are the unknown "x" and the repeated "ii"; iteration over all
  // matches comes from matchAll, split and replaceAll instead.
  for (const char* flags : {"g", "ii", "x", "y"}) {
    EXPECT_THROW(Regex("a", flags), RegexError) << flags;
  }
  EXPECT_THROW(Regex("\\q", "u"), RegexError);  // identity escapes of letters are errors with "u"
  EXPECT_THROW(Regex{"\xED\xA0\x80"}, RegexError);  // a lone surrogate in the pattern itself
  EXPECT_THROW(Regex("\\p{Lu}", "iu"), RegexError);  // JavaScript would also match lower case
  EXPECT_NO_THROW(Regex("\\p{Lu}", "u"));
}

TEST(Regex, BytesThatAreNotUtf8NeverMatch) {
  // The 0xFF byte is matched neither by "." nor by a negated class, so "[^x]+" breaks into two
  // pieces around it.
  EXPECT_EQ(texts(Regex(".").matchAll("a\xFF" "b")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts(Regex("[^x]+").matchAll("a\xFF b")), (std::vector<std::string>{"a", " b"}));
  // A lone surrogate is a character, as in JavaScript.
  EXPECT_EQ(texts(Regex("[^x]+").matchAll("a\xED\xA0\x80" "b")), (std::vector<std::string>{"a\xED\xA0\x80" "b"}));
  // A lone surrogate counts as a character, yet none of these classes accepts it.
  EXPECT_FALSE(Regex("\\p{L}|\\s|\\w", "u").test("\xED\xA0\x80"));
}

TEST(Regex, EscapedTextMatchesItselfOnly) {
  std::string text = "a.b*c(d)[e]{f}|g\\h^$/-?+";
  Regex re(escapeRegex(text));
  EXPECT_TRUE(re.fullMatch(text));
  // The X stands where the escaped pattern requires a literal dot.
  EXPECT_FALSE(re.test("aXb*c(d)[e]{f}|g\\h^$/-?+"));
}

TEST(Regex, OnePatternServesManyThreads) {
  // Being static and const, the one compiled instance is shared by all four threads, which use
  // only const calls on it.
  static const Regex re("\\{\\{(-?)\\s*([^\\s,{}]+)\\s*\\}\\}");
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the vector needs no lock.
  std::vector<size_t> found(4, 0);
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::string text;
      // Thread t builds t + 1 copies of a sentence with two placeholders, so it expects 2(t + 1)
      // matches. The last match captures "raw", with the "-" in group 1 and the spaces skipped.
      for (size_t k = 0; k <= t; ++k) text += "{{name" + std::to_string(k) + "}} and {{- raw}} ";
      for (int round = 0; round < 500; ++round) {
        auto all = re.matchAll(text);
        // On any wrong result the thread returns early and leaves its entry at zero, which makes
        // the final comparison fail.
        if (all.size() != 2 * (t + 1) || all.back().group(2) != "raw") return;
      }
      found[t] = re.matchAll(text).size();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(found, (std::vector<size_t>{2, 4, 6, 8}));
}
