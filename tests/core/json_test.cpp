/*
 * Tests the JSON reader, writer and jsString against oracle files answered by Node, and against
 * hand-written cases. Each oracle line is split on tabs, its hex UTF-16 fields are decoded, and
 * the text is run through both readJson and the scanner path via attempt. The two readers' values,
 * written text, String() form or error wording and positions are then compared with the oracle and
 * with each other. The JsonReaders suite runs each rule case through both readers, while the
 * JsonWriter and JsonString tests call the writing functions directly.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/json_detail.hpp"
#include "core/text.hpp"

#include "tests/support/files.hpp"

using namespace quillet;
using quillet::test::readFile;

namespace {

// Splits on every tab and keeps empty fields, so "a\t\tb" gives {"a", "", "b"}, a trailing tab
// adds an empty last field, and a line without tabs is one field.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Reads each group of four hex digits as one UTF-16 unit, so "00410042" gives u"AB"; a trailing
// group shorter than four digits is dropped, and an empty string gives no units.
std::u16string unitsFromHex(const std::string& hex) {
  std::u16string units;
  for (size_t i = 0; i + 4 <= hex.size(); i += 4) units.push_back(static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16)));
  return units;
}

// A high surrogate directly followed by a low one is stepped over as a pair; any other unit in
// D800–DFFF returns true. D83D DE00 gives false, while DE00 D83D gives true at the first unit.
bool hasLoneSurrogate(const std::u16string& u) {
  for (size_t i = 0; i < u.size(); ++i) {
    if (u[i] >= 0xD800 && u[i] < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
      ++i;
    } else if (u[i] >= 0xD800 && u[i] < 0xE000) {
      return true;
    }
  }
  return false;
}

// What reading the written text gives back: non-finite numbers are written as null.
JsonValue afterWriting(const JsonValue& v) {
  // Mirrors the writer: NaN and infinities become null, and arrays and objects are rebuilt with
  // the same mapping applied to every member, keeping order.
  if (v.isNumber() && !std::isfinite(v.asNumber())) return JsonValue(nullptr);
  if (v.isArray()) {
    JsonArray a;
    for (const auto& item : v.asArray()) a.push_back(afterWriting(item));
    return JsonValue(std::move(a));
  }
  if (v.isObject()) {
    JsonObject o;
    for (auto item : v.asObject()) o.set(item.first, afterWriting(item.second));
    return JsonValue(std::move(o));
  }
  return v;
}

// The message without its " (line L column C)" suffix, after checking that suffix.
std::string messageWithoutLocation(const JsonError& e) {
  // The expected suffix is rebuilt from e.line and e.column; if it is missing the test is marked
  // failed, but that many characters are still cut, and std::min keeps the cut within the message.
  std::string message = e.what();
  std::string suffix = " (line " + std::to_string(e.line) + " column " + std::to_string(e.column) + ")";
  EXPECT_TRUE(endsWith(message, suffix)) << message;
  return message.substr(0, message.size() - std::min(suffix.size(), message.size()));
}

// After attempt, value is set if the reader returned and error if it threw JsonError; any other
// exception propagates out of attempt.
struct ReadOutcome {
  std::optional<JsonValue> value;
  std::optional<JsonError> error;
};

template <class Reader>
ReadOutcome attempt(Reader read, const std::string& text) {
  ReadOutcome r;
  try {
    r.value = read(text);
  } catch (const JsonError& e) {
    r.error = e;
  }
  return r;
}

// Gives the scanner the same plain function shape as readJson, so attempt and errorOf-style
// helpers take either.
JsonValue readWithScannerOnly(std::string_view text) { return json_detail::readJsonScanner(text); }

}  // namespace

// Every text of the fixtures (and prefixes and one-character mutations of a sample document) is
// read by both readers and compared with what Node's JSON.parse, JSON.stringify(v, null, 2) and
// String(v) answer.
TEST(JsonOracle, ReadingAndWritingMatchNode) {
  // Field layout per line: f[0] group, f[1] case number, f[2] input as hex UTF-16, f[3] OK or ERR.
  // For OK, f[4] is the JSON.stringify output and f[5] is String(v) or "-". For ERR, f[4] is the
  // message and f[5..7] are position, line and column, or "-".
  std::istringstream lines(readFile(std::string(QUILLET_ORACLE_OUT) + "/json-parse.txt"));
  std::string line;
  size_t cases = 0;
  while (std::getline(lines, line)) {
    auto f = splitTabs(line);
    ASSERT_GE(f.size(), 6u) << line;
    ++cases;
    std::u16string units = unitsFromHex(f[2]);
    std::string text = fromUtf16(units);
    SCOPED_TRACE(f[0] + " #" + f[1] + ": " + text);
    ReadOutcome full = attempt(readJson, text);
    ReadOutcome scanner = attempt(readWithScannerOnly, text);

    if (hasLoneSurrogate(units)) {
      // Node reads UTF-16; the same text cannot be UTF-8, so both readers must refuse it.
      EXPECT_TRUE(full.error && scanner.error);
      continue;
    }
    if (f[3] == "OK") {
      ASSERT_TRUE(full.value) << full.error->what();
      ASSERT_TRUE(scanner.value) << scanner.error->what();
      // The two readers must build equal values, not merely both accept.
      EXPECT_TRUE(*full.value == *scanner.value);
      std::string written = writeJson(*full.value);
      EXPECT_EQ(written, fromUtf16(unitsFromHex(f[4])));
      if (f[5] != "-") EXPECT_EQ(jsString(*full.value), fromUtf16(unitsFromHex(f[5])));
      // Compared with afterWriting rather than the value itself: "1e400" reads as infinity, is
      // written as null, and reads back as null.
      EXPECT_TRUE(readJson(written) == afterWriting(*full.value));
      if (f[0] == "values") EXPECT_TRUE(json_detail::readJsonScanner(written) == afterWriting(*full.value));
      continue;
    }
    ASSERT_EQ(f[3], "ERR");
    ASSERT_EQ(f.size(), 8u);
    // If readJson accepted what Node rejected, the failure shows the value it built.
    ASSERT_TRUE(full.error) << writeJson(*full.value);
    ASSERT_TRUE(scanner.error);
    // Quoted NULs are shown as U+2400 so that what() carries the whole message.
    std::u16string nodeMessage = unitsFromHex(f[4]);
    for (auto& u : nodeMessage)
      if (u == 0) u = 0x2400;
    EXPECT_EQ(messageWithoutLocation(*full.error), fromUtf16(nodeMessage));
    // The whole what() text, location included, must match between readers, so the scanner's
    // positions are checked through this line too.
    EXPECT_EQ(std::string(full.error->what()), std::string(scanner.error->what()));
    // "-" means the oracle gave no position for this case, so only the message is compared.
    if (f[5] != "-") {
      EXPECT_EQ(full.error->position, std::stoul(f[5]));
      EXPECT_EQ(full.error->line, std::stoul(f[6]));
      EXPECT_EQ(full.error->column, std::stoul(f[7]));
    }
  }
  EXPECT_GT(cases, 0u) << "no oracle output";
}

TEST(JsonOracle, NumbersPrintAsJavaScriptString) {
  std::istringstream lines(readFile(std::string(QUILLET_ORACLE_OUT) + "/json-numbers.txt"));
  std::string line;
  size_t cases = 0;
  while (std::getline(lines, line)) {
    auto f = splitTabs(line);
    ASSERT_EQ(f.size(), 2u) << line;
    ++cases;
    // f[0] is the double's 64-bit pattern in hex, reinterpreted through memcpy; f[1] is what
    // String(d) answers.
    uint64_t bits = std::stoull(f[0], nullptr, 16);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    SCOPED_TRACE(f[1]);
    EXPECT_EQ(jsString(JsonValue(d)), f[1]);
    // jsString gives "NaN" or "Infinity", but the JSON forms of these are null.
    if (!std::isfinite(d)) {
      EXPECT_EQ(formatJsonNumber(d), "null");
      EXPECT_EQ(writeJson(JsonValue(d)), "null");
      continue;
    }
    EXPECT_EQ(formatJsonNumber(d), f[1]);
    // Wrapped in an array so the number is also checked inside the two-space indented layout.
    EXPECT_EQ(writeJson(JsonValue(JsonArray{JsonValue(d)})), "[\n  " + f[1] + "\n]");
    // Shortest digits still read back to the same double (a zero's sign aside).
    EXPECT_EQ(readJson(f[1]).asNumber(), d);
  }
  EXPECT_GT(cases, 0u) << "no oracle output";
}

// Both the simdjson path and the scanner must follow the same member rules.
class JsonReaders : public ::testing::TestWithParam<bool> {
 protected:
  // A true parameter selects the scanner and false selects readJson, matching the names given at
  // instantiation.
  JsonValue read(std::string_view text) { return GetParam() ? json_detail::readJsonScanner(text) : readJson(text); }
};

TEST_P(JsonReaders, DuplicateMemberKeepsFirstPlaceAndLastValue) {
  // "a" occurs three times: it keeps its first position ahead of "b" and "c", and takes the last
  // value, 5.
  JsonValue v = read(R"({"a": 1, "b": 2, "a": {"x": 3}, "c": 4, "a": 5})");
  const JsonObject& o = v.asObject();
  EXPECT_EQ(o.keys(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(o.at("a").asNumber(), 5);
  // Many members: the map's hash index is in use.
  std::string many = "{";
  // Forty distinct keys k0..k39, then k7 again, so the size stays 40 and k7 stays at index 7 with
  // the replaced value.
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  many += "\"k7\": \"last\"}";
  JsonValue m = read(many);
  EXPECT_EQ(m.asObject().size(), 40u);
  EXPECT_EQ(m.asObject().keyAt(7), "k7");
  EXPECT_EQ(m.asObject().valueAt(7).asString(), "last");
}

TEST_P(JsonReaders, ArrayIndexMembersComeFirstAndProtoIsOrdinary) {
  // Canonical array-index keys come first in ascending order ("2" before "10"). The rest keep
  // input order, including "01", which is not an index because of its leading zero, and
  // "__proto__", which is an ordinary member.
  JsonValue v = read(R"({"b": 1, "10": 2, "a": 3, "2": 4, "__proto__": {"p": 1}, "constructor": 6, "01": 7})");
  EXPECT_EQ(v.asObject().keys(), (std::vector<std::string>{"2", "10", "b", "a", "__proto__", "constructor", "01"}));
  EXPECT_TRUE(v.asObject().at("__proto__").isObject());
  EXPECT_EQ(writeJson(v),
            "{\n  \"2\": 4,\n  \"10\": 2,\n  \"b\": 1,\n  \"a\": 3,\n  \"__proto__\": {\n    \"p\": 1\n  },\n"
            "  \"constructor\": 6,\n  \"01\": 7\n}");
}

TEST_P(JsonReaders, NumbersAreDoubles) {
  struct Case {
    const char* text;
    double value;
  };
  // "9007199254740993" is 2^53 + 1, which is not representable, so it rounds to the even neighbour
  // 2^53.
  const Case cases[] = {
      {"10.0", 10},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"-123456789012345678901234567890e-10", -123456789012345678901234567890e-10},
      {"18446744073709551615", 18446744073709551615.0},
      {"9007199254740993", 9007199254740992.0},
      {"1e400", HUGE_VAL},
      {"-1e400", -HUGE_VAL},
      {"1e-400", 0.0},
      {"2.5E+2", 250},
  };
  for (const auto& c : cases) {
    JsonValue v = read(c.text);
    ASSERT_TRUE(v.isNumber()) << c.text;
    EXPECT_EQ(v.asNumber(), c.value) << c.text;
  }
  // The value is a double, so the ".0" of the input is not kept on writing.
  EXPECT_EQ(writeJson(read("10.0")), "10");
  EXPECT_TRUE(std::signbit(read("-0.0").asNumber()));
}

TEST_P(JsonReaders, LoneSurrogateEscapesSurviveAsWtf8) {
  struct Case {
    const char* text;
    const char* value;    // WTF-8
    const char* written;  // JSON.stringify
  };
  const Case cases[] = {
      {R"("\ud800")", "\xED\xA0\x80", R"("\ud800")"},
      {R"("a\uDFFFb")", "a\xED\xBF\xBF" "b", R"("a\udfffb")"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {R"("\ude00\ud83d")", "\xED\xB8\x80\xED\xA0\xBD", R"("\ude00\ud83d")"},
      {R"("\ud83d\ud83d\ude00")", "\xED\xA0\xBD\xF0\x9F\x98\x80", "\"\\ud83d\xF0\x9F\x98\x80\""},
      {R"({"\ud800": 1})", nullptr, "{\n  \"\\ud800\": 1\n}"},
  };
  for (const auto& c : cases) {
    JsonValue v = read(c.text);
    if (c.value) EXPECT_EQ(v.asString(), c.value) << c.text;
    EXPECT_EQ(writeJson(v), c.written) << c.text;
    // Writing then reading must rebuild an equal value, lone surrogates included.
    EXPECT_TRUE(readJson(writeJson(v)) == v) << c.text;
  }
}

TEST_P(JsonReaders, ByteOrderMarkIsAnErrorLikeJsonParse) {
  std::string text = "\xEF\xBB\xBF{\"a\": 1}";
  try {
    read(text);
    FAIL() << "BOM accepted";
  } catch (const JsonError& e) {
    // The three BOM bytes are named as one token at position 0, and the quoted input keeps them.
    EXPECT_EQ(std::string(e.what()), "Unexpected token '\xEF\xBB\xBF', \"\xEF\xBB\xBF{\"a\": 1}\" is not valid JSON (line 1 column 1)");
    EXPECT_EQ(e.position, 0u);
  }
  // Once stripBom removes the mark, the same text reads normally.
  EXPECT_EQ(read(stripBom(text)).asObject().at("a").asNumber(), 1);
}

TEST_P(JsonReaders, InvalidUtf8IsRejectedWherever) {
  struct Case {
    std::string text;
    size_t position;
    size_t line, column;
  };
  // Positions count UTF-16 units up to the bad byte. In the escaped case the quote is 0, the emoji
  // takes units 1 and 2, the backslash is 3, and \xFF is 4.
  const Case cases[] = {
      {"\xFF", 0, 1, 1},
      {"\"a\xFF\"", 2, 1, 3},
      {"[\"\xC0\xAF\"]", 2, 1, 3},                        // overlong
      {"\"\xED\xA0\x80\"", 1, 1, 2},                        // encoded surrogate
      {"\"\xC3\xA9\xE2\x82\"", 2, 1, 3},                    // truncated after é
      {"{\"a\":\"\xF4\x90\x80\x80\"}", 6, 1, 7},            // beyond U+10FFFF
      {"\"\xF0\x9F\x98\x80\\\xFF\"", 4, 1, 5},              // escaped, after a surrogate pair
      {"[1,\n \xE2\x82\xAC, \x80]", 5, 2, 2},               // euro sign outside a string is valid UTF-8
      {"{\"a\":\n\"\xC3\"}", 7, 2, 2},
      {"{\"\xF8\x88\x80\x80\x80\": 1}", 2, 1, 3},
  };
  for (const auto& c : cases) {
    try {
      read(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const JsonError& e) {
      std::string msg = e.what();
      // The euro sign at position 5 is met before the stray \x80, so the error is an unexpected
      // token; the later byte only shows up in the quoted text, as U+FFFD.
      if (c.text.find("\xE2\x82\xAC") != std::string::npos) {
        // An unexpected but well-formed character is named as such.
        EXPECT_EQ(msg, "Unexpected token '\xE2\x82\xAC', \"[1,\n \xE2\x82\xAC, \xEF\xBF\xBD]\" is not valid JSON (line 2 column 2)");
      } else {
        EXPECT_EQ(msg, "Invalid UTF-8 byte sequence in JSON at position " + std::to_string(c.position) + " (line " +
                           std::to_string(c.line) + " column " + std::to_string(c.column) + ")");
      }
      EXPECT_EQ(e.position, c.position) << msg;
      EXPECT_EQ(e.line, c.line) << msg;
      EXPECT_EQ(e.column, c.column) << msg;
    }
  }
}

// Node does not state where an unexpected token stands; these positions are counted by hand.
TEST_P(JsonReaders, UnexpectedTokenPositionsCountUtf16UnitsAndLineFeeds) {
  struct Case {
    const char* text;
    size_t position, line, column;
  };
  const Case cases[] = {
      {"[1,]", 3, 1, 4},
      {"[1,\n2,\n]", 7, 3, 1},
      {"{\"\xF0\x9F\x98\x80\":x}", 6, 1, 7},
      {"{\"a\"\r\n:\r\nx}", 9, 3, 1},  // only line feeds end lines
      {"  \n\n   }", 7, 3, 4},
      {"[1, 2, tru", 10, 1, 11},  // end of input: the position is the length
      {"NaN", 0, 1, 1},
  };
  for (const auto& c : cases) {
    try {
      read(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const JsonError& e) {
      EXPECT_EQ(e.position, c.position) << c.text;
      EXPECT_EQ(e.line, c.line) << c.text;
      EXPECT_EQ(e.column, c.column) << c.text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Both, JsonReaders, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Scanner" : "Simdjson"; });

TEST(JsonWriter, StringEscapesAreMinimal) {
  struct Case {
    std::string in, out;
  };
  // Only bytes below 0x20, the quote and the backslash are escaped; \x7f, "/" and U+2028/9 are
  // copied as they are.
  const Case cases[] = {
      {"plain \xC3\xA9\xF0\x9F\x98\x80", "\"plain \xC3\xA9\xF0\x9F\x98\x80\""},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {std::string("\b\f\n\r\t\x01\x1f\x7f", 8), "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
      {std::string("\0", 1), R"("\u0000")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\xE2\x80\xA8\xE2\x80\xA9\""},  // U+2028/9 stay raw
      {"\xED\xAF\xBF", R"("\udbff")"},
      // Encoded halves of a pair form one character, as the same two units do in JavaScript.
      {"\xED\xA0\xBD\xED\xB8\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xED\xB8\x80\xED\xA0\xBD", R"("\ude00\ud83d")"},
      // Bytes that are not UTF-8 are written as U+FFFD, never copied.
      {"a\xFF" "b\xC3", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonString(c.in), c.out);
    std::string appended = "x";
    appendJsonString(appended, c.in);
    EXPECT_EQ(appended, "x" + c.out);
  }
}

TEST(JsonWriter, LayoutOfNestedContainers) {
  JsonObject inner;
  // Empty containers stay on one line as [] and {}, while non-empty ones put each member on its
  // own line, indented two more spaces per level.
  inner.set("list", JsonValue(JsonArray{JsonValue(1), JsonValue(JsonArray{}), JsonValue(JsonObject{}), JsonValue("s")}));
  JsonObject root;
  root.set("inner", JsonValue(std::move(inner)));
  root.set("n", JsonValue(nullptr));
  root.set("nan", JsonValue(std::nan("")));
  EXPECT_EQ(writeJson(JsonValue(std::move(root))),
            "{\n  \"inner\": {\n    \"list\": [\n      1,\n      [],\n      {},\n      \"s\"\n    ]\n  },\n"
            "  \"n\": null,\n  \"nan\": null\n}");
  EXPECT_EQ(writeJson(JsonValue("x")), "\"x\"");
  EXPECT_EQ(writeJson(JsonValue(JsonArray{})), "[]");
}

TEST(JsonString, JavaScriptStringConversion) {
  JsonObject o;
  o.set("a", JsonValue(1));
  // Follows JavaScript's Array.prototype.join: null and an empty array become empty, [true, []]
  // becomes "true,", -0 prints as "0", and 1e21 switches to exponent form.
  JsonArray nested{JsonValue(1), JsonValue(nullptr), JsonValue(JsonArray{JsonValue(true), JsonValue(JsonArray{})}),
                   JsonValue(std::move(o)), JsonValue("s"), JsonValue(-0.0), JsonValue(1e21)};
  EXPECT_EQ(jsString(JsonValue(std::move(nested))), "1,,true,,[object Object],s,0,1e+21");
  EXPECT_EQ(jsString(JsonValue(nullptr)), "null");
  EXPECT_EQ(jsString(JsonValue(false)), "false");
  EXPECT_EQ(jsString(JsonValue(std::nan(""))), "NaN");
  EXPECT_EQ(jsString(JsonValue(-HUGE_VAL)), "-Infinity");
  // Nested arrays that are empty all the way down join to the empty string.
  EXPECT_EQ(jsString(JsonValue(JsonArray{JsonValue(JsonArray{JsonValue(JsonArray{})})})), "");
}
