// The stamps table: stamps as pairs of hashes in one vector per key, names held once, and the hex
// spelling of hashes.
#include <algorithm>
#include <array>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/quote.hpp"
#include "stamps/stamps.hpp"

namespace quillet {

namespace {

#if !defined(__SSE2__)
// Lower-case hex digit → value, anything else → 16.
constexpr std::array<uint8_t, 256> kHexValue = [] {
  // Every byte starts at 16, so bit 4 marks a non-digit; '0'–'9' and 'a'–'f' map to 0–15, and
  // upper case stays 16.
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = 16;
  for (int c = 0; c < 10; ++c) t[static_cast<size_t>('0' + c)] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; ++c) t[static_cast<size_t>('a' + c)] = static_cast<uint8_t>(10 + c);
  return t;
}();
#endif

// 16 lower-case hex digits → their value; called for every stamp read.
inline bool hex16(const char* p, uint64_t& out) {
#if defined(__SSE2__)
  // Reads 16 bytes unaligned, so 16 bytes must be readable at p. Subtracting '0' or 'a' wraps
  // lower bytes to large unsigned values, so one unsigned compare tests each range. '7' gives
  // digit 7 (≤9) and 'c' gives letter 2 (≤5), while 'G' gives digit 23 and letter 230 and fails
  // both.
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i letter = _mm_sub_epi8(c, _mm_set1_epi8('a'));
  // Unsigned x <= n as min(x, n) == x.
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  // One byte that is neither a digit nor a letter rejects the whole hash.
  if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) return false;
  // Each byte becomes its value: the digit offset for digits, the letter offset plus 10 otherwise.
  const __m128i nibble =
      _mm_or_si128(_mm_and_si128(isDigit, digit), _mm_andnot_si128(isDigit, _mm_add_epi8(letter, _mm_set1_epi8(10))));
  // Digit pairs into bytes, the first digit high; the first byte is the most significant.
  const __m128i pairs =
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibble, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(nibble, 8));
  // Packing keeps each lane's low byte, giving 8 bytes in text order. Read as a little-endian
  // 64-bit value, the first pair is lowest, so the byte swap makes it most significant.
  out = __builtin_bswap64(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(pairs, _mm_setzero_si128()))));
  return true;
#else
  // `bad` ORs every table value, so any 16 sets bit 4, while d & 0xF keeps that bit out of the
  // value.
  uint64_t v = 0;
  uint8_t bad = 0;
  for (int i = 0; i < 16; ++i) {
    const uint8_t d = kHexValue[static_cast<unsigned char>(p[i])];
    bad |= d;
    v = (v << 4) | (d & 0xF);
  }
  out = v;
  return (bad & 0x10) == 0;
#endif
}

}  // namespace

// The size is checked first because hex16 reads exactly 16 bytes.
bool isHash(std::string_view s) {
  uint64_t v;
  return s.size() == 16 && hex16(s.data(), v);
}

std::optional<uint64_t> parseHash(std::string_view s) {
  uint64_t v;
  if (s.size() != 16 || !hex16(s.data(), v)) return std::nullopt;
  return v;
}

// The length check guards both hex16 calls, which read 16 bytes each at offsets 0 and 17.
std::optional<Stamp> parseStampString(std::string_view s) {
  Stamp out;
  if (s.size() != 33 || s[16] != ' ' || !hex16(s.data(), out.source) || !hex16(s.data() + 17, out.target))
    return std::nullopt;
  return out;
}

bool isStampString(std::string_view s) { return parseStampString(s).has_value(); }

// The two hex halves overwrite the spaces around index 16, which stays the separator.
std::string stampString(const Stamp& s) {
  std::string out(33, ' ');
  hashHex(s.source, out.data());
  hashHex(s.target, out.data() + 17);
  return out;
}

std::string stampTextHash(std::string_view text) {
  std::string out(16, '0');
  hashHex(textHashValue(text, true), out.data());
  return out;
}

Stamp stampOfTexts(std::string_view base, std::string_view translation) {
  return {textHashValue(base, true), textHashValue(translation, true)};
}

const std::string* Stamps::source(uint64_t hash) const {
  auto it = sources_.find(hash);
  return it == sources_.end() ? nullptr : &it->second;
}

void Stamps::setSource(uint64_t hash, std::string text) { sources_[hash] = std::move(text); }

// Inserting through operator[] and comparing sizes tells a new key from an old one with a single
// lookup.
Stamps::Entries* Stamps::addKey(std::string key) {
  const size_t had = keys_.size();
  Entries& e = keys_[key];
  return keys_.size() == had ? nullptr : &e;
}

// Ids are positions in localeNames_, given in first-use order; localeIds_ maps each name back to
// its position.
uint32_t Stamps::localeId(std::string_view name) {
  if (auto id = findLocale(name)) return *id;
  const auto id = static_cast<uint32_t>(localeNames_.size());
  localeNames_.emplace_back(name);
  localeIds_.set(std::string(name), id);
  return id;
}

uint32_t Stamps::categoryId(std::string_view name) {
  if (auto id = findCategory(name)) return *id;
  const auto id = static_cast<uint32_t>(categoryNames_.size());
  categoryNames_.emplace_back(name);
  categoryIds_.set(std::string(name), id);
  return id;
}

std::optional<uint32_t> Stamps::findLocale(std::string_view name) const {
  if (const uint32_t* id = localeIds_.find(name)) return *id;
  return std::nullopt;
}

std::optional<uint32_t> Stamps::findCategory(std::string_view name) const {
  if (const uint32_t* id = categoryIds_.find(name)) return *id;
  return std::nullopt;
}

// An unknown key, locale or category means no entry can match, so it returns before scanning.
std::optional<Stamp> stampOf(const Stamps& stamps, std::string_view key, std::string_view locale,
                             const std::optional<std::string>& quantity) {
  const Stamps::Entries* entries = stamps.entriesOf(key);
  if (!entries) return std::nullopt;
  const auto loc = stamps.findLocale(locale);
  if (!loc) return std::nullopt;
  uint32_t cat = kSingular;
  if (quantity) {
    auto c = stamps.findCategory(*quantity);
    if (!c) return std::nullopt;
    cat = *c;
  }
  for (const StampEntry& e : *entries)
    if (e.locale == *loc && e.category == cat) return e.stamp;
  return std::nullopt;
}

// An entry of the same locale and category is updated in place. Otherwise the other shape's
// entries of that locale are removed before appending. A locale holding "one" and "other" stamps
// that is set singular loses both and gains one singular entry.
void Stamps::set(std::string_view key, std::string_view locale, const std::optional<std::string>& quantity, Stamp stamp) {
  Entries& entries = keys_[key];
  const uint32_t loc = localeId(locale);
  const uint32_t cat = quantity ? categoryId(*quantity) : kSingular;
  // A locale holds either one singular stamp or plural ones.
  bool otherShape = false;
  for (StampEntry& e : entries) {
    if (e.locale != loc) continue;
    if (e.category == cat) {
      e.stamp = stamp;
      return;
    }
    otherShape = otherShape || (e.category == kSingular) != !quantity;
  }
  if (otherShape)
    std::erase_if(entries, [&](const StampEntry& e) { return e.locale == loc && (e.category == kSingular) != !quantity; });
  entries.push_back({loc, cat, stamp});
}

std::vector<std::string> Stamps::localesOf(std::string_view key) const {
  std::vector<std::string> out;
  if (const Entries* entries = entriesOf(key))
    for (const StampEntry& e : *entries)
      if (std::find(out.begin(), out.end(), localeNames_[e.locale]) == out.end()) out.push_back(localeNames_[e.locale]);
  return out;
}

// The entries are moved out before `from` is erased. Setting `to` replaces whatever it held; ids
// stay valid because names are held table-wide.
bool Stamps::rename(std::string_view from, std::string to) {
  Entries* moved = keys_.find(from);
  if (!moved) return false;
  Entries entries = std::move(*moved);
  keys_.erase(from);
  keys_.set(std::move(to), std::move(entries));
  return true;
}

// Entries are compared by names, since two tables may give a locale different ids. Sorting makes
// entry order within a key irrelevant, while keys are compared position by position. A singular
// entry carries a flag and an empty category so it never equals a plural one.
bool Stamps::operator==(const Stamps& o) const {
  if (sources_ != o.sources_ || keys_.size() != o.keys_.size()) return false;
  // Entries by names, in one order.
  auto named = [](const Stamps& s, const Entries& entries) {
    std::vector<std::tuple<std::string_view, bool, std::string_view, uint64_t, uint64_t>> out;
    out.reserve(entries.size());
    for (const StampEntry& e : entries) {
      const bool singular = e.category == kSingular;
      out.emplace_back(s.localeNames_[e.locale], singular, singular ? std::string_view() : s.categoryNames_[e.category],
                       e.stamp.source, e.stamp.target);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (size_t k = 0; k < keys_.size(); ++k) {
    if (keys_.keyAt(k) != o.keys_.keyAt(k)) return false;
    if (named(*this, keys_.valueAt(k)) != named(o, o.keys_.valueAt(k))) return false;
  }
  return true;
}

}  // namespace quillet
