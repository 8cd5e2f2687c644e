// The stamps file: reading with its refusals, the strict parser and the byte-exact writer.
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <exception>

#include "core/json.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "stamps/stamps.hpp"

namespace quillet {

namespace {

const std::string kFile = kStampsFile;
const std::string kFix = "Restore it from version control, or fix that entry by hand, then run the command again.";

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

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
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    std::string_view l = text.substr(start, end - start);
    if (l.size() >= 7) {
      char c = l[0];
      if ((c == '<' || c == '=' || c == '>' || c == '|') && l.substr(0, 7) == std::string(7, c) &&
          (l.size() == 7 || l[7] == ' ' || l[7] == '\t'))
        return line;
    }
    if (end >= text.size()) break;
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    ++line;
  }
  return std::nullopt;
}

std::string describeSchemaValue(const JsonValue& v) {
  if (v.isObject()) return "an object";
  if (v.isArray()) return "a list";
  if (v.isString()) return quoteValue(v.asString());
  std::string text = writeJson(v);
  if (utf16Length(text) > 40) return text.substr(0, byteOffsetOfUtf16(text, 40)) + "…";
  return text;
}

std::string badStamp(const std::string& path) {
  return kFile + " " + path + " is not \"<sourceHash> <targetHash>\" (two 16-character hex hashes and one space). " + kFix;
}

}  // namespace

bool isHash(std::string_view s) {
  if (s.size() != 16) return false;
  // Called for every stamp read, written and judged: a table, and no early exit per digit.
  static const auto kHex = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = isLowerHex(static_cast<char>(c));
    return t;
  }();
  bool ok = true;
  for (char c : s) ok &= kHex[static_cast<unsigned char>(c)];
  return ok;
}

bool isStampString(std::string_view s) { return s.size() == 33 && s[16] == ' ' && isHash(s.substr(0, 16)) && isHash(s.substr(17)); }

std::string stampTextHash(std::string_view text) {
  std::string out(16, '0');
  hashHex(textHashValue(text, true), out.data());
  return out;
}

namespace {

// The common case read straight from simdjson's document into the stamps, with no JSON value
// built in between. Anything it does not take as it is (a refusal, a repeated name, a text
// simdjson rejects) goes to the full parser below, which words every message: on success both
// give the same stamps.
std::optional<Stamps> readValidStamps(std::string_view text) {
  using simdjson::dom::element_type;
  thread_local simdjson::dom::parser parser;
  // A large file's buffers are not kept for the rest of the thread's life.
  struct Release {
    ~Release() {
      if (parser.capacity() > (size_t(64) << 20)) parser = simdjson::dom::parser();
    }
  } release;
  simdjson::dom::element doc;
  if (parser.parse(text.data(), text.size(), true).get(doc)) return std::nullopt;
  simdjson::dom::object root;
  if (doc.get_object().get(root)) return std::nullopt;
  simdjson::dom::object sources, stampsObject;
  bool version = false, haveSources = false, haveStamps = false;
  for (auto member : root) {
    if (member.key == "schemaVersion" && !version) {
      double v;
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
  out.sources.reserve(sources.size());
  for (auto member : sources) {
    std::string_view value;
    if (!isHash(member.key) || member.value.get_string().get(value) || stampTextHash(value) != member.key)
      return std::nullopt;
    const size_t had = out.sources.size();
    out.sources.set(std::string(member.key), std::string(value));
    if (out.sources.size() == had) return std::nullopt;
  }
  out.stamps.reserve(stampsObject.size());
  for (auto member : stampsObject) {
    simdjson::dom::object locales;
    if (member.value.get_object().get(locales)) return std::nullopt;
    const size_t had = out.stamps.size();
    OrderedMap<LocaleStamp>& byLocale = out.stamps[member.key];
    if (out.stamps.size() == had) return std::nullopt;
    byLocale.reserve(locales.size());
    for (auto locale : locales) {
      LocaleStamp ls;
      std::string_view stamp;
      if (locale.value.type() == element_type::STRING) {
        if (locale.value.get_string().get(stamp)) return std::nullopt;
        if (!isStampString(stamp)) return std::nullopt;
        ls.stamp = std::string(stamp);
      } else if (locale.value.type() == element_type::OBJECT) {
        ls.plural = true;
        simdjson::dom::object forms = locale.value.get_object().value_unsafe();
        for (auto form : forms) {
          if (form.value.get_string().get(stamp) || !isStampString(stamp)) return std::nullopt;
          const size_t forms = ls.forms.size();
          ls.forms.set(std::string(form.key), std::string(stamp));
          if (ls.forms.size() == forms) return std::nullopt;
        }
      } else {
        return std::nullopt;
      }
      const size_t before = byLocale.size();
      byLocale.set(std::string(locale.key), std::move(ls));
      if (byLocale.size() == before) return std::nullopt;
    }
  }
  return out;
}

}  // namespace

StampsParse parseStamps(std::string_view input) {
  if (auto stamps = readValidStamps(stripBom(input))) {
    StampsParse out;
    out.ok = true;
    out.stamps = std::move(*stamps);
    return out;
  }
  return stamps_detail::parseStampsDocument(input);
}

StampsParse stamps_detail::parseStampsDocument(std::string_view input) {
  StampsParse out;
  std::string_view text = stripBom(input);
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
    if (auto marker = conflictMarkerLine(text)) {
      line = " (line " + std::to_string(*marker) + ")";
    } else {
      std::string_view m = e.what();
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

  for (auto&& [hash, value] : sources->asObject()) {
    if (!isHash(hash)) return fail("sources key " + q40(hash) + " is not a 16-character lowercase hex hash. " + kFix);
    if (!value.isString()) return fail("sources[" + q40(hash) + "] is not a string. " + kFix);
    if (stampTextHash(value.asString()) != hash)
      return fail("sources[" + q40(hash) + "] holds a text that does not hash to " + q40(hash) +
                  ", so it was edited. Restore it from version control. Editing a base text here does not confirm a "
                  "translation.");
    out.stamps.sources.set(hash, value.asString());
  }
  for (auto&& [key, locales] : stamps->asObject()) {
    if (!locales.isObject()) return fail("stamps[" + q40(key) + "] is not an object of locales. " + kFix);
    OrderedMap<LocaleStamp>& byLocale = out.stamps.stamps[key];
    for (auto&& [locale, value] : locales.asObject()) {
      const std::string path = "stamps[" + q40(key) + "][" + q40(locale) + "]";
      LocaleStamp ls;
      if (value.isString()) {
        if (!isStampString(value.asString())) {
          out.message = badStamp(path);
          return out;
        }
        ls.stamp = value.asString();
      } else if (value.isObject()) {
        ls.plural = true;
        for (auto&& [category, stamp] : value.asObject()) {
          const std::string formPath = path + "[" + q40(category) + "]";
          if (!stamp.isString()) return fail(formPath + " is neither a stamp nor an object of plural forms. " + kFix);
          if (!isStampString(stamp.asString())) {
            out.message = badStamp(formPath);
            return out;
          }
          ls.forms.set(category, stamp.asString());
        }
      } else {
        return fail(path + " is neither a stamp nor an object of plural forms. " + kFix);
      }
      byLocale.set(locale, std::move(ls));
    }
  }
  out.ok = true;
  return out;
}

StampsRead readStampsFile(const ListingCache& listing, const std::string& root) {
  StampsRead out;
  auto refuse = [&](std::string reason, std::string message) {
    out.reason = std::move(reason);
    out.message = std::move(message);
    return out;
  };
  PathState where;
  try {
    where = checkPathStrict(listing, root, kFile);
  } catch (const std::exception&) {
    where = PathState::Unreadable;
  }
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
    bytes = listing.fs().readBytes(joinPath(root, kFile));
  } catch (const std::exception&) {
    return refuse("read-failed", kFile + " could not be read.");
  }
  if (!bytes) return refuse("read-failed", kFile + " could not be read. Check the file's permissions, then run the command again.");
  StampsParse parsed = parseStamps(*bytes);
  if (!parsed.ok) return refuse("malformed", std::move(parsed.message));
  out.ok = true;
  out.stamps = std::move(parsed.stamps);
  out.text = std::move(*bytes);
  return out;
}

std::optional<std::string> recordSource(Stamps& stamps, const std::string& text) {
  std::string folded = text.find('\r') == std::string::npos ? text : crlfToLf(text);
  std::string hash = textHash(folded);
  if (const std::string* held = stamps.sources.find(hash)) {
    if (*held != folded)
      return kFile + " cannot record a base text: a different text already sits under hash " + hash + ".";
    return std::nullopt;
  }
  stamps.sources.set(hash, std::move(folded));
  return std::nullopt;
}

namespace {

// The positions of a map's members in UTF-16 order of their names (most maps are in it already).
template <class V>
std::vector<size_t> sortedOrder(const OrderedMap<V>& map) {
  std::vector<size_t> order(map.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  bool sorted = true;
  for (size_t i = 1; i < order.size() && sorted; ++i) sorted = !utf16Less(map.keyAt(i), map.keyAt(i - 1));
  if (!sorted)
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return utf16Less(map.keyAt(a), map.keyAt(b)); });
  return order;
}

// A stamp string goes out as it is: it was checked to be hex digits and one space.
void appendStamp(std::string& s, const std::string& stamp) {
  s += '"';
  s += stamp;
  s += '"';
}

}  // namespace

StampsText serializeStamps(const Stamps& stamps) {
  StampsText out;
  auto fail = [&](std::string message) {
    out.ok = false;
    out.text.clear();
    out.message = std::move(message);
    return out;
  };
  // Which sources the stamps use (one lookup per key and hash, not per stamp), validating every
  // stamp on the way, and how long the text will be.
  std::vector<char> used(stamps.sources.size(), 0);
  size_t size = 64;
  std::string_view lastHash;
  auto use = [&](const std::string& stamp) {
    std::string_view hash = std::string_view(stamp).substr(0, 16);
    if (hash == lastHash) return;
    lastHash = hash;
    if (auto at = stamps.sources.position(hash)) used[*at] = 1;
  };
  const std::vector<size_t> keyOrder = sortedOrder(stamps.stamps);
  std::vector<std::vector<size_t>> localeOrders(keyOrder.size());
  for (size_t k = 0; k < keyOrder.size(); ++k) {
    const std::string& key = stamps.stamps.keyAt(keyOrder[k]);
    const auto& byLocale = stamps.stamps.valueAt(keyOrder[k]);
    std::vector<size_t>& locales = localeOrders[k];
    for (size_t l : sortedOrder(byLocale)) {
      const std::string& locale = byLocale.keyAt(l);
      const LocaleStamp& ls = byLocale.valueAt(l);
      if (!ls.plural) {
        if (!isStampString(ls.stamp))
          return fail(kFile + " cannot be written: stamps[" + q40(key) + "][" + q40(locale) +
                      "] is not \"<sourceHash> <targetHash>\".");
        use(ls.stamp);
        size += locale.size() + 48;
      } else {
        if (ls.forms.empty()) continue;
        for (auto&& [category, stamp] : ls.forms) {
          if (!isStampString(stamp))
            return fail(kFile + " cannot be written: stamps[" + q40(key) + "][" + q40(locale) + "][" + q40(category) +
                        "] is not \"<sourceHash> <targetHash>\".");
          use(stamp);
          size += category.size() + 50;
        }
        size += locale.size() + 20;
      }
      locales.push_back(l);
    }
    size += key.size() + 16;
  }
  std::vector<size_t> sources;
  for (size_t i = 0; i < used.size(); ++i)
    if (used[i]) {
      sources.push_back(i);
      size += stamps.sources.valueAt(i).size() * 9 / 8 + 32;
    }
  std::sort(sources.begin(), sources.end(),
            [&](size_t a, size_t b) { return stamps.sources.keyAt(a) < stamps.sources.keyAt(b); });
  for (size_t i : sources) {
    const std::string& hash = stamps.sources.keyAt(i);
    if (stampTextHash(stamps.sources.valueAt(i)) != hash)
      return fail(kFile + " cannot be written: sources[" + q40(hash) + "] does not hash to its key.");
  }

  std::string& s = out.text;
  s.reserve(size);
  s += "{\n  \"schemaVersion\": 1,\n";
  if (sources.empty()) {
    s += "  \"sources\": {},\n";
  } else {
    s += "  \"sources\": {\n";
    for (size_t i = 0; i < sources.size(); ++i) {
      s += "    ";
      appendStamp(s, stamps.sources.keyAt(sources[i]));
      s += ": ";
      appendJsonString(s, stamps.sources.valueAt(sources[i]));
      s += i + 1 < sources.size() ? ",\n" : "\n";
    }
    s += "  },\n";
  }
  std::vector<size_t> keys;
  for (size_t k = 0; k < keyOrder.size(); ++k)
    if (!localeOrders[k].empty()) keys.push_back(k);
  if (keys.empty()) {
    s += "  \"stamps\": {}\n";
  } else {
    s += "  \"stamps\": {\n";
    for (size_t n = 0; n < keys.size(); ++n) {
      const size_t k = keys[n];
      const auto& byLocale = stamps.stamps.valueAt(keyOrder[k]);
      s += "    ";
      appendJsonString(s, stamps.stamps.keyAt(keyOrder[k]));
      s += ": {\n";
      const std::vector<size_t>& locales = localeOrders[k];
      for (size_t l = 0; l < locales.size(); ++l) {
        s += "      ";
        appendJsonString(s, byLocale.keyAt(locales[l]));
        const LocaleStamp& ls = byLocale.valueAt(locales[l]);
        if (!ls.plural) {
          s += ": ";
          appendStamp(s, ls.stamp);
        } else {
          s += ": {\n";
          const std::vector<size_t> cats = sortedOrder(ls.forms);
          for (size_t c = 0; c < cats.size(); ++c) {
            s += "        ";
            appendJsonString(s, ls.forms.keyAt(cats[c]));
            s += ": ";
            appendStamp(s, ls.forms.valueAt(cats[c]));
            s += c + 1 < cats.size() ? ",\n" : "\n";
          }
          s += "      }";
        }
        s += l + 1 < locales.size() ? ",\n" : "\n";
      }
      s += n + 1 < keys.size() ? "    },\n" : "    }\n";
    }
    s += "  }\n";
  }
  s += "}\n";
  out.ok = true;
  return out;
}

}  // namespace quillet
