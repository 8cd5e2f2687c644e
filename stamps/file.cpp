// The stamps file: reading with its refusals, the strict parser and the byte-exact writer.
#include <simdjson.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "core/json.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "stamps/stamps.hpp"

namespace quillet {

namespace {

// Every message about the stamps file starts with this path, so each one names the file it is
// about.
const std::string kFile = kStampsFile;
// Appended to refusals that a maintainer can repair by editing one entry by hand.
const std::string kFix = "Restore it from version control, or fix that entry by hand, then run the command again.";

// Keys, hashes and locale names are quoted through quoteValue with a limit of 40 before they go
// into a message, the same 40 that describeSchemaValue cuts at.
std::string q40(std::string_view s) { return quoteValue(s, 40); }

// 1-based line of a byte offset; LF, CRLF and a lone CR each end a line.
size_t lineOfByte(std::string_view text, size_t offset) {
  size_t line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
    else if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) ++line;
  }
  return line;
}

// The first line that starts with a git conflict marker ("<<<<<<<", "=======", ">>>>>>>",
// "|||||||") followed by a space, a tab or the line end.
std::optional<size_t> conflictMarkerLine(std::string_view text) {
  size_t line = 1;
  size_t start = 0;
  // `<=` lets a last empty line after a final line end be visited; the break below ends the loop
  // once a line reaches the text's end.
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    std::string_view l = text.substr(start, end - start);
    if (l.size() >= 7) {
      char c = l[0];
      // All seven leading characters must be the same marker character, and an eighth character,
      // if present, must be a space or a tab. So "=======" and "<<<<<<< HEAD" match, but
      // "========" does not.
      if ((c == '<' || c == '=' || c == '>' || c == '|') && l.substr(0, 7) == std::string(7, c) &&
          (l.size() == 7 || l[7] == ' ' || l[7] == '\t'))
        return line;
    }
    if (end >= text.size()) break;
    // A CRLF is skipped as one line end, so line numbers agree with lineOfByte.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    ++line;
  }
  return std::nullopt;
}

// Wording for the value of schemaVersion in its refusal: containers are named by kind, strings are
// quoted, and anything else is shown as its JSON.
std::string describeSchemaValue(const JsonValue& v) {
  if (v.isObject()) return "an object";
  if (v.isArray()) return "a list";
  if (v.isString()) return quoteValue(v.asString());
  std::string text = writeJson(v);
  // The cut is at 40 UTF-16 units, converted to a byte offset so the cut falls on a UTF-16 unit
  // boundary, and an ellipsis marks it. A short value such as the number 2 is shown whole as "2".
  if (utf16Length(text) > 40) return text.substr(0, byteOffsetOfUtf16(text, 40)) + "…";
  return text;
}

// Its message carries the file name itself, so callers store it directly and do not pass it
// through the fail helper, which adds the name again.
std::string badStamp(const std::string& path) {
  return kFile + " " + path + " is not \"<sourceHash> <targetHash>\" (two 16-character hex hashes and one space). " + kFix;
}

}  // namespace

namespace {

// The common case read straight from simdjson's document into the stamps, with no JSON value
// built in between. Anything it does not take as it is (a refusal, a repeated name, a text
// simdjson rejects) goes to the full parser below, which words every message: on success both
// give the same stamps.
std::optional<Stamps> readValidStamps(std::string_view text, bool padded) {
  using simdjson::dom::element_type;
  // One parser per thread is reused, so its buffers serve later calls without being allocated
  // again.
  thread_local simdjson::dom::parser parser;
  // A large file's buffers are not kept for the rest of the thread's life.
  struct Release {
    ~Release() {
      // Assigning a fresh parser drops buffers above 64 MiB when the function returns, on every
      // return path.
      if (parser.capacity() > (size_t(64) << 20)) parser = simdjson::dom::parser();
    }
  } release;
  simdjson::dom::element doc;
  // The third argument asks simdjson to copy the text into a padded buffer when the bytes past the
  // end may not be read. Any parse error falls through to the full parser, which words the
  // message.
  if (parser.parse(text.data(), text.size(), !padded).get(doc)) return std::nullopt;
  simdjson::dom::object root;
  if (doc.get_object().get(root)) return std::nullopt;
  simdjson::dom::object sources, stampsObject;
  bool version = false, haveSources = false, haveStamps = false;
  // Each of the three names is taken at most once. A second occurrence, or any other name, returns
  // nullopt, because simdjson keeps repeated names and the full parser decides what they mean.
  for (auto member : root) {
    if (member.key == "schemaVersion" && !version) {
      double v;
      // get_double also accepts an integer element, so both 1 and 1.0 pass. Any other number, or a
      // non-number, falls back.
      if (member.value.get_double().get(v) || v != 1) return std::nullopt;
      version = true;
    } else if (member.key == "sources" && !haveSources) {
      if (member.value.get_object().get(sources)) return std::nullopt;
      haveSources = true;
    } else if (member.key == "stamps" && !haveStamps) {
      if (member.value.get_object().get(stampsObject)) return std::nullopt;
      haveStamps = true;
    } else {
      return std::nullopt;
    }
  }
  if (!version || !haveSources || !haveStamps) return std::nullopt;
  Stamps out;
  out.reserveSources(sources.size());
  for (auto member : sources) {
    std::string_view value;
    const std::optional<uint64_t> hash = parseHash(member.key);
    // A source is taken only if its key parses as a hash, its value is a string, and that text
    // hashes back to the key.
    if (!hash || member.value.get_string().get(value) || textHashValue(value, true) != *hash) return std::nullopt;
    const size_t had = out.sources().size();
    out.setSource(*hash, std::string(value));
    // If setSource did not grow the list, the hash was already present, so the file repeats a
    // source name.
    if (out.sources().size() == had) return std::nullopt;
  }
  // Locale id → the number of the last key that had it, to find a repeated locale.
  std::vector<uint32_t> seenIn;
  uint32_t keyNumber = 0;
  for (auto member : stampsObject) {
    simdjson::dom::object locales;
    if (member.value.get_object().get(locales)) return std::nullopt;
    // addKey gives null for a key already added, which here means a repeated name in the JSON
    // text.
    Stamps::Entries* entries = out.addKey(std::string(member.key));
    if (!entries) return std::nullopt;
    ++keyNumber;
    entries->reserve(locales.size());
    // Every key usually lists the same locales in the same order: try the one after the last first.
    uint32_t next = 0;
    for (auto locale : locales) {
      // A guess that skips the lookup. If every key lists "de" then "fr", then after "de" (id 0)
      // `next` is 1 and "fr" matches localeName(1) directly. Otherwise localeId gives the id.
      const uint32_t loc = next < out.localeCount() && out.localeName(next) == locale.key ? next : out.localeId(locale.key);
      next = loc + 1;
      if (loc >= seenIn.size()) seenIn.resize(loc + 1, 0);
      if (seenIn[loc] == keyNumber) return std::nullopt;
      seenIn[loc] = keyNumber;
      std::string_view text;
      // A string is the singular stamp of the locale.
      if (locale.value.type() == element_type::STRING) {
        if (locale.value.get_string().get(text)) return std::nullopt;
        const std::optional<Stamp> stamp = parseStampString(text);
        if (!stamp) return std::nullopt;
        entries->push_back({loc, kSingular, *stamp});
      } else if (locale.value.type() == element_type::OBJECT) {
        // Entries from `first` on belong to this locale alone, so the repeated-category check
        // below scans only them. The scan is linear, which is cheap for a handful of plural forms.
        const size_t first = entries->size();
        uint32_t nextCategory = 0;
        // value_unsafe is reached only after the type test above has seen an object.
        const simdjson::dom::object forms = locale.value.get_object().value_unsafe();
        for (auto form : forms) {
          if (form.value.get_string().get(text)) return std::nullopt;
          const std::optional<Stamp> stamp = parseStampString(text);
          if (!stamp) return std::nullopt;
          const uint32_t cat = nextCategory < out.categoryCount() && out.categoryName(nextCategory) == form.key
                                   ? nextCategory
                                   : out.categoryId(form.key);
          nextCategory = cat + 1;
          for (size_t i = first; i < entries->size(); ++i)
            if ((*entries)[i].category == cat) return std::nullopt;
          entries->push_back({loc, cat, *stamp});
        }
      } else {
        // Numbers, arrays, booleans and null are left to the full parser for its message.
        return std::nullopt;
      }
    }
  }
  return out;
}

}  // namespace

namespace {

// `padded`: the bytes after the text may be read (simdjson reads up to its padding past the end).
StampsParse parseStampsText(std::string_view input, bool padded) {
  // The fast path sees the text without its BOM. On any failure the original input goes to the
  // full parser, which strips the BOM itself and produces the message.
  if (auto stamps = readValidStamps(stripBom(input), padded)) {
    StampsParse out;
    out.ok = true;
    out.stamps = std::move(*stamps);
    return out;
  }
  return stamps_detail::parseStampsDocument(input);
}

}  // namespace

// A string_view gives no guarantee of readable bytes past its end, so simdjson copies it.
StampsParse parseStamps(std::string_view input) { return parseStampsText(input, false); }

StampsParse parseStamps(const std::string& input) {
  // A std::string's spare capacity is readable memory, so when it holds at least simdjson's
  // padding the text is parsed in place. serializeStamps reserves that padding for this reason.
  return parseStampsText(input, input.capacity() - input.size() >= simdjson::SIMDJSON_PADDING);
}

StampsParse stamps_detail::parseStampsDocument(std::string_view input) {
  StampsParse out;
  std::string_view text = stripBom(input);
  // Sets the message with the file name in front and returns a copy of `out`, so the call sites
  // can end in one line.
  auto fail = [&](std::string message) {
    out.ok = false;
    out.message = kFile + " " + std::move(message);
    return out;
  };
  JsonValue doc;
  try {
    doc = readJson(text);
  } catch (const JsonError& e) {
    std::string line;
    // A conflict marker's line takes precedence over the parser's position, since the position a
    // marker causes rarely points at the marker.
    if (auto marker = conflictMarkerLine(text)) {
      line = " (line " + std::to_string(*marker) + ")";
    } else {
      std::string_view m = e.what();
      // A line is added only for messages that report a position. The exception's position counts
      // UTF-16 units, so it is turned into a byte offset before the line is counted.
      if (m.find(" at position ") != std::string_view::npos && m.find("is not valid JSON") == std::string_view::npos)
        line = " (line " + std::to_string(lineOfByte(text, byteOffsetOfUtf16(text, e.position))) + ")";
    }
    return fail("is not valid JSON" + line +
                ". If it holds git conflict markers, keep the lines from both sides, remove the markers, check the "
                "commas between entries, and run the command again.");
  } catch (const std::exception&) {
    return fail("is not valid JSON. If it holds git conflict markers, keep the lines from both sides, remove the "
                "markers, check the commas between entries, and run the command again.");
  }
  // The checks run in a fixed order: object, schemaVersion present, schemaVersion equal to 1,
  // unknown members, sources, stamps. A file with schemaVersion 2 therefore gets the version
  // message even if it has other faults.
  if (!doc.isObject()) return fail("is not a JSON object; it should start with {\"schemaVersion\": 1. " + kFix);
  const JsonObject& root = doc.asObject();
  const JsonValue* version = root.find("schemaVersion");
  if (!version) return fail("has no schemaVersion; this build reads only 1. Restore the file from version control.");
  if (!version->isNumber() || version->asNumber() != 1)
    return fail("has schemaVersion " + describeSchemaValue(*version) +
                "; this build reads only 1. Upgrade Quillet, or restore the file from version control.");
  for (auto&& [name, value] : root)
    if (name != "schemaVersion" && name != "sources" && name != "stamps")
      return fail("has an unknown top-level member " + q40(name) + ". " + kFix);
  const JsonValue* sources = root.find("sources");
  if (!sources || !sources->isObject()) return fail("has no \"sources\" object. " + kFix);
  const JsonValue* stamps = root.find("stamps");
  if (!stamps || !stamps->isObject()) return fail("has no \"stamps\" object. " + kFix);

  // Each source must have a well-formed hash key, a string value and a text that hashes to the
  // key, checked in that order, before it is stored.
  for (auto&& [hash, value] : sources->asObject()) {
    if (!isHash(hash)) return fail("sources key " + q40(hash) + " is not a 16-character lowercase hex hash. " + kFix);
    if (!value.isString()) return fail("sources[" + q40(hash) + "] is not a string. " + kFix);
    if (textHashValue(value.asString(), true) != *parseHash(hash))
      return fail("sources[" + q40(hash) + "] holds a text that does not hash to " + q40(hash) +
                  ", so it was edited. Restore it from version control. Editing a base text here does not confirm a "
                  "translation.");
    out.stamps.setSource(*parseHash(hash), value.asString());
  }
  for (auto&& [key, locales] : stamps->asObject()) {
    if (!locales.isObject()) return fail("stamps[" + q40(key) + "] is not an object of locales. " + kFix);
    // Names in a JSON object as read are unique.
    Stamps::Entries* entries = out.stamps.addKey(key);
    // If addKey finds the key already present, the existing entry list is used instead.
    if (!entries) entries = out.stamps.entriesOf(key);
    for (auto&& [locale, value] : locales.asObject()) {
      const std::string path = "stamps[" + q40(key) + "][" + q40(locale) + "]";
      // localeId gives the locale's number, which the writer later uses to index its per-locale
      // lines.
      const uint32_t loc = out.stamps.localeId(locale);
      if (value.isString()) {
        const std::optional<Stamp> stamp = parseStampString(value.asString());
        if (!stamp) {
          out.message = badStamp(path);
          return out;
        }
        entries->push_back({loc, kSingular, *stamp});
      } else if (value.isObject()) {
        for (auto&& [category, form] : value.asObject()) {
          const std::string formPath = path + "[" + q40(category) + "]";
          if (!form.isString()) return fail(formPath + " is neither a stamp nor an object of plural forms. " + kFix);
          const std::optional<Stamp> stamp = parseStampString(form.asString());
          if (!stamp) {
            out.message = badStamp(formPath);
            return out;
          }
          // categoryId does the same for plural category names. Unlike the fast path, nothing here
          // checks for repeated locales or categories, since readJson gives unique names.
          entries->push_back({loc, out.stamps.categoryId(category), *stamp});
        }
      } else {
        return fail(path + " is neither a stamp nor an object of plural forms. " + kFix);
      }
    }
  }
  out.ok = true;
  return out;
}

StampsRead readStampsFile(const ListingCache& listing, const std::string& root) {
  StampsRead out;
  // Records a short reason code and the message and returns `out`, which is not marked ok.
  auto refuse = [&](std::string reason, std::string message) {
    out.reason = std::move(reason);
    out.message = std::move(message);
    return out;
  };
  PathState where;
  // An exception while checking the path is treated the same as a directory that cannot be listed.
  try {
    where = checkPathStrict(listing, root, kFile);
  } catch (const std::exception&) {
    where = PathState::Unreadable;
  }
  // Each path state gives its own reason code. Only a real file goes on to be read.
  switch (where) {
    case PathState::Absent:
      return refuse("absent", kFile +
                                  " is missing, and quillet.yaml sets sourceStamps: true. Restore it from version control "
                                  "(it must be committed, not ignored), or run quillet accept --all to create it.");
    case PathState::Symlinked:
      return refuse("symlinked", kFile +
                                     ", or the .quillet directory holding it, is a symbolic link. It was not read. Replace "
                                     "the link with the file itself, then run the command again.");
    case PathState::WrongType:
      return refuse("wrong-type", kFile +
                                      " is not a file, or the .quillet directory holding it is not a directory. It was not "
                                      "read. Restore it from version control, then run the command again.");
    case PathState::Unreadable:
      return refuse("unreadable", kFile +
                                      " could not be checked: its directory could not be listed. Check the folder's "
                                      "permissions, then run the command again.");
    case PathState::Real: break;
  }
  std::optional<std::string> bytes;
  try {
    // A thrown read and a read that gives nothing are both "read-failed". Only the second adds the
    // hint about permissions.
    bytes = listing.fs().readBytes(joinPath(root, kFile));
  } catch (const std::exception&) {
    return refuse("read-failed", kFile + " could not be read.");
  }
  if (!bytes) return refuse("read-failed", kFile + " could not be read. Check the file's permissions, then run the command again.");
  // The std::string overload is used so that spare capacity in the bytes can spare simdjson a
  // copy.
  StampsParse parsed = parseStamps(*bytes);
  if (!parsed.ok) return refuse("malformed", std::move(parsed.message));
  out.ok = true;
  out.stamps = std::move(parsed.stamps);
  // The raw bytes are kept alongside the parsed stamps.
  out.text = std::move(*bytes);
  return out;
}

std::optional<std::string> recordSource(Stamps& stamps, const std::string& text) {
  // Line ends are folded with crlfToLf before hashing, so the stored text and its hash agree with
  // the folded form. Text without a CR is copied as it is.
  std::string folded = text.find('\r') == std::string::npos ? text : crlfToLf(text);
  const uint64_t hash = textHashValue(folded);
  // The same text already stored is accepted with no change. A different text under the same hash
  // is refused with the hash in hex.
  if (const std::string* held = stamps.source(hash)) {
    if (*held != folded) {
      std::string hex(16, '0');
      hashHex(hash, hex.data());
      return kFile + " cannot record a base text: a different text already sits under hash " + hex + ".";
    }
    return std::nullopt;
  }
  stamps.setSource(hash, std::move(folded));
  // nullopt means success. Only a clash gives a message.
  return std::nullopt;
}

namespace {

// Positions 0 … n-1 in UTF-16 order of their names (most lists are in it already).
template <class NameOf>
std::vector<uint32_t> sortedOrder(size_t n, const NameOf& nameOf) {
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  bool sorted = true;
  // A single pass detects input already in order, which is the common case, and skips the sort.
  for (size_t i = 1; i < n && sorted; ++i) sorted = !utf16Less(nameOf(i), nameOf(i - 1));
  // stable_sort keeps positions whose names compare equal in their original order. Example: names
  // ["b","a"] give the order [1,0].
  if (!sorted) std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return utf16Less(nameOf(a), nameOf(b)); });
  return order;
}

// Inverts the permutation, giving each position its place in the sorted order. Example: the order
// [1,0] gives rank[1]=0 and rank[0]=1.
std::vector<uint32_t> ranksOf(const std::vector<uint32_t>& order) {
  std::vector<uint32_t> rank(order.size());
  for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<uint32_t>(i);
  return rank;
}

// A large text is written into fresh memory, and on virtual machines a fault per 4 KiB page costs
// more than writing the text: ask for huge pages where the kernel offers them. Only a hint.
void preferHugePages(char* data, size_t size) {
  constexpr uintptr_t kPage = 4096;
  // Buffers under 8 MiB are left as they are.
  if (size < (size_t(8) << 20)) return;
  // `begin` rounds up and `end` rounds down to 4 KiB, so madvise is given only whole pages inside
  // the buffer. Its result is ignored.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Two hex digits per byte, from a table.
constexpr std::array<char, 512> kHexPairs = [] {
  std::array<char, 512> t{};
  const char* digits = "0123456789abcdef";
  for (int i = 0; i < 256; ++i) {
    // Entries 2i and 2i+1 are the high and low digits of byte i. For example, byte 0xa7 gives 'a'
    // then '7'.
    t[static_cast<size_t>(2 * i)] = digits[i >> 4];
    t[static_cast<size_t>(2 * i + 1)] = digits[i & 15];
  }
  return t;
}();

inline void putHex(char* out, uint64_t h) {
  // Takes the low byte on each step and writes it from the right, so the most significant byte
  // lands in out[0..1]. Exactly 16 characters are written and no terminator.
  for (int i = 7; i >= 0; --i, h >>= 8) std::memcpy(out + 2 * i, &kHexPairs[(h & 0xFF) * 2], 2);
}

// One line holding a stamp: `prefix` (indent, JSON of the name, ": \""), the stamp, "\"" and the
// comma or not. The line goes in whole, then its digits are written in place.
inline void putStampLine(std::string& s, const std::string& prefix, const Stamp& stamp, bool comma) {
  const size_t at = s.size();
  s.append(prefix);
  // The template is 16 digits, a space, 16 digits and a quote (34 characters), then a comma and a
  // line feed. Taking 35 characters stops after the comma, which is then overwritten with the line
  // feed.
  s.append("0000000000000000 0000000000000000\",\n", comma ? 36 : 35);
  if (!comma) s.back() = '\n';
  char* p = s.data() + at + prefix.size();
  putHex(p, stamp.source);
  // The target digits start at 17, after the 16 source digits and the space.
  putHex(p + 17, stamp.target);
}

}  // namespace

StampsText serializeStamps(const Stamps& stamps) {
  StampsText out;
  auto fail = [&](std::string message) {
    out.ok = false;
    // A failure leaves no partial text behind.
    out.text.clear();
    out.message = std::move(message);
    return out;
  };
  const auto& keys = stamps.keys();
  // Names in order, and the start of each name's line written once.
  const std::vector<uint32_t> localeRank =
      ranksOf(sortedOrder(stamps.localeCount(), [&](size_t i) -> std::string_view { return stamps.localeName(static_cast<uint32_t>(i)); }));
  const std::vector<uint32_t> categoryRank = ranksOf(
      sortedOrder(stamps.categoryCount(), [&](size_t i) -> std::string_view { return stamps.categoryName(static_cast<uint32_t>(i)); }));
  std::vector<std::string> localeLine(stamps.localeCount()), localeStampLine(stamps.localeCount()),
      categoryStampLine(stamps.categoryCount());
  for (uint32_t i = 0; i < stamps.localeCount(); ++i) {
    // Locale names sit at six spaces and plural category names at eight. The plain locale line
    // also opens a locale's object of plural forms.
    localeLine[i] = "      ";
    appendJsonString(localeLine[i], stamps.localeName(i));
    localeStampLine[i] = localeLine[i] + ": \"";
  }
  for (uint32_t i = 0; i < stamps.categoryCount(); ++i) {
    categoryStampLine[i] = "        ";
    appendJsonString(categoryStampLine[i], stamps.categoryName(i));
    categoryStampLine[i] += ": \"";
  }
  auto before = [&](const StampEntry& a, const StampEntry& b) {
    if (a.locale != b.locale) return localeRank[a.locale] < localeRank[b.locale];
    // A singular entry takes rank 0 within its locale.
    const uint32_t ca = a.category == kSingular ? 0 : categoryRank[a.category];
    const uint32_t cb = b.category == kSingular ? 0 : categoryRank[b.category];
    return ca < cb;
  };

  // The keys with stamps in order, which sources they use (the stamps of a key mostly share one),
  // and how long the text will be.
  const std::vector<uint32_t> keyOrder = sortedOrder(keys.size(), [&](size_t i) -> std::string_view { return keys.keyAt(i); });
  std::vector<uint32_t> written;
  std::vector<uint64_t> used;
  size_t size = 128;
  for (uint32_t k : keyOrder) {
    const Stamps::Entries& entries = keys.valueAt(k);
    if (entries.empty()) continue;
    written.push_back(k);
    size += keys.keyAt(k).size() * 6 + 16;
    // A key's stamps name a few base texts (one per plural form at most): keep them apart here.
    const size_t keyFirst = used.size();
    for (const StampEntry& e : entries) {
      if (std::find(used.begin() + static_cast<std::ptrdiff_t>(keyFirst), used.end(), e.stamp.source) == used.end())
        used.push_back(e.stamp.source);
      // The 36 is putStampLine's tail. A plural form also adds its locale's opening line and
      // roughly 16 bytes for ": {" and the closing brace.
      size += e.category == kSingular ? localeStampLine[e.locale].size() + 36
                                      : categoryStampLine[e.category].size() + 36 + localeLine[e.locale].size() + 16;
    }
  }
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::vector<std::pair<uint64_t, const std::string*>> sources;
  for (uint64_t h : used)
    if (const std::string* text = stamps.source(h)) {
      // Checked again before writing, because the reader refuses a source whose text does not hash
      // to its key.
      if (textHashValue(*text, true) != h) {
        std::string hex(16, '0');
        hashHex(h, hex.data());
        return fail(kFile + " cannot be written: sources[" + q40(hex) + "] does not hash to its key.");
      }
      sources.emplace_back(h, text);
      size += text->size() * 6 + 32;
    }

  std::string& s = out.text;
  // The padding lets the text be read back without a copy (parseStamps).
  s.reserve(size + simdjson::SIMDJSON_PADDING);
  preferHugePages(s.data(), s.capacity());
  s += "{\n  \"schemaVersion\": 1,\n";
  if (sources.empty()) {
    s += "  \"sources\": {},\n";
  } else {
    s += "  \"sources\": {\n";
    for (size_t i = 0; i < sources.size(); ++i) {
      const size_t at = s.size();
      s += "    \"0000000000000000\": ";
      // The digits overwrite the placeholder, five characters after `at`: four spaces and the
      // opening quote.
      putHex(s.data() + at + 5, sources[i].first);
      appendJsonString(s, *sources[i].second);
      s += i + 1 < sources.size() ? ",\n" : "\n";
    }
    s += "  },\n";
  }
  if (written.empty()) {
    s += "  \"stamps\": {}\n";
  } else {
    s += "  \"stamps\": {\n";
    // One scratch vector is reused for every key whose entries are out of order. Entries already
    // in order are written from where they are.
    std::vector<StampEntry> sorted;
    for (size_t n = 0; n < written.size(); ++n) {
      const Stamps::Entries* entries = &keys.valueAt(written[n]);
      if (!std::is_sorted(entries->begin(), entries->end(), before)) {
        sorted.assign(entries->begin(), entries->end());
        std::sort(sorted.begin(), sorted.end(), before);
        entries = &sorted;
      }
      s += "    ";
      appendJsonString(s, keys.keyAt(written[n]));
      s += ": {\n";
      const StampEntry* e = entries->data();
      const StampEntry* end = e + entries->size();
      // A singular entry is one line. A run of consecutive entries with the same locale becomes
      // one nested object. Commas depend on whether another entry follows, either within the run
      // or anywhere in the key.
      while (e < end) {
        if (e->category == kSingular) {
          putStampLine(s, localeStampLine[e->locale], e->stamp, e + 1 < end);
          ++e;
          continue;
        }
        const uint32_t loc = e->locale;
        s += localeLine[loc];
        s += ": {\n";
        for (; e < end && e->locale == loc; ++e)
          putStampLine(s, categoryStampLine[e->category], e->stamp, e + 1 < end && e[1].locale == loc);
        s += e < end ? "      },\n" : "      }\n";
      }
      // Keys are separated by commas, and the last key has none.
      s += n + 1 < written.size() ? "    },\n" : "    }\n";
    }
    s += "  }\n";
  }
  // The text always ends with "}\n".
  s += "}\n";
  out.ok = true;
  return out;
}

}  // namespace quillet
