// The stamps file: reading with its refusals, the strict parser and the byte-exact writer.
#include <algorithm>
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

bool isHash(std::string_view s) { return s.size() == 16 && std::all_of(s.begin(), s.end(), isLowerHex); }

bool isStampString(std::string_view s) { return s.size() == 33 && s[16] == ' ' && isHash(s.substr(0, 16)) && isHash(s.substr(17)); }

std::string stampTextHash(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return textHash(text);
  return textHash(crlfToLf(text));
}

StampsParse parseStamps(std::string_view input) {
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

std::vector<std::string> sortedKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> out = keys;
  std::sort(out.begin(), out.end(), utf16Less);
  return out;
}

}  // namespace

StampsText serializeStamps(const Stamps& stamps) {
  StampsText out;
  auto fail = [&](std::string message) {
    out.ok = false;
    out.message = std::move(message);
    return out;
  };
  // Which sources the stamps use, validating every stamp on the way.
  std::vector<std::string_view> used;
  struct KeyOut {
    std::string key;
    std::vector<std::pair<std::string, const LocaleStamp*>> locales;
  };
  std::vector<KeyOut> keys;
  for (const auto& key : sortedKeys(stamps.stamps.keys())) {
    const auto& byLocale = stamps.stamps.at(key);
    KeyOut ko{key, {}};
    for (const auto& locale : sortedKeys(byLocale.keys())) {
      const LocaleStamp& ls = byLocale.at(locale);
      if (!ls.plural) {
        if (!isStampString(ls.stamp))
          return fail(kFile + " cannot be written: stamps[" + q40(key) + "][" + q40(locale) +
                      "] is not \"<sourceHash> <targetHash>\".");
        used.push_back(std::string_view(ls.stamp).substr(0, 16));
      } else {
        if (ls.forms.empty()) continue;
        for (auto&& [category, stamp] : ls.forms) {
          if (!isStampString(stamp))
            return fail(kFile + " cannot be written: stamps[" + q40(key) + "][" + q40(locale) + "][" + q40(category) +
                        "] is not \"<sourceHash> <targetHash>\".");
          used.push_back(std::string_view(stamp).substr(0, 16));
        }
      }
      ko.locales.emplace_back(locale, &ls);
    }
    if (!ko.locales.empty()) keys.push_back(std::move(ko));
  }
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::vector<std::pair<std::string_view, const std::string*>> sources;
  for (const auto& hash : used)
    if (const std::string* text = stamps.sources.find(hash)) {
      if (stampTextHash(*text) != hash) return fail(kFile + " cannot be written: sources[" + q40(hash) + "] does not hash to its key.");
      sources.emplace_back(hash, text);
    }

  std::string& s = out.text;
  s += "{\n  \"schemaVersion\": 1,\n";
  if (sources.empty()) {
    s += "  \"sources\": {},\n";
  } else {
    s += "  \"sources\": {\n";
    for (size_t i = 0; i < sources.size(); ++i) {
      s += "    ";
      appendJsonString(s, sources[i].first);
      s += ": ";
      appendJsonString(s, *sources[i].second);
      s += i + 1 < sources.size() ? ",\n" : "\n";
    }
    s += "  },\n";
  }
  if (keys.empty()) {
    s += "  \"stamps\": {}\n";
  } else {
    s += "  \"stamps\": {\n";
    for (size_t k = 0; k < keys.size(); ++k) {
      s += "    ";
      appendJsonString(s, keys[k].key);
      s += ": {\n";
      const auto& locales = keys[k].locales;
      for (size_t l = 0; l < locales.size(); ++l) {
        s += "      ";
        appendJsonString(s, locales[l].first);
        const LocaleStamp& ls = *locales[l].second;
        if (!ls.plural) {
          s += ": ";
          appendJsonString(s, ls.stamp);
        } else {
          s += ": {\n";
          auto cats = sortedKeys(ls.forms.keys());
          for (size_t c = 0; c < cats.size(); ++c) {
            s += "        ";
            appendJsonString(s, cats[c]);
            s += ": ";
            appendJsonString(s, ls.forms.at(cats[c]));
            s += c + 1 < cats.size() ? ",\n" : "\n";
          }
          s += "      }";
        }
        s += l + 1 < locales.size() ? ",\n" : "\n";
      }
      s += k + 1 < keys.size() ? "    },\n" : "    }\n";
    }
    s += "  }\n";
  }
  s += "}\n";
  out.ok = true;
  return out;
}

}  // namespace quillet
