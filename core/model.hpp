#pragma once
// The catalog model: one LocaleFile per locale and file, a Project that gathers them, the format
// adapter interface and the queries every other module shares.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/ordered_map.hpp"

namespace quillet {

using PluralForms = OrderedMap<std::string>;

// The text a file was read from (decoded, as its adapter parsed it), and that of its .stringsdict
// companion, kept so that a save changes only what was edited. Models that differ only here are
// equal: it records where the content sat, not what it is.
class StandardWritingCache;
struct SourceText {
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const std::string> companion;
  // The standard writing of `text`, kept by the first save that derives it for the saves after it.
  std::shared_ptr<StandardWritingCache> standardWriting;
  bool operator==(const SourceText&) const { return true; }
};

// One text's standard writing (read by an adapter, then written by it), under the adapter, file
// name, locale and encoding it was written with: the text never changes, so the writing changes
// only with those. Shared by every copy of the model; safe across threads.
class StandardWritingCache {
 public:
  struct Key {
    const void* adapter = nullptr;
    std::string fileName, locale;
    std::optional<std::string> encoding;
    bool operator==(const Key&) const = default;
  };
  std::shared_ptr<const std::string> find(const Key& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return key_ == key ? writing_ : nullptr;
  }
  void store(Key key, std::shared_ptr<const std::string> writing) {
    std::lock_guard<std::mutex> lock(mutex_);
    key_ = std::move(key);
    writing_ = std::move(writing);
  }

 private:
  mutable std::mutex mutex_;
  Key key_;
  std::shared_ptr<const std::string> writing_;
};
// Per-key attributes; values are JSON values (strings, numbers, booleans, small objects).
using KeyMetadata = JsonObject;

struct LocaleFile {
  std::string locale;
  OrderedMap<std::string> entries;
  std::optional<OrderedMap<PluralForms>> plurals;
  OrderedMap<KeyMetadata> metadata;
  OrderedMap<std::string> globalAttributes;
  std::optional<std::vector<std::string>> keyOrder;
  std::optional<OrderedMap<int>> blankLinesBefore;
  std::optional<std::string> lastModified;
  std::optional<OrderedMap<std::string>> pluralSources;
  std::optional<bool> trailingNewline;
  // Members the model cannot hold as text (a number, boolean, null, array or object where a
  // message or file attribute belongs; a non-object metadata member), by member name, with their
  // exact source text. They are read-only and written back byte for byte.
  OrderedMap<std::string> verbatim;
  // The file's character encoding when it is not UTF-8 ("UTF-16LE", "UTF-16BE", or the encoding an
  // XML declaration names), so a save writes the same bytes back. Text in the model is always UTF-8;
  // a byte-order mark read from the file stays a leading U+FEFF of the decoded text.
  std::optional<std::string> encoding;
  SourceText source;

  bool operator==(const LocaleFile&) const = default;
};

// An adapter could not read a file; the message names the file.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MultiLocaleSerializeOptions {
  std::optional<bool> reviewOnSourceEdit;
  // Called once for every written unit whose state differs from the state the model holds.
  std::function<void()> onStateDrift;
};

using LocaleFileMap = OrderedMap<LocaleFile>;

class FormatAdapter {
 public:
  virtual ~FormatAdapter() = default;
  virtual LocaleFile parse(std::string_view text, std::string_view fileName) const = 0;
  virtual std::string serialize(const LocaleFile& file) const = 0;
  virtual std::string createEmptyFile(std::string_view locale, const std::vector<std::string>& keys) const = 0;
  virtual bool multiLocale() const { return false; }
  virtual LocaleFileMap parseMultiLocale(std::string_view text, std::string_view fileName) const;
  virtual std::string serializeMultiLocale(const LocaleFileMap& files, const MultiLocaleSerializeOptions& options) const;
};

// How a new locale's file is named for one origin of a multi-origin project.
struct NewLocaleRule {
  std::string kind;  // "same-document", "android-values", "lproj", "parent-dir", "slang"
  std::string resDir;             // android-values
  std::string dir;                // lproj, parent-dir, slang
  std::string file;               // lproj, parent-dir
  std::string namespaceName;      // slang
  std::string separator;          // slang: "_" or "-"
  bool localeFolder = false;      // slang
  bool operator==(const NewLocaleRule&) const = default;
};

// What one origin's file of one locale keeps about its own layout, which the merged locale file of
// a multi-origin project has no place for.
struct OriginLayout {
  std::optional<std::vector<std::string>> keyOrder;
  std::optional<OrderedMap<int>> blankLinesBefore;
  SourceText source;
};

// A new field must be copied by copyProjectFields too.
struct Project {
  std::string kind = "single-origin";  // or "multi-origin"
  std::string folderPath;
  std::string localesPath;
  std::string baseLocale;
  OrderedMap<LocaleFile> files;
  std::vector<std::string> allKeys;
  OrderedMap<std::string> filePaths;
  std::optional<std::string> jsonDialect;
  std::optional<bool> arbUseEscaping;
  std::optional<std::vector<std::string>> damagedCompanions;
  OrderedMap<OrderedMap<std::string>> filesByOrigin;
  OrderedMap<std::string> keyOriginPath;
  OrderedMap<std::string> originPrefixes;
  OrderedMap<std::string> originBaseLocale;
  OrderedMap<NewLocaleRule> originNewLocaleRule;
  OrderedMap<OrderedMap<OrderedMap<std::string>>> originGlobalAttributes;
  OrderedMap<OrderedMap<bool>> originTrailingNewline;
  OrderedMap<OrderedMap<OriginLayout>> originLayouts;  // by locale, then origin
  OrderedMap<std::vector<std::string>> unloadedOrigins;

  bool multiOrigin() const { return kind == "multi-origin"; }
};

// ---- queries ----
bool keyMissing(const LocaleFile& file, std::string_view key);
bool hasKey(const LocaleFile* file, std::string_view key);
bool baseHasKey(const Project& project, std::string_view key);
std::optional<std::string> filePathOf(const Project& project, std::string_view locale);
OrderedMap<std::string> filePathsByLocale(const Project& project);
std::vector<std::string> filesOfLocale(const Project& project, std::string_view locale);
// The path of every locale file of every locale (every origin's, in a multi-origin project),
// relative to the locales folder, in map order; a path shared by several locales comes once per locale.
std::vector<std::string> localeFilePaths(const Project& project);

enum class NoTranslateSource { Quillet, File };
std::optional<NoTranslateSource> notForTranslation(const std::vector<const KeyMetadata*>& records);
bool excludedFromTranslation(const KeyMetadata* base, const KeyMetadata* locale);
// "Not for translation: {where}".
std::string notForTranslationLabel(NoTranslateSource source, const std::optional<std::string>& noTranslateFieldLabel);

std::string pluralKind(const KeyMetadata* meta);  // "opaque", "width", "device" or "plural"
bool isOrdinalPlural(const KeyMetadata* meta);
bool isStructuralAttribute(std::string_view name);
bool hasUserMetadata(const KeyMetadata& meta);
std::vector<std::string> canonicalFormOrder(const PluralForms& forms);
// Brings "x-i18next-ordinal" in line with the format's ordinal rule after a rename or a plural
// conversion; drops a KeyMetadata the removal leaves empty.
void syncOrdinalFlag(LocaleFile& file, const std::string& key, bool isPlural,
                     const std::function<bool(std::string_view)>* ordinalPluralKey);

// The six key constraints: field name (sidecar) and attribute name (KeyMetadata).
struct KeyConstraint {
  const char* field;
  const char* attribute;
};
const std::vector<KeyConstraint>& keyConstraints();
// Whether `value` is valid for the constraint with that attribute name.
bool validConstraintValue(std::string_view attribute, const JsonValue& value);

// Whether the metadata holds a plural or variation that has no forms in the model (an opaque
// .stringsdict entry with content); such a key exists although no entry or plural holds it.
bool livesOnlyInMetadata(const KeyMetadata& meta);

// Every key of every file's entries and plurals, plus opaque .stringsdict entries with content,
// sorted by UTF-16 code units.
std::vector<std::string> computeAllKeys(const OrderedMap<LocaleFile>& files);
// Copies every field of a project but its locale files.
void copyProjectFields(Project& to, const Project& from);

// The error a multi-locale adapter throws from the one-locale members.
std::string multiLocaleErrorText();

// ---- text ----
std::string preserveLineEndings(const std::optional<std::string_view>& earlier, std::string_view text);

// ---- registry ----
// Wraps an adapter: strips the BOM and records `trailingNewline` on parse; restores a final line
// feed on serialize.
class WrappedAdapter final : public FormatAdapter {
 public:
  explicit WrappedAdapter(std::shared_ptr<const FormatAdapter> inner) : inner_(std::move(inner)) {}
  LocaleFile parse(std::string_view text, std::string_view fileName) const override;
  std::string serialize(const LocaleFile& file) const override;
  std::string createEmptyFile(std::string_view locale, const std::vector<std::string>& keys) const override;
  bool multiLocale() const override { return inner_->multiLocale(); }
  LocaleFileMap parseMultiLocale(std::string_view text, std::string_view fileName) const override;
  std::string serializeMultiLocale(const LocaleFileMap& files, const MultiLocaleSerializeOptions& options) const override;
  const FormatAdapter& inner() const { return *inner_; }

 private:
  std::shared_ptr<const FormatAdapter> inner_;
};

class FormatRegistry {
 public:
  // Adapters are registered under their format id, with "arb+escaping" for the use-escaping ARB
  // adapter and "i18next-json+dialect" for the dialect JSON adapter.
  // Throws std::invalid_argument for a format this build has no adapter for.
  const FormatAdapter& adapterFor(std::string_view format, const std::optional<std::string>& jsonDialect = std::nullopt,
                                  std::optional<bool> arbUseEscaping = std::nullopt) const;
  void add(std::string key, std::shared_ptr<const FormatAdapter> adapter);
  bool has(std::string_view key) const { return adapters_.contains(key); }

 private:
  OrderedMap<std::shared_ptr<const WrappedAdapter>> adapters_;
};

}  // namespace quillet
