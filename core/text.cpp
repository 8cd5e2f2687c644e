/*
 * Converts and measures WTF-8 text. decodeWtf8 is the one decoder: the UTF-16 conversions,
 * lengths, offsets, line and column positions, comparison and trimming all step through text with
 * it. So they all count an invalid byte as one U+FFFD and a lone surrogate as one code unit.
 * firstInvalidUtf8 and replaceInvalidUtf8 add strict UTF-8 checks on top of it. The remaining
 * functions are byte-level string helpers.
 */
#include "core/text.hpp"

#include <simdjson.h>

#include <algorithm>

namespace quillet {

// `i` must be below s.size(). The leads 0x80–0xC1 and 0xF5–0xFF, missing continuation bytes and
// overlong forms all fall through to the single-byte U+FFFD at the end. Three-byte forms of
// U+D800–U+DFFF are accepted and returned as lone surrogates.
char32_t decodeWtf8(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // Returns the 6 payload bits of byte `i + k`, or -1 when it is past the end or is not a 10xxxxxx
  // continuation byte.
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 >= 0xC2 && b0 < 0xE0) {
    int c1 = cont(1);
    if (c1 >= 0) {
      i += 2;
      return (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
    }
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1;
    if (c1 >= 0 && c2 >= 0) {
      char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
      // Rejects overlong 3-byte forms such as E0 80 80; surrogate values pass, which is what makes
      // the decoder WTF-8 rather than strict UTF-8.
      if (cp >= 0x800) {
        i += 3;
        return cp;
      }
    }
  } else if (b0 >= 0xF0 && b0 < 0xF5) {
    int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1, c3 = c2 >= 0 ? cont(3) : -1;
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
      // The lower bound rejects overlong 4-byte forms and the upper bound rejects F4 90 and above.
      // For example, F4 90 80 80 would give 0x110000, so it decodes as U+FFFD and advances one
      // byte.
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        i += 4;
        return cp;
      }
    }
  }
  ++i;
  return 0xFFFD;
}

// Writes the shortest form without validation, so a lone surrogate such as 0xD800 comes out as the
// 3-byte sequence ED A0 80.
void appendWtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Supplementary code points become a surrogate pair, for example U+1F600 gives D83D DE00. A lone
// surrogate decoded from WTF-8 stays a single unit, and an invalid byte becomes 0xFFFD.
std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = decodeWtf8(s, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string fromUtf16(std::u16string_view u) {
  std::string out;
  out.reserve(u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    // Only a high surrogate directly followed by a low one is combined. Any other surrogate unit
    // is written on its own in 3-byte WTF-8 form, so toUtf16 gives back the same units.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(u[i + 1]) - 0xDC00);
      ++i;
    }
    appendWtf8(out, c);
  }
  return out;
}

size_t utf16Length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // ASCII fast path: skips the decoder call for the common one-byte case.
    if (b < 0x80) {
      ++i;
      ++n;
      continue;
    }
    char32_t cp = decodeWtf8(s, i);
    n += cp >= 0x10000 ? 2 : 1;
  }
  return n;
}

// Rejects everything decodeWtf8 flags with a one-byte U+FFFD and also lone surrogates, which
// simdjson's validator treats as invalid too.
std::optional<size_t> firstInvalidUtf8(std::string_view s) {
  // The vectorised check answers the common case; the loop below only runs to find the position.
  if (simdjson::validate_utf8(s.data(), s.size())) return std::nullopt;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t start = i;
    char32_t cp = decodeWtf8(s, i);
    // A U+FFFD that consumed other than three bytes is a decoding failure, and surrogate code
    // points are not allowed in strict UTF-8.
    if ((cp == 0xFFFD && i - start != 3) || (cp >= 0xD800 && cp < 0xE000)) return start;
    if (cp == 0xFFFD) {
      // A genuine U+FFFD is EF BF BD.
      if (!(static_cast<unsigned char>(s[start]) == 0xEF && static_cast<unsigned char>(s[start + 1]) == 0xBF &&
            static_cast<unsigned char>(s[start + 2]) == 0xBD))
        return start;
    }
  }
  return std::nullopt;
}

// Replaces one byte per pass, so a truncated sequence yields one U+FFFD per byte. For example, "E2
// 82 x" becomes two U+FFFD followed by "x".
std::string replaceInvalidUtf8(std::string_view bytes) {
  std::string out;
  while (auto bad = firstInvalidUtf8(bytes)) {
    out.append(bytes.substr(0, *bad));
    out.append("\xEF\xBF\xBD");
    bytes.remove_prefix(*bad + 1);
  }
  out.append(bytes);
  return out;
}

int utf16Compare(std::string_view a, std::string_view b) {
  // UTF-8 byte order equals code point order; it differs from UTF-16 order only where a
  // supplementary character (4-byte lead) meets a character in U+E000–U+FFFF.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Equal ASCII bytes cannot change the order, so they are skipped without decoding.
    if (a[i] == b[j] && static_cast<unsigned char>(a[i]) < 0x80) {
      ++i;
      ++j;
      continue;
    }
    char32_t ca = decodeWtf8(a, i), cb = decodeWtf8(b, j);
    if (ca == cb) continue;
    // For a supplementary character, compares its high surrogate. For example, U+10000 gives
    // 0xD800, which sorts before U+E000 even though its code point is larger.
    auto unit = [](char32_t c) -> uint32_t { return c >= 0x10000 ? 0xD800 + ((c - 0x10000) >> 10) : c; };
    uint32_t ua = unit(ca), ub = unit(cb);
    if (ua != ub) return ua < ub ? -1 : 1;
    // Same high surrogate: compare the low ones.
    auto low = [](char32_t c) -> uint32_t { return c >= 0x10000 ? 0xDC00 + ((c - 0x10000) & 0x3FF) : 0; };
    // Reached only for two distinct supplementary characters that share a high surrogate; a BMP
    // difference has already returned above.
    return low(ca) < low(cb) ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter one sorts first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool utf16Less(std::string_view a, std::string_view b) { return utf16Compare(a, b) < 0; }

// A position inside a surrogate pair is rounded up past the whole character. For example, in "😀x"
// (U+1F600), units = 1 gives byte offset 4.
size_t byteOffsetOfUtf16(std::string_view s, size_t units) {
  size_t n = 0, i = 0;
  while (i < s.size() && n < units) {
    char32_t cp = decodeWtf8(s, i);
    n += cp >= 0x10000 ? 2 : 1;
  }
  return i;
}

// Offsets past the end are clamped to the text length.
size_t utf16OffsetOfByte(std::string_view s, size_t bytes) { return utf16Length(s.substr(0, std::min(bytes, s.size()))); }

LineColumn lineColumnAt(std::string_view s, size_t pos) {
  LineColumn lc{1, 1};
  size_t n = 0;
  for (size_t i = 0; i < s.size() && n < pos;) {
    if (s[i] == '\n') {
      ++lc.line;
      lc.column = 1;
      ++i;
      ++n;
      continue;
    }
    char32_t cp = decodeWtf8(s, i);
    size_t w = cp >= 0x10000 ? 2 : 1;
    n += w;
    lc.column += w;
  }
  return lc;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Decodes into `j` first so that `i` only moves past characters that are white space.
std::string_view trimStartJs(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    if (!isJsSpace(decodeWtf8(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

// Walks back from `end` over up to three continuation bytes to reach the lead byte of the last
// character. For example, in "a" followed by C2 A0, start stops at C2, the decode ends at `end`,
// U+00A0 is white space, and the result is "a".
std::string_view trimEndJs(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t j = start;
    char32_t c = decodeWtf8(s, j);
    if (j != end) {
      // Not one well-formed character: the last byte stands alone (U+FFFD), never a space.
      break;
    }
    if (!isJsSpace(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

// Drops a CR only when an LF follows it, so "\r\r\n" becomes "\r\n".
std::string crlfToLf(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) out += raw[i];
  return out;
}

// Only the UTF-8 encoded byte order mark EF BB BF is removed, once.
std::string_view stripBom(std::string_view t) {
  if (startsWith(t, "\xEF\xBB\xBF")) t.remove_prefix(3);
  return t;
}

}  // namespace quillet
