#pragma once
// Character classes of the ICU message parser, as the reference JavaScript parser defines them.
#include <cstdint>
#include <string_view>

#include "core/text.hpp"

namespace quillet::icu_chars {

// Pattern_White_Space: what the parser skips between tokens.
constexpr bool isPatternWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0x200E || c == 0x200F || c == 0x2028 ||
         c == 0x2029;
}

// White_Space: identifiers stop there (note: unlike Pattern_White_Space it holds U+00A0 and not
// U+200E).
constexpr bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Pattern_Syntax (an immutable Unicode property).
constexpr bool isPatternSyntax(char32_t c) {
  if (c < 0x80)
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5E) || c == 0x60 ||
           (c >= 0x7B && c <= 0x7E);
  if (c < 0x100)
    return (c >= 0xA1 && c <= 0xA7) || c == 0xA9 || c == 0xAB || c == 0xAC || c == 0xAE || c == 0xB0 || c == 0xB1 ||
           c == 0xB6 || c == 0xBB || c == 0xBF || c == 0xD7 || c == 0xF7;
  if (c < 0x2010) return false;
  return (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x203E) || (c >= 0x2041 && c <= 0x2053) ||
         (c >= 0x2055 && c <= 0x205E) || (c >= 0x2190 && c <= 0x245F) || (c >= 0x2500 && c <= 0x2775) ||
         (c >= 0x2794 && c <= 0x2BFF) || (c >= 0x2E00 && c <= 0x2E7F) || (c >= 0x3001 && c <= 0x3003) ||
         (c >= 0x3008 && c <= 0x3020) || c == 0x3030 || c == 0xFD3E || c == 0xFD3F || c == 0xFE45 || c == 0xFE46;
}

constexpr bool isIdentifierAscii(unsigned char c) { return !isWhiteSpace(c) && !isPatternSyntax(c); }

// Characters after the first letter of a tag name (the custom element name grammar, with
// upper-case letters allowed).
constexpr bool isTagNameChar(char32_t c) {
  return c == '-' || c == '.' || (c >= '0' && c <= '9') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z') || c == 0xB7 || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
         (c >= 0xF8 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x203F && c <= 0x2040) || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

using quillet::isJsSpace;
using quillet::trimEndJs;
using quillet::trimStartJs;

}  // namespace quillet::icu_chars
