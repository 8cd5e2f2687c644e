// ICU MessageFormat parser. It follows the reference JavaScript parser step by step (same
// grammar, same character classes, same first error), but reads UTF-8 directly: positions are
// byte offsets and the UTF-16 error offset is computed only when parsing fails.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/icu.hpp"
#include "core/icu_chars.hpp"
#include "core/icu_skeleton.hpp"
#include "core/text.hpp"

namespace quillet {

// Options compare by selector and parsed body.
bool IcuOption::operator==(const IcuOption& o) const { return selector == o.selector && value == o.value; }

// Compares every field, including those a type does not use; the parser leaves such fields at
// their defaults.
bool IcuElement::operator==(const IcuElement& o) const {
  return type == o.type && value == o.value && style == o.style && skeleton == o.skeleton && options == o.options &&
         ordinal == o.ordinal && offset == o.offset && children == o.children;
}

namespace {

using namespace icu_chars;

// What encloses the text being parsed: "#" is a pound only directly in plural branches (and in
// tags inside them).
enum class Parent { None, Select, Plural };

constexpr int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1

// Stop bytes of a literal run, by context: bit 0 set when inside a plural, bit 1 when nested.
struct StopTables {
  // Indexed by the context bits above, e.g. t[3] is a nested plural body, where "'", "<", "{", "#"
  // and "}" all stop a run.
  bool t[4][256] = {};
  constexpr StopTables() {
    for (int k = 0; k < 4; ++k) {
      t[k][static_cast<unsigned char>('\'')] = true;
      t[k][static_cast<unsigned char>('<')] = true;
      t[k][static_cast<unsigned char>('{')] = true;
      if (k & 1) t[k][static_cast<unsigned char>('#')] = true;
      if (k & 2) t[k][static_cast<unsigned char>('}')] = true;
    }
  }
};
constexpr StopTables kStops;

struct IdentifierTable {
  bool t[128] = {};
  constexpr IdentifierTable() {
    // The ASCII identifier bytes are precomputed from the same classes the non-ASCII path tests,
    // so bytes below 0x80 need only a table lookup.
    for (unsigned char c = 0; c < 128; ++c) t[c] = isIdentifierAscii(c);
  }
};
constexpr IdentifierTable kIdentifier;

// The first position from `i` holding a stop byte of `stop` (or `n`). `pound` and `brace` say
// whether "#" and "}" are stop bytes; "'", "<" and "{" always are.
inline size_t scanText(const char* s, size_t i, size_t n, const bool* stop, bool pound, bool brace) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('\'');
  const __m128i angle = _mm_set1_epi8('<');
  const __m128i open = _mm_set1_epi8('{');
  // When "#" or "}" are not stop bytes, their comparison is pointed at "'" instead. That byte
  // already stops a run, so the five comparisons stay fixed.
  const __m128i hash = _mm_set1_epi8(pound ? '#' : '\'');
  const __m128i close = _mm_set1_epi8(brace ? '}' : '\'');
  // Only full 16-byte blocks use SSE2; the tail, and every byte on builds without SSE2, goes
  // through the table loop below.
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, angle)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, open),
                                            _mm_or_si128(_mm_cmpeq_epi8(v, hash), _mm_cmpeq_epi8(v, close))));
    int mask = _mm_movemask_epi8(hit);
    // The lowest set bit of the mask is the first stop byte in the block.
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#else
  (void)pound;
  (void)brace;
#endif
  while (i < n && !stop[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

inline bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Appends literal text. Removing a closing apostrophe can bring a lone high surrogate next to a
// lone low one; in UTF-16 they then form one character, so join them here as well.
void appendText(std::string& v, std::string_view piece) {
  if (v.empty()) {
    v.assign(piece);
    return;
  }
  // Matches a lone high surrogate (ED A0–AF) at the end of `v` and a lone low surrogate (ED B0–BF)
  // at the start of `piece`.
  if (piece.size() >= 3 && v.size() >= 3 && static_cast<unsigned char>(piece[0]) == 0xED &&
      (static_cast<unsigned char>(piece[1]) & 0xF0) == 0xB0 && static_cast<unsigned char>(v[v.size() - 3]) == 0xED &&
      (static_cast<unsigned char>(v[v.size() - 2]) & 0xF0) == 0xA0) {
    size_t i = v.size() - 3;
    char32_t hi = decodeWtf8(v, i);
    size_t j = 0;
    char32_t lo = decodeWtf8(piece, j);
    v.resize(v.size() - 3);
    // Combines the pair as UTF-16 does, e.g. D83D and DE00 give 0x1F600.
    appendWtf8(v, 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00));
    piece.remove_prefix(3);
  }
  v.append(piece);
}

// A recursive-descent parser over one source. pos_ is the cursor that every method advances, and
// errKind_ and errPos_ hold the failure that ends the parse.
class Parser {
 public:
  Parser(std::string_view text, bool ignoreTag) : s_(text), n_(text.size()), ignoreTag_(ignoreTag) {}

  // Reads elements until the end of the text, or until a "}" when nested, or a "</" when a tag
  // body expects its close. The caller consumes that terminator. Returns false at the first error.
  bool parseMessage(int nesting, Parent parent, bool expectingCloseTag, IcuElements& out) {
    // Most bodies hold a few elements: one allocation instead of several growths.
    if (pos_ < n_) out.reserve(4);
    while (pos_ < n_) {
      unsigned char c = byteAt(pos_);
      if (c == '{') {
        out.emplace_back();
        // Arguments do not receive `parent`, because their options set their own; so a "#" inside
        // a select within a plural is text.
        if (!parseArgument(nesting, expectingCloseTag, out.back())) return false;
      } else if (c == '}' && nesting > 0) {
        break;
      } else if (c == '#' && parent == Parent::Plural) {
        ++pos_;
        out.emplace_back().type = IcuType::Pound;
      } else if (c == '<' && !ignoreTag_ && byteAt(pos_ + 1) == '/') {
        if (expectingCloseTag) break;
        return fail("UNMATCHED_CLOSING_TAG", pos_);
      } else if (c == '<' && !ignoreTag_ && isAlpha(byteAt(pos_ + 1))) {
        out.emplace_back();
        if (!parseTag(nesting, parent, out.back())) return false;
      } else {
        IcuElement& el = out.emplace_back();
        parseLiteral(nesting, parent, el.value);
      }
    }
    return true;
  }

  const char* errorKind() const { return errKind_; }
  size_t errorPosition() const { return errPos_; }

 private:
  std::string_view s_;
  size_t n_;
  size_t pos_ = 0;
  bool ignoreTag_;
  const char* errKind_ = nullptr;
  size_t errPos_ = 0;

  // The byte at `i`, or 0 past the end (no test below looks for NUL).
  unsigned char byteAt(size_t i) const { return i < n_ ? static_cast<unsigned char>(s_[i]) : 0; }

  // ASCII is decoded inline; other bytes go through decodeWtf8, and `len` receives the number of
  // bytes it consumed.
  char32_t codePointAt(size_t i, size_t& len) const {
    auto b = static_cast<unsigned char>(s_[i]);
    if (b < 0x80) {
      len = 1;
      return b;
    }
    size_t j = i;
    char32_t c = decodeWtf8(s_, j);
    len = j - i;
    return c;
  }

  // Every caller returns false straight after this, so the first failure is the one kept.
  bool fail(const char* kind, size_t at) {
    errKind_ = kind;
    errPos_ = at;
    return false;
  }

  bool startsWithAt(std::string_view prefix) const { return s_.substr(pos_, prefix.size()) == prefix; }

  // Skips Pattern_White_Space. Beyond ASCII that is U+0085 (C2 85), U+200E, U+200F, U+2028 and
  // U+2029 (E2 80 8E, 8F, A8, A9), matched on bytes.
  void bumpSpace() {
    const char* s = s_.data();
    size_t p = pos_;
    while (p < n_) {
      auto b = static_cast<unsigned char>(s[p]);
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
        ++p;
      } else if (b == 0xC2 && p + 1 < n_ && static_cast<unsigned char>(s[p + 1]) == 0x85) {
        p += 2;
      } else if (b == 0xE2 && p + 2 < n_ && static_cast<unsigned char>(s[p + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[p + 2]) & 0xC0) == 0x80 &&
                 isPatternWhiteSpace(0x2000 + (static_cast<unsigned char>(s[p + 2]) & 0x3F))) {
        p += 3;
      } else {
        break;
      }
    }
    pos_ = p;
  }

  // The longest run of characters that are neither White_Space nor Pattern_Syntax.
  std::string_view parseIdentifier() {
    const size_t start = pos_;
    size_t p = pos_;
    while (p < n_) {
      auto b = static_cast<unsigned char>(s_[p]);
      if (b < 0x80) {
        if (!kIdentifier.t[b]) break;
        ++p;
        continue;
      }
      size_t len;
      char32_t c = codePointAt(p, len);
      if (isWhiteSpace(c) || isPatternSyntax(c)) break;
      p += len;
    }
    pos_ = p;
    return s_.substr(start, p - start);
  }

  // Appends to `value` rather than replacing it. It stops at "{", at a tag start, at "}" when
  // nested or at "#" in a plural, and leaves pos_ on that byte.
  void parseLiteral(int nesting, Parent parent, std::string& value) {
    const bool pound = parent == Parent::Plural, brace = nesting > 0;
    const bool* stop = kStops.t[(pound ? 1 : 0) | (brace ? 2 : 0)];
    while (pos_ < n_) {
      auto c = static_cast<unsigned char>(s_[pos_]);
      if (!stop[c]) {
        size_t start = pos_;
        // The scan starts one byte on, because the current byte is known not to stop.
        pos_ = scanText(s_.data(), pos_ + 1, n_, stop, pound, brace);
        appendText(value, s_.substr(start, pos_ - start));
        continue;
      }
      if (c == '\'') {
        unsigned char next = byteAt(pos_ + 1);
        if (next == '\'') {
          value.push_back('\'');
          pos_ += 2;
        } else if (next == '{' || next == '<' || next == '>' || next == '}' ||
                   (next == '#' && parent == Parent::Plural)) {
          parseQuoted(value);
        } else {
          value.push_back('\'');  // a lone apostrophe is text
          ++pos_;
        }
        continue;
      }
      // A "<" that cannot open or close a tag is text, e.g. in "a < b".
      if (c == '<' && (ignoreTag_ || !(isAlpha(byteAt(pos_ + 1)) || byteAt(pos_ + 1) == '/'))) {
        value.push_back('<');
        ++pos_;
        continue;
      }
      break;
    }
  }

  // At an apostrophe followed by a character that needs quoting: the text up to the next lone
  // apostrophe (or the end), with doubled apostrophes as one.
  void parseQuoted(std::string& value) {
    ++pos_;                       // apostrophe
    value.push_back(s_[pos_++]);  // the quoted syntax character (ASCII)
    while (pos_ < n_) {
      const void* hit = std::memchr(s_.data() + pos_, '\'', n_ - pos_);
      size_t q = hit ? static_cast<size_t>(static_cast<const char*>(hit) - s_.data()) : n_;
      appendText(value, s_.substr(pos_, q - pos_));
      // An unclosed quote runs to the end of the text without an error.
      if (q == n_) {
        pos_ = n_;
        return;
      }
      // Inside a quote a doubled apostrophe is one apostrophe and does not end the quote, e.g.
      // "'{it''s}'" yields "{it's}".
      if (byteAt(q + 1) == '\'') {
        value.push_back('\'');
        pos_ = q + 2;
      } else {
        pos_ = q + 1;
        return;
      }
    }
  }

  // The body that would reach nesting 101 fails here, at the brace or "<" that opens it; bodies
  // down to nesting 100 are accepted.
  bool enter(int nesting, size_t at) {
    if (nesting + 1 > kIcuMaxNesting) return fail("MAXIMUM_NESTING_EXCEEDED", at);
    return true;
  }

  std::string_view parseTagName() {
    // Callers reach this only at an ASCII letter, so the first byte is taken without a check.
    size_t start = pos_++;  // the first character, an ASCII letter
    while (pos_ < n_) {
      size_t len;
      char32_t c = codePointAt(pos_, len);
      if (!isTagNameChar(c)) break;
      pos_ += len;
    }
    return s_.substr(start, pos_ - start);
  }

  bool parseTag(int nesting, Parent parent, IcuElement& el) {
    size_t start = pos_++;  // '<'
    std::string_view name = parseTagName();
    bumpSpace();
    // Spaces before "/>" are skipped and dropped, e.g. "<br  />" becomes the literal "<br/>".
    if (startsWithAt("/>")) {
      // Self-closing tags are not elements: they stay text, without the inner spaces.
      pos_ += 2;
      el.value.reserve(name.size() + 3);
      el.value.push_back('<');
      el.value.append(name);
      el.value.append("/>");
      return true;
    }
    if (byteAt(pos_) != '>') return fail("INVALID_TAG", start);
    ++pos_;
    // Depth is checked only after the opening tag is read, so a malformed tag reports INVALID_TAG
    // first.
    if (!enter(nesting, start)) return false;
    el.type = IcuType::Tag;
    el.value.assign(name);
    // The tag body inherits `parent`, so "#" stays a pound inside a tag within a plural.
    if (!parseMessage(nesting + 1, parent, true, el.children)) return false;
    size_t endTagStart = pos_;
    // The body stopped at "</", at a "}" closing an enclosing body, or at the end; only the first
    // of these passes this test.
    if (!startsWithAt("</")) return fail("UNCLOSED_TAG", start);
    pos_ += 2;
    if (pos_ >= n_ || !isAlpha(byteAt(pos_))) return fail("INVALID_TAG", endTagStart);
    size_t closingNameStart = pos_;
    // The closing name must equal the opening one byte for byte, e.g. "<b>x</B>" fails at "B".
    if (parseTagName() != name) return fail("UNMATCHED_CLOSING_TAG", closingNameStart);
    bumpSpace();
    if (byteAt(pos_) != '>') return fail("INVALID_TAG", endTagStart);
    ++pos_;
    return true;
  }

  bool parseArgument(int nesting, bool expectingCloseTag, IcuElement& el) {
    size_t open = pos_++;  // '{'
    bumpSpace();
    // Errors in the argument itself point at its opening brace; errors in its options use their
    // own positions.
    if (pos_ >= n_) return fail("EXPECT_ARGUMENT_CLOSING_BRACE", open);
    if (byteAt(pos_) == '}') {
      ++pos_;
      return fail("EMPTY_ARGUMENT", open);
    }
    std::string_view name = parseIdentifier();
    if (name.empty()) return fail("MALFORMED_ARGUMENT", open);
    bumpSpace();
    if (pos_ >= n_) return fail("EXPECT_ARGUMENT_CLOSING_BRACE", open);
    unsigned char c = byteAt(pos_);
    if (c == '}') {
      ++pos_;
      el.type = IcuType::Argument;
      el.value.assign(name);
      return true;
    }
    if (c != ',') return fail("MALFORMED_ARGUMENT", open);
    ++pos_;
    bumpSpace();
    if (pos_ >= n_) return fail("EXPECT_ARGUMENT_CLOSING_BRACE", open);
    el.value.assign(name);
    return parseArgumentOptions(nesting, expectingCloseTag, open, el);
  }

  bool closeArgument(size_t open) {
    if (byteAt(pos_) != '}' || pos_ >= n_) return fail("EXPECT_ARGUMENT_CLOSING_BRACE", open);
    ++pos_;
    return true;
  }

  bool parseArgumentOptions(int nesting, bool expectingCloseTag, size_t open, IcuElement& el) {
    size_t typeStart = pos_;
    std::string_view type = parseIdentifier();
    size_t typeEnd = pos_;
    if (type.empty()) return fail("EXPECT_ARGUMENT_TYPE", typeStart);
    // Formatted types return at once, so for them the style is the last part before "}".
    if (type == "number" || type == "date" || type == "time") {
      el.type = type == "number" ? IcuType::Number : type == "date" ? IcuType::Date : IcuType::Time;
      return parseFormattedArgument(open, el);
    }
    bool select = type == "select";
    if (!select && type != "plural" && type != "selectordinal") return fail("INVALID_ARGUMENT_TYPE", typeStart);
    bumpSpace();
    // Errors after the type point at its end, e.g. "{n, plural}" fails at the "}".
    if (byteAt(pos_) != ',' || pos_ >= n_) return fail("EXPECT_SELECT_ARGUMENT_OPTIONS", typeEnd);
    ++pos_;
    bumpSpace();
    size_t selectorStart = pos_;
    std::string_view first = parseIdentifier();
    int64_t offset = 0;
    // "offset" is special only as the first word of a plural, and the colon must follow it
    // directly. "offset:1" sets the offset, "offset :1" fails, and in a select "offset" is an
    // ordinary selector.
    if (!select && first == "offset") {
      if (byteAt(pos_) != ':' || pos_ >= n_) return fail("EXPECT_PLURAL_ARGUMENT_OFFSET_VALUE", pos_);
      ++pos_;
      bumpSpace();
      if (!parseDecimalInteger("EXPECT_PLURAL_ARGUMENT_OFFSET_VALUE", "INVALID_PLURAL_ARGUMENT_OFFSET_VALUE", offset))
        return false;
      bumpSpace();
      selectorStart = pos_;
      first = parseIdentifier();
    }
    el.type = select ? IcuType::Select : IcuType::Plural;
    el.ordinal = type == "selectordinal";
    el.offset = offset;
    if (!parseOptions(nesting, select ? Parent::Select : Parent::Plural, expectingCloseTag, first, selectorStart,
                      el.options))
      return false;
    return closeArgument(open);
  }

  // {name, number|date|time [, style]}
  bool parseFormattedArgument(size_t open, IcuElement& el) {
    bumpSpace();
    bool hasStyle = false;
    size_t styleStart = 0;
    std::string_view style;
    if (byteAt(pos_) == ',' && pos_ < n_) {
      ++pos_;
      bumpSpace();
      styleStart = pos_;
      // The style runs to the first "}" outside quotes; quotes stay in it.
      while (pos_ < n_) {
        unsigned char c = byteAt(pos_);
        if (c == '}') break;
        if (c == '\'') {
          // An unclosed quote fails at the byte after its apostrophe.
          size_t after = ++pos_;
          const void* hit = std::memchr(s_.data() + pos_, '\'', n_ - pos_);
          if (!hit) {
            pos_ = n_;
            return fail("UNCLOSED_QUOTE_IN_ARGUMENT_STYLE", after);
          }
          pos_ = static_cast<size_t>(static_cast<const char*>(hit) - s_.data()) + 1;
          continue;
        }
        ++pos_;
      }
      // Only trailing space is trimmed, since leading space was skipped above.
      style = trimEndJs(s_.substr(styleStart, pos_ - styleStart));
      if (style.empty()) return fail("EXPECT_ARGUMENT_STYLE", pos_);
      hasStyle = true;
    }
    // The closing brace is checked before the style is interpreted, so an unclosed argument is
    // reported ahead of a skeleton error.
    if (!closeArgument(open)) return false;
    if (!hasStyle) return true;
    // A style starting with "::" is a skeleton; anything else, e.g. "percent", is kept as a plain
    // style.
    if (style.substr(0, 2) != "::") {
      el.style.emplace(style);
      return true;
    }
    // Leading space after "::" is dropped, so ":: .00" and "::.00" give the same skeleton.
    std::string_view skeleton = trimStartJs(style.substr(2));
    IcuSkeleton& sk = el.skeleton.emplace();
    if (el.type == IcuType::Number) {
      sk.kind = IcuSkeleton::Kind::Number;
      // The error points at the start of the style, which is its "::".
      if (!parseNumberSkeleton(skeleton, sk.tokens)) return fail("INVALID_NUMBER_SKELETON", styleStart);
      return true;
    }
    // An empty date-time skeleton is reported at the opening brace, unlike the skeleton errors,
    // which point at the style.
    if (skeleton.empty()) return fail("EXPECT_DATE_TIME_SKELETON", open);
    sk.kind = IcuSkeleton::Kind::DateTime;
    // The pattern is stored before validation; on failure parseIcu discards all elements anyway.
    sk.pattern.assign(skeleton);
    if (!isSupportedDateTimeSkeleton(skeleton)) return fail("INVALID_DATE_TIME_SKELETON", styleStart);
    return true;
  }

  // [+-]digits, a safe integer.
  bool parseDecimalInteger(const char* expectKind, const char* invalidKind, int64_t& out) {
    size_t start = pos_;
    int64_t sign = 1;
    if (byteAt(pos_) == '+') {
      ++pos_;
    } else if (byteAt(pos_) == '-') {
      sign = -1;
      ++pos_;
    }
    bool digits = false, tooLarge = false;
    int64_t v = 0;
    while (pos_ < n_) {
      unsigned char c = byteAt(pos_);
      if (c < '0' || c > '9') break;
      digits = true;
      // Digits are still consumed after the limit so that pos_ ends past the number. v stops
      // growing at the first value above 2^53-1, so it stays far inside int64.
      if (!tooLarge) {
        v = v * 10 + (c - '0');
        if (v > kMaxSafeInteger) tooLarge = true;
      }
      ++pos_;
    }
    // A sign alone fails with the "expect" kind at the sign, e.g. "=-" as a plural selector.
    if (!digits) return fail(expectKind, start);
    if (tooLarge) return fail(invalidKind, start);
    out = sign * v;
    return true;
  }

  bool parseOptions(int nesting, Parent parent, bool expectingCloseTag, std::string_view selector, size_t selectorStart,
                    std::vector<IcuOption>& options) {
    const bool select = parent == Parent::Select;
    bool hasOther = false;
    // Selectors seen so far, as views of the source text: looked up linearly while there are
    // few, in a set beyond.
    constexpr size_t kLinear = 16;
    std::string_view written[kLinear];
    size_t count = 0;
    std::unordered_set<std::string_view> seen;
    options.reserve(4);
    while (true) {
      // An empty identifier may be an exact selector "=N" in a plural; in a select, or without
      // "=", it ends the option list.
      if (selector.empty()) {
        selectorStart = pos_;
        if (select || byteAt(pos_) != '=' || pos_ >= n_) break;
        ++pos_;
        int64_t ignored;
        if (!parseDecimalInteger("EXPECT_PLURAL_ARGUMENT_SELECTOR", "INVALID_PLURAL_ARGUMENT_SELECTOR", ignored))
          return false;
        // The selector keeps its text as written, so "=+1" and "=1" are different selectors and do
        // not count as duplicates.
        selector = s_.substr(selectorStart, pos_ - selectorStart);
      }
      bool duplicate;
      // The first 16 selectors go into the array. On the 17th the set is filled from the array
      // once, and after that each selector is checked only against the set.
      if (count < kLinear) {
        duplicate = std::find(written, written + count, selector) != written + count;
        written[count++] = selector;
      } else {
        if (seen.empty()) seen.insert(written, written + count);
        duplicate = !seen.insert(selector).second;
      }
      if (duplicate)
        return fail(select ? "DUPLICATE_SELECT_ARGUMENT_SELECTOR" : "DUPLICATE_PLURAL_ARGUMENT_SELECTOR", selectorStart);
      // Duplicates are refused before "other" is noted, so a second "other" fails as a duplicate.
      if (selector == "other") hasOther = true;
      bumpSpace();
      size_t fragmentOpen = pos_;
      if (byteAt(pos_) != '{' || pos_ >= n_)
        return fail(select ? "EXPECT_SELECT_ARGUMENT_SELECTOR_FRAGMENT" : "EXPECT_PLURAL_ARGUMENT_SELECTOR_FRAGMENT",
                    pos_);
      ++pos_;
      // The fragment's brace is consumed before the depth check, but the error still points at it.
      if (!enter(nesting, fragmentOpen)) return false;
      IcuOption& option = options.emplace_back();
      option.selector.assign(selector);
      // expectingCloseTag passes through. So a "</" in an option body stops that body, and
      // closeArgument then reports a missing brace rather than UNMATCHED_CLOSING_TAG.
      if (!parseMessage(nesting + 1, parent, expectingCloseTag, option.value)) return false;
      if (!closeArgument(fragmentOpen)) return false;
      bumpSpace();
      selectorStart = pos_;
      selector = parseIdentifier();
    }
    // An empty option list is reported before a missing "other", at the position where the list
    // ended.
    if (options.empty())
      return fail(select ? "EXPECT_SELECT_ARGUMENT_SELECTOR" : "EXPECT_PLURAL_ARGUMENT_SELECTOR", pos_);
    if (!hasOther) return fail("MISSING_OTHER_CLAUSE", pos_);
    return true;
  }
};

// Byte offset in the original text of byte offset `d` of its apostrophe-doubled copy.
size_t undoubledOffset(std::string_view doubled, size_t d) {
  // Each original apostrophe became two, so the k apostrophes before d account for (k+1)/2 extra
  // bytes. E.g. in "a''b", from "a'b", d=2 is the second half of the pair: k=1, and it maps to 1,
  // the apostrophe itself. d=3 gives k=2 and maps to 2.
  size_t k = 0;
  for (size_t i = 0; i < d && i < doubled.size(); ++i) k += doubled[i] == '\'';
  return d - (k + 1) / 2;
}

}  // namespace

IcuParseResult parseIcu(std::string_view text, const IcuOptions& options) {
  IcuParseResult result;
  std::string doubled;
  std::string_view source = text;
  bool isDoubled = false;
  // Only an option that is exactly false doubles apostrophes; unset and true parse the text as
  // given. Text without an apostrophe is never copied.
  if (options.apostrophesQuote == false && text.find('\'') != std::string_view::npos) {
    doubled.reserve(text.size() + 16);
    for (char c : text) {
      doubled.push_back(c);
      if (c == '\'') doubled.push_back('\'');
    }
    source = doubled;
    isDoubled = true;
  }
  Parser parser(source, options.ignoreTag);
  if (parser.parseMessage(0, Parent::None, false, result.elements)) {
    result.ok = true;
    return result;
  }
  // A failed parse returns no elements, not even those built before the error.
  result.elements.clear();
  result.errorKind = parser.errorKind();
  size_t at = parser.errorPosition();
  // The offset is mapped back to the undoubled text first, because utf16OffsetOfByte reads `text`,
  // not the doubled copy.
  if (isDoubled) at = undoubledOffset(source, at);
  result.errorOffset = utf16OffsetOfByte(text, at);
  return result;
}

}  // namespace quillet
