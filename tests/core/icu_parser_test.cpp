#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/icu.hpp"
#include "core/icu_chars.hpp"
#include "core/ordered_map.hpp"
#include "core/text.hpp"

#include "tests/support/files.hpp"

namespace quillet {
namespace {
using test::readFile;

const char* typeName(IcuType t) {
  switch (t) {
    case IcuType::Literal: return "literal";
    case IcuType::Argument: return "argument";
    case IcuType::Number: return "number";
    case IcuType::Date: return "date";
    case IcuType::Time: return "time";
    case IcuType::Select: return "select";
    case IcuType::Plural: return "plural";
    case IcuType::Pound: return "pound";
    case IcuType::Tag: return "tag";
  }
  return "?";
}

// A JSON string as JSON.stringify writes it, with every non-ASCII UTF-16 unit escaped too.
void appendString(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  auto unit = [&](char16_t u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(u >> shift) & 15]);
  };
  out.push_back('"');
  for (char16_t u : toUtf16(s)) {
    switch (u) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u >= 0x80) {
          unit(u);
        } else {
          out.push_back(static_cast<char>(u));
        }
    }
  }
  out.push_back('"');
}

void appendElements(std::string& out, const IcuElements& elements);

// Options as formatjs holds them in an object: array-index selectors first, in numeric order.
void appendOptions(std::string& out, const std::vector<IcuOption>& options) {
  std::vector<const IcuOption*> order;
  for (const IcuOption& o : options) order.push_back(&o);
  std::stable_sort(order.begin(), order.end(), [](const IcuOption* a, const IcuOption* b) {
    auto ia = arrayIndexOf(a->selector), ib = arrayIndexOf(b->selector);
    if (ia && ib) return *ia < *ib;
    return ia.has_value() && !ib.has_value();
  });
  out.push_back('[');
  for (size_t i = 0; i < order.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    appendString(out, order[i]->selector);
    out.push_back(',');
    appendElements(out, order[i]->value);
    out.push_back(']');
  }
  out.push_back(']');
}

// The normal form the oracle script writes (see tests/oracles/gen-icu.mjs): nested arrays,
// compact JSON.
void appendElements(std::string& out, const IcuElements& elements) {
  out.push_back('[');
  for (size_t i = 0; i < elements.size(); ++i) {
    const IcuElement& el = elements[i];
    if (i) out.push_back(',');
    out += "[\"";
    out += typeName(el.type);
    out.push_back('"');
    if (el.type != IcuType::Pound) {
      out.push_back(',');
      appendString(out, el.value);
    }
    switch (el.type) {
      case IcuType::Number:
      case IcuType::Date:
      case IcuType::Time:
        out.push_back(',');
        if (el.skeleton && el.skeleton->kind == IcuSkeleton::Kind::Number) {
          out += "[\"number-skeleton\",[";
          for (size_t t = 0; t < el.skeleton->tokens.size(); ++t) {
            const auto& token = el.skeleton->tokens[t];
            if (t) out.push_back(',');
            out.push_back('[');
            appendString(out, token.stem);
            out += ",[";
            for (size_t o = 0; o < token.options.size(); ++o) {
              if (o) out.push_back(',');
              appendString(out, token.options[o]);
            }
            out += "]]";
          }
          out += "]]";
        } else if (el.skeleton) {
          out += "[\"date-time-skeleton\",";
          appendString(out, el.skeleton->pattern);
          out.push_back(']');
        } else if (el.style) {
          appendString(out, *el.style);
        } else {
          out += "null";
        }
        break;
      case IcuType::Select:
        out.push_back(',');
        appendOptions(out, el.options);
        break;
      case IcuType::Plural:
        out += el.ordinal ? ",\"ordinal\"," : ",\"cardinal\",";
        out += std::to_string(el.offset);
        out.push_back(',');
        appendOptions(out, el.options);
        break;
      case IcuType::Tag:
        out.push_back(',');
        appendElements(out, el.children);
        break;
      default:
        break;
    }
    out.push_back(']');
  }
  out.push_back(']');
}

// The tree, or "error KIND at OFFSET" ("error KIND" without the offset).
std::string resultOf(const IcuParseResult& r, bool withOffset = true) {
  std::string out;
  if (r.ok) {
    appendElements(out, r.elements);
  } else {
    out = "error " + r.errorKind;
    if (withOffset) out += " at " + std::to_string(r.errorOffset);
  }
  return out;
}

std::string quoted(std::string_view s) {
  std::string out;
  appendString(out, s);
  return out;
}

std::string describe(const IcuOptions& o) {
  return std::string("ignoreTag=") + (o.ignoreTag ? "true" : "false") + " apostrophesQuote=" +
         (!o.apostrophesQuote ? "unset" : *o.apostrophesQuote ? "true" : "false");
}

std::string fromHex(std::string_view hex) {
  std::string out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  return out;
}

std::vector<std::string_view> splitTabs(std::string_view line) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return parts;
    start = tab + 1;
  }
}

TEST(IcuParser, MatchesFormatjsOnTheCorpus) {
  std::string oracle = readFile(std::string(QUILLET_ORACLE_OUT) + "/icu-corpus.txt");
  ASSERT_FALSE(oracle.empty());
  // Same order as the oracle's results.
  const IcuOptions optionSets[] = {{false, std::nullopt}, {true, std::nullopt}, {false, false}, {true, false}};
  std::string_view rest = oracle;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    std::vector<std::string_view> parts = splitTabs(line);
    ASSERT_EQ(parts.size(), 5u) << line;
    std::string message = fromHex(parts[0]);
    for (size_t k = 0; k < 4; ++k) {
      std::string_view expected = parts[k + 1];
      // Errors formatjs throws instead of reporting carry no offset.
      bool withOffset = !(startsWith(expected, "error ") && expected.find(" at ") == std::string_view::npos);
      std::string actual = resultOf(parseIcu(message, optionSets[k]), withOffset);
      if (actual != expected) {
        ADD_FAILURE() << "message " << quoted(message) << " (" << describe(optionSets[k]) << ")\n  formatjs: "
                      << expected << "\n  ours:     " << actual;
      }
    }
  }
}

struct Case {
  const char* message;
  IcuOptions options;
  // The expected normal form: the tree as compact JSON, or "error KIND at OFFSET".
  const char* expected;
};

void checkCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(resultOf(parseIcu(c.message, c.options)), c.expected)
        << "message " << quoted(c.message) << " (" << describe(c.options) << ")";
  }
}

const IcuOptions kTags{false, std::nullopt};
const IcuOptions kNoTags{true, std::nullopt};
const IcuOptions kText{false, false};

TEST(IcuParser, Quoting) {
  checkCases({
      {"It''s", kTags, R"([["literal","It's"]])"},
      {"I'm", kTags, R"([["literal","I'm"]])"},
      {"'{name}'", kTags, R"([["literal","{name}"]])"},
      // The quote runs to the end when it is not closed.
      {"a'{b", kTags, R"([["literal","a{b"]])"},
      // Inside quotes, two apostrophes are one and do not close.
      {"'{a''b}'c", kTags, R"([["literal","{a'b}c"]])"},
      // "#" is quoted only in plural branches.
      {"'#'", kTags, R"([["literal","'#'"]])"},
      {"{n, plural, other {'#'#}}", kTags,
       R"([["plural","n","cardinal",0,[["other",[["literal","#"],["pound"]]]]]])"},
      {"{n, select, other {'#' x}}", kTags, R"([["select","n",[["other",[["literal","'#' x"]]]]]])"},
      // There, an apostrophe before "}" quotes it, and the quote runs to the end.
      {"{n, select, other {'#'}}", kTags, R"(error EXPECT_ARGUMENT_CLOSING_BRACE at 18)"},
      // A quote before "<" keeps a tag as text.
      {"'<b>'x</b>", kTags, R"(error UNMATCHED_CLOSING_TAG at 6)"},
      {"<b>'</b>'</b>", kTags, R"([["tag","b",[["literal","</b>"]]]])"},
      // Apostrophes as text: doubled before parsing, so nothing is quoted.
      {"'{x}'", kText, R"([["literal","'"],["argument","x"],["literal","'"]])"},
      {"It''s", kText, R"([["literal","It''s"]])"},
      {"'{x", kText, R"(error EXPECT_ARGUMENT_CLOSING_BRACE at 1)"},
      {"''{", kText, R"(error EXPECT_ARGUMENT_CLOSING_BRACE at 2)"},
      // Apostrophes quote when the option is unset or true.
      {"'{x}'", IcuOptions{false, true}, R"([["literal","{x}"]])"},
      // Removing the closing apostrophe joins a lone high and low surrogate into one character.
      {"'{\xED\xA0\xBD'\xED\xB8\x80", kTags, R"([["literal","{\ud83d\ude00"]])"},
  });
}

TEST(IcuParser, ArgumentsAndStyles) {
  checkCases({
      {"{ name }", kTags, R"([["argument","name"]])"},
      // Identifiers stop at White_Space (U+00A0) but may hold U+200E, which is only
      // Pattern_White_Space; the spaces skipped between tokens are the reverse.
      {"{a\xC2\xA0}", kTags, R"(error MALFORMED_ARGUMENT at 0)"},
      {"{a\xE2\x80\x8E}", kTags, R"([["argument","a\u200e"]])"},
      {"{\xE2\x80\x8E" "a}", kTags, R"([["argument","a"]])"},
      {"{a-b}", kTags, R"(error MALFORMED_ARGUMENT at 0)"},
      {"{}", kTags, R"(error EMPTY_ARGUMENT at 0)"},
      {"x {a,}", kTags, R"(error EXPECT_ARGUMENT_TYPE at 5)"},
      {"{a, foo}", kTags, R"(error INVALID_ARGUMENT_TYPE at 4)"},
      {"{n, number, percent\t}", kTags, R"([["number","n","percent"]])"},
      {"{n, number, }", kTags, R"(error EXPECT_ARGUMENT_STYLE at 12)"},
      // The style ends at the first "}" outside quotes, whatever braces it opened.
      {"{n, number, {a}}", kTags, R"([["number","n","{a"],["literal","}"]])"},
      {"{n, number, 'x}", kTags, R"(error UNCLOSED_QUOTE_IN_ARGUMENT_STYLE at 13)"},
      {"{n, number, '}'}", kTags, R"([["number","n","'}'"]])"},
      {"{d, date, ::yMMMd}", kTags, R"([["date","d",["date-time-skeleton","yMMMd"]]])"},
      {"{d, time, :: }", kTags, R"(error EXPECT_DATE_TIME_SKELETON at 0)"},
  });
}

TEST(IcuParser, Skeletons) {
  checkCases({
      {"{n, number, ::currency/EUR .00/w}", kTags,
       R"([["number","n",["number-skeleton",[["currency",["EUR"]],[".00",["w"]]]]]])"},
      // Tokens split on Pattern_White_Space only; U+00A0 stays inside the stem.
      {"{n, number, ::percent\xC2\xA0.0}", kTags,
       R"([["number","n",["number-skeleton",[["percent\u00a0.0",[]]]]]])"},
      // An empty skeleton or option is invalid.
      {"{n, number, ::}", kTags, R"(error INVALID_NUMBER_SKELETON at 12)"},
      {"{n, number, ::currency/}", kTags, R"(error INVALID_NUMBER_SKELETON at 12)"},
      // Stems the skeleton reader throws on.
      {"{n, number, ::integer-width}", kTags, R"(error INVALID_NUMBER_SKELETON at 12)"},
      {"{n, number, ::integer-width/##0}", kTags, R"(error INVALID_NUMBER_SKELETON at 12)"},
      {"{n, number, ::integer-width/*00}", kTags,
       R"([["number","n",["number-skeleton",[["integer-width",["*00"]]]]]])"},
      {"{n, number, ::unit}", kTags, R"(error INVALID_NUMBER_SKELETON at 12)"},
      {"{n, number, ::.00/w/x}", kTags, R"(error INVALID_NUMBER_SKELETON at 12)"},
      {"{n, number, ::##}", kTags, R"(error INVALID_NUMBER_SKELETON at 12)"},
      {"{n, number, ::@@#}", kTags, R"([["number","n",["number-skeleton",[["@@#",[]]]]]])"},
      {"{n, number, ::EUR}", kTags, R"(error INVALID_NUMBER_SKELETON at 12)"},
      {"{n, number, ::EE+!00}", kTags, R"([["number","n",["number-skeleton",[["EE+!00",[]]]]]])"},
      // Date-time fields the formatter does not support, unless an odd number of apostrophes follows.
      {"{d, date, ::YYYY}", kTags, R"(error INVALID_DATE_TIME_SKELETON at 10)"},
      {"{d, date, ::'Y'}", kTags, R"([["date","d",["date-time-skeleton","'Y'"]]])"},
      {"{d, date, ::yY}", kTags, R"([["date","d",["date-time-skeleton","yY"]]])"},
      {"{d, date, ::eee}", kTags, R"(error INVALID_DATE_TIME_SKELETON at 10)"},
      {"{d, date, ::eeeeeee}", kTags, R"(error INVALID_DATE_TIME_SKELETON at 10)"},
      {"{d, date, ::eeeeee}", kTags, R"([["date","d",["date-time-skeleton","eeeeee"]]])"},
  });
}

TEST(IcuParser, PluralAndSelect) {
  checkCases({
      {"{n, plural, offset:1 =0 {a} other {# b}}", kTags,
       R"([["plural","n","cardinal",1,[["=0",[["literal","a"]]],["other",[["pound"],["literal"," b"]]]]]])"},
      {"{n, selectordinal, =+1 {a} =-0 {b} other {c}}", kTags,
       R"([["plural","n","ordinal",0,[["=+1",[["literal","a"]]],["=-0",[["literal","b"]]],["other",[["literal","c"]]]]]])"},
      {"{n, plural, offset:9007199254740991 other {#}}", kTags,
       R"([["plural","n","cardinal",9007199254740991,[["other",[["pound"]]]]]])"},
      {"{n, plural, offset:-9007199254740992 other {#}}", kTags,
       R"(error INVALID_PLURAL_ARGUMENT_OFFSET_VALUE at 19)"},
      {"{n, plural, offset :1 other {#}}", kTags, R"(error EXPECT_PLURAL_ARGUMENT_OFFSET_VALUE at 18)"},
      {"{n, plural, =x {a} other {b}}", kTags, R"(error EXPECT_PLURAL_ARGUMENT_SELECTOR at 13)"},
      {"{n, plural, =1 {a} =1 {b} other {c}}", kTags,
       R"(error DUPLICATE_PLURAL_ARGUMENT_SELECTOR at 19)"},
      {"{g, select, a {x} a {y} other {z}}", kTags, R"(error DUPLICATE_SELECT_ARGUMENT_SELECTOR at 18)"},
      {"{n, plural, one {a}}", kTags, R"(error MISSING_OTHER_CLAUSE at 19)"},
      {"{g, select}", kTags, R"(error EXPECT_SELECT_ARGUMENT_OPTIONS at 10)"},
      {"{g, select, =1 {x} other {y}}", kTags, R"(error EXPECT_SELECT_ARGUMENT_SELECTOR at 12)"},
      {"{g, select, a b}", kTags, R"(error EXPECT_SELECT_ARGUMENT_SELECTOR_FRAGMENT at 14)"},
      {"{g, select, offset {x} other {y}}", kTags,
       R"([["select","g",[["offset",[["literal","x"]]],["other",[["literal","y"]]]]]])"},
      // A "#" in a select inside a plural is text; in a tag inside a plural it is the number.
      {"{n, plural, other {{g, select, other {#}}<b>#</b>}}", kTags,
       R"([["plural","n","cardinal",0,[["other",[["select","g",[["other",[["literal","#"]]]]],["tag","b",[["pound"]]]]]]]])"},
      {"{g, select, other {x}} }", kTags,
       R"([["select","g",[["other",[["literal","x"]]]]],["literal"," }"]])"},
      // Selectors keep the written order in the tree.
      {"{g, select, b {1} 1 {2} other {3}}", kTags,
       R"([["select","g",[["1",[["literal","2"]]],["b",[["literal","1"]]],["other",[["literal","3"]]]]]])"},
  });
  IcuParseResult r = parseIcu("{g, select, b {1} 1 {2} other {3}}");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.elements[0].options.size(), 3u);
  EXPECT_EQ(r.elements[0].options[0].selector, "b");
  EXPECT_EQ(r.elements[0].options[1].selector, "1");
}

TEST(IcuParser, Tags) {
  checkCases({
      {"<b>x</b>", kTags, R"([["tag","b",[["literal","x"]]]])"},
      {"<b>x</b>", kNoTags, R"([["literal","<b>x</b>"]])"},
      // Self-closing tags stay text, as a literal element of their own, spaces dropped.
      {"a<br />c", kTags, R"([["literal","a"],["literal","<br/>"],["literal","c"]])"},
      {"<b>x</i>", kTags, R"(error UNMATCHED_CLOSING_TAG at 6)"},
      {"x</b>", kTags, R"(error UNMATCHED_CLOSING_TAG at 1)"},
      {"<b>x", kTags, R"(error UNCLOSED_TAG at 0)"},
      {"<b>}</b>", kTags, R"(error UNCLOSED_TAG at 0)"},
      {"<b>x</ b>", kTags, R"(error INVALID_TAG at 4)"},
      {"<a href='x'>y</a>", kTags, R"(error INVALID_TAG at 0)"},
      {"<1>x</1>", kTags, R"(error UNMATCHED_CLOSING_TAG at 4)"},
      {"a < b", kTags, R"([["literal","a < b"]])"},
      {"<b\xC3\xA9>x</b\xC3\xA9>", kTags, R"([["tag","b\u00e9",[["literal","x"]]]])"},
      {"<b>{n, plural, other {</b>}}</b>", kTags, R"(error EXPECT_ARGUMENT_CLOSING_BRACE at 21)"},
  });
}

TEST(IcuParser, ErrorOffsetsAreUtf16) {
  checkCases({
      {"\xF0\x9F\x98\x80\xC3\xA9{", kTags, R"(error EXPECT_ARGUMENT_CLOSING_BRACE at 3)"},
      {"\xF0\x9F\x98\x80<b>", kTags, R"(error UNCLOSED_TAG at 2)"},
      // With apostrophes doubled, the offset is still one in the text as given.
      {"'''{", kText, R"(error EXPECT_ARGUMENT_CLOSING_BRACE at 3)"},
  });
  IcuParseResult r = parseIcu("{n, plural, one {a}}");
  EXPECT_EQ(r.errorMessage(), "SyntaxError: MISSING_OTHER_CLAUSE");
}

// Engine text is WTF-8; anything else is still read without harm: a stray byte counts as one
// U+FFFD (one UTF-16 unit) and is copied as it is.
TEST(IcuParser, InvalidBytesAreKeptAsTheyAre) {
  IcuParseResult r = parseIcu("\xFF{a}\xC3");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.elements.size(), 3u);
  EXPECT_EQ(r.elements[0].value, "\xFF");
  EXPECT_EQ(r.elements[1].value, "a");
  EXPECT_EQ(r.elements[2].value, "\xC3");
  IcuParseResult bad = parseIcu("\xE2\x82{a\xFF}");
  ASSERT_TRUE(bad.ok);
  EXPECT_EQ(bad.elements[1].value, "a\xFF");
  EXPECT_EQ(parseIcu("\xE2\x82\xFF{").errorOffset, 3u);
  // Only whole characters are skipped as space: E2 80 0E is not U+200E.
  EXPECT_EQ(parseIcu("{\xE2\x80\x8E" "a}").elements[0].value, "a");
  EXPECT_EQ(parseIcu("{\xE2\x80\x0E" "a}").elements[0].value, "\xE2\x80\x0E" "a");
}

std::string nested(int depth, const std::string& kind) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    if (kind == "plural") {
      open += "{n, plural, other {";
      close += "#}}";
    } else if (kind == "select") {
      open += "{s, select, other {";
      close += "}}";
    } else {
      open += "<t>";
      close += "</t>";
    }
  }
  return open + "x" + close;
}

size_t depthOf(const IcuElements& els) {
  size_t d = 0;
  for (const IcuElement& e : els) {
    d = std::max(d, 1 + depthOf(e.children));
    for (const IcuOption& o : e.options) d = std::max(d, 1 + depthOf(o.value));
  }
  return d;
}

TEST(IcuParser, NestingIsLimited) {
  for (std::string kind : {"plural", "select", "tag"}) {
    SCOPED_TRACE(kind);
    IcuParseResult ok = parseIcu(nested(kIcuMaxNesting, kind));
    ASSERT_TRUE(ok.ok) << ok.errorKind;
    EXPECT_EQ(depthOf(ok.elements), static_cast<size_t>(kIcuMaxNesting) + 1);
    for (int depth : {kIcuMaxNesting + 1, 10000}) {
      std::string text = nested(depth, kind);
      IcuParseResult r = parseIcu(text);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.errorKind, "MAXIMUM_NESTING_EXCEEDED");
      // At the body that is one too many: the 101st opening.
      size_t unit = kind == "tag" ? 3 : 19;
      EXPECT_EQ(r.errorOffset, unit * kIcuMaxNesting + (kind == "tag" ? 0 : unit - 1));
    }
  }
  // Deep mixtures and unbalanced openings fail without exhausting the stack.
  std::string mixed;
  for (int i = 0; i < 5000; ++i) mixed += "<a>{g, select, other {";
  EXPECT_EQ(parseIcu(mixed).errorKind, "MAXIMUM_NESTING_EXCEEDED");
  EXPECT_EQ(parseIcu(mixed, kNoTags).errorKind, "MAXIMUM_NESTING_EXCEEDED");
  EXPECT_EQ(parseIcu(std::string(100000, '{')).errorKind, "MALFORMED_ARGUMENT");
}

TEST(IcuParser, LargeInputs) {
  // 16 MB of text with quotes, braces, tags and plurals every kilobyte.
  std::string chunk = "Some text, it's {name} and '{'quoted'}' <b>bold</b> {n, plural, one {# item} other {# items}}. ";
  chunk += std::string(1024 - chunk.size(), 'x');
  std::string big;
  big.reserve(16u << 20);
  while (big.size() < (16u << 20)) big += chunk;
  IcuParseResult r = parseIcu(big);
  ASSERT_TRUE(r.ok) << r.errorKind;
  EXPECT_EQ(r.elements.size(), 6 * (big.size() / chunk.size()) + 1);
  // As text, the quoted braces become an argument named by nothing.
  EXPECT_EQ(parseIcu(big, kText).errorKind, "MALFORMED_ARGUMENT");
  // One literal of 50 MB, and an unclosed quote running to the end.
  std::string plain(50u << 20, 'a');
  plain[1000] = '\'';
  plain[1001] = '{';
  IcuParseResult lit = parseIcu(plain);
  ASSERT_TRUE(lit.ok);
  ASSERT_EQ(lit.elements.size(), 1u);
  EXPECT_EQ(lit.elements[0].value.size(), plain.size() - 1);

  // A select with very many options still finds a duplicate at the end.
  std::string sel = "{g, select,";
  for (int i = 0; i < 50000; ++i) sel += " k" + std::to_string(i) + " {x}";
  IcuParseResult many = parseIcu(sel + " other {y}}");
  ASSERT_TRUE(many.ok);
  EXPECT_EQ(many.elements[0].options.size(), 50001u);
  EXPECT_EQ(parseIcu(sel + " k49999 {z} other {y}}").errorKind, "DUPLICATE_SELECT_ARGUMENT_SELECTOR");
  EXPECT_EQ(parseIcu(sel + " k17 {z} other {y}}").errorKind, "DUPLICATE_SELECT_ARGUMENT_SELECTOR");
}

TEST(IcuParser, ApostropheOptionValues) {
  const char* text = "it's '{x}' ''";
  EXPECT_EQ(parseIcu(text, IcuOptions{false, std::nullopt}).elements, parseIcu(text, IcuOptions{false, true}).elements);
  IcuParseResult asText = parseIcu(text, kText);
  ASSERT_TRUE(asText.ok);
  ASSERT_EQ(asText.elements.size(), 3u);
  EXPECT_EQ(asText.elements[0].value, "it's '");
  EXPECT_EQ(asText.elements[2].value, "' ''");
}

TEST(IcuParser, ElementEqualityLooksAtEveryField) {
  IcuParseResult base = parseIcu("{n, plural, offset:1 one {<b>#</b>} other {{d, date, ::yMd}}}");
  ASSERT_TRUE(base.ok);
  EXPECT_EQ(base.elements, parseIcu("{n,plural,offset:1 one{<b>#</b>}other{{d,date,::yMd}}}").elements);
  for (const char* other : {"{n, plural, offset:2 one {<b>#</b>} other {{d, date, ::yMd}}}",
                            "{n, selectordinal, offset:1 one {<b>#</b>} other {{d, date, ::yMd}}}",
                            "{m, plural, offset:1 one {<b>#</b>} other {{d, date, ::yMd}}}",
                            "{n, plural, offset:1 few {<b>#</b>} other {{d, date, ::yMd}}}",
                            "{n, plural, offset:1 one {<i>#</i>} other {{d, date, ::yMd}}}",
                            "{n, plural, offset:1 one {<b>x</b>} other {{d, date, ::yMd}}}",
                            "{n, plural, offset:1 one {<b>#</b>} other {{d, time, ::yMd}}}",
                            "{n, plural, offset:1 one {<b>#</b>} other {{d, date, ::yMMd}}}",
                            "{n, plural, offset:1 one {<b>#</b>} other {{d, date, yMd}}}"}) {
    IcuParseResult r = parseIcu(other);
    ASSERT_TRUE(r.ok) << other;
    EXPECT_NE(base.elements, r.elements) << other;
  }
  EXPECT_NE(parseIcu("{n, number, ::.00}").elements, parseIcu("{n, number, ::.00/w}").elements);
  EXPECT_NE(parseIcu("{n, number, ::.00}").elements, parseIcu("{n, number, .00}").elements);
}

// The parser's character classes against ICU's Unicode properties, over every code point.
TEST(IcuParser, CharacterClassesMatchUnicodeProperties) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(icu_chars::isPatternSyntax(static_cast<char32_t>(c)), u_hasBinaryProperty(c, UCHAR_PATTERN_SYNTAX) != 0)
        << std::hex << c;
    ASSERT_EQ(icu_chars::isWhiteSpace(static_cast<char32_t>(c)), u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0)
        << std::hex << c;
    ASSERT_EQ(icu_chars::isPatternWhiteSpace(static_cast<char32_t>(c)),
              u_hasBinaryProperty(c, UCHAR_PATTERN_WHITE_SPACE) != 0)
        << std::hex << c;
  }
}

TEST(IcuParser, JsTrim) {
  using icu_chars::trimEndJs;
  using icu_chars::trimStartJs;
  EXPECT_EQ(trimEndJs("a \t\xC2\xA0\xE3\x80\x80\xEF\xBB\xBF"), "a");
  EXPECT_EQ(trimEndJs("a\xE2\x80\x8E"), "a\xE2\x80\x8E");  // U+200E is not JavaScript white space
  EXPECT_EQ(trimEndJs("a\xA0"), "a\xA0");                  // a stray continuation byte is not a space
  EXPECT_EQ(trimEndJs("   "), "");
  EXPECT_EQ(trimStartJs("\xE2\x80\xA8\xE1\x9A\x80x "), "x ");
  EXPECT_EQ(trimStartJs("\xE1\xA0\x8Ex"), "\xE1\xA0\x8Ex");  // U+180E is not white space
}

}  // namespace
}  // namespace quillet
