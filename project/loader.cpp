/*
 * Loads a localization project from a folder by trying strategies in a fixed order, each only when
 * the config and the detected project type allow it: Android modules, i18next language folders,
 * Apple origins, a single locales folder, slang namespaces, then language folders again. The first
 * strategy that yields files wins. Reader fetches files, in batches when a pool is given, and
 * records every text it reads; readAndParse decodes and parses one file; decideLocales settles
 * which file owns each locale; mergeOrigins folds several origins into one Project under key
 * prefixes. The finish step of loadProject takes the recorded texts last, and openProject and
 * loadProjectContext wrap loadProject for the two callers.
 */
#include "project/loader.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "core/profile.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "formats/apple_strings.hpp"
#include "formats/i18next.hpp"
#include "formats/registry.hpp"
#include "formats/string_catalog.hpp"
#include "formats/stringsdict.hpp"
#include "project/detect.hpp"
#include "project/discovery.hpp"
#include "project/paths.hpp"
#include "project/yaml.hpp"

namespace quillet {

// ---- last-known texts ----

void LastKnownTexts::adopt(std::string root, OrderedMap<std::string> texts) {
  // Replaces both the root and the whole text map; nothing held before is kept or merged.
  root_ = std::move(root);
  texts_ = std::move(texts);
}

// A null result means no text is held for that relative path.
const std::string* LastKnownTexts::get(const std::string& relPath) const { return texts_.find(relPath); }

void LastKnownTexts::set(const std::string& relPath, std::string text) { texts_.set(relPath, std::move(text)); }

void LastKnownTexts::erase(const std::string& relPath) { texts_.erase(relPath); }

// ---- decoding and messages ----

namespace {
// Whether the bytes are already the text the adapter reads (UTF-8 JSON, XML); throws for bytes a
// UTF-8 format refuses. .strings files are decoded instead.
bool passesAsText(std::string_view bytes, std::string_view format, std::string_view fileName) {
  // Only .strings files of the ios-strings format return false; they go through
  // decodeStringsBytes, which also reports the encoding it found so a save can write it back.
  if (format == "ios-strings" && endsWith(fileName, ".strings")) return false;
  // XML names its own encoding; libxml2 decodes it strictly and the adapter keeps it.
  if (format == "android-xml" || endsWith(fileName, ".stringsdict")) return true;
  // A leading FF FE or FE FF byte order mark marks UTF-16 text, which is refused before the UTF-8
  // check so the message names the real cause.
  if (bytes.size() >= 2 && ((static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) ||
                            (static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF))) {
    // The message tells the user the file was not loaded, so a later save cannot replace content
    // it never read.
    throw FormatError("Cannot read \"" + std::string(fileName) +
                      "\": it is UTF-16 text, and this format must be UTF-8. Quillet did not load it, so a save cannot "
                      "overwrite its content. Convert the file to UTF-8.");
  }
  // firstInvalidUtf8 returns a number only when the bytes fail; that number is shown in the
  // message as the byte.
  if (auto bad = firstInvalidUtf8(bytes)) {
    throw FormatError("Cannot read \"" + std::string(fileName) + "\": it is not valid UTF-8 (byte " +
                      std::to_string(*bad) +
                      "). Quillet did not load it, so a save cannot overwrite its content. Convert the file to UTF-8.");
  }
  // Valid UTF-8 passes as it is, with any byte order mark left for the adapter.
  return true;
}
}  // namespace

// On the pass-through path the encoding stays empty; only the .strings path carries a detected
// encoding, which the caller keeps on the LocaleFile for encodeLocaleText.
DecodedText decodeLocaleBytes(std::string_view bytes, std::string_view format, std::string_view fileName) {
  if (passesAsText(bytes, format, fileName)) return {std::string(bytes), std::nullopt};
  auto decoded = decodeStringsBytes(bytes, fileName);
  return {std::move(decoded.text), std::move(decoded.encoding)};
}

// Same decision as the view overload, but a passing text is moved into the result instead of
// copied; on the decode path the bytes are only read.
DecodedText decodeLocaleBytes(std::string&& bytes, std::string_view format, std::string_view fileName) {
  if (passesAsText(bytes, format, fileName)) return {std::move(bytes), std::nullopt};
  auto decoded = decodeStringsBytes(bytes, fileName);
  return {std::move(decoded.text), std::move(decoded.encoding)};
}

// Reverses decodeLocaleBytes for a save: earlier line endings are kept, and .strings text is
// re-encoded to the encoding recorded when it was read.
std::string encodeLocaleText(std::string_view serialized, std::string_view format, std::string_view fileName,
                             const LocaleFile& file, const std::optional<std::string_view>& earlierText) {
  // Android's writer already produced the bytes of a non-UTF-8 encoding its declaration names.
  if (format == "android-xml" && file.encoding) return std::string(serialized);
  // earlierText is the file's text from the last read; preserveLineEndings gets it even when
  // empty, so the serializer's own endings apply when there was none.
  std::string text = preserveLineEndings(earlierText, serialized);
  if (format == "ios-strings" && endsWith(fileName, ".strings")) return encodeStringsText(text, file.encoding);
  return text;
}

// Three passes in order: a JSON parser's token message becomes a fixed phrase, each quoted
// absolute path is cut to its last segment, then only the first line is kept. Example: "Cannot
// open '/a/b/en.json'" plus a second line becomes "Cannot open 'en.json'".
std::string cleanErrorMessage(std::string_view message) {
  static const Regex jsonToken(R"(Unexpected token '.+?', (?:\.\.\.)?"[\s\S]*?"(?:\.\.\.)? is not valid JSON)");
  // A quoted text counts as an absolute path when it starts with a drive letter and slash, a
  // double backslash or a slash; relative quoted names are left as they are.
  static const Regex absPath(R"('((?:[A-Za-z]:[\\/]|\\\\|\/)[^']*)')");
  std::string text = jsonToken.replaceAll(message, [](const RegexMatch&) { return std::string("malformed JSON (unexpected token)"); });
  text = absPath.replaceAll(text, [](const RegexMatch& m) {
    std::string_view p = m.group(1);
    size_t cut = p.find_last_of("/\\");
    // A path with no separator is kept whole; otherwise only the text after its last slash or
    // backslash stays.
    return "'" + std::string(cut == std::string_view::npos ? p : p.substr(cut + 1)) + "'";
  });
  // Cutting at the first carriage return or line feed keeps a CRLF message from ending in a stray
  // carriage return.
  size_t nl = text.find_first_of("\r\n");
  if (nl != std::string::npos) text.resize(nl);
  return text;
}

namespace {

// The most reads the pool runs at once for one readAll call.
constexpr size_t kReadsInFlight = 16;

// Ordering used where ties between file names are broken and where damaged companion lists are
// sorted, so results do not depend on listing order.
bool sortsBefore(const std::string& a, const std::string& b) { return utf16Less(a, b); }

// Reads files for one load: through the file system, in batches on the pool, remembering every
// text read by its path relative to the project root.
class Reader {
 public:
  // Only the root string is copied; the FileSystem is held by reference and the pool by pointer,
  // so both must outlive the Reader.
  Reader(const std::string& root, const FileSystem& fs, WorkerPool* pool) : root_(root), fs_(fs), pool_(pool) {}

  // ok is true only for a successful read; missing is set only when the failure code was ENOENT.
  struct Read {
    bool ok = false;
    bool missing = false;
    std::string bytes;
    std::string error;
  };

  // Safe to call from pool threads: the file system read runs unlocked, and only the record of the
  // text is taken under the mutex.
  Read read(const std::string& abs) {
    FsFailure failure;
    auto bytes = fs_.readBytes(abs, &failure);
    if (!bytes) {
      Read r;
      // Only a file that does not exist counts as missing; callers such as readJsonOrigins stay
      // silent for those and report other failures.
      r.missing = failure.code == ENOENT;
      // The limit is shown in whole megabytes by shifting out 20 bits; a limit of 33554432 bytes
      // prints 32.
      r.error = failure.code == EFBIG ? "Not loaded: it is larger than " + std::to_string(FileSystem::kMaxReadBytes >> 20) +
                                            " MB, the most Quillet reads from one file."
                                      : failure.message;
      return r;
    }
    {
      std::lock_guard lock(mutex_);
      // Every successful read is recorded under its root-relative path, whether or not the caller
      // later parses it, including reads by strategies that end up unused.
      texts_.set(relativePath(root_, abs), *bytes);
    }
    return Read{true, false, std::move(*bytes), {}};
  }

  // Reads every path, at most 16 at a time, results in the order given.
  template <class T, class F>
  std::vector<T> readAll(const std::vector<std::string>& paths, F&& work) {
    // Without a pool the paths are read one by one on the calling thread, in the order given.
    if (!pool_) {
      std::vector<T> out;
      out.reserve(paths.size());
      for (const auto& p : paths) out.push_back(work(p));
      return out;
    }
    // mapOrdered returns results by index, so out[i] always belongs to paths[i]; callers pair
    // results with their own job lists by that index.
    return pool_->mapOrdered(paths.size(), [&](size_t i) { return work(paths[i]); }, kReadsInFlight);
  }

  // Records a text that was not read through read(), such as the config file text loadProject
  // passes in.
  void remember(const std::string& rel, std::string text) {
    std::lock_guard lock(mutex_);
    texts_.set(rel, std::move(text));
  }

  // Returns the recorded texts sorted by plain byte order of their paths; the strings are moved
  // out, so this is meant to run once, after all reads.
  OrderedMap<std::string> takeTexts() {
    std::lock_guard lock(mutex_);
    OrderedMap<std::string> sorted;
    std::vector<std::string> keys = texts_.keys();
    std::sort(keys.begin(), keys.end());
    // The stored texts are left moved-from, so a second call would return the same keys with
    // emptied texts.
    for (const auto& k : keys) sorted.set(k, std::move(*texts_.find(k)));
    return sorted;
  }

  const std::string& root() const { return root_; }

 private:
  std::string root_;
  const FileSystem& fs_;
  WorkerPool* pool_;
  std::mutex mutex_;
  OrderedMap<std::string> texts_;
};

// One file read and parsed, or the reason it was not.
struct ParsedFile {
  // ok means read, decoded and parsed; missing is copied from the read so callers can tell an
  // absent file from a broken one.
  bool ok = false;
  bool missing = false;
  LocaleFile file;
  std::string error;
};

// Read, decode and parse one file; each failure, read or parse, becomes a cleaned message instead
// of an exception.
ParsedFile readAndParse(Reader& reader, const FormatAdapter& adapter, std::string_view format, const std::string& abs,
                        const std::string& fileName) {
  ParsedFile out;
  auto r = reader.read(abs);
  if (!r.ok) {
    out.missing = r.missing;
    out.error = cleanErrorMessage(r.error);
    return out;
  }
  try {
    // The read bytes move into the decoder, so r.bytes is not used after this line.
    auto decoded = decodeLocaleBytes(std::move(r.bytes), format, fileName);
    out.file = adapter.parse(decoded.text, fileName);
    // A decoded encoding replaces whatever the adapter set; without one, the adapter's own value,
    // such as an XML declaration's, stays.
    if (decoded.encoding) out.file.encoding = decoded.encoding;
    // The decoded text moves into shared ownership only after parsing, since parse reads from it.
    out.file.source.text = std::make_shared<const std::string>(std::move(decoded.text));
    // Each parsed file gets its own fresh cache; no cache is shared between files.
    out.file.source.standardWriting = std::make_shared<StandardWritingCache>();
    out.ok = true;
  } catch (const std::exception& e) {
    out.error = cleanErrorMessage(e.what());
  }
  return out;
}

// A multi-locale catalog read: one file yields one LocaleFile per locale, so there is no per-file
// missing flag.
struct ParsedCatalog {
  bool ok = false;
  LocaleFileMap files;
  std::string error;
};

ParsedCatalog readAndParseCatalog(Reader& reader, const FormatAdapter& adapter, const std::string& abs,
                                  const std::string& fileName) {
  ParsedCatalog out;
  auto r = reader.read(abs);
  if (!r.ok) {
    out.error = cleanErrorMessage(r.error);
    return out;
  }
  try {
    // The format is fixed to xcstrings, so the catalog always takes the UTF-16 and UTF-8 checks of
    // passesAsText.
    auto decoded = decodeLocaleBytes(std::move(r.bytes), "xcstrings", fileName);
    out.files = adapter.parseMultiLocale(decoded.text, fileName);
    out.ok = true;
  } catch (const std::exception& e) {
    out.error = cleanErrorMessage(e.what());
  }
  return out;
}

// ---- locale decision ----

enum class LocaleSource { Named, Configured, Assumed };

// entry is the path as listed under the locales folder; source records how the locale was obtained
// and decides clashes.
struct Candidate {
  std::string entry;
  LocaleFile file;
  LocaleSource source;
};

// An ARB file whose locale reads "unknown" is treated as stating no locale, like an empty one.
bool statesNoLocale(const LocaleFile& file, std::string_view format) {
  return file.locale.empty() || (format == "arb" && file.locale == "unknown");
}

// The wording depends on why the losing file had that locale: named by itself, given by
// defaultFileLocale, or assumed as "en".
std::string clashMessage(const Candidate& loser, const Candidate& winner, const std::string& locale) {
  switch (loser.source) {
    case LocaleSource::Named:
      return "\"" + loser.entry + "\" and \"" + winner.entry + "\" are both locale \"" + locale + "\"; only \"" +
             winner.entry + "\" was loaded.";
    case LocaleSource::Configured:
      return "\"" + loser.entry + "\" declares no locale, so quillet.yaml's defaultFileLocale: \"" + locale +
             "\" was applied to it, but a file that names itself \"" + locale +
             "\" already exists, and only one of them can load. Point defaultFileLocale at the language \"" +
             loser.entry +
             "\" is really written in, or name it in the file with tools:locale=\"<lang>\" on the <resources> tag. "
             "Loaded \"" +
             winner.entry + "\" instead.";
    case LocaleSource::Assumed:
      return "\"" + loser.entry + "\" declares no locale, so it was assumed to be \"" + locale +
             "\", but a file that names itself \"" + locale +
             "\" already exists, and only one of them can load. Declare the real one with tools:locale=\"<lang>\" on "
             "the <resources> tag of \"" +
             loser.entry + "\", or set defaultFileLocale in quillet.yaml. Loaded \"" + winner.entry + "\" instead.";
  }
  // Reached only for a source value outside the three listed cases.
  return {};
}

// Decides locales in entry order and resolves clashes; winners keep the order of first arrival.
struct Decided {
  OrderedMap<Candidate> byLocale;
  std::vector<LoadError> errors;
};

// Each candidate's locale is settled in order, then checked against the one already holding it.
// Example with no defaultFileLocale: "values/strings.xml" naming no locale becomes assumed "en"
// and is held; "values-en/strings.xml" naming "en" arrives, a named file beats an assumed one, so
// it takes the slot and the first file gets the clash error.
Decided decideLocales(std::vector<Candidate> candidates, std::string_view format,
                      const std::optional<std::string>& defaultFileLocale, const std::string& errorPrefix = "") {
  Decided out;
  for (auto& c : candidates) {
    if (statesNoLocale(c.file, format)) {
      // Configured when the config sets defaultFileLocale, otherwise assumed, and the assumed
      // locale is always "en".
      c.source = defaultFileLocale ? LocaleSource::Configured : LocaleSource::Assumed;
      c.file.locale = defaultFileLocale.value_or("en");
    } else {
      c.source = LocaleSource::Named;
    }
    std::string locale = c.file.locale;
    Candidate* held = out.byLocale.find(locale);
    if (!held) {
      out.byLocale.set(locale, std::move(c));
      continue;
    }
    bool challengerWins = false;
    // A challenger wins only when it is named and the holder is not, or when both are named and
    // its entry sorts first; a configured or assumed challenger never wins, even against another
    // unnamed holder.
    if (c.source == LocaleSource::Named && held->source != LocaleSource::Named) challengerWins = true;
    else if (c.source == LocaleSource::Named && held->source == LocaleSource::Named)
      challengerWins = sortsBefore(c.entry, held->entry);
    if (challengerWins) {
      // The error goes under the loser's entry; errorPrefix turns entries relative to an origin
      // folder into paths from the project root.
      out.errors.push_back({errorPrefix + held->entry, clashMessage(*held, c, locale), "locale_clash"});
      *held = std::move(c);
    } else {
      out.errors.push_back({errorPrefix + c.entry, clashMessage(c, *held, locale), "locale_clash"});
    }
  }
  return out;
}

// ---- detection context ----

struct Detection {
  // root, listing and reader are references into loadProject's locals and must outlive every
  // strategy call.
  const std::string& root;
  const ListingCache& listing;
  Reader& reader;
  // A copy, so loadProject can drop an unsafe or unconfined path without touching the parsed
  // config.
  ProjectSettings settings;  // configured (possibly with a dropped path)
  // True when a config file was found; strategies read it to decide whether detection may override
  // the configured settings.
  bool configured = false;
  std::optional<std::string> type;
};

// Only a plain file listed under that name counts, never a folder or symlink; the read goes
// through the Reader so the YAML text is recorded too, and a parse failure looks the same as a
// missing file.
std::optional<JsonValue> readYamlIn(Detection& d, const std::string& folder, const std::string& name) {
  auto entries = d.listing.list(folder);
  if (!entries) return std::nullopt;
  bool plainFile = std::any_of(entries->begin(), entries->end(), [&](const DirEntry& e) {
    return e.name == name && !e.isDirectory && !e.isSymlink;
  });
  if (!plainFile) return std::nullopt;
  auto r = d.reader.read(joinPath(folder, name));
  if (!r.ok) return std::nullopt;
  try {
    // A leading byte order mark is stripped before parsing.
    return parseYaml(stripBom(r.bytes));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<JsonValue> readRootYaml(Detection& d, const std::string& name) { return readYamlIn(d, d.root, name); }

// The pubspec.yaml of the package that holds `folder`: the nearest one from it up to the root (a
// workspace root's own pubspec.yaml names members, not the package's dependencies).
std::optional<JsonValue> packagePubspec(Detection& d, const std::string& folder) {
  // Walks upward from the folder itself. Example: root /r and folder /r/pkg/lib/l10n check l10n,
  // lib, pkg, then /r, and stop there.
  std::string dir = folder;
  while (true) {
    if (auto pubspec = readYamlIn(d, dir, "pubspec.yaml")) return pubspec;
    // The size and prefix guards end the walk once a step would leave the root, including for
    // folders that were never under it.
    if (dir == d.root || dir.size() <= d.root.size() || !startsWith(dir, d.root)) return std::nullopt;
    dir = parentPath(dir);
  }
}

// The JSON dialect of a single-origin i18next folder: from the pubspec.yaml of the package holding
// it and the file names.
std::optional<std::string> jsonDialectFor(Detection& d, const std::string& localesPath,
                                          const std::vector<std::string>& entries) {
  // No pubspec means no dialect, even with .i18n.json files present.
  auto pubspec = packagePubspec(d, localesPath);
  if (!pubspec) return std::nullopt;
  // One .i18n.json entry settles slang before dependencies are looked at.
  for (const auto& e : entries)
    if (endsWith(e, ".i18n.json")) return std::string("slang");
  if (!pubspec->isObject()) return std::nullopt;
  bool easy = false, slang = false;
  for (const char* section : {"dependencies", "dev_dependencies"}) {
    const JsonValue* deps = pubspec->asObject().find(section);
    if (!deps || !deps->isObject()) continue;
    if (deps->asObject().contains("easy_localization")) easy = true;
    if (deps->asObject().contains("slang") || deps->asObject().contains("slang_flutter")) slang = true;
  }
  // Both packages or neither leaves the dialect undecided.
  if (easy == slang) return std::nullopt;
  return std::string(easy ? "easy_localization" : "slang");
}

// Only the two l10n.yaml settings the loader uses.
struct L10nYaml {
  bool useEscaping = false;
  std::optional<std::string> templateArbFile;
};

// Reads l10n.yaml at the project root only; a missing or non-mapping file gives both defaults.
L10nYaml readL10nYaml(Detection& d) {
  L10nYaml out;
  auto v = readRootYaml(d, "l10n.yaml");
  if (!v || !v->isObject()) return out;
  // useEscaping becomes true only for a true YAML value.
  if (const JsonValue* e = v->asObject().find("use-escaping")) out.useEscaping = e->isTrue();
  // An empty template name is ignored like an absent one.
  if (const JsonValue* t = v->asObject().find("template-arb-file"); t && t->isString() && !t->asString().empty())
    out.templateArbFile = t->asString();
  return out;
}

// ---- single origin ----

struct SingleOriginInput {
  // layout is the configured layout, passed through to the result unchanged.
  LocalesLocation location;
  std::optional<std::string> layout;
};

// project stays empty when no file loaded, which tells loadProject to try the next strategy.
struct Loaded {
  std::optional<Project> project;
  std::optional<std::string> format;
  std::optional<std::string> layout;
  std::optional<std::string> path;  // relative locales folder when not the root
};

// Finds each loaded .strings file's companion through companionPath, reads the ones that exist as
// plain files in parallel, and merges their plurals into the matching locale's file. A damaged
// companion adds an error and an entry in damaged; pathPrefix turns companion paths into the names
// shown to the user.
void companionsOf(Reader& reader, const std::string& localesPath, const std::string& pathPrefix,
                  OrderedMap<LocaleFile>& files, OrderedMap<std::string>& filePaths, const ListingCache& listing,
                  std::vector<LoadError>& errors, std::vector<std::string>& damaged) {
  struct Job {
    std::string locale;
    std::string rel;  // companion relative to localesPath
  };
  std::vector<Job> jobs;
  // Jobs come from filePaths, so only locales that won decideLocales get a companion.
  for (auto&& [locale, rel] : filePaths) {
    auto companion = companionPath(rel);
    if (!companion) continue;
    std::string abs = joinPath(localesPath, *companion);
    auto entries = listing.list(parentPath(abs));
    if (!entries) continue;
    std::string name = baseName(abs);
    // Existence is decided from the cached parent listing, not the file system, and links or
    // folders with the companion's name are skipped.
    bool plain = std::any_of(entries->begin(), entries->end(),
                             [&](const DirEntry& e) { return e.name == name && !e.isDirectory && !e.isSymlink; });
    if (plain) jobs.push_back({locale, *companion});
  }
  std::vector<std::string> paths;
  for (const auto& j : jobs) paths.push_back(joinPath(localesPath, j.rel));
  struct Companion {
    bool read = false;
    std::optional<std::string> damage;  // why the companion cannot be used
    std::optional<LocaleFile> dict;
  };
  // Results arrive in the order of paths, which was built from jobs, so companions[i] belongs to
  // jobs[i].
  std::vector<Companion> companions = reader.readAll<Companion>(paths, [&](const std::string& p) {
    Companion c;
    auto r = reader.read(p);
    if (!r.ok) return c;  // an unreadable companion is ignored
    c.read = true;
    // checkStringsdict returns the reason text when the bytes cannot be used, and nothing when
    // they can.
    c.damage = checkStringsdict(r.bytes);
    if (!c.damage) {
      try {
        c.dict = readStringsdict(r.bytes, relativePath(localesPath, p));
        // The companion keeps its own bytes as source text.
        c.dict->source.text = std::make_shared<const std::string>(std::move(r.bytes));
      } catch (const std::exception&) {
        // The check accepted it; a reader failure leaves the plurals out, like an unreadable companion.
      }
    }
    return c;
  });
  // Errors and merges run on the calling thread after all reads, so the shared vectors are never
  // touched from the pool.
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Companion& c = companions[i];
    if (!c.read) continue;
    const std::string shown = pathPrefix + jobs[i].rel;
    if (c.damage) {
      errors.push_back({shown,
                        shown + " " + *c.damage +
                            ", so its plurals were not loaded. Resolve any git conflict in it, or restore it from "
                            "version control.",
                        std::nullopt});
      damaged.push_back(shown);
      continue;
    }
    if (c.dict)
      if (LocaleFile* f = files.find(jobs[i].locale)) mergeStringsdict(*f, *c.dict);
  }
}

// Loads one locales folder into a Project. The adapter is chosen from the format, the JSON dialect
// and the escaping flag; a multi-locale adapter reads only the first entry, other formats read
// every entry and settle locales with decideLocales. The base locale comes from the configured
// one, else from a fallback taken from the catalog source or the ARB template.
Loaded loadSingleOrigin(Detection& d, const SingleOriginInput& in, LoadResult& result) {
  Loaded out;
  const auto& loc = in.location;
  std::optional<std::string> dialect;
  std::optional<bool> escaping;
  std::optional<std::string> fallbackBase;
  if (loc.format == "i18next-json") dialect = jsonDialectFor(d, loc.localesPath, loc.entries);
  // l10n.yaml is read only for formats whose ICU quoting depends on use-escaping, and for ARB.
  if (profileFor(loc.format).icuQuotingNeedsUseEscaping || loc.format == "arb") {
    L10nYaml l10n = readL10nYaml(d);
    if (profileFor(loc.format).icuQuotingNeedsUseEscaping && l10n.useEscaping) escaping = true;
    if (loc.format == "arb" && l10n.templateArbFile) {
      // The template file's locale is the fallback base locale, decided once the files are read.
      fallbackBase = "@template:" + *l10n.templateArbFile;
    }
  }
  const FormatAdapter& adapter = formatRegistry().adapterFor(loc.format, dialect, escaping);
  Project project;
  project.folderPath = d.root;
  project.localesPath = loc.localesPath;
  std::vector<std::string> damaged;

  if (adapter.multiLocale()) {
    if (!loc.entries.empty()) {
      // Only the first listed entry is read for a multi-locale format; each locale in it maps to
      // that same file path.
      const std::string& entry = loc.entries.front();
      auto parsed = readAndParseCatalog(d.reader, adapter, joinPath(loc.localesPath, entry), entry);
      if (!parsed.ok) {
        result.errors.push_back({entry, parsed.error, std::nullopt});
      } else {
        // The catalog's source language becomes the fallback base locale.
        if (auto source = stringCatalogSourceLocale(parsed.files)) fallbackBase = *source;
        for (auto&& [locale, file] : parsed.files) {
          project.files.set(locale, std::move(file));
          project.filePaths.set(locale, entry);
        }
      }
    }
  } else {
    std::vector<std::string> paths;
    for (const auto& e : loc.entries) paths.push_back(joinPath(loc.localesPath, e));
    auto parsed = d.reader.readAll<ParsedFile>(paths, [&](const std::string& p) {
      // The parser gets the file's path relative to the locales folder as its name.
      return readAndParse(d.reader, adapter, loc.format, p, relativePath(loc.localesPath, p));
    });
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < parsed.size(); ++i) {
      if (!parsed[i].ok) {
        // A failed file adds an error under its entry and takes part in no locale decision.
        result.errors.push_back({loc.entries[i], parsed[i].error, std::nullopt});
        continue;
      }
      candidates.push_back({loc.entries[i], std::move(parsed[i].file), LocaleSource::Named});
    }
    Decided decided = decideLocales(std::move(candidates), loc.format, d.settings.defaultFileLocale);
    for (auto& e : decided.errors) result.errors.push_back(std::move(e));
    for (auto&& [locale, c] : decided.byLocale) {
      // substr(10) drops the ten characters of "@template:"; the comparison is by file name only,
      // so the template may sit in any subfolder.
      if (fallbackBase && startsWith(*fallbackBase, "@template:") && baseName(c.entry) == fallbackBase->substr(10))
        fallbackBase = locale;
      project.filePaths.set(locale, c.entry);
      project.files.set(locale, std::move(c.file));
    }
    // Only ios-strings has stringsdict companions; the prefix is empty because shown paths are
    // already relative to the locales folder.
    if (loc.format == "ios-strings")
      companionsOf(d.reader, loc.localesPath, "", project.files, project.filePaths, d.listing, result.errors, damaged);
  }
  // A template marker that matched no loaded file is dropped, so it never reaches
  // chooseBaseLocale.
  if (fallbackBase && startsWith(*fallbackBase, "@template:")) fallbackBase.reset();

  // No loaded file leaves out.project empty; the errors already pushed stay in result.
  if (project.files.empty()) return out;

  std::vector<std::string> locales = project.files.keys();
  // The configured base locale is tried first; one that matches no loaded locale adds a warning.
  BaseLocaleChoice base = chooseBaseLocale(locales, d.settings.baseLocale, fallbackBase);
  if (base.unmatched) result.warnings.push_back(baseLocaleWarning(base));
  project.baseLocale = base.baseLocale;
  project.allKeys = computeAllKeys(project.files);
  if (dialect) project.jsonDialect = dialect;
  if (escaping.value_or(false)) project.arbUseEscaping = true;
  if (!damaged.empty()) {
    // Sorted so the list does not depend on pool timing or listing order.
    std::sort(damaged.begin(), damaged.end(), sortsBefore);
    project.damagedCompanions = damaged;
  }
  out.project = std::move(project);
  out.format = loc.format;
  out.layout = in.layout;
  // An empty sub path means the root itself and is not recorded.
  if (loc.subPath && !loc.subPath->empty()) out.path = loc.subPath;
  return out;
}

// ---- multi origin ----

struct MergeInput {
  // Each origin contributes keys under its prefix; order matters, since an earlier origin wins a
  // key both hold.
  std::vector<OriginDescriptor> origins;
  std::string localesPath;
  // Singular word used in duplicate-key messages, pluralised with "s".
  std::string noun = "origin";
  // When set, each merged file is created with "@@locale" set to its locale.
  bool seedLocale = false;  // Android and Apple files start from "@@locale"
  std::optional<std::string> jsonDialect;
  // Passed to chooseBaseLocale when the configured base locale does not settle it.
  std::optional<std::string> fallbackBase;
  std::vector<std::string> damagedCompanions;
};

// Merges origins into one multi-origin Project. Prefixes are made distinct first, then every
// origin's slots are visited in order: the slot path, any unloaded slot, global attributes,
// trailing newlines and layout are recorded per origin, and entries, plurals and metadata move
// into the merged file of the locale under their prefixed keys. The first origin to hold a merged
// key keeps it; later ones add a duplicate_module_key issue.
std::optional<Project> mergeOrigins(Detection& d, MergeInput in, LoadResult& result) {
  auto issues = disambiguatePrefixes(in.origins);
  Project project;
  project.kind = "multi-origin";
  project.folderPath = d.root;
  project.localesPath = in.localesPath;
  // The first origin to claim each merged key in any locale; used only for keys no base locale
  // claimed.
  OrderedMap<std::string> claimedBy;  // merged key → baseRel of the claiming origin

  // Returns the merged file for a locale, creating it on first use; every later origin writes into
  // the same file.
  auto fileFor = [&](const std::string& locale) -> LocaleFile& {
    if (LocaleFile* f = project.files.find(locale)) return *f;
    LocaleFile f;
    f.locale = locale;
    if (in.seedLocale) f.globalAttributes.set("@@locale", locale);
    return project.files.set(locale, std::move(f));
  };

  // The earlier origin that put a merged key into a locale's file. Claims collide rarely, so the
  // owner is looked up when they do instead of being recorded for every key.
  auto ownerOf = [&](size_t before, const std::string& locale, const std::string& mk, bool plural) -> const std::string* {
    // Only origins before the current one are searched. Example: prefixes "a/" and "b/", key
    // "b/title" in locale "fr" is owned by the first earlier origin whose "fr" file holds "title"
    // after the prefix is removed.
    for (size_t j = 0; j < before; ++j) {
      const OriginDescriptor& o = in.origins[j];
      const OriginSlot* slot = o.perLocale.find(locale);
      // Origins without a loaded file for the locale, or whose prefix does not start the merged
      // key, cannot own it.
      if (!slot || !slot->file || !startsWith(mk, o.prefix)) continue;
      std::string_view k = std::string_view(mk).substr(o.prefix.size());
      bool holds = plural ? slot->file->plurals && slot->file->plurals->contains(k) : slot->file->entries.contains(k);
      if (holds) return &o.originId;
    }
    return nullptr;
  };
  for (size_t originIndex = 0; originIndex < in.origins.size(); ++originIndex) {
    OriginDescriptor& origin = in.origins[originIndex];
    const std::string& P = origin.prefix;
    // Prefixes, base locales and new-locale rules are keyed by each origin's baseRel, so two
    // origins with one baseRel would share these records.
    project.originPrefixes.set(origin.baseRel, P);
    project.originBaseLocale.set(origin.baseRel, origin.baseLocale);
    if (origin.newLocaleRule) project.originNewLocaleRule.set(origin.baseRel, *origin.newLocaleRule);
    for (auto&& [localeRef, slot] : origin.perLocale) {
      const std::string& locale = localeRef;
      OrderedMap<std::string>* byOrigin = project.filesByOrigin.find(locale);
      if (!byOrigin) byOrigin = &project.filesByOrigin.set(locale, {});
      // The slot path is recorded even when the file did not load, so the origin still has a known
      // file for the locale.
      byOrigin->set(origin.baseRel, slot.perLocaleRel);
      // A slot with no parsed file contributes no keys; its origin is listed as unloaded for that
      // locale.
      if (!slot.file) {
        auto* list = project.unloadedOrigins.find(locale);
        if (!list) list = &project.unloadedOrigins.set(locale, {});
        list->push_back(origin.baseRel);
        continue;
      }
      LocaleFile& src = *slot.file;
      LocaleFile& merged = fileFor(locale);
      // Keys claimed from an origin's own base locale take priority for keyOriginPath over claims
      // from other locales.
      bool inBase = locale == origin.baseLocale;
      if (!src.globalAttributes.empty()) {
        auto* perLocale = project.originGlobalAttributes.find(locale);
        if (!perLocale) perLocale = &project.originGlobalAttributes.set(locale, {});
        perLocale->set(origin.baseRel, src.globalAttributes);
      }
      if (src.trailingNewline) {
        auto* perLocale = project.originTrailingNewline.find(locale);
        if (!perLocale) perLocale = &project.originTrailingNewline.set(locale, {});
        perLocale->set(origin.baseRel, *src.trailingNewline);
      }
      // Layout is kept when any of key order, blank lines or source text exists, so a later save
      // can rebuild the origin's file.
      if (src.keyOrder || src.blankLinesBefore || src.source.text) {
        auto* perLocale = project.originLayouts.find(locale);
        if (!perLocale) perLocale = &project.originLayouts.set(locale, {});
        perLocale->set(origin.baseRel, OriginLayout{src.keyOrder, src.blankLinesBefore, src.source});
      }
      // False (with a "duplicate_module_key" issue) when an earlier origin holds the merged key.
      auto claim = [&](bool taken, const std::string& key, const std::string& mergedKey, bool plural) {
        // taken means the merged file already holds the key; the first value stays and the
        // function returns false either way.
        if (taken) {
          const std::string* held = ownerOf(originIndex, locale, mergedKey, plural);
          // The issue is raised only when the holder is a different origin; a holder not found or
          // with the same id passes silently.
          if (held && *held != origin.originId) {
            result.loadIssues.push_back(
                {"duplicate_module_key", mergedKey, locale, "warning",
                 std::string(plural ? "Plural key" : "Key") + " \"" + key + "\" exists in " + in.noun + "s \"" + *held +
                     "\" and \"" + origin.originId + "\". Using \"" + *held + "\"."});
          }
          return false;
        }
        // Only the first claim of a merged key is recorded across all locales.
        if (!claimedBy.contains(mergedKey)) claimedBy.set(mergedKey, origin.baseRel);
        if (inBase && !project.keyOriginPath.contains(mergedKey)) project.keyOriginPath.set(mergedKey, origin.baseRel);
        return true;
      };
      // The origin's own file is not used after the merge: its values move into the merged file.
      merged.entries.reserve(merged.entries.size() + src.entries.size());
      // Values are moved out of the origin's file, which is left without them after the merge.
      for (auto&& [key, value] : src.entries) {
        std::string mk = P + key;
        if (claim(merged.entries.contains(mk), key, mk, false)) merged.entries.set(std::move(mk), std::move(value));
      }
      if (src.plurals) {
        for (auto&& [key, forms] : *src.plurals) {
          std::string mk = P + key;
          // plurals is created lazily, so a locale whose origins have no plurals keeps it empty.
          if (!merged.plurals) merged.plurals.emplace();
          if (claim(merged.plurals->contains(mk), key, mk, true)) merged.plurals->set(std::move(mk), std::move(forms));
        }
      }
      // Metadata is always written, so a later origin replaces earlier metadata for the same
      // merged key; it claims the key only when livesOnlyInMetadata says the key exists nowhere
      // else.
      for (auto&& [key, meta] : src.metadata) {
        std::string mk = P + key;
        bool claims = livesOnlyInMetadata(meta);
        merged.metadata.set(mk, std::move(meta));
        if (claims && !claimedBy.contains(mk)) {
          claimedBy.set(mk, origin.baseRel);
          if (inBase && !project.keyOriginPath.contains(mk)) project.keyOriginPath.set(mk, origin.baseRel);
        }
      }
    }
  }
  // Keys that no origin claimed in its base locale fall back to the first origin that claimed them
  // anywhere.
  for (auto&& [key, baseRel] : claimedBy)
    if (!project.keyOriginPath.contains(key)) project.keyOriginPath.set(key, baseRel);

  // Prefix issues are appended after the merge's duplicate issues.
  for (auto& issue : issues) result.loadIssues.push_back(std::move(issue));
  // Without any merged file the caller's tryMulti treats this as failure and discards every
  // message gathered.
  if (project.files.empty()) return std::nullopt;
  std::vector<std::string> locales = project.files.keys();
  BaseLocaleChoice base = chooseBaseLocale(locales, d.settings.baseLocale, in.fallbackBase);
  if (base.unmatched) result.warnings.push_back(baseLocaleWarning(base));
  project.baseLocale = base.baseLocale;
  project.allKeys = computeAllKeys(project.files);
  project.jsonDialect = in.jsonDialect;
  if (!in.damagedCompanions.empty()) {
    std::sort(in.damagedCompanions.begin(), in.damagedCompanions.end(), sortsBefore);
    project.damagedCompanions = in.damagedCompanions;
  }
  return project;
}

// One origin per Android module, with the key prefix "{module}/" and no prefix for the root
// module. Each module's res folder is listed, parsed and settled with decideLocales on its own,
// then every module goes to mergeOrigins.
std::optional<Project> loadAndroidModules(Detection& d, const std::vector<AndroidModule>& modules, LoadResult& result) {
  const FormatAdapter& adapter = formatRegistry().adapterFor("android-xml");
  MergeInput in;
  in.localesPath = d.root;
  in.noun = "module";
  in.seedLocale = true;
  for (const auto& m : modules) {
    // Example: module "feature/login" reads "feature/login/src/main/res"; the root module reads
    // "src/main/res".
    std::string resRel = m.moduleRelPath.empty() ? "src/main/res" : m.moduleRelPath + "/src/main/res";
    OriginDescriptor o;
    o.originId = m.moduleRelPath;
    o.prefix = m.moduleRelPath.empty() ? "" : m.moduleRelPath + "/";
    o.newLocaleRule = NewLocaleRule{"android-values", resRel, "", "", "", "", false};
    auto listed = d.listing.list(m.resAbsPath);
    // An unlistable res folder adds an error and still adds the origin with no slots.
    if (!listed) {
      result.errors.push_back({m.moduleRelPath.empty() ? resRel : m.moduleRelPath,
                               "Could not read module \"" + (m.moduleRelPath.empty() ? std::string("(root)") : m.moduleRelPath) +
                                   "\": its res folder could not be listed.",
                               "unreadable"});
      // Default base path, kept when no locale file replaces it below.
      o.baseRel = resRel + "/values/strings.xml";
      in.origins.push_back(std::move(o));
      continue;
    }
    auto entries = listLocaleFiles(d.listing, m.resAbsPath, "android-xml", d.root);
    std::vector<std::string> paths;
    for (const auto& e : entries) paths.push_back(joinPath(m.resAbsPath, e));
    auto parsed = d.reader.readAll<ParsedFile>(paths, [&](const std::string& p) {
      // File names given to the parser are relative to the project root.
      return readAndParse(d.reader, adapter, "android-xml", p, relativePath(d.root, p));
    });
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < parsed.size(); ++i)
      if (parsed[i].ok) candidates.push_back({entries[i], std::move(parsed[i].file), LocaleSource::Named});
    // The prefix turns each clash path into one relative to the project root.
    Decided decided = decideLocales(std::move(candidates), "android-xml", d.settings.defaultFileLocale, resRel + "/");
    for (auto& e : decided.errors) result.errors.push_back(std::move(e));
    std::vector<std::string> locales = decided.byLocale.keys();
    // Each module's base locale is chosen without the configured setting; an empty result marks a
    // module with no files.
    o.baseLocale = locales.empty() ? "" : chooseBaseLocale(locales, std::nullopt).baseLocale;
    o.baseRel = resRel + "/values/strings.xml";
    for (auto&& [locale, c] : decided.byLocale) {
      std::string rel = resRel + "/" + c.entry;
      // The origin's base path moves to the file that holds its base locale.
      if (locale == o.baseLocale) o.baseRel = rel;
      o.perLocale.set(locale, OriginSlot{rel, std::move(c.file)});
    }
    in.origins.push_back(std::move(o));
  }
  return mergeOrigins(d, std::move(in), result);
}

// Example: "Localizable.xcstrings" with suffix ".xcstrings" gives "Localizable"; a name without
// the suffix is returned unchanged.
std::string withoutSuffix(const std::string& s, std::string_view suffix) {
  return endsWith(s, suffix) ? s.substr(0, s.size() - suffix.size()) : s;
}

// Builds one origin per Apple catalog or .lproj group and merges them. A catalog gives all locales
// from one file; a group reads each .lproj file, settles locales and merges stringsdict
// companions. The origin id is the folder path plus file stem, and the prefix is that id with "/".
std::optional<Project> loadAppleOrigins(Detection& d, const std::vector<AppleOrigin>& origins, LoadResult& result) {
  MergeInput in;
  in.localesPath = d.root;
  in.seedLocale = true;
  const FormatAdapter& catalogAdapter = formatRegistry().adapterFor("xcstrings");
  const FormatAdapter& stringsAdapter = formatRegistry().adapterFor("ios-strings");
  std::vector<std::string> catalogSources;
  for (const auto& a : origins) {
    // Example: relPath "App" and catalog "Localizable.xcstrings" give origin id "App/Localizable"
    // and prefix "App/Localizable/".
    std::string prefixDir = a.relPath.empty() ? "" : a.relPath + "/";
    OriginDescriptor o;
    if (a.format == "xcstrings") {
      const std::string& entry = a.entries.front();
      o.originId = prefixDir + withoutSuffix(baseName(entry), ".xcstrings");
      o.prefix = o.originId + "/";
      o.baseRel = prefixDir + entry;
      o.newLocaleRule = NewLocaleRule{"same-document", "", "", "", "", "", false};
      // A catalog adapter without multi-locale parsing adds an error and an empty origin.
      if (!catalogAdapter.multiLocale()) {
        result.errors.push_back({o.baseRel, "xcstrings parser missing parseMultiLocale (internal error)", std::nullopt});
        in.origins.push_back(std::move(o));
        continue;
      }
      auto parsed = readAndParseCatalog(d.reader, catalogAdapter, joinPath(a.dirPath, entry), o.baseRel);
      if (!parsed.ok) {
        result.errors.push_back({o.baseRel, parsed.error, std::nullopt});
      } else {
        auto source = stringCatalogSourceLocale(parsed.files);
        if (source) catalogSources.push_back(*source);
        std::vector<std::string> locales = parsed.files.keys();
        // The catalog's source language guides its own base locale.
        o.baseLocale = chooseBaseLocale(locales, std::nullopt, source).baseLocale;
        // Every locale of a catalog points at the same catalog path.
        for (auto&& [locale, file] : parsed.files) o.perLocale.set(locale, OriginSlot{o.baseRel, std::move(file)});
      }
      in.origins.push_back(std::move(o));
      continue;
    }
    // An .lproj group.
    const std::string& first = a.entries.front();
    // Entries look like "en.lproj/Localizable.strings", and the part after the first slash names
    // the group; with no slash, find gives npos, npos + 1 wraps to 0, and the whole entry is used.
    std::string firstFile = first.substr(first.find('/') + 1);
    o.originId = prefixDir + withoutSuffix(firstFile, ".strings");
    o.prefix = o.originId + "/";
    // New locales of a group reuse the first entry's file name.
    o.newLocaleRule = NewLocaleRule{"lproj", "", a.relPath, firstFile, "", "", false};
    std::vector<std::string> paths;
    for (const auto& e : a.entries) paths.push_back(joinPath(a.dirPath, e));
    auto parsed = d.reader.readAll<ParsedFile>(paths, [&](const std::string& p) {
      return readAndParse(d.reader, stringsAdapter, "ios-strings", p, relativePath(d.root, p));
    });
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < parsed.size(); ++i) {
      if (!parsed[i].ok) {
        result.errors.push_back({prefixDir + a.entries[i], parsed[i].error, std::nullopt});
        continue;
      }
      candidates.push_back({a.entries[i], std::move(parsed[i].file), LocaleSource::Named});
    }
    // prefixDir makes clash paths relative to the project root.
    Decided decided = decideLocales(std::move(candidates), "ios-strings", d.settings.defaultFileLocale, prefixDir);
    for (auto& e : decided.errors) result.errors.push_back(std::move(e));
    OrderedMap<LocaleFile> files;
    OrderedMap<std::string> filePaths;
    for (auto&& [locale, c] : decided.byLocale) {
      filePaths.set(locale, c.entry);
      files.set(locale, std::move(c.file));
    }
    // Damaged companions of every group collect in one list that mergeOrigins sorts.
    companionsOf(d.reader, a.dirPath, prefixDir, files, filePaths, d.listing, result.errors, in.damagedCompanions);
    std::vector<std::string> locales = files.keys();
    o.baseLocale = locales.empty() ? "" : chooseBaseLocale(locales, std::nullopt).baseLocale;
    o.baseRel = prefixDir + first;
    for (auto&& [locale, file] : files) {
      // filePaths always holds the locale, since both maps were filled from the same decided
      // entries.
      std::string rel = prefixDir + *filePaths.find(locale);
      if (locale == o.baseLocale) o.baseRel = rel;
      o.perLocale.set(locale, OriginSlot{rel, std::move(file)});
    }
    in.origins.push_back(std::move(o));
  }
  // Catalogs that agree on their source language name the project's base, as a single one does.
  if (!catalogSources.empty() &&
      std::all_of(catalogSources.begin(), catalogSources.end(), [&](const std::string& l) { return l == catalogSources[0]; }))
    in.fallbackBase = catalogSources[0];
  return mergeOrigins(d, std::move(in), result);
}

// Whether a per-locale path is one of the refused entries of a language-folder layout.
bool refusedPath(const std::string& rel, const std::vector<std::string>& refused, const ListingCache& listing,
                 const std::string& folder) {
  // Compares paths segment by segment after foldPathSegment, so spellings that fold alike count as
  // the same entry.
  auto folded = [](std::string_view path) {
    std::string out;
    for (std::string_view segment : pathSegments(path)) {
      if (!out.empty()) out += '/';
      out += foldPathSegment(segment);
    }
    return out;
  };
  std::string target = folded(rel);
  std::string firstSegment = target.substr(0, target.find('/'));
  for (const auto& r : refused) {
    std::string candidate = folded(r);
    // An exact folded match refuses the path outright.
    if (candidate == target) return true;
    // "a/b" is also refused when its folder "a" is itself a refused entry that is not a real folder.
    if (candidate == firstSegment && listing.fs().kind(joinPath(folder, rel.substr(0, rel.find('/')))) != FileKind::Directory)
      return true;
  }
  // No refused entry matched.
  return false;
}

// Shared message for layout entries that are links or folders.
const char* kRefusedMessage =
    "Not loaded: it is a symbolic link or a folder, not a file. Quillet will not read or write through it, so "
    "translations for it cannot be saved until it is a real file.";

// Reads the slots of i18next language-folder or slang origins; missing files leave the slot empty.
void readJsonOrigins(Detection& d, std::vector<OriginDescriptor>& origins, const std::string& localesPath,
                     const FormatAdapter& adapter, LoadResult& result) {
  // Reads every slot of every origin in one parallel batch and fills slot.file where parsing
  // succeeded. A missing file leaves the slot empty without an error, and so does any failing path
  // that is not a regular file; only a real file that failed to read or parse is reported.
  struct Job {
    size_t origin;
    std::string locale;
  };
  std::vector<Job> jobs;
  std::vector<std::string> paths;
  for (size_t i = 0; i < origins.size(); ++i)
    for (auto&& [locale, slot] : origins[i].perLocale) {
      // jobs and paths grow together, so index k names the same slot in both.
      jobs.push_back({i, locale});
      paths.push_back(joinPath(localesPath, slot.perLocaleRel));
    }
  auto parsed = d.reader.readAll<ParsedFile>(paths, [&](const std::string& p) {
    return readAndParse(d.reader, adapter, "i18next-json", p, relativePath(localesPath, p));
  });
  for (size_t k = 0; k < jobs.size(); ++k) {
    // find cannot fail here, since each job was built from this same map.
    OriginSlot& slot = *origins[jobs[k].origin].perLocale.find(jobs[k].locale);
    if (parsed[k].ok) {
      slot.file = std::move(parsed[k].file);
      // The slot's locale overrides whatever the file states, since the folder or file name
      // decided it.
      slot.file->locale = jobs[k].locale;
    } else if (!parsed[k].missing && d.listing.fs().kind(paths[k]) == FileKind::File) {
      result.errors.push_back({slot.perLocaleRel, parsed[k].error, std::nullopt});
    }
  }
}

// Builds one origin per namespace of every language-folder root. With one root, the locales folder
// is that root, ids are bare namespace names and paths have no root prefix; with several, the
// locales folder is the project root and rootPrefixes keeps keys apart. The chosen locales folder
// is handed back through localesPathOut.
std::optional<Project> loadNamespacedRoots(Detection& d, const std::vector<NamespacedRoot>& roots, LoadResult& result,
                                           std::string& localesPathOut) {
  bool single = roots.size() == 1;
  std::string localesPath = single ? joinPath(d.root, roots[0].rootRel) : d.root;
  std::vector<std::string> rels;
  for (const auto& r : roots) rels.push_back(r.rootRel);
  std::vector<std::string> prefixes = rootPrefixes(rels);
  std::vector<OriginDescriptor> origins;
  for (size_t ri = 0; ri < roots.size(); ++ri) {
    const auto& r = roots[ri];
    std::string folder = joinPath(d.root, r.rootRel);
    std::string dirPrefix = single ? "" : r.rootRel + "/";
    for (const auto& ns : r.layout.namespaces) {
      OriginDescriptor o;
      o.originId = single ? ns : r.rootRel + "/" + ns;
      // Example: a single root with namespace "common" gives the prefix "common:", since
      // rootPrefixes returns "" for one root.
      o.prefix = prefixes[ri] + ns + ":";
      o.baseLocale = r.layout.baseLanguage;
      // The base file is always "{base language}/{namespace}.json" inside the root.
      o.baseRel = dirPrefix + r.layout.baseLanguage + "/" + ns + ".json";
      o.newLocaleRule = NewLocaleRule{"parent-dir", "", single ? "" : r.rootRel, ns + ".json", "", "", false};
      for (const auto& lang : r.layout.languages) {
        std::string inRoot = lang + "/" + ns + ".json";
        // A refused entry adds an error and gets no slot, so the origin has no file for that
        // language.
        if (refusedPath(inRoot, r.layout.refused, d.listing, folder)) {
          result.errors.push_back({dirPrefix + inRoot, kRefusedMessage, std::nullopt});
          continue;
        }
        // Slots start empty; readJsonOrigins fills them.
        o.perLocale.set(lang, OriginSlot{dirPrefix + inRoot, std::nullopt});
      }
      origins.push_back(std::move(o));
    }
  }
  readJsonOrigins(d, origins, localesPath, formatRegistry().adapterFor("i18next-json"), result);
  MergeInput in;
  in.origins = std::move(origins);
  in.localesPath = localesPath;
  // Only a single root names the project's base language; several roots leave it to
  // chooseBaseLocale.
  if (single) in.fallbackBase = roots[0].layout.baseLanguage;
  localesPathOut = localesPath;
  return mergeOrigins(d, std::move(in), result);
}

// Builds one origin per slang namespace from the layout. Each origin's base file is the one in the
// project base locale, else the namespace's first file, and its new-locale rule follows that
// file's folder. Languages a namespace lacks get a slot at the path newLocalePath would create,
// when that name is valid.
std::optional<Project> loadSlang(Detection& d, const std::string& folder, const SlangLayout& layout, LoadResult& result) {
  bool namespaces = slangNamespacesEnabled(d.listing, d.root);
  // The project base is chosen over all languages of the layout, with the configured base locale
  // first.
  std::string projectBase = chooseBaseLocale(layout.languages, d.settings.baseLocale).baseLocale;
  std::vector<OriginDescriptor> origins;
  for (const auto& ns : layout.namespaces) {
    std::vector<const SlangFile*> files;
    for (const auto& f : layout.files)
      if (f.namespaceName == ns) files.push_back(&f);
    if (files.empty()) continue;
    const SlangFile* baseFile = files.front();
    // The last file in the project base locale wins when several match.
    for (const auto* f : files)
      if (f->locale == projectBase) baseFile = f;
    OriginDescriptor o;
    o.originId = ns;
    // With namespaces enabled every namespace but "_default" prefixes its keys with
    // "{namespace}."; otherwise all share one key space.
    o.prefix = namespaces && ns != "_default" ? ns + "." : "";
    o.baseLocale = baseFile->locale;
    o.baseRel = baseFile->relPath;
    std::string parent = parentPath(baseFile->relPath);
    // Example: "i18n/en/strings.i18n.json" in locale "en" has parent "i18n/en", whose name is the
    // locale, so new locales go in sibling folders under "i18n".
    bool localeFolder = !parent.empty() && baseName(parent) == baseFile->locale;
    std::string dir = localeFolder ? parentPath(parent) : parent;
    NewLocaleRule rule{"slang", "", dir, "", ns, baseFile->separator, localeFolder};
    o.newLocaleRule = rule;
    for (const auto& lang : layout.languages) {
      const SlangFile* own = nullptr;
      for (const auto* f : files)
        if (f->locale == lang) own = f;
      // An existing file is used; otherwise the slot points at the path a new file would take, and
      // readJsonOrigins leaves it empty when absent.
      if (own) o.perLocale.set(lang, OriginSlot{own->relPath, std::nullopt});
      else if (auto p = newLocalePath(rule, lang)) o.perLocale.set(lang, OriginSlot{*p, std::nullopt});
    }
    origins.push_back(std::move(o));
  }
  // Duplicate files are reported, but the kept file is the one the layout already chose.
  for (const auto& dup : layout.duplicates)
    result.errors.push_back({dup.relPath,
                             "Not loaded: it names the same namespace and locale as \"" + dup.kept +
                                 "\", which was loaded instead. Remove one of the two files.",
                             std::nullopt});
  for (const auto& r : layout.refused) result.errors.push_back({r, kRefusedMessage, std::nullopt});
  // Slang files are parsed with the slang dialect of the i18next adapter.
  readJsonOrigins(d, origins, folder, formatRegistry().adapterFor("i18next-json", std::string("slang")), result);
  MergeInput in;
  in.origins = std::move(origins);
  in.localesPath = folder;
  in.jsonDialect = "slang";
  in.fallbackBase = projectBase;
  return mergeOrigins(d, std::move(in), result);
}

// The warnings for slang namespace files skipped in a flat folder.
void slangSkipWarnings(Detection& d, const std::string& folder, const std::vector<std::string>& entries,
                       std::vector<LoadWarning>& warnings) {
  // Warns only when the entries include a flat locale JSON; then the slang namespace files of the
  // folder, or of its subfolders when it has none, are reported as skipped.
  std::string flat;
  for (const auto& e : entries)
    if (isFlatLocaleJsonName(e)) {
      flat = e;
      break;
    }
  if (flat.empty()) return;
  auto listed = d.listing.list(folder);
  if (!listed) return;
  std::vector<std::string> skipped;
  for (const auto& e : *listed)
    if (!e.isDirectory && !e.isSymlink && parseSlangFileName(e.name)) skipped.push_back(e.name);
  // Subfolders are searched only when the folder itself holds no namespace file.
  if (skipped.empty()) {
    for (const auto& sub : *listed) {
      // Hidden, excluded, symlinked and unnamed folders are never searched.
      if (!sub.isDirectory || sub.isSymlink || sub.name.empty() || sub.name[0] == '.' || isExcludedFolderName(sub.name))
        continue;
      auto inner = d.listing.list(joinPath(folder, sub.name));
      if (!inner) continue;
      bool hasFlat = std::any_of(inner->begin(), inner->end(), [](const DirEntry& e) {
        return !e.isDirectory && !e.isSymlink && isFlatLocaleJsonName(e.name);
      });
      // A subfolder with its own flat locale file is skipped.
      if (hasFlat) continue;
      for (const auto& e : *inner)
        if (!e.isDirectory && !e.isSymlink && parseSlangFileName(e.name)) skipped.push_back(sub.name + "/" + e.name);
    }
  }
  std::string folderRel = relativePath(d.root, folder);
  // Paths in the warning are relative to the project root; an empty folder path means the root.
  std::string flatPath = folderRel.empty() ? flat : folderRel + "/" + flat;
  for (const auto& s : skipped) {
    std::string path = folderRel.empty() ? s : folderRel + "/" + s;
    warnings.push_back({"slang_namespace_file_not_loaded", path,
                        "Not loading \"" + path +
                            "\": it is a slang namespace file, and this folder also holds the flat locale file \"" +
                            flatPath +
                            "\", so the folder loads as flat and its namespace files are skipped. Move the flat file "
                            "out of the folder, or rename it into a namespace, to load the namespaces."});
  }
}

// Conventional folders to try, in order, when a format is configured without a path and the root
// has no files; the first with files wins. Static so the returned reference stays valid.
const std::vector<std::string>& fixedFolders(const std::string& format) {
  static const std::vector<std::string> xc{"Resources", "Supporting Files", "Sources"};
  static const std::vector<std::string> ios{"Resources", "Supporting Files"};
  static const std::vector<std::string> android{"app/src/main/res", "src/main/res", "res"};
  static const std::vector<std::string> json{"locales", "i18n", "translations", "src/locales", "src/i18n"};
  static const std::vector<std::string> none;
  if (format == "xcstrings") return xc;
  if (format == "ios-strings") return ios;
  if (format == "android-xml") return android;
  if (format == "i18next-json") return json;
  return none;
}

// Stores a multi-origin result and records the settings detection found: the base settings with
// the detected format, plus layout and path when known.
void finishMulti(LoadResult& result, Project project, const std::string& format, const ProjectSettings& base,
                 const std::optional<std::string>& layout, const std::optional<std::string>& path) {
  result.project = std::move(project);
  result.effectiveFormat = format;
  result.layout = layout;
  ProjectSettings detected = base;
  detected.format = format;
  if (layout) detected.layout = layout;
  // An empty path means the root and is not recorded.
  if (path && !path->empty()) detected.path = path;
  result.detectedConfig = detected;
}

}  // namespace

// Trailing slashes are trimmed except a lone "/", so "/a/b//" becomes "/a/b" and relative paths
// come out without a leading slash.
LoadResult loadProject(const std::string& rootIn, const FileSystem& fs, const LoadOptions& options) {
  std::string root = rootIn;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  LoadResult result;
  ListingCache listing(fs);
  Reader reader(root, fs, options.pool);
  // A symlinked root is refused before any other read.
  if (fs.kind(root) == FileKind::Symlink) {
    // Walks never follow links; a linked root would make "inside the project" mean another folder.
    result.errors.push_back({root,
                             "Not opened: the folder is a symbolic link. Open the folder it points to instead, so "
                             "that every file Quillet reads and writes stays inside the folder you chose.",
                             std::nullopt});
    return result;
  }

  ConfigRead config = readConfigFile(listing, root);
  // The config text is recorded like any read text, so textsRead includes it.
  if (config.text) reader.remember(kConfigFileName, *config.text);
  // Three states: "refused", "present" or "absent".
  result.configState = config.configRefused ? "refused" : config.configExists ? "present" : "absent";
  result.configWasAbsent = !config.configFilePresent;
  result.warnings = config.warnings;

  // Detection takes a copy of the settings, and s below names that copy, so later path resets
  // reach every strategy.
  Detection d{root, listing, reader, config.settings, config.configExists, std::nullopt};
  ProjectSettings& s = d.settings;
  if (s.path) {
    // Backslashes become slashes before the safety check.
    std::replace(s.path->begin(), s.path->end(), '\\', '/');
    // A path that leaves the project folder is dropped with a warning, and discovery runs as if
    // none was set.
    if (!isSafeRelativePath(*s.path)) {
      result.warnings.push_back({"config_path_outside_project", kConfigFileName,
                                 "Ignoring \"path: " + *s.path +
                                     "\": it points outside the project folder. Localization files must live inside "
                                     "the folder you opened. Falling back to auto-discovery."});
      s.path.reset();
    }
  }
  d.type = detectProjectType(listing, root);
  result.detectedProjectType = d.type;
  const bool configured = d.configured;
  const bool hasPath = s.path.has_value();
  // False whenever no format is configured.
  auto fmtIs = [&](const char* f) { return s.format && *s.format == f; };

  // Sets the effective settings and takes the read texts; every return of loadProject passes
  // through here, and only once, since takeTexts empties them. Unconfigured projects use the
  // detected settings outright; configured ones keep their values but adopt the detected format,
  // and the detected path and layout when present.
  auto finish = [&](LoadResult& r) -> LoadResult {
    if (r.project) {
      r.settings = s;
      if (!configured && r.detectedConfig) r.settings = *r.detectedConfig;
      else if (r.detectedConfig) {
        // Configured without a folder: the detected format and folder become effective.
        r.settings.format = r.detectedConfig->format;
        if (r.detectedConfig->path) r.settings.path = r.detectedConfig->path;
        if (r.detectedConfig->layout) r.settings.layout = r.detectedConfig->layout;
      }
    } else {
      r.settings = s;
    }
    // A refused config gets no detected settings, so openProject will not write one.
    if (config.configRefused) r.detectedConfig.reset();
    r.textsRead = reader.takeTexts();
    return std::move(r);
  };

  // Runs a strategy into a scratch result and keeps its errors, warnings and issues only when it
  // produced files, so a failed strategy leaves no messages; files it read stay recorded in the
  // Reader.
  auto tryMulti = [&](auto&& load) -> bool {
    LoadResult scratch;
    std::optional<Project> p = load(scratch);
    if (!p || p->files.empty()) return false;
    for (auto& e : scratch.errors) result.errors.push_back(std::move(e));
    for (auto& w : scratch.warnings) result.warnings.push_back(std::move(w));
    for (auto& i : scratch.loadIssues) result.loadIssues.push_back(std::move(i));
    result.project = std::move(p);
    return true;
  };

  // Android multi-module.
  if ((!configured || (!hasPath && (fmtIs("android-xml") || (!s.format && !s.layout)))) && d.type == "android") {
    auto modules = findAndroidModules(listing, root);
    if (modules.size() >= 2 && tryMulti([&](LoadResult& r) { return loadAndroidModules(d, modules, r); })) {
      Project p = std::move(*result.project);
      finishMulti(result, std::move(p), "android-xml", s, std::nullopt, std::nullopt);
      return finish(result);
    }
  }
  // i18next language folders.
  auto namespacedAttempt = [&](const std::vector<NamespacedRoot>& roots) -> bool {
    std::string localesPath;
    if (!tryMulti([&](LoadResult& r) { return loadNamespacedRoots(d, roots, r, localesPath); })) return false;
    Project p = std::move(*result.project);
    std::optional<std::string> path;
    if (roots.size() == 1) path = roots[0].rootRel;
    finishMulti(result, std::move(p), "i18next-json", s, std::string("namespaced"), path);
    return true;
  };
  // Runs for unconfigured projects, for a config naming i18next-json with the namespaced layout,
  // or for one without path and layout whose format is absent or i18next-json; the project must be
  // web or configured as namespaced.
  if ((!configured || (fmtIs("i18next-json") && s.layout == "namespaced") ||
       (!hasPath && !s.layout && (!s.format || fmtIs("i18next-json")))) &&
      (d.type == "web" || s.layout == "namespaced")) {
    auto roots = findNamespacedRoots(listing, root, s.path);
    if (!roots.empty() && namespacedAttempt(roots)) return finish(result);
  }
  // Apple multi-origin.
  if ((!configured || (!hasPath && (fmtIs("ios-strings") || fmtIs("xcstrings") || (!s.format && !s.layout)))) &&
      d.type == "ios") {
    auto origins = findAppleOrigins(listing, root);
    if (origins.size() >= 2 && tryMulti([&](LoadResult& r) { return loadAppleOrigins(d, origins, r); })) {
      // Any catalog makes the effective format xcstrings; only .lproj groups give ios-strings.
      bool anyCatalog = std::any_of(origins.begin(), origins.end(), [](const AppleOrigin& o) { return o.format == "xcstrings"; });
      Project p = std::move(*result.project);
      finishMulti(result, std::move(p), anyCatalog ? "xcstrings" : "ios-strings", s, std::nullopt, std::nullopt);
      return finish(result);
    }
  }

  // Single origin.
  std::optional<LocalesLocation> location;
  // A config picks the format, arb by default, and the folder; an empty result falls back to the
  // conventional folders and then to discovery.
  if (configured) {
    std::string format = s.format.value_or("arb");
    std::string folder = s.path ? joinPath(root, *s.path) : root;
    // A configured path that is or sits behind a symlink is dropped, and the root is searched
    // instead.
    if (s.path && !checkConfined(listing, root, folder)) {
      result.warnings.push_back({"locales_path_not_confined", kConfigFileName,
                                 "Ignoring \"path: " + *s.path +
                                     "\": it is a symlink, or sits behind one, so Quillet cannot tell whether it "
                                     "stays inside the project folder. Point \"path\" at a real folder inside the "
                                     "project. Falling back to auto-discovery."});
      s.path.reset();
      folder = root;
    }
    LocalesLocation loc{folder, s.path, format, listLocaleFiles(listing, folder, format, root)};
    // Fallbacks run only when no path was configured; a configured path with no files stays empty.
    if (loc.entries.empty() && !s.path) {
      if (s.format) {
        for (const auto& f : fixedFolders(format)) {
          std::string abs = joinPath(root, f);
          auto entries = listLocaleFiles(listing, abs, format, root);
          if (!entries.empty()) {
            loc = LocalesLocation{abs, f, format, entries};
            break;
          }
        }
      }
      if (loc.entries.empty()) {
        LocalesLocation found = discoverLocales(listing, root, d.type);
        if (!found.entries.empty()) loc = found;
      }
    }
    location = loc;
  } else {
    // Without a config, discovery alone picks the folder and format.
    location = discoverLocales(listing, root, d.type);
  }
  if (location && !location->entries.empty()) {
    // Warns about slang namespace files a flat folder will skip, before it loads as flat.
    if (location->format == "i18next-json")
      slangSkipWarnings(d, location->localesPath, location->entries, result.warnings);
    Loaded loaded = loadSingleOrigin(d, SingleOriginInput{*location, s.layout}, result);
    if (loaded.project) {
      result.project = std::move(loaded.project);
      result.effectiveFormat = loaded.format;
      result.layout = s.layout;
      ProjectSettings detected = s;
      detected.format = loaded.format;
      // The detected path may be empty, in which case it stays unset.
      detected.path = loaded.path;
      result.detectedConfig = detected;
      return finish(result);
    }
  }

  // slang namespaces.
  if (!s.format || fmtIs("i18next-json")) {
    std::vector<std::string> candidates;
    if (s.path) {
      candidates.push_back(*s.path);
      // The decomposed form is also tried, for folders stored on disk in that normalization.
      std::string decomposed = nfd(*s.path);
      if (decomposed != *s.path) candidates.push_back(decomposed);
    } else if (d.type == "flutter" || s.layout == "slang-namespaced") {
      const ProjectTypeProfile* flutter = projectTypeProfile("flutter");
      for (const auto& probe : flutter->probes)
        if (std::find(probe.formats.begin(), probe.formats.end(), "i18next-json") != probe.formats.end() &&
            std::find(candidates.begin(), candidates.end(), probe.path) == candidates.end())
          candidates.push_back(probe.path);
    }
    for (const auto& c : candidates) {
      std::string folder = joinPath(root, c);
      if (!checkConfined(listing, root, folder)) continue;
      auto layout = findSlangLayout(listing, folder);
      if (!layout) continue;
      if (tryMulti([&](LoadResult& r) { return loadSlang(d, folder, *layout, r); })) {
        Project p = std::move(*result.project);
        finishMulti(result, std::move(p), "i18next-json", s, std::string("slang-namespaced"), c);
        return finish(result);
      }
      // Only the first confined candidate with a slang layout is tried; its failure ends this
      // step.
      break;
    }
  }

  // i18next language folders once more.
  if ((!s.format || fmtIs("i18next-json")) && (!s.layout || s.layout == "namespaced")) {
    auto roots = findNamespacedRoots(listing, root, s.path);
    std::vector<NamespacedRoot> chosen;
    if (s.path) {
      for (auto& r : roots)
        if (r.rootRel == *s.path || r.rootRel == nfd(*s.path)) chosen = {r};
    } else if (!d.type) {
      chosen = roots;
    }
    if (chosen.empty()) {
      if (auto layout = readLanguageFolderLayout(listing, root)) {
        // The root counts only when two language folders share a JSON file name.
        bool shared = false;
        for (const auto& ns : layout->namespaces) {
          int holders = 0;
          for (const auto& lang : layout->languages) {
            auto entries = listing.list(joinPath(root, lang));
            if (entries && std::any_of(entries->begin(), entries->end(), [&](const DirEntry& e) {
                  // Only plain files count; a folder or link with the namespace's file name does
                  // not.
                  return e.name == ns + ".json" && !e.isDirectory && !e.isSymlink;
                }))
              ++holders;
          }
          if (holders >= 2) shared = true;
        }
        if (shared) chosen = {NamespacedRoot{"", *layout}};
      }
    }
    if (!chosen.empty() && namespacedAttempt(chosen)) return finish(result);
  }

  // Nothing found.
  result.errors.insert(result.errors.begin(), LoadError{root, nothingFoundMessage(result.warnings), std::nullopt});
  // Workspace members and a type hint help the user pick a folder that holds files.
  result.workspaceMembers = workspaceMembers(listing, root);
  if (result.detectedProjectType)
    result.failureHint = failureHintFor(listing, root, *result.detectedProjectType, result.workspaceMembers);
  return finish(result);
}

// Loads the project, writes a config when none existed, reads the sidecar and logs ignored AI
// settings. When the configWrites counter changes during an attempt, the whole open runs once
// more; the second attempt is always the last.
OpenedProject openProject(const std::string& root, const FileSystem& fs, const OpenOptions& options) {
  OpenedProject opened;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The counter is sampled before loading so a write during this attempt can be seen at its end.
    uint64_t writesAtStart = options.configWrites ? options.configWrites() : 0;
    opened = OpenedProject{};
    opened.restarted = attempt > 0;
    opened.load = loadProject(root, fs, LoadOptions{options.pool});
    LoadResult& r = opened.load;
    ListingCache listing(fs);
    // A config is written only when none existed and detection found settings.
    if (r.detectedConfig && r.configState == "absent") {
      ConfigWriteResult written = writeConfigForProject(listing, root, *r.detectedConfig);
      if (!written.ok) opened.log.push_back("[Quillet] Failed to create quillet.yaml in " + root + ": " + written.message);
    }
    opened.shownErrors = r.errors;
    // Warnings are shown alongside errors, with their code as the kind.
    for (const auto& w : r.warnings) opened.shownErrors.push_back({w.fileName, w.message, w.code});
    if (r.project) {
      std::optional<std::string> dialect = r.project->jsonDialect;
      SidecarRead sidecar = readSidecar(listing, std::move(*r.project), r.effectiveFormat, dialect);
      r.project = std::move(sidecar.project);
      // Sidecar warnings reach the user only when the sidecar exists but cannot be written;
      // otherwise they are only logged.
      bool unusable = sidecar.state.existed && !sidecar.state.writable;
      for (const auto& w : sidecar.warnings) {
        opened.log.push_back("[Quillet] metadata sidecar: " + w.message + " (" + joinPath(root, w.path) + ")");
        if (unusable) opened.shownErrors.push_back({w.path, w.message, w.code});
      }
      opened.sidecarUnusable = unusable;
      opened.sidecar = std::move(sidecar.state);
    }
    if (r.configState == "present") {
      ConfigRaw raw = readConfigRaw(listing, root);
      if (raw.ok && raw.raw) opened.legacyAi = legacyAiSettings(*raw.raw);
      const LegacyAiSettings& l = opened.legacyAi;
      // Any of the three AI settings in the config is logged as not applied.
      if (l.aiProvider || l.aiModel || l.localLlmBaseUrl)
        opened.log.push_back(
            "[Quillet] quillet.yaml names AI settings (aiProvider, aiModel or localLlmBaseUrl); they were not applied. "
            "A project file cannot choose where AI requests go; set the provider in Settings instead.");
    }
    // Without a counter, or with it unchanged, the result stands.
    if (!options.configWrites || options.configWrites() == writesAtStart) break;
  }
  return opened;
}

// Loads without writing a config and maps the result into a context. On failure the first error
// gives the message; the code is PATH_OUTSIDE_PROJECT only when that error is on the root and a
// path warning exists, else INVALID_PROJECT.
ProjectContext loadProjectContext(const std::string& root, const FileSystem& fs, const LoadOptions& options) {
  LoadResult r = loadProject(root, fs, options);
  ProjectContext ctx;
  ctx.projectRoot = root;
  ctx.settings = r.settings;
  // The format actually loaded replaces the configured one.
  if (r.effectiveFormat) ctx.settings.format = r.effectiveFormat;
  ctx.errors = r.errors;
  ctx.loadIssues = r.loadIssues;
  ctx.configWasAbsent = r.configWasAbsent;
  ctx.configState = r.configState;
  ctx.effectiveFormat = r.effectiveFormat;
  ctx.detectedProjectType = r.detectedProjectType;
  ctx.detectedConfig = r.detectedConfig;
  if (!r.project) {
    ProjectContextError err;
    err.message = r.errors.empty() ? "Failed to load project" : r.errors.front().message;
    // onRoot means the first error is the nothing-found or symlink error on the root itself.
    bool onRoot = !r.errors.empty() && r.errors.front().fileName == root;
    std::optional<std::string> pathWarning;
    // Codes are checked in this order, and the first found is kept.
    for (const char* code : {"config_path_outside_project", "locales_path_not_confined", "config_not_confined"})
      for (const auto& w : r.warnings)
        if (!pathWarning && w.code == code) pathWarning = code;
    err.code = onRoot && pathWarning ? "PATH_OUTSIDE_PROJECT" : "INVALID_PROJECT";
    // A path is given only for an error on a file, not on the root.
    if (!r.errors.empty() && !onRoot) err.path = r.errors.front().fileName;
    if (err.code == "INVALID_PROJECT") err.detectedProjectType = r.detectedProjectType;
    // Errors after the first become warnings, with "parse_failed" when they have no kind.
    for (size_t i = 1; i < r.errors.size(); ++i)
      ctx.warnings.push_back({r.errors[i].kind.value_or("parse_failed"), r.errors[i].message, r.errors[i].fileName});
    for (const auto& w : r.warnings) ctx.warnings.push_back({w.code, w.message, w.fileName});
    ctx.error = err;
    return ctx;
  }
  for (const auto& w : r.warnings) ctx.warnings.push_back({w.code, w.message, w.fileName});
  ListingCache listing(fs);
  std::optional<std::string> dialect = r.project->jsonDialect;
  SidecarRead sidecar = readSidecar(listing, std::move(*r.project), r.effectiveFormat, dialect);
  for (const auto& w : sidecar.warnings) ctx.warnings.push_back({w.code, w.message, w.path});
  ctx.project = std::move(sidecar.project);
  ctx.sidecar = std::move(sidecar.state);
  ctx.ok = true;
  return ctx;
}

}  // namespace quillet
