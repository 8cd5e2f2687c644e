// YAML reading and writing without the oracle: golden files, the reading rules we rely on, errors,
// limits, and the places where libfyaml needs help.
#include "project/yaml.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <cmath>
#include <string>

#include "core/text.hpp"
#include "tests/support/files.hpp"

namespace quillet {
// Readable values in failure messages.
void PrintTo(const JsonValue& v, std::ostream* os) { *os << writeJson(v); }
}  // namespace quillet

using namespace quillet;

namespace {

// Reads a fixture from the yaml folder under QUILLET_FIXTURES as raw text, so the golden tests can
// compare the writer's output with it byte for byte.
std::string fixture(const std::string& name) { return test::readFile(std::string(QUILLET_FIXTURES) + "/yaml/" + name); }

// The error text of a refused document (empty when it was read).
std::string errorOf(std::string_view text, const YamlLimits& limits = {}) {
  // Only YamlError is caught, so any other exception still fails the test. An empty result
  // therefore means the text was read, which the node-bound tests rely on when they compare with
  // "".
  try {
    parseYaml(text, limits);
  } catch (const YamlError& e) {
    return e.what();
  }
  return {};
}

// Builds a JsonObject by calling set for each pair in list order, so the expected values in the
// tables can be written inline.
JsonValue obj(std::initializer_list<std::pair<const char*, JsonValue>> members) {
  JsonObject o;
  for (const auto& [k, v] : members) o.set(k, v);
  return o;
}

}  // namespace

// Each golden pair is checked both ways: the YAML must read to its JSON twin, and that JSON must
// write back to the very same YAML bytes, so these fixtures fix the writer's exact style.
TEST(YamlGolden, FilesInTheWritersStyleReadAndWriteBack) {
  for (const char* name : {"quillet", "metadata"}) {
    std::string yaml = fixture(std::string(name) + ".yaml");
    JsonValue value = test::readJsonFile(std::string(QUILLET_FIXTURES) + "/yaml/" + name + ".json");
    EXPECT_EQ(parseYaml(yaml), value) << name;
    EXPECT_EQ(dumpYaml(value), yaml) << name;
  }
}

// The handwritten fixture is only read, never written back, because its comments, anchors and
// block scalars are not the writer's style.
TEST(YamlGolden, HandWrittenFileWithCommentsAnchorsAndBlockScalars) {
  JsonValue value = test::readJsonFile(std::string(QUILLET_FIXTURES) + "/yaml/handwritten.json");
  std::string yaml = fixture("handwritten.yaml");
  EXPECT_EQ(parseYaml(yaml), value);
  // The same with a byte order mark and CRLF line ends.
  std::string crlf = "\xEF\xBB\xBF";
  // Each '\n' becomes "\r\n" after the three BOM bytes, so the reader must drop the mark and fold
  // the line ends to give the same value.
  for (char c : yaml) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(parseYaml(crlf), value);
}

TEST(YamlRead, ScalarsFollowTheCoreSchema) {
  // Booleans and nulls are accepted only in the listed spellings: "tRue" stays a string, and on,
  // yes, No and off stay strings too. Integers may be hex, octal, binary or use underscores, and
  // "012" reads as decimal 12. ".5" is a number but "-.5" is a string. Quotes and !!str force a
  // string, and !!int turns the quoted "7" into 7.
  const std::pair<const char*, JsonValue> cases[] = {
      {"on", "on"},        {"yes", "yes"},       {"No", "No"},          {"off", "off"},
      {"true", true},      {"True", true},       {"FALSE", false},      {"tRue", "tRue"},
      {"null", nullptr},   {"~", nullptr},       {"", nullptr},         {"NULL", nullptr},
      {"12", 12},          {"-0x1F", -31},       {"0o17", 15},          {"0b101", 5},
      {"1_000", 1000},     {"012", 12},          {"1.5", 1.5},          {".5", 0.5},          {"-.5", "-.5"},
      {"1e3", 1000},       {"'12'", "12"},       {"\"true\"", "true"},  {"!!str 12", "12"},
      {"!!int \"7\"", 7},  {"2001-12-14", "2001-12-14"},               {"1:20", "1:20"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseYaml(text), want) << text;
  // Infinity and NaN are checked with isinf and isnan because NaN never compares equal, and
  // signbit shows that -0.0 keeps its sign, which == cannot tell apart from 0.
  EXPECT_TRUE(std::isinf(parseYaml("-.inf").asNumber()));
  EXPECT_LT(parseYaml("-.inf").asNumber(), 0);
  EXPECT_TRUE(std::isnan(parseYaml(".NaN").asNumber()));
  EXPECT_TRUE(std::signbit(parseYaml("-0.0").asNumber()));
}

TEST(YamlRead, KeysBecomeStringsAsInAJavaScriptObject) {
  // Non-string keys become the string a JavaScript object would use: 1.0 gives "1", 0x10 gives
  // "16", the flow sequence [x, 1, ~] joins to "x,1," with null as empty, and a mapping key gives
  // "[object Object]".
  EXPECT_EQ(parseYaml("1.0: a\ntrue: b\nnull: c\n0x10: d\n? [x, 1, ~]\n: e\n? {k: v}\n: f\n"),
            obj({{"1", "a"}, {"16", "d"}, {"true", "b"}, {"null", "c"}, {"x,1,", "e"}, {"[object Object]", "f"}}));
  // A sequence nested inside a sequence key has no such joined form here, so the document is
  // refused instead of flattened.
  EXPECT_NE(errorOf("? [a, [b]]\n: c\n").find("nested arrays are not supported inside keys"), std::string::npos);
}

TEST(YamlRead, MergeKeysFillInWithoutOverriding) {
  // x already has b: 0, so the merged b: 2 does not replace it, while a is filled in. In the
  // second case, with a list of two mappings, a comes from the earlier one (1, not 2), and x's own
  // b: 3 wins over q's b.
  EXPECT_EQ(parseYaml("base: &b {a: 1, b: 2}\nx:\n  b: 0\n  <<: *b\n  c: 3\n").asObject().at("x"),
            obj({{"b", 0}, {"a", 1}, {"c", 3}}));
  EXPECT_EQ(parseYaml("p: &p {a: 1}\nq: &q {a: 2, b: 2}\nx:\n  <<: [*p, *q]\n  b: 3\n").asObject().at("x"),
            obj({{"a", 1}, {"b", 3}}));
  // A quoted "<<" is an ordinary key.
  EXPECT_EQ(parseYaml("'<<': {a: 1}\n"), obj({{"<<", obj({{"a", 1}})}}));
  // Merging a scalar instead of a mapping or a list of mappings is refused.
  EXPECT_NE(errorOf("x:\n  <<: 1\n").find("cannot merge mappings"), std::string::npos);
}

TEST(YamlRead, RefusedDocumentsNameTheLineAndColumn) {
  // Each message ends with a 1-based line and column. For the alias and tag cases the column is 4,
  // the value after "a: ". For the self-containing anchor it is 11, the alias *r inside the flow
  // sequence.
  const std::pair<const char*, const char*> cases[] = {
      {"a: 1\nb: 2\na: 3\n", "duplicated mapping key (line 3, column 1)"},
      {"a: 1\n---\nb: 2\n", "expected a single document in the stream, but found more (line 2, column 1)"},
      {"a: *nowhere\n", "unidentified alias \"nowhere\" (line 1, column 4)"},
      {"a: !custom x\n", "unknown tag !custom (line 1, column 4)"},
      {"a: !!int abc\n", "cannot resolve a node with !!int explicit tag (line 1, column 4)"},
      {"a: &r [1, *r]\n", "alias \"r\" refers to a node that contains it (line 1, column 11)"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(errorOf(text), message) << text;
  // In 'b: "x' followed by a lone lead byte, the columns count b=1, ':'=2, space=3, quote=4, x=5,
  // so the bad byte is column 6.
  EXPECT_EQ(errorOf("a: 1\nb: \"x\xC3\"\n"), "invalid UTF-8 (line 2, column 6)");
  EXPECT_EQ(errorOf("k: \xED\xA0\x80\n"), "invalid UTF-8 (line 1, column 4)");
  EXPECT_EQ(errorOf(std::string_view("a: |\n  x\0y\n", 11)), "null byte is not allowed in input (line 2, column 4)");
  // libfyaml's own errors carry its position too.
  for (const char* text : {"a: 'open\n", "a: [1, 2\n", "- a\nb: c\n", "a: b: c\n", "\"bad \\q\"\n"}) {
    std::string e = errorOf(text);
    ASSERT_FALSE(e.empty()) << text;
    size_t at = e.rfind(" (line ");
    ASSERT_NE(at, std::string::npos) << e;
    EXPECT_TRUE(endsWith(e, ")")) << e;
    EXPECT_NE(e.find(", column ", at), std::string::npos) << e;
  }
}

TEST(YamlRead, PrintsNothingOfItsOwn) {
  // Both streams are captured around two refused texts, so any diagnostic the parser printed on
  // its own would show up here instead of only as the exception.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(errorOf("a: [1,\n  b: 'x\n").empty());
  EXPECT_FALSE(errorOf("\"\\ud800 \\q\"").empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(YamlRead, AliasExpansionIsBounded) {
  // Ten levels of ten aliases: 10^10 nodes once expanded.
  std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  // l0 holds ten scalars and each l(i) lists ten aliases of l(i-1), so the text stays a few
  // hundred bytes while full expansion reaches 10^10 nodes.
  for (int i = 1; i <= 10; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) text += (j ? ", " : "") + prev;
    text += "]\n";
  }
  auto start = std::chrono::steady_clock::now();
  std::string e = errorOf(text);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_NE(e.find("too many nodes (aliases expand past 1000000 nodes)"), std::string::npos) << e;
  // The time bound checks that counting stops the expansion early instead of building nodes until
  // the limit is reached late.
  EXPECT_LT(elapsed, std::chrono::seconds(10));

  // The bound counts every node produced: here 1 + 1 + 3 + 1 + 3 = 9 nodes.
  const char* small = "a: &a [1, 2, 3]\nb: *a\n";
  // The limits bracket the count from the other side: 12 and 11 are accepted and 10 is refused.
  YamlLimits limits;
  limits.maxNodes = 12;
  EXPECT_EQ(errorOf(small, limits), "");
  limits.maxNodes = 11;
  EXPECT_EQ(errorOf(small, limits), "");
  limits.maxNodes = 10;
  EXPECT_NE(errorOf(small, limits), "");
}

TEST(YamlRead, NestingIsBounded) {
  YamlLimits limits;
  // maxDepth 3 allows exactly three nested sequences. Either a fourth sequence or four levels of
  // block mappings is refused with the limit named in the message.
  limits.maxDepth = 3;
  EXPECT_EQ(writeJson(parseYaml("[[[1]]]", limits)), writeJson(readJson("[[[1]]]")));
  EXPECT_NE(errorOf("[[[[1]]]]", limits).find("nesting deeper than 3 levels"), std::string::npos);
  EXPECT_NE(errorOf("a:\n  b:\n    c:\n      d: 1\n", limits).find("nesting deeper"), std::string::npos);
  // Far past the default: refused, not a crash.
  std::string deep(200000, '[');
  // 200000 brackets are far past the default depth of 1000, and the expected message names that
  // default.
  EXPECT_NE(errorOf(deep + std::string(200000, ']')).find("nesting deeper than 1000 levels"), std::string::npos);
  std::string block;
  // Line i is indented i spaces, so 3000 block sequence levels are built through indentation
  // alone. Only that some error is raised is checked, not which one.
  for (int i = 0; i < 3000; ++i) block += std::string(static_cast<size_t>(i), ' ') + "- \n";
  EXPECT_FALSE(errorOf(block).empty());
}

// libfyaml lets an empty block scalar in an indented collection take in the lines after it,
// refuses escapes of lone surrogates and misplaces a top-level indentation indicator.
TEST(YamlRead, TextsLibfyamlGetsWrongOnItsOwn) {
  const std::pair<const char*, JsonValue> cases[] = {
      {"a:\n  b: |\n  c: d\n", obj({{"a", obj({{"b", ""}, {"c", "d"}})}})},
      {"a:\n  b: |+\n\n\n  c: d\n", obj({{"a", obj({{"b", "\n\n"}, {"c", "d"}})}})},
      {"a:\n  - >-\n\n  - x\n", obj({{"a", JsonArray{"", "x"}}})},
      {"a:\r\n  - |+ # note\r\n\r\n  - x\r\n", obj({{"a", JsonArray{"\n", "x"}}})},
      {"a:\n  - k: |\n\n    j: 1\n", obj({{"a", JsonArray{obj({{"k", ""}, {"j", 1}})}}})},
      {"|2-\n   a\n  b\n", "  a\n b"},
      {"a:\n  b: |2\n     \n", obj({{"a", obj({{"b", " \n"}})}})},
      {"\"\\ud800\"", fromUtf16(u"\xD800")},
      {"[\"x\\uDC00y\", '\\uDC00', \"\\U0000D800\\ud83d\\ude00\"]",
       JsonArray{fromUtf16(u"x\xDC00y"), "\\uDC00", fromUtf16(u"\xD800\xD83D\xDE00")}},
      {"\"\\ud83d\" : \"\\ude00\\ud83d\"", obj({{fromUtf16(u"\xD83D").c_str(), fromUtf16(u"\xDE00\xD83D")}})},
  };
  // jsonString prints the YAML text with escapes, so CR and the escape sequences are readable in a
  // failure.
  for (const auto& [text, want] : cases) EXPECT_EQ(parseYaml(text), want) << jsonString(text);
}

TEST(YamlWrite, BlockStyleWithTheQuotingThatKeepsTypes) {
  // The writer uses block style and single-quotes any scalar that would read back as another type
  // or change meaning: 'on', 'off', 'true', '1:20', 'a: b', the empty string and 'y', while x
  // stays plain. A tab forces double quotes with escapes. Text with line breaks becomes a literal
  // block, with the indicator |2 when its first line starts with a space. A lone surrogate, U+0085
  // and U+FEFF are escaped.
  const std::pair<JsonValue, const char*> cases[] = {
      {JsonObject{}, "{}\n"},
      {JsonArray{}, "[]\n"},
      {obj({{"a", JsonArray{"x", "y"}}, {"b", JsonObject{}}}), "a:\n  - x\n  - 'y'\nb: {}\n"},
      {JsonArray{obj({{"k", 1}, {"j", nullptr}}), JsonArray{true, "true"}}, "- k: 1\n  j: null\n- - true\n  - 'true'\n"},
      {obj({{"on", "off"}, {"n", "1:20"}, {"x", "a: b"}, {"e", ""}}), "'on': 'off'\n'n': '1:20'\nx: 'a: b'\ne: ''\n"},
      {obj({{"t", "tab\there"}, {"m", "two\nlines\n"}, {"s", " lead\n"}}),
       "t: \"tab\\there\"\nm: |\n  two\n  lines\ns: |2\n   lead\n"},
      {obj({{"u", fromUtf16(u"\xD800\x85\xFEFF")}}), "u: \"\\uD800\\N\\uFEFF\"\n"},
      {JsonArray{0.5, 1e21, 1e-7, -0.0, 3}, "- 0.5\n- 1e+21\n- 1.e-7\n- -0.0\n- 3\n"},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(dumpYaml(value), want) << writeJson(value);
    EXPECT_EQ(parseYaml(dumpYaml(value)), value) << want;
  }
}

TEST(YamlWrite, LongLinesFoldAtTheLineWidth) {
  std::string words;
  // Thirty words "word0" to "word29" joined by single spaces give one long line with many break
  // points.
  for (int i = 0; i < 30; ++i) words += (i ? " " : "") + std::string("word") + std::to_string(i);
  JsonValue v = obj({{"k", words}});
  std::string at40 = dumpYaml(v, 40);
  EXPECT_TRUE(startsWith(at40, "k: >-\n  word0 word1")) << at40;
  // Scans for the longest line, including the last one without a newline. It may run 2 past the
  // width of 40, the indentation in front of the folded lines.
  size_t longest = 0, start = 0;
  for (size_t i = 0; i <= at40.size(); ++i)
    if (i == at40.size() || at40[i] == '\n') {
      longest = std::max(longest, i - start);
      start = i + 1;
    }
  EXPECT_LE(longest, 40u + 2u);
  EXPECT_EQ(parseYaml(at40), v);
  // With no width given, the fold falls at the last space at or before index 118, so this text
  // splits into exactly two lines. A width of -1 turns folding off and writes the plain scalar on
  // one line.
  EXPECT_EQ(dumpYaml(v), "k: >-\n  " + words.substr(0, words.rfind(' ', 118)) + "\n  " + words.substr(words.rfind(' ', 118) + 1) + "\n");
  EXPECT_EQ(dumpYaml(v, -1), "k: " + words + "\n");
}

TEST(YamlRead, ManyAnchorsAndAliasesStayFast) {
  std::string text;
  // 20000 anchors, then 20000 aliases of the first one. The time limit catches alias lookups whose
  // cost grows with the number of anchors, and the object ends with 40000 members.
  for (int i = 0; i < 20000; ++i) text += "a" + std::to_string(i) + ": &n" + std::to_string(i) + " v\n";
  for (int i = 0; i < 20000; ++i) text += "b" + std::to_string(i) + ": *n0\n";
  auto start = std::chrono::steady_clock::now();
  JsonValue v = parseYaml(text);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_EQ(v.asObject().size(), 40000u);
  EXPECT_EQ(v.asObject().at("b19999"), JsonValue("v"));
}
