#include "core/quote.hpp"

#include <cstdint>

#include "core/json.hpp"
#include "core/text.hpp"

namespace quillet {

namespace {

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
    char32_t c = decodeWtf8(text, i);
    if (isEscaped(c)) appendEscaped(out, c);
    else out.append(text.substr(at, i - at));
  }
  return out;
}

void appendLengthPrefixed(std::string& out, std::optional<std::string_view> text) {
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

std::string stampHash(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  constexpr uint64_t prime = 0x100000001b3ull;
  auto feed = [&](unsigned unit) {
    h ^= unit & 0xFF;
    h *= prime;
    h ^= (unit >> 8) & 0xFF;
    h *= prime;
  };
  for (size_t i = 0; i < text.size();) {
    char32_t c = decodeWtf8(text, i);
    if (c >= 0x10000) {
      feed(0xD800 + ((c - 0x10000) >> 10));
      feed(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      feed(c);
    }
  }
  static const char hex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int k = 15; k >= 0; --k, h >>= 4) out[static_cast<size_t>(k)] = hex[h & 0xF];
  return out;
}

std::string textHash(std::string_view text) { return stampHash(lengthPrefixed({text})); }

}  // namespace quillet
