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

struct Reference {
  std::string key;
  std::string file;  // relative to the project root
  size_t line = 0;
  Certainty certainty = Certainty::Exact;
  bool operator==(const Reference&) const = default;
};

// A reference list shared by the index, the report and the editor's state, never copied.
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

struct CachedFile {
  uint64_t size = 0;
  double mtimeMs = 0;
  std::shared_ptr<const std::vector<FoundRef>> refs;  // shared between the caches of successive scans
};
// One project root's cache: relative path → what the file gave at that size and time. `context`
// names the families and format the references were extracted for; another context starts empty.
struct ScanIndex;
struct ScanCache {
  int version = kScanCacheVersion;
  std::string context;
  std::unordered_map<std::string, CachedFile> files;
  // The index the files gave, in walk order: reused whole when the walk finds the same files and
  // every one is unchanged.
  std::vector<std::string> indexFiles;
  std::shared_ptr<const ScanIndex> index;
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

struct ScanIndex {
  std::vector<std::string> keyOrder;  // referenced keys in scan order
  std::unordered_map<std::string, ReferenceList> references;
  size_t filesRead = 0;
  bool truncated = false;
  size_t filesIgnored = 0;
};

struct IndexRequest {
  std::string root;
  std::vector<std::string> families;
  bool (*isLocaleFilePath)(std::string_view path) = nullptr;
  const IgnorePatterns* ignore = nullptr;
  size_t maxSourceFiles = kMaxSourceFiles;
  const ScanCache* cache = nullptr;   // read only
  ScanCache* nextCache = nullptr;     // receives every file read or reused (when given)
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
  std::vector<Reference> sites;  // exact references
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
  const std::vector<Reference>* usedBy(std::string_view mergedKey) const;
};

struct ScanOutcome {
  std::string status;  // "ok" or "refused"
  std::string reason;  // "no-source-files" or "no-references" when refused
  ScanReport report;   // for a refusal: filesRead and truncated only
};

// Merged key → the key the code calls (origin prefix removed; an i18next namespace stays).
std::string runtimeKeyOf(const Project& project, const std::string& mergedKey, bool keepsRuntimePrefix);

// The namespace a call without one is looked up in, and why (for the warning); nothing for
// formats without namespaces.
struct AssumedNamespace {
  std::string name;
  std::optional<ScanWarning> warning;
};
std::optional<AssumedNamespace> defaultNamespaceFor(const std::string& root, const FileSystem& fs,
                                                    const Project& project, const std::string& format,
                                                    const ProjectSettings& settings);

ScanOutcome matchReferences(const ScanIndex& index, const Project& project, const std::string& format,
                            const std::optional<std::string>& defaultNamespace, const IgnorePatterns& ignore);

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
  std::vector<Reference> sites;  // undefined_key only
};

struct KeyUsage {
  std::string key;
  std::string runtimeKey;
  bool defined = false;
  std::vector<Reference> sites;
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
  std::optional<std::vector<std::pair<std::string, ReferenceList>>> sites;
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
