#include "core/json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json_detail.hpp"
#include "core/json_dom.hpp"
#include "core/text.hpp"
#include "core/view_index.hpp"

namespace quillet {
namespace {

using json_detail::kMaxDepth;

constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at `p` (surrogates and overlongs excluded), or 0.
inline size_t utf8SequenceLength(const char* s, const char* end) {
  auto p = reinterpret_cast<const unsigned char*>(s);
  size_t avail = static_cast<size_t>(end - s);
  unsigned c = p[0];
  auto cont = [p](size_t k) { return (p[k] & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  if (c < 0xE0) return avail >= 2 && cont(1) ? 2 : 0;
  if (c < 0xF0) {
    if (avail < 3 || !cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] >= 0xA0) return 0;
    return 3;
  }
  if (c < 0xF5) {
    if (avail < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// UTF-16 units [from, to) of `text` as WTF-8, for quoting in a message. Cutting a surrogate pair
// leaves a lone surrogate, as slicing a JavaScript string does.
std::string utf16Slice(std::string_view text, size_t from, size_t to) {
  std::u16string units;
  size_t n = 0;
  for (size_t i = 0; i < text.size() && n < to;) {
    char32_t cp = decodeWtf8(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      if (n >= from) units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      ++n;
      if (n >= from && n < to) units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      ++n;
    } else {
      if (n >= from) units.push_back(static_cast<char16_t>(cp));
      ++n;
    }
  }
  // A NUL would cut the message short wherever it is read through what(): show it as U+2400.
  for (auto& u : units)
    if (u == 0) u = 0x2400;
  return fromUtf16(units);
}

// ---------------------------------------------------------------------------------------------
// The scanner: a strict reader that words its errors as V8's JSON.parse does, and reads what
// simdjson cannot represent. It mirrors the order in which V8 checks things, so the first error
// found is the one V8 reports. Linear and iterative: no recursion, whatever the nesting.

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text), begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  JsonValue parse() {
    struct Frame {
      JsonValue value;  // the array or object being filled
      std::string key;  // an object's pending member name
    };
    std::vector<Frame> stack;
    JsonValue value;
    for (;;) {
      // Produce a value. A non-empty container pushes a frame and goes on with its first member.
      skipWhitespace();
      if (p_ == end_) failUnexpectedCharacter(p_);
      switch (*p_) {
        case '"':
          value = JsonValue(scanString());
          break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
          value = JsonValue(scanNumber());
          break;
        case '{':
          checkDepth(stack.size());
          ++p_;
          skipWhitespace();
          if (p_ != end_ && *p_ == '}') {
            ++p_;
            value = JsonValue(JsonObject());
            break;
          }
          stack.push_back(Frame{JsonValue(JsonObject()), {}});
          scanMemberName("Expected property name or '}'", stack.back().key, true);
          continue;
        case '[':
          checkDepth(stack.size());
          ++p_;
          skipWhitespace();
          if (p_ != end_ && *p_ == ']') {
            ++p_;
            value = JsonValue(JsonArray());
            break;
          }
          stack.push_back(Frame{JsonValue(JsonArray()), {}});
          continue;
        case 't':
          scanLiteral("true");
          value = JsonValue(true);
          break;
        case 'f':
          scanLiteral("false");
          value = JsonValue(false);
          break;
        case 'n':
          scanLiteral("null");
          value = JsonValue(nullptr);
          break;
        default:
          failUnexpectedCharacter(p_);
      }
      // Consume the value; a container that ends is in turn a value for its parent.
      for (;;) {
        if (stack.empty()) {
          skipWhitespace();
          if (p_ != end_) fail("Unexpected non-whitespace character after JSON at position " + std::to_string(positionOf(p_)), p_);
          return value;
        }
        Frame& top = stack.back();
        if (top.value.isObject()) {
          top.value.asObject().set(std::move(top.key), std::move(value));
          skipWhitespace();
          if (p_ != end_ && *p_ == ',') {
            ++p_;
            scanMemberName("Expected double-quoted property name", top.key, false);
            break;
          }
          expect('}', "Expected ',' or '}' after property value");
        } else {
          top.value.asArray().push_back(std::move(value));
          skipWhitespace();
          if (p_ != end_ && *p_ == ',') {
            ++p_;
            break;
          }
          expect(']', "Expected ',' or ']' after array element");
        }
        value = std::move(top.value);
        stack.pop_back();
      }
    }
  }

 private:
  void skipWhitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  void expect(char c, const char* message) {
    if (p_ == end_ || *p_ != c) failAt(message, p_);
    ++p_;
  }

  void checkDepth(size_t open) {
    if (open >= kMaxDepth) failAt("Nesting deeper than " + std::to_string(kMaxDepth) + " levels", p_);
  }

  // A member name and its colon. V8 names the missing colon only after an object's first name;
  // after later names it reports whatever stands there instead.
  void scanMemberName(const char* messageIfMissing, std::string& key, bool first) {
    skipWhitespace();
    if (p_ == end_ || *p_ != '"') failAt(messageIfMissing, p_);
    key = scanString();
    skipWhitespace();
    if (p_ == end_ || *p_ != ':') {
      if (first) failAt("Expected ':' after property name", p_);
      failUnexpectedCharacter(p_);
    }
    ++p_;
  }

  void scanLiteral(std::string_view word) {
    size_t remaining = static_cast<size_t>(end_ - p_);
    if (remaining >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0) {
      p_ += word.size();
      return;
    }
    // The first letter matched already; report the first one that does not, or the end.
    ++p_;
    for (size_t i = 1; i < word.size() && p_ != end_; ++i, ++p_)
      if (*p_ != word[i]) failUnexpectedCharacter(p_);
    failEnd();
  }

  std::string scanString() {
    ++p_;  // opening quote
    std::string out;
    const char* run = p_;
    for (;;) {
      while (p_ != end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c == '"' || c == '\\') break;
        if (c < 0x80) {
          ++p_;
          continue;
        }
        size_t n = utf8SequenceLength(p_, end_);
        if (n == 0) failInvalidUtf8(p_);
        p_ += n;
      }
      if (p_ == end_) failAt("Unterminated string", p_);
      char c = *p_;
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return out;
      }
      if (c != '\\') failAt("Bad control character in string literal", p_);
      out.append(run, p_);
      const char* e = p_ + 1;
      if (e == end_) failEnd();
      switch (*e) {
        case '"':
        case '\\':
        case '/':
          out += *e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          p_ = e;
          char32_t unit = scanHex4();  // leaves p_ on the last digit
          if (unit >= 0xD800 && unit < 0xDC00 && end_ - p_ > 6 && p_[1] == '\\' && p_[2] == 'u') {
            int d0 = hexValue(p_[3]), d1 = hexValue(p_[4]), d2 = hexValue(p_[5]), d3 = hexValue(p_[6]);
            if (d0 >= 0 && d1 >= 0 && d2 >= 0 && d3 >= 0) {
              char32_t low = char32_t((d0 << 12) | (d1 << 8) | (d2 << 4) | d3);
              if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                p_ += 6;
              }
            }
          }
          // A surrogate left unpaired is kept as its generalized UTF-8 form (WTF-8).
          appendWtf8(out, unit);
          e = p_;
          break;
        }
        default:
          if (static_cast<unsigned char>(*e) >= 0x80) {
            size_t n = utf8SequenceLength(e, end_);
            if (n == 0) failInvalidUtf8(e);
            size_t i = static_cast<size_t>(e - begin_);
            // V8 names characters beyond Latin-1 as unexpected tokens, the others as bad escapes.
            if (decodeWtf8(text_, i) > 0xFF) failUnexpectedCharacter(e);
          }
          failAt("Bad escaped character", e);
      }
      p_ = e + 1;
      run = p_;
    }
  }

  // Four hex digits after "\u" (p_ on the "u"); leaves p_ on the last digit.
  char32_t scanHex4() {
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      ++p_;
      int d = p_ == end_ ? -1 : hexValue(static_cast<unsigned char>(*p_));
      if (d < 0) failAt("Bad Unicode escape", p_);
      v = v * 16 + char32_t(d);
    }
    return v;
  }

  double scanNumber() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ != end_ && *p_ == '0') {
      ++p_;
      if (p_ != end_ && isDigit(*p_)) failAt("Unexpected number", p_);
    } else {
      const char* digits = p_;
      while (p_ != end_ && isDigit(*p_)) ++p_;
      if (p_ == digits) failAt("No number after minus sign", p_);
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !isDigit(*p_)) failAt("Unterminated fractional number", p_);
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !isDigit(*p_)) failAt("Exponent part is missing a number", p_);
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    return toDouble(start, p_);
  }

  // A number already checked against the JSON grammar, rounded as JavaScript rounds it: beyond
  // the double range it is an infinity, below it a zero.
  static double toDouble(const char* first, const char* last) {
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec != std::errc::result_out_of_range) return d;
    bool negative = *first == '-';
    const char* q = negative ? first + 1 : first;
    // Decimal magnitude: where the first significant digit stands, plus the exponent.
    long long magnitude = 0;
    while (q != last && *q == '0') ++q;
    const char* intStart = q;
    while (q != last && isDigit(*q)) ++q;
    magnitude = q - intStart;
    if (q != last && *q == '.') {
      ++q;
      if (magnitude == 0)
        while (q != last && *q == '0') ++q, --magnitude;
      while (q != last && isDigit(*q)) ++q;
    }
    if (q != last && (*q == 'e' || *q == 'E')) {
      ++q;
      bool negativeExponent = *q == '-';
      if (*q == '-' || *q == '+') ++q;
      long long e = 0;
      for (; q != last; ++q) e = std::min(e * 10 + (*q - '0'), 1'000'000'000'000LL);
      magnitude += negativeExponent ? -e : e;
    }
    double m = magnitude > 0 ? HUGE_VAL : 0.0;
    return negative ? -m : m;
  }

  // -- errors --

  struct Location {
    size_t position, line, column;
  };

  // UTF-16 position, line and column of `at`. Every byte before an error has been checked to be
  // UTF-8, so units are counted from lead bytes alone.
  Location locate(const char* at) const {
    Location l{0, 1, 1};
    size_t lineStart = 0;
    for (const char* q = begin_; q != at; ++q) {
      auto b = static_cast<unsigned char>(*q);
      if ((b & 0xC0) == 0x80) continue;
      l.position += b >= 0xF0 ? 2 : 1;
      if (b == '\n') {
        ++l.line;
        lineStart = l.position;
      }
    }
    l.column = l.position - lineStart + 1;
    return l;
  }

  size_t positionOf(const char* at) const { return locate(at).position; }

  [[noreturn]] void fail(const std::string& message, const char* at) const {
    Location l = locate(at);
    throw JsonError(message + " (line " + std::to_string(l.line) + " column " + std::to_string(l.column) + ")", l.position,
                    l.line, l.column);
  }

  [[noreturn]] void failAt(const std::string& what, const char* at) const {
    fail(what + " in JSON at position " + std::to_string(positionOf(at)), at);
  }

  [[noreturn]] void failEnd() const { fail("Unexpected end of JSON input", end_); }

  [[noreturn]] void failInvalidUtf8(const char* at) const { failAt("Invalid UTF-8 byte sequence", at); }

  // The character at `at` cannot start or continue anything here.
  [[noreturn]] void failUnexpectedCharacter(const char* at) const {
    if (at == end_) failEnd();
    auto c = static_cast<unsigned char>(*at);
    if (c == '"') failAt("Unexpected string", at);
    if (isDigit(c) || c == '-') failAt("Unexpected number", at);
    if (c >= 0x80 && utf8SequenceLength(at, end_) == 0) failInvalidUtf8(at);
    fail(unexpectedTokenMessage(positionOf(at)), at);
  }

  // V8 quotes the whole text when it is short, else ten UTF-16 units either side of the token.
  std::string unexpectedTokenMessage(size_t position) const {
    for (std::string_view special : {"undefined", "NaN", "Infinity", "[object Object]"})
      if (text_ == special) return "\"" + std::string(text_) + "\" is not valid JSON";
    constexpr size_t kContext = 10;
    constexpr size_t kMinLengthForContext = 21;
    size_t length = utf16Length(text_);
    std::string message = "Unexpected token '" + utf16Slice(text_, position, position + 1) + "', ";
    if (length < kMinLengthForContext) {
      message += "\"" + utf16Slice(text_, 0, length) + "\"";
    } else if (position < kContext) {
      message += "\"" + utf16Slice(text_, 0, position + kContext) + "\"...";
    } else if (position < length - kContext) {
      message += "...\"" + utf16Slice(text_, position - kContext, position + kContext) + "\"...";
    } else {
      message += "...\"" + utf16Slice(text_, position - kContext, length) + "\"";
    }
    return message + " is not valid JSON";
  }

  std::string_view text_;
  const char* begin_;
  const char* p_;
  const char* end_;
};

// ---------------------------------------------------------------------------------------------
// The fast path: simdjson's DOM, walked into JsonValues without recursion.

// Buffers kept per thread between calls; a larger document frees them afterwards.
constexpr size_t kKeepCapacity = size_t(64) << 20;

std::optional<JsonValue> fromDom(simdjson::dom::element root, size_t depth) {
  using simdjson::dom::element_type;
  struct Frame {
    JsonValue value;
    simdjson::dom::array::iterator at, end;
    simdjson::dom::object::iterator memberAt, memberEnd;
  };
  // Kept per thread: the formats call this once per small member value, and a stack of its own
  // each time cost more than the value. The walk never re-enters itself.
  thread_local std::vector<Frame> frames;
  std::vector<Frame>& stack = frames;
  stack.clear();
  struct Clear {
    std::vector<Frame>& s;
    ~Clear() { s.clear(); }
  } clearOnExit{stack};
  simdjson::dom::element e = root;
  JsonValue value;
  for (;;) {
    switch (e.type()) {
      case element_type::ARRAY: {
        if (depth + stack.size() >= kMaxDepth) return std::nullopt;
        simdjson::dom::array a = e.get_array().value_unsafe();
        auto b = a.begin(), end = a.end();
        if (!(b != end)) {
          value = JsonValue(JsonArray());
          break;
        }
        JsonArray items;
        items.reserve(a.size());
        stack.push_back(Frame{JsonValue(std::move(items)), b, end, {}, {}});
        e = *b;
        continue;
      }
      case element_type::OBJECT: {
        if (depth + stack.size() >= kMaxDepth) return std::nullopt;
        simdjson::dom::object o = e.get_object().value_unsafe();
        auto b = o.begin(), end = o.end();
        if (!(b != end)) {
          value = JsonValue(JsonObject());
          break;
        }
        JsonObject members;
        members.reserve(o.size());  // a large top-level object otherwise moves its members on every growth
        stack.push_back(Frame{JsonValue(std::move(members)), {}, {}, b, end});
        e = b.value();
        continue;
      }
      case element_type::STRING:
        value = JsonValue(std::string(e.get_string().value_unsafe()));
        break;
      case element_type::INT64:
        // simdjson reads "-0" as the integer 0; the sign of a zero is lost here only.
        value = JsonValue(static_cast<double>(e.get_int64().value_unsafe()));
        break;
      case element_type::UINT64:
        value = JsonValue(static_cast<double>(e.get_uint64().value_unsafe()));
        break;
      case element_type::DOUBLE:
        value = JsonValue(e.get_double().value_unsafe());
        break;
      case element_type::BOOL:
        value = JsonValue(e.get_bool().value_unsafe());
        break;
      case element_type::NULL_VALUE:
        value = JsonValue(nullptr);
        break;
    }
    for (;;) {
      if (stack.empty()) return value;
      Frame& top = stack.back();
      if (top.value.isArray()) {
        top.value.asArray().push_back(std::move(value));
        if (++top.at != top.end) {
          e = *top.at;
          break;
        }
      } else {
        // A repeated name keeps its first place and takes the last value.
        top.value.asObject().set(std::string(top.memberAt.key()), std::move(value));
        if (++top.memberAt != top.memberEnd) {
          e = top.memberAt.value();
          break;
        }
      }
      value = std::move(top.value);
      stack.pop_back();
    }
  }
}

std::optional<JsonValue> readWithSimdjson(std::string_view text) {
  JsonDocument doc(text);
  if (!doc.root()) return std::nullopt;
  return fromDom(*doc.root(), 0);
}

// ---------------------------------------------------------------------------------------------
// Writing.

void appendIndent(std::string& out, size_t level) { out.append(2 * level, ' '); }

const char kHexDigits[] = "0123456789abcdef";

void appendUnitEscape(std::string& out, unsigned unit) {
  out += "\\u";
  out += kHexDigits[(unit >> 12) & 0xF];
  out += kHexDigits[(unit >> 8) & 0xF];
  out += kHexDigits[(unit >> 4) & 0xF];
  out += kHexDigits[unit & 0xF];
}

// Encoded surrogate (ED A0..BF xx) at `p`: its UTF-16 unit, else 0.
unsigned encodedSurrogateAt(const char* s, const char* end) {
  auto p = reinterpret_cast<const unsigned char*>(s);
  if (end - s < 3 || p[0] != 0xED || p[1] < 0xA0 || p[1] > 0xBF || (p[2] & 0xC0) != 0x80) return 0;
  return 0xD000u | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
}

}  // namespace

namespace json_detail {
namespace {
thread_local bool treePathOnly = false;
}
JsonValue readJsonScanner(std::string_view text) { return Scanner(text).parse(); }
TreePathOnly::TreePathOnly() : was_(treePathOnly) { treePathOnly = true; }
TreePathOnly::~TreePathOnly() { treePathOnly = was_; }
}  // namespace json_detail

struct JsonDocument::State {
  simdjson::dom::parser parser;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  bool busy = false;
};

JsonDocument::JsonDocument(std::string_view text) {
  thread_local State shared;
  if (shared.busy) {
    own_ = std::make_unique<State>();
    state_ = own_.get();
  } else {
    state_ = &shared;
  }
  if (json_detail::treePathOnly) return;
  size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
  if (state_->capacity < needed) {
    state_->buffer.reset();
    state_->capacity = 0;
    state_->buffer.reset(new char[needed]);
    state_->capacity = needed;
  }
  state_->busy = true;  // only once nothing here can throw: the destructor does not run if it does
  std::memcpy(state_->buffer.get(), text.data(), text.size());
  std::memset(state_->buffer.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
  simdjson::dom::element root;
  if (!state_->parser.parse(state_->buffer.get(), text.size(), false).get(root)) root_ = root;
}

JsonDocument::~JsonDocument() {
  state_->busy = false;
  if (state_->capacity > kKeepCapacity) {
    state_->parser = simdjson::dom::parser();
    state_->buffer.reset();
    state_->capacity = 0;
  }
}

std::optional<JsonValue> jsonValueFromDom(simdjson::dom::element e, size_t depth) { return fromDom(e, depth); }

bool distinctMembersInOrder(simdjson::dom::object object, std::vector<DomMember>& out) {
  out.clear();
  out.reserve(object.size());
  size_t indexKeys = 0;
  for (auto member : object) {
    out.push_back(DomMember{member.key, member.value});
    if (!member.key.empty() && member.key[0] >= '0' && member.key[0] <= '9' && arrayIndexOf(member.key)) ++indexKeys;
  }
  const size_t n = out.size();
  if (n <= 8) {
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j)
        if (out[i].name == out[j].name) return false;
  } else {
    ViewIndex<char> seen(n);
    for (const DomMember& m : out)
      if (!seen.insert(m.name)) return false;
  }
  if (indexKeys > 0) {
    std::stable_sort(out.begin(), out.end(), [](const DomMember& a, const DomMember& b) {
      auto x = arrayIndexOf(a.name), y = arrayIndexOf(b.name);
      if (x && y) return *x < *y;
      return x.has_value() && !y.has_value();
    });
  }
  return true;
}

JsonValue readJson(std::string_view text) {
  if (auto value = readWithSimdjson(text)) return std::move(*value);
  return Scanner(text).parse();
}

std::optional<std::string> decodeJsonStringLiteral(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  std::string_view inner = literal.substr(1, literal.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  // Our own scanner: a literal is short, and a format reading simdjson's document may call this
  // while that document is held.
  try {
    JsonValue v = Scanner(literal).parse();
    if (v.isString()) return std::move(v.asString());
  } catch (const JsonError&) {
  }
  return std::nullopt;
}

void appendJsonString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p != end) {
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      size_t n = utf8SequenceLength(p, end);
      if (n != 0) {
        p += n;
        continue;
      }
    }
    out.append(run, p);
    switch (c) {
      case '"':
        out += "\\\"";
        ++p;
        break;
      case '\\':
        out += "\\\\";
        ++p;
        break;
      case '\b':
        out += "\\b";
        ++p;
        break;
      case '\f':
        out += "\\f";
        ++p;
        break;
      case '\n':
        out += "\\n";
        ++p;
        break;
      case '\r':
        out += "\\r";
        ++p;
        break;
      case '\t':
        out += "\\t";
        ++p;
        break;
      default:
        if (c < 0x20) {
          appendUnitEscape(out, c);
          ++p;
        } else if (unsigned unit = encodedSurrogateAt(p, end)) {
          unsigned next = unit < 0xDC00 ? encodedSurrogateAt(p + 3, end) : 0;
          if (next >= 0xDC00) {
            // Two encoded halves make one character, as the same units would in JavaScript.
            appendWtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            p += 6;
          } else {
            appendUnitEscape(out, unit);
            p += 3;
          }
        } else {
          out += "\xEF\xBF\xBD";  // a byte that is not UTF-8 reads as U+FFFD
          ++p;
        }
    }
    run = p;
  }
  out.append(run, p);
  out += '"';
}

std::string jsonString(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

std::string formatJsonNumber(double d) {
  if (!std::isfinite(d)) return "null";
  if (d == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // shortest round trip: "-d.ddde+XX"
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits(1, sci[0]);
  if (e > 1) digits.append(sci.substr(2, e - 2));
  std::string_view exponentText = sci.substr(e + 1);
  if (exponentText.front() == '+') exponentText.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  // ECMAScript Number::toString: value = digits × 10^(n − k).
  int k = static_cast<int>(digits.size());
  int n = exponent + 1;
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<size_t>(n));
    out += '.';
    out.append(digits, static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

void appendJsonScalar(std::string& out, const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::Type::Null:
      out += "null";
      break;
    case JsonValue::Type::Bool:
      out += v.asBool() ? "true" : "false";
      break;
    case JsonValue::Type::Number:
      out += formatJsonNumber(v.asNumber());
      break;
    case JsonValue::Type::String:
      appendJsonString(out, v.asString());
      break;
    case JsonValue::Type::Array:
    case JsonValue::Type::Object:
      break;
  }
}

std::string writeJson(const JsonValue& root) {
  std::string out;
  struct Frame {
    const JsonValue* container;
    size_t next;
  };
  std::vector<Frame> stack;
  // Writes a scalar or empty container whole; a non-empty container is opened and stacked.
  auto begin = [&](const JsonValue& v) {
    if (v.isArray()) {
      if (v.asArray().empty()) {
        out += "[]";
      } else {
        out += '[';
        stack.push_back(Frame{&v, 0});
      }
    } else if (v.isObject()) {
      if (v.asObject().empty()) {
        out += "{}";
      } else {
        out += '{';
        stack.push_back(Frame{&v, 0});
      }
    } else {
      appendJsonScalar(out, v);
    }
  };
  begin(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    bool isObject = top.container->isObject();
    size_t size = isObject ? top.container->asObject().size() : top.container->asArray().size();
    if (top.next == size) {
      out += '\n';
      appendIndent(out, stack.size() - 1);
      out += isObject ? '}' : ']';
      stack.pop_back();
      continue;
    }
    out += top.next == 0 ? "\n" : ",\n";
    appendIndent(out, stack.size());
    size_t i = top.next++;
    if (isObject) {
      const JsonObject& o = top.container->asObject();
      appendJsonString(out, o.keyAt(i));
      out += ": ";
      begin(o.valueAt(i));  // may grow the stack: `top` is not used past here
    } else {
      begin(top.container->asArray()[i]);
    }
  }
  return out;
}

std::string jsString(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::Type::Null:
      return "null";
    case JsonValue::Type::Bool:
      return value.asBool() ? "true" : "false";
    case JsonValue::Type::Number: {
      double d = value.asNumber();
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
      return formatJsonNumber(d);
    }
    case JsonValue::Type::String:
      return value.asString();
    case JsonValue::Type::Object:
      return "[object Object]";
    case JsonValue::Type::Array:
      break;
  }
  // Array.prototype.join(","): null elements are empty, nested arrays join in turn.
  std::string out;
  struct Frame {
    const JsonArray* items;
    size_t next;
  };
  std::vector<Frame> stack{{&value.asArray(), 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.items->size()) {
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out += ',';
    const JsonValue& item = (*top.items)[top.next++];
    if (item.isArray()) {
      stack.push_back(Frame{&item.asArray(), 0});
    } else if (!item.isNull()) {
      out += jsString(item);
    }
  }
  return out;
}

}  // namespace quillet
