#include "core/quote.hpp"

#include <cstdint>

#include "core/json.hpp"
#include "core/text.hpp"

namespace quillet {

namespace {

// Every code point up to 0x1F and each listed range is escaped; all other text is copied as it is.
bool isEscaped(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || (c >= 0xE0000 && c <= 0xE007F);
}

void appendUnit(std::string& out, unsigned unit) {
  static const char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

void appendEscaped(std::string& out, char32_t c) {
  if (c >= 0x10000) {
    // Code points above the 16-bit range are written as two escaped units. For example, 0xE0001
    // minus 0x10000 is 0xD0001; shifting right by 10 gives 0x340, so the first unit is 0xDB40, and
    // the low ten bits give 0x001, so the second unit is 0xDC01.
    appendUnit(out, 0xD800 + ((c - 0x10000) >> 10));
    appendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    appendUnit(out, c);
  }
}

// Copies `text`, writing escaped characters in escape form.
std::string escapeCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    // decodeWtf8 advances `i` past one character, so the bytes from `at` to `i` are that
    // character's original bytes, copied unchanged when it needs no escape.
    char32_t c = decodeWtf8(text, i);
    if (isEscaped(c)) appendEscaped(out, c);
    else out.append(text.substr(at, i - at));
  }
  return out;
}

void appendLengthPrefixed(std::string& out, std::optional<std::string_view> text) {
  // An absent text is written as an empty one, so {"ab", nothing, "c"} gives "2:ab0:1:c". The
  // number is the length utf16Length reports, not the byte count.
  std::string_view t = text.value_or(std::string_view());
  out += std::to_string(utf16Length(t));
  out += ':';
  out += t;
}

}  // namespace

std::string quoteValue(std::string_view text) {
  // Control characters come out of the JSON writer already escaped ("\n", "\u0001").
  return escapeCharacters(jsonString(text));
}

std::string quoteValue(std::string_view text, size_t limit) {
  // Past the limit, the first `limit` characters are kept and an ellipsis is appended before
  // quoting: limit 3 turns "abcdef" into the quoted "abc…".
  if (utf16Length(text) <= limit) return quoteValue(text);
  size_t points = 0;
  for (size_t i = 0; i < text.size();) {
    if (points == limit) return quoteValue(std::string(text.substr(0, i)) + "\u2026");
    decodeWtf8(text, i);
    ++points;
  }
  return quoteValue(text);
}

std::string escapeInvisible(std::string_view text) { return escapeCharacters(text); }

std::string lengthPrefixed(std::initializer_list<std::optional<std::string_view>> texts) {
  std::string out;
  for (const auto& t : texts) appendLengthPrefixed(out, t);
  return out;
}

std::string lengthPrefixed(const std::vector<std::optional<std::string_view>>& texts) {
  std::string out;
  for (const auto& t : texts) appendLengthPrefixed(out, t);
  return out;
}

std::string lengthPrefixed(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) appendLengthPrefixed(out, t);
  return out;
}

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

inline void feedUnit(uint64_t& h, unsigned unit) {
  // Feeds the low byte and then the high byte of the unit, each XORed in and then multiplied by
  // the prime.
  h ^= unit & 0xFF;
  h *= kFnvPrime;
  h ^= (unit >> 8) & 0xFF;
  h *= kFnvPrime;
}

// Calls `unit` with each UTF-16 code unit of the text (a WTF-8 surrogate is one unit, a byte that
// starts no sequence is U+FFFD); with `foldCrlf`, the CR of every CRLF is left out. The common
// sequences are decoded here, the rest by decodeWtf8, whose reading this matches.
template <class F>
inline void forEachUnit(std::string_view text, bool foldCrlf, F&& unit) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned b = p[i];
    if (b < 0x80) {
      ++i;
      // The CR is skipped only when an LF follows it; a lone CR or a CR at the end is kept.
      if (b == '\r' && foldCrlf && i < n && p[i] == '\n') continue;
      unit(b);
      continue;
    }
    // Fast path for two-byte sequences. The 0xC2 lower bound excludes overlong forms, and the
    // three-byte path below accepts only results of at least 0x800. Any sequence that is
    // truncated, overlong or longer falls through to decodeWtf8.
    if (b >= 0xC2 && b < 0xE0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      unit(((b & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu));
      i += 2;
      continue;
    }
    if (b >= 0xE0 && b < 0xF0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      const unsigned cp = ((b & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      if (cp >= 0x800) {
        unit(cp);
        i += 3;
        continue;
      }
    }
    const char32_t c = decodeWtf8(text, i);
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
}

void feedText(uint64_t& h, std::string_view text, bool foldCrlf) {
  forEachUnit(text, foldCrlf, [&](unsigned u) { feedUnit(h, u); });
}

size_t unitCount(std::string_view text, bool foldCrlf) {
  size_t n = 0;
  forEachUnit(text, foldCrlf, [&](unsigned) { ++n; });
  return n;
}

}  // namespace

void hashHex(uint64_t hash, char out[16]) {
  static const char hex[] = "0123456789abcdef";
  // Fills exactly 16 characters with no terminator, the least significant nibble last.
  for (int k = 15; k >= 0; --k, hash >>= 4) out[k] = hex[hash & 0xF];
}

std::string stampHash(std::string_view text) {
  uint64_t h = kFnvOffset;
  // Unlike textHashValue, this hashes the text with no length prefix and no CRLF folding, so the
  // two hashes of the same text differ.
  feedText(h, text, false);
  std::string out(16, '0');
  hashHex(h, out.data());
  return out;
}

uint64_t textHashValue(std::string_view text, bool foldCrlf) {
  // The decimal unit count and ':' are hashed before the text, the same framing lengthPrefixed
  // writes. "ab" feeds '2', ':', 'a', 'b'. With foldCrlf, the count also leaves out the dropped
  // CRs, so "a\r\nb" hashes like "a\nb". The digits are collected in reverse order and fed back to
  // front.
  size_t length = unitCount(text, foldCrlf);
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + length % 10);
    length /= 10;
  } while (length > 0);
  uint64_t h = kFnvOffset;
  while (n > 0) feedUnit(h, static_cast<unsigned char>(digits[--n]));
  feedUnit(h, ':');
  feedText(h, text, foldCrlf);
  return h;
}

std::string textHash(std::string_view text) {
  std::string out(16, '0');
  hashHex(textHashValue(text), out.data());
  return out;
}

}  // namespace quillet
