#pragma once
// Text helpers. Engine text is UTF-8 held as WTF-8: an unpaired UTF-16 surrogate (from a JSON
// "\ud800" escape, say) is kept as its 3-byte generalized UTF-8 form so it survives a round trip.
// Lengths, positions and order follow UTF-16 code units, as the product's rules are written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Decodes one code point (or lone surrogate) at `i`, advancing `i`. Invalid bytes decode as
// U+FFFD one byte at a time; callers that must be strict validate first.
char32_t decodeWtf8(std::string_view s, size_t& i);
void appendWtf8(std::string& out, char32_t cp);

std::u16string toUtf16(std::string_view wtf8);
std::string fromUtf16(std::u16string_view units);

// Number of UTF-16 code units.
size_t utf16Length(std::string_view wtf8);

// Strict UTF-8 validation (no surrogates, no overlongs). Returns the byte offset of the first
// invalid sequence, or nothing when the text is valid.
std::optional<size_t> firstInvalidUtf8(std::string_view bytes);
// The text with every byte of an invalid sequence replaced by U+FFFD (for outside text shown or
// stored as UTF-8: program output, environment values, host names).
std::string replaceInvalidUtf8(std::string_view bytes);

// Comparison by UTF-16 code units, as JavaScript sorts strings.
bool utf16Less(std::string_view a, std::string_view b);
int utf16Compare(std::string_view a, std::string_view b);

// Byte offset in `wtf8` of UTF-16 position `units` (clamped to the end).
size_t byteOffsetOfUtf16(std::string_view wtf8, size_t units);
// UTF-16 position of byte offset `bytes` (which must be on a code point boundary).
size_t utf16OffsetOfByte(std::string_view wtf8, size_t bytes);

// 1-based line and column (in UTF-16 units) of a UTF-16 position; lines end at "\n".
struct LineColumn {
  size_t line;
  size_t column;
};
LineColumn lineColumnAt(std::string_view wtf8, size_t utf16Position);

// The items with `separator` between them.
std::string join(const std::vector<std::string>& items, std::string_view separator);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// JavaScript's white space: WhiteSpace and LineTerminator, the set String.prototype.trim removes
// and regular expressions call \s.
constexpr bool isJsSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}
// String.prototype.trimStart / trimEnd / trim on WTF-8 text.
std::string_view trimStartJs(std::string_view s);
std::string_view trimEndJs(std::string_view s);
inline std::string_view trimJs(std::string_view s) { return trimEndJs(trimStartJs(s)); }

// The text with every CR LF turned into LF (a lone CR stays).
std::string crlfToLf(std::string_view text);

// The pieces joined with one allocation, for texts built in hot loops.
inline std::string concat(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (std::string_view p : parts) out.append(p);
  return out;
}

// Removes one leading U+FEFF.
std::string_view stripBom(std::string_view text);

}  // namespace quillet
