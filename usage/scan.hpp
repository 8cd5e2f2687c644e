#pragma once
// The source usage scan: walks a project's source files, finds the keys they call, and reports
// which catalog keys no file uses ("unused") and which called keys no locale file defines
// ("undefined"). Reads only; never writes inside the project.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/model.hpp"
#include "core/regex.hpp"
#include "platform/fs.hpp"
#include "platform/worker_pool.hpp"
#include "project/config.hpp"
#include "usage/extract.hpp"

namespace quillet::usage {

inline constexpr size_t kMaxSourceFiles = 20000;
inline constexpr uint64_t kMaxSourceBytes = 2000000;
inline constexpr int kScanCacheVersion = 5;

// One place a key is used. `key` and `file` view text held by the index the reference came from:
// a Reference is valid while a ReferenceList holding it lives, so keep lists, not loose copies.
struct Reference {
  std::string_view key;
  std::string_view file;  // relative to the project root
  uint32_t line = 0;
  Certainty certainty = Certainty::Exact;
  bool operator==(const Reference&) const = default;
};

// A reference list shared by the index, the report and the editor's state, never copied. It keeps
// the text its references view alive.
using ReferenceList = std::shared_ptr<const std::vector<Reference>>;

struct ScanWarning {
  std::string code;
  std::string message;
  std::optional<std::string> path;
};

// ---- ignore patterns ----

struct IgnorePatterns {
  std::vector<std::unique_ptr<Regex>> keys;
  struct FilePattern {
    std::unique_ptr<Regex> regex;
    bool nameOnly = false;  // the pattern has no "/" and is tested against the file name
  };
  std::vector<FilePattern> files;
  std::vector<ScanWarning> warnings;  // IGNORE_PATTERN_UNUSABLE, one per rejected pattern

  bool keyIgnored(std::string_view key) const;
  bool fileIgnored(std::string_view relPath) const;
};
IgnorePatterns compileIgnorePatterns(const std::vector<std::string>& keyPatterns,
                                     const std::vector<std::string>& filePatterns);

// ---- cache ----

// What one source file gave, compactly: every key's bytes back to back in one string.
struct FileRefs {
  struct Ref {
    uint32_t keyStart = 0;
    uint32_t keyLength = 0;
    uint32_t line = 0;
    Certainty certainty = Certainty::Exact;
  };
  std::string keys;
  std::vector<Ref> refs;

  static FileRefs pack(const std::vector<FoundRef>& found);
  std::string_view keyOf(const Ref& r) const { return std::string_view(keys).substr(r.keyStart, r.keyLength); }
};

struct CachedFile {
  uint64_t size = 0;
  double mtimeMs = 0;
  std::shared_ptr<const FileRefs> refs;  // shared between the caches and indexes of successive scans
};
using CachedFiles = std::unordered_map<std::string, CachedFile>;

// One project root's cache: relative path → what the file gave at that size and time. `context`
// names the families and format the references were extracted for; another context starts empty.
struct ScanIndex;
struct MatchMemo;
struct ScanCache {
  int version = kScanCacheVersion;
  std::string context;
  std::shared_ptr<const CachedFiles> files = std::make_shared<CachedFiles>();
  // The index the files gave: reused whole when the walk reads the same files in the same order and
  // every one is unchanged.
  std::shared_ptr<const ScanIndex> index;
  // The last match of that index, with what it depended on.
  std::shared_ptr<const MatchMemo> match;
};

// The caches of the most recently scanned project roots (4), least recently stored evicted
// first. Thread-safe.
class ScanCacheStore {
 public:
  explicit ScanCacheStore(size_t capacity = 4) : capacity_(capacity) {}
  std::shared_ptr<const ScanCache> get(const std::string& root) const;
  void put(const std::string& root, std::shared_ptr<const ScanCache> cache);
  void clear();
  size_t size() const;

 private:
  size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::shared_ptr<const ScanCache>>> entries_;  // oldest first
};

// ---- walk and index ----

// Every key the files referenced. Owned by a shared_ptr (lists handed out share it); never copied,
// since the references view its own `files` and the key bytes of its `sources`.
struct ScanIndex : std::enable_shared_from_this<ScanIndex> {
  ScanIndex() = default;
  ScanIndex(const ScanIndex&) = delete;
  ScanIndex& operator=(const ScanIndex&) = delete;

  std::vector<std::string_view> keyOrder;          // referenced keys in scan order
  std::vector<std::vector<Reference>> references;  // references[i]: those of keyOrder[i], in scan order
  std::vector<bool> exact;                         // exact[i]: keyOrder[i] has an exact reference
  size_t filesRead = 0;
  bool truncated = false;
  size_t filesIgnored = 0;
  std::vector<std::string> files;                        // the files read, in walk order
  std::vector<std::shared_ptr<const FileRefs>> sources;  // what each of them gave

  ReferenceList referencesOf(size_t i) const { return ReferenceList(shared_from_this(), &references[i]); }
  // The references of a key; null when no file referenced it. Linear: for single lookups.
  ReferenceList find(std::string_view key) const;
};

struct IndexRequest {
  std::string root;
  std::vector<std::string> families;
  bool (*isLocaleFilePath)(std::string_view path) = nullptr;
  const IgnorePatterns* ignore = nullptr;
  size_t maxSourceFiles = kMaxSourceFiles;
  const ScanCache* cache = nullptr;   // read only
  ScanCache* nextCache = nullptr;     // receives every file read or reused, and the index (when given)
  WorkerPool* pool = nullptr;         // file reads and extraction run here when given
  const std::atomic<bool>* cancelled = nullptr;
};

// Active families of a format: the profile's, plus its conditional family when the marker file is
// listed in the root.
std::vector<std::string> activeFamilies(const std::string& root, const FileSystem& fs, const std::string& format);
// Walks the project and extracts every file's references. Null when cancelled.
std::shared_ptr<const ScanIndex> buildIndex(const IndexRequest& request, const FileSystem& fs);

// ---- report ----

struct UnusedKey {
  std::string key;
  std::string runtimeKey;
};
struct UndefinedKey {
  std::string key;
  ReferenceList sites;  // exact references
};
struct IgnoredCounts {
  size_t byPattern = 0;
  size_t byMetadata = 0;
  size_t undefinedByPattern = 0;
};
struct ScanReport {
  std::unordered_map<std::string, std::string> runtimeOf;  // merged key → runtime key, where they differ
  std::vector<std::pair<std::string, ReferenceList>> used;  // merged key → references, sorted by key
  std::vector<UnusedKey> unused;
  std::vector<UndefinedKey> undefinedKeys;
  size_t filesRead = 0;
  bool truncated = false;
  IgnoredCounts ignored;
  std::string_view runtimeKeyFor(std::string_view mergedKey) const;
  ReferenceList usedBy(std::string_view mergedKey) const;
};

struct ScanOutcome {
  std::string status;  // "ok" or "refused"
  std::string reason;  // "no-source-files" or "no-references" when refused
  ScanReport report;   // for a refusal: filesRead and truncated only
};

// Merged key → the key the code calls (origin prefix removed; an i18next namespace stays): always a
// suffix of `mergedKey`, viewed in it.
std::string_view runtimeKeyOf(const Project& project, std::string_view mergedKey, bool keepsRuntimePrefix);

// The namespace a call without one is looked up in, and why (for the warning); nothing for
// formats without namespaces.
struct AssumedNamespace {
  std::string name;
  std::optional<ScanWarning> warning;
};
// `onlyNamespace` (onlyNamespaceOf the catalog) serves when neither the settings nor the project's
// i18next configuration name one.
std::optional<AssumedNamespace> defaultNamespaceFor(const std::string& root, const FileSystem& fs,
                                                    const std::string& format, const ProjectSettings& settings,
                                                    const std::optional<std::string>& onlyNamespace);
// The namespace every runtime key of the project has, when they all have the same one.
std::optional<std::string> onlyNamespaceOf(const Project& project, const std::string& format);

ScanOutcome matchReferences(const ScanIndex& index, const Project& project, const std::string& format,
                            const std::optional<std::string>& defaultNamespace, const IgnorePatterns& ignore);

// What matching reads of a catalog, as one number: its keys in order, with several origins every
// key's origin and each origin's prefix, and the keys its base metadata marks dynamic.
uint64_t catalogPrint(const Project& project);

// The last match of an index, with everything it depended on: a scan that finds the same index,
// catalog and settings takes its outcome as it is.
struct MatchMemo {
  std::shared_ptr<const ScanIndex> index;
  uint64_t catalog = 0;
  std::string format;
  std::vector<std::string> keyPatterns;
  std::optional<std::string> onlyNamespace;  // of the catalog
  std::optional<std::string> defaultNamespace;
  std::shared_ptr<const ScanOutcome> outcome;
};

// ---- the scan command ----

struct ScanOptions {
  std::vector<std::string> ignoreKeyPatterns;   // added to the settings' patterns
  std::vector<std::string> ignoreFilePatterns;  // added to the settings' patterns
  std::optional<double> maxSourceFiles;
  std::optional<std::string> maxSourceFilesText;  // as the user wrote it, for the message
  std::optional<std::string> key;
  bool includeSites = false;
};

struct UsageIssue {
  std::string key;
  std::string locale;
  std::string severity = "info";
  std::string code;  // "unused_key" or "undefined_key"
  std::string message;
  ReferenceList sites;  // undefined_key only
};

struct KeyUsage {
  std::string key;
  std::string runtimeKey;
  bool defined = false;
  ReferenceList sites;  // never null
};

struct ScanResult {
  std::string format;
  std::vector<UnusedKey> unused;
  std::vector<UndefinedKey> undefinedKeys;
  size_t usedCount = 0;
  size_t definedCount = 0;
  std::vector<std::string> localizationFiles;
  size_t filesRead = 0;
  IgnoredCounts ignored;
  bool truncated = false;
  std::vector<UsageIssue> issues;
  std::optional<KeyUsage> keyUsage;
  std::shared_ptr<const std::vector<std::pair<std::string, ReferenceList>>> sites;  // when asked for
  std::optional<std::string> refusal;
};

struct ScanEnvelope {
  std::string status;  // "ok", "issues" or "error"
  std::optional<ScanResult> result;
  std::vector<ScanWarning> warnings;
  std::optional<std::pair<std::string, std::string>> error;  // code, message
};
JsonValue envelopeToJson(const ScanEnvelope& envelope);

struct ScanContext {
  const FileSystem* fs = nullptr;  // the real file system when null
  WorkerPool* pool = nullptr;
  ScanCacheStore* caches = nullptr;  // reused and updated when given
  const std::atomic<bool>* cancelled = nullptr;
};

// Nothing only when cancelled.
std::optional<ScanEnvelope> scanProject(const std::string& projectRoot, const Project& project, const std::string& format,
                                        const ProjectSettings& settings, const ScanOptions& options,
                                        const ScanContext& context = {});

}  // namespace quillet::usage
