/*
 * Builds the usage report of a project: ignore patterns are compiled, the root is walked depth
 * first for source files of the active extractor families, and those files are read in blocks,
 * possibly on a pool, into packed per-file reference lists that `indexOf` joins into one index of
 * keys in order of first reference. `matchReferences` then maps each referenced key onto catalog
 * keys through their runtime keys and an assumed default namespace, splitting the catalog into
 * used, unused and ignored keys and collecting undefined ones. `scanProject` drives this and keeps
 * one `ScanCache` per root: file references are reused when size and modification time match, the
 * whole index when nothing read has changed, and the match when the index, the catalog
 * fingerprint, the key patterns and the namespace are all the same. The outcome becomes a
 * `ScanEnvelope`, which `envelopeToJson` serializes.
 */
#include "usage/scan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "core/profile.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "project/walk.hpp"

namespace quillet::usage {

// ---- ignore patterns ----

namespace {

// Characters that are escaped when a pattern character is copied literally; '/' is among them.
constexpr std::string_view kRegexSpecials = "\\^$.|?*+()[]{}/";

std::string globToRegex(std::string_view pattern, bool filePattern) {
  std::string out = "^(?:";
  for (size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    if (c == '*') {
      bool twin = i + 1 < pattern.size() && pattern[i + 1] == '*';
      if (filePattern && twin && i + 2 < pattern.size() && pattern[i + 2] == '/') {
        out += "(?:[^]*/)?";
        i += 3;
      } else if (twin || !filePattern) {
        out += "[^]*";
        i += twin ? 2 : 1;
      } else {
        out += "[^/]*";
        ++i;
      }
    } else if (c == '?') {
      out += filePattern ? "[^/]" : "[^]";
      ++i;
    } else {
      if (kRegexSpecials.find(c) != std::string_view::npos) out += '\\';
      out += c;
      ++i;
    }
  }
  // Anchored at both ends, so the pattern must match the whole key or path, not a part of it.
  return out + ")$";
}

// Returns the reason a file pattern can never match a root-relative path written with forward
// slashes: a backslash, a leading slash, an ASCII drive letter followed by ":/", or any ".."
// segment. `nullopt` means the pattern is usable.
std::optional<std::string> filePatternProblem(std::string_view p) {
  if (p.find('\\') != std::string_view::npos)
    return "file patterns are matched with forward slashes on every platform, including Windows. Write "
           "`src/generated/**`";
  if (startsWith(p, "/")) return "file patterns are relative to the project root, so a leading `/` can never match. Drop it";
  if (p.size() >= 3 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':' && p[2] == '/')
    return "file patterns are relative to the project root. Pass a relative pattern";
  for (std::string_view segment : pathSegments(p))
    if (segment == "..")
      return "file patterns cannot leave the project root, so `..` can never match. The scan only reads files inside it";
  return std::nullopt;
}

// The warning's path is always "quillet.yaml", whichever setting the pattern came from.
ScanWarning unusable(std::string_view setting, std::string_view pattern, std::string_view reason) {
  return {"IGNORE_PATTERN_UNUSABLE",
          "`" + std::string(setting) + "` entry `" + std::string(pattern) + "` was not applied: " + std::string(reason) +
              ". It silenced nothing.",
          "quillet.yaml"};
}

}  // namespace

// Patterns that are empty after `trimJs`, and file patterns that `filePatternProblem` rejects, are
// turned into warnings and dropped; the rest are compiled in their given order. A file pattern
// without '/' is marked name-only, so "*.g.dart" matches "lib/x/a.g.dart" through its name alone.
IgnorePatterns compileIgnorePatterns(const std::vector<std::string>& keyPatterns,
                                     const std::vector<std::string>& filePatterns) {
  IgnorePatterns out;
  for (const auto& p : keyPatterns) {
    if (trimJs(p).empty()) {
      out.warnings.push_back(unusable("ignoreKeyPatterns", p, "a pattern cannot be empty"));
      continue;
    }
    out.keys.push_back(std::make_unique<Regex>(globToRegex(p, false)));
  }
  for (const auto& p : filePatterns) {
    std::optional<std::string> problem =
        trimJs(p).empty() ? std::optional<std::string>("a pattern cannot be empty") : filePatternProblem(p);
    if (problem) {
      out.warnings.push_back(unusable("ignoreFilePatterns", p, *problem));
      continue;
    }
    out.files.push_back({std::make_unique<Regex>(globToRegex(p, true)), p.find('/') == std::string::npos});
  }
  return out;
}

// True if any key pattern matches; with no patterns, false.
bool IgnorePatterns::keyIgnored(std::string_view key) const {
  return std::any_of(keys.begin(), keys.end(), [&](const auto& re) { return re->test(key); });
}

bool IgnorePatterns::fileIgnored(std::string_view relPath) const {
  // Without file patterns the path is never split.
  if (files.empty()) return false;
  size_t slash = relPath.rfind('/');
  // The name is whatever follows the last slash, or the whole path when there is none.
  std::string_view name = slash == std::string_view::npos ? relPath : relPath.substr(slash + 1);
  return std::any_of(files.begin(), files.end(),
                     [&](const FilePattern& f) { return f.regex->test(f.nameOnly ? name : relPath); });
}

// ---- cache store ----

std::shared_ptr<const ScanCache> ScanCacheStore::get(const std::string& root) const {
  // A linear search by root; the shared pointer returned keeps the cache alive even if `put` later
  // evicts it.
  std::lock_guard lock(mutex_);
  for (const auto& [r, cache] : entries_)
    if (r == root) return cache;
  return nullptr;
}

// Any entry for the same root is removed and the new one appended, so entries stay ordered by when
// they were last put, and eviction drops the oldest first while the store is over capacity.
void ScanCacheStore::put(const std::string& root, std::shared_ptr<const ScanCache> cache) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& e) { return e.first == root; });
  entries_.emplace_back(root, std::move(cache));
  while (entries_.size() > capacity_) entries_.erase(entries_.begin());
}

void ScanCacheStore::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

size_t ScanCacheStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// ---- walk ----

std::vector<std::string> activeFamilies(const std::string& root, const FileSystem& fs, const std::string& format) {
  // The profile's families, plus its conditional family only when the root's listing has an entry
  // named by the marker and that family is not already present. If the root cannot be listed, the
  // profile's families are returned unchanged.
  const FormatProfile& profile = profileFor(format);
  std::vector<std::string> families = profile.usageExtractorFamilies;
  if (const auto& conditional = profile.conditionalExtractorFamily) {
    if (auto entries = fs.list(root)) {
      bool listed = std::any_of(entries->begin(), entries->end(),
                                [&](const DirEntry& e) { return e.name == conditional->marker; });
      if (listed && std::find(families.begin(), families.end(), conditional->family) == families.end())
        families.push_back(conditional->family);
    }
  }
  return families;
}

// Concatenates all keys into one string and stores, for each reference, its key's offset and
// length in that string, plus its line and certainty. For example, keys "a" and "bc" give the
// string "abc" and the refs (0,1) and (1,2). Both reserves are exact, so filling never
// reallocates.
FileRefs FileRefs::pack(const std::vector<FoundRef>& found) {
  FileRefs out;
  size_t bytes = 0;
  for (const auto& f : found) bytes += f.key.size();
  out.keys.reserve(bytes);
  out.refs.reserve(found.size());
  for (const auto& f : found) {
    out.refs.push_back({static_cast<uint32_t>(out.keys.size()), static_cast<uint32_t>(f.key.size()),
                        static_cast<uint32_t>(f.line), f.certainty});
    out.keys += f.key;
  }
  return out;
}

// A linear search over `keyOrder`; null when the key was never referenced.
ReferenceList ScanIndex::find(std::string_view key) const {
  for (size_t i = 0; i < keyOrder.size(); ++i)
    if (keyOrder[i] == key) return referencesOf(i);
  return nullptr;
}

namespace {

struct Candidate {
  std::string rel;
  // Lets the extractor see the bare file name without searching for the last slash again.
  size_t nameStart = 0;  // where the file's name begins in `rel`
};

struct FileOutcome {
  bool read = false;
  bool fromCache = false;
  // Without a modification time the file cannot be matched against a cache entry, so it is re-read
  // on every scan.
  bool cacheable = false;  // the modification time is known
  uint64_t size = 0;
  double mtimeMs = 0;
  std::shared_ptr<const FileRefs> refs;
};

// Files are stated, and read when the cache cannot answer, in blocks: one pool task per block
// rather than per file, so a warm scan costs little more than its stat calls.
constexpr size_t kBlockFiles = 32;

struct Block {
  std::vector<Candidate> files;
  std::vector<FileOutcome> outcomes;
};

// A null flag means the scan is never cancelled; a relaxed load is enough because the flag only
// ever causes an early stop.
bool cancelledNow(const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_relaxed); }

// A file stays unread (`read` false) and is left out of the index when the scan is cancelled, when
// stat fails, when it is not a regular file or is too large, when reading fails, or when
// extraction throws. A cache hit needs the same relative path, size and modification time, and it
// reuses the cached `refs` pointer itself, which `buildIndex` later compares by identity.
FileOutcome scanFile(const IndexRequest& req, const FileSystem& fs, const Candidate& c) {
  FileOutcome out;
  if (cancelledNow(req.cancelled)) return out;
  std::string path = joinPath(req.root, c.rel);
  std::optional<FileStat> st = fs.stat(path);
  if (!st || st->kind != FileKind::File || st->size > kMaxSourceBytes) return out;
  out.size = st->size;
  out.cacheable = st->mtimeMs.has_value();
  out.mtimeMs = st->mtimeMs.value_or(0);
  if (req.cache && out.cacheable) {
    auto hit = req.cache->files->find(c.rel);
    if (hit != req.cache->files->end() && hit->second.size == out.size && hit->second.mtimeMs == out.mtimeMs) {
      out.read = true;
      out.fromCache = true;
      out.refs = hit->second.refs;
      return out;
    }
  }
  std::optional<std::string> bytes = fs.readBytes(path, nullptr, kMaxSourceBytes);
  if (!bytes) return out;
  try {
    // Locale files are still read and counted, but they contribute no references; the locale test
    // is given the path with a leading '/'.
    bool localeFile = req.isLocaleFilePath && req.isLocaleFilePath("/" + c.rel);
    std::string_view name = std::string_view(c.rel).substr(c.nameStart);
    out.refs = std::make_shared<const FileRefs>(
        FileRefs::pack(localeFile ? std::vector<FoundRef>{} : extractFile(name, *bytes, req.families)));
  } catch (const std::exception&) {
    return out;
  }
  out.read = true;
  return out;
}

void scanBlock(const IndexRequest& req, const FileSystem& fs, Block& block) {
  // Outcomes line up with `files` by position, which is how `buildIndex` pairs them later.
  block.outcomes.reserve(block.files.size());
  for (const Candidate& c : block.files) block.outcomes.push_back(scanFile(req, fs, c));
}

// The index of the files read, in walk order: keys in order of first reference, each with its
// references in order.
std::shared_ptr<ScanIndex> indexOf(std::vector<std::string> files, std::vector<std::shared_ptr<const FileRefs>> sources) {
  // Works in two passes over the references: the first gives each distinct key an id in order of
  // first appearance and counts its references, the second fills each key's list, reserved to its
  // exact count. `keyOrder` holds views into the sources' packed key strings and each reference
  // views a name in `files`, so neither vector may change after this.
  auto built = std::make_shared<ScanIndex>();
  ScanIndex& index = *built;
  index.files = std::move(files);  // complete before anything views it
  index.sources = std::move(sources);
  index.filesRead = index.files.size();
  size_t total = 0;
  for (const auto& s : index.sources) total += s->refs.size();
  std::unordered_map<std::string_view, uint32_t> ids;
  // Only a starting size for the map; it grows if there are more distinct keys than this.
  ids.reserve(total / 2 + 16);
  std::vector<uint32_t> idOfRef;
  idOfRef.reserve(total);
  std::vector<uint32_t> counts;
  for (const auto& s : index.sources)
    for (const FileRefs::Ref& r : s->refs) {
      // A new key gets the next id, which equals its position in `keyOrder`.
      auto [it, inserted] = ids.try_emplace(s->keyOf(r), static_cast<uint32_t>(index.keyOrder.size()));
      if (inserted) {
        index.keyOrder.push_back(it->first);
        counts.push_back(0);
      }
      ++counts[it->second];
      idOfRef.push_back(it->second);
    }
  index.references.resize(index.keyOrder.size());
  index.exact.assign(index.keyOrder.size(), false);
  for (size_t k = 0; k < counts.size(); ++k) index.references[k].reserve(counts[k]);
  size_t n = 0;
  for (size_t f = 0; f < index.sources.size(); ++f)
    for (const FileRefs::Ref& r : index.sources[f]->refs) {
      uint32_t id = idOfRef[n++];
      index.references[id].push_back({index.keyOrder[id], index.files[f], r.line, r.certainty});
      // A key counts as exact if any one of its references is exact.
      if (r.certainty == Certainty::Exact) index.exact[id] = true;
    }
  return built;
}

}  // namespace

// Returns null when the scan is cancelled. Otherwise it walks the root, hands out the files in
// blocks, waits for all blocks, and then either returns the previous index unchanged or builds a
// new one. Along the way it records the next cache's file entries and index through
// `req.nextCache` when that is set.
std::shared_ptr<const ScanIndex> buildIndex(const IndexRequest& req, const FileSystem& fs) {
  size_t candidates = 0, filesIgnored = 0;
  bool truncated = false;
  auto isCandidate = [&](std::string_view name) {
    std::string ext = extensionOf(name);
    return std::any_of(req.families.begin(), req.families.end(),
                       [&](const std::string& f) { return familyHasExtension(f, ext); });
  };
  // Blocks go to the pool as the walk fills them, so listing and stat calls overlap.
  std::vector<std::unique_ptr<Block>> blocks;
  std::vector<std::future<void>> pending;
  // Its destructor waits on every valid future, so the early return on cancellation and any
  // exception still wait for the tasks that view `blocks`, `req` and `fs`.
  struct WaitAll {  // tasks reference the blocks and the request: never leave before they end
    std::vector<std::future<void>>& futures;
    ~WaitAll() {
      for (auto& f : futures)
        if (f.valid()) f.wait();
    }
  } waitAll{pending};
  // Each task captures a raw pointer to its block; blocks are held in `unique_ptr`, so their
  // addresses stay fixed as `blocks` grows. Without a pool the block is scanned at once on this
  // thread.
  auto dispatch = [&] {
    Block* block = blocks.back().get();
    if (req.pool) pending.push_back(req.pool->submit([&req, &fs, block] { scanBlock(req, fs, *block); }));
    else scanBlock(req, fs, *block);
  };

  // Depth first in listing order, without recursion: folder trees can be deep.
  struct Frame {
    std::string rel;
    std::vector<DirEntry> entries;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](std::string rel) {
    // A folder that cannot be listed is treated as empty.
    auto entries = fs.list(rel.empty() ? req.root : joinPath(req.root, rel));
    stack.push_back({std::move(rel), entries ? std::move(*entries) : std::vector<DirEntry>{}, 0});
  };
  enter("");
  while (!stack.empty() && !truncated) {
    if (cancelledNow(req.cancelled)) return nullptr;
    // `top` and `e` view the stack's storage, so neither is used after `enter` pushes a frame,
    // which may move that storage.
    Frame& top = stack.back();
    if (top.next >= top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const DirEntry& e = top.entries[top.next++];
    if (e.isSymlink) continue;
    std::string rel = top.rel.empty() ? e.name : top.rel + "/" + e.name;
    if (e.isDirectory) {
      if (walk::enterable(e)) enter(std::move(rel));
      continue;
    }
    if (!isCandidate(e.name)) continue;
    if (req.ignore && req.ignore->fileIgnored(rel)) {
      ++filesIgnored;
      continue;
    }
    // Truncation is set only when one more candidate turns up past the limit; with a limit of 2
    // and exactly 2 candidates the walk is not truncated.
    if (candidates >= req.maxSourceFiles) {
      truncated = true;
      break;
    }
    ++candidates;
    // A new block is started when there is none yet or the last one is full.
    if (blocks.empty() || blocks.back()->files.size() == kBlockFiles) blocks.push_back(std::make_unique<Block>());
    size_t nameStart = rel.size() - e.name.size();
    blocks.back()->files.push_back({std::move(rel), nameStart});
    // A full block goes to the pool at once, so reading overlaps with the rest of the walk.
    if (blocks.back()->files.size() == kBlockFiles) dispatch();
  }
  // Only a last, partly filled block is still undispatched here; a full one was already sent from
  // the loop.
  if (!blocks.empty() && blocks.back()->files.size() < kBlockFiles) dispatch();
  // `get` rethrows any exception a block task raised.
  for (auto& f : pending) f.get();
  if (cancelledNow(req.cancelled)) return nullptr;

  const ScanIndex* previous = req.cache ? req.cache->index.get() : nullptr;
  // The previous index can only be reused if it ignored as many files and had the same truncation.
  bool unchanged = previous && previous->filesIgnored == filesIgnored && previous->truncated == truncated;
  size_t read = 0;
  bool allFromCache = true;
  for (const auto& b : blocks)
    for (size_t i = 0; i < b->files.size(); ++i) {
      const FileOutcome& o = b->outcomes[i];
      if (!o.read) continue;
      allFromCache = allFromCache && o.fromCache;
      // Reading in walk order, the n-th file read must be the previous index's n-th file, by path
      // and by the identical `refs` pointer, which only a cache hit produces. `previous` is
      // non-null whenever `unchanged` is still true.
      unchanged = unchanged && read < previous->files.size() && previous->sources[read] == o.refs &&
                  previous->files[read] == b->files[i].rel;
      ++read;
    }
  // The counts must also match, so a file that disappeared or can no longer be read also forces a
  // rebuild.
  unchanged = unchanged && allFromCache && read == previous->files.size();

  std::shared_ptr<const ScanIndex> result;
  // Handing back the same index object lets `scanProject` reuse its memoized match by comparing
  // pointers.
  if (unchanged) {
    result = req.cache->index;
    if (req.nextCache) req.nextCache->files = req.cache->files;
  } else {
    auto cached = std::make_shared<CachedFiles>();
    std::vector<std::string> files;
    std::vector<std::shared_ptr<const FileRefs>> sources;
    files.reserve(read);
    sources.reserve(read);
    if (req.nextCache) cached->reserve(read);
    for (auto& b : blocks)
      for (size_t i = 0; i < b->files.size(); ++i) {
        FileOutcome& o = b->outcomes[i];
        if (!o.read) continue;
        // Only files with a known modification time go into the next cache.
        if (req.nextCache && o.cacheable) cached->emplace(b->files[i].rel, CachedFile{o.size, o.mtimeMs, o.refs});
        // Paths and references are moved out of the blocks, which are not used afterwards.
        files.push_back(std::move(b->files[i].rel));
        sources.push_back(std::move(o.refs));
      }
    auto built = indexOf(std::move(files), std::move(sources));
    built->truncated = truncated;
    built->filesIgnored = filesIgnored;
    result = std::move(built);
    if (req.nextCache) req.nextCache->files = std::move(cached);
  }
  // The next cache always points at the index returned, whether reused or new.
  if (req.nextCache) req.nextCache->index = result;
  return result;
}

// ---- matching ----

std::string_view ScanReport::runtimeKeyFor(std::string_view mergedKey) const {
  // Only keys whose runtime key differs from them are stored in `runtimeOf`; any other key is its
  // own runtime key.
  auto it = runtimeOf.find(std::string(mergedKey));
  return it == runtimeOf.end() ? mergedKey : std::string_view(it->second);
}

// A linear search; null when the key was not used.
ReferenceList ScanReport::usedBy(std::string_view mergedKey) const {
  for (const auto& [key, refs] : used)
    if (key == mergedKey) return refs;
  return nullptr;
}

namespace {

// The origin a merged key belongs to: its recorded origin, else the smallest origin path.
const std::string* originOf(const Project& project, std::string_view mergedKey) {
  // When no origin was recorded for the key, the smallest origin by string comparison is taken;
  // null when there are no origin prefixes at all.
  if (const std::string* origin = project.keyOriginPath.find(mergedKey)) return origin;
  const std::string* smallest = nullptr;
  for (const auto& origin : project.originPrefixes.keys())
    if (!smallest || origin < *smallest) smallest = &origin;
  return smallest;
}

bool marksDynamic(const KeyMetadata& meta) {
  // A key is dynamic only when its metadata has "x-dynamic-key" set to true.
  const JsonValue* v = meta.find("x-dynamic-key");
  return v && v->isTrue();
}

bool markedDynamic(const LocaleFile* base, const std::string& key) {
  const KeyMetadata* meta = base ? base->metadata.find(key) : nullptr;
  return meta && marksDynamic(*meta);
}

// A list of some of an index's references, keeping the index alive.
ReferenceList listOf(const ScanIndex& index, std::vector<Reference> refs) {
  struct Owned {
    std::shared_ptr<const ScanIndex> index;
    std::vector<Reference> refs;
  };
  auto owned = std::make_shared<Owned>(Owned{index.shared_from_this(), std::move(refs)});
  return ReferenceList(owned, &owned->refs);
}

template <class T, class Key>
void sortByUtf16(std::vector<T>& list, Key key) {
  // `utf16Less` orders the keys by UTF-16 code units.
  auto less = [&](const T& a, const T& b) { return utf16Less(key(a), key(b)); };
  // Built in the catalog's key order, which is already this order: check before sorting.
  if (!std::is_sorted(list.begin(), list.end(), less)) std::sort(list.begin(), list.end(), less);
}

}  // namespace

// Single-origin projects leave keys unchanged. Otherwise the origin's prefix is stripped when the
// key starts with it; when the runtime keeps the prefix, only the part up to the prefix's last '/'
// is stripped. For example, with prefix "pkg/ui:" and key "pkg/ui:save", the result is "save", or
// "ui:save" when the prefix is kept.
std::string_view runtimeKeyOf(const Project& project, std::string_view mergedKey, bool keepsRuntimePrefix) {
  if (!project.multiOrigin()) return mergedKey;
  const std::string* origin = originOf(project, mergedKey);
  const std::string* prefix = origin ? project.originPrefixes.find(*origin) : nullptr;
  if (!prefix || prefix->empty() || !startsWith(mergedKey, *prefix)) return mergedKey;
  if (!keepsRuntimePrefix) return mergedKey.substr(prefix->size());
  size_t slash = prefix->rfind('/');
  return slash == std::string::npos ? mergedKey : mergedKey.substr(slash + 1);
}

// A fingerprint of everything matching depends on: the kind, the base locale, the keys in order,
// the origin prefixes and key origins of multi-origin projects, and the base locale's
// dynamic-marked keys. `scanProject` compares it to decide whether the memoized match still
// applies.
uint64_t catalogPrint(const Project& project) {
  uint64_t h = 0x6a09e667f3bcc909ull;
  auto mix = [&](uint64_t v) {
    h = (h ^ v) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 32;
  };
  auto text = [&](std::string_view s) { mix(std::hash<std::string_view>{}(s)); };
  text(project.kind);
  text(project.baseLocale);
  // Counts are mixed in before their lists, so two catalogs that differ only in how their items
  // divide into lists still get different prints.
  mix(project.allKeys.size());
  for (const auto& key : project.allKeys) text(key);
  if (project.multiOrigin()) {
    mix(project.originPrefixes.size());
    for (auto&& [origin, prefix] : project.originPrefixes) {
      text(origin);
      text(prefix);
    }
    mix(project.keyOriginPath.size());
    for (auto&& [key, origin] : project.keyOriginPath) {
      text(key);
      text(origin);
    }
  }
  if (const LocaleFile* base = project.files.find(project.baseLocale))
    for (auto&& [key, meta] : base->metadata)
      if (marksDynamic(meta)) text(key);
  return h;
}

ScanOutcome matchReferences(const ScanIndex& index, const Project& project, const std::string& format,
                            const std::optional<std::string>& defaultNamespace, const IgnorePatterns& ignore) {
  const FormatProfile& profile = profileFor(format);
  ScanOutcome out;
  out.report.filesRead = index.filesRead;
  out.report.truncated = index.truncated;
  // No file read gives "no-source-files"; files read but no key found in them gives
  // "no-references".
  if (index.filesRead == 0) {
    out.status = "refused";
    out.reason = "no-source-files";
    return out;
  }
  if (index.keyOrder.empty()) {
    out.status = "refused";
    out.reason = "no-references";
    return out;
  }
  // Keys by position in allKeys. A runtime key is always a suffix of its merged key, so none is
  // copied; keys sharing a runtime key are chained through `sameRuntime`.
  const std::vector<std::string>& keys = project.allKeys;
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<std::string_view> runtime(keys.size());
  std::vector<uint32_t> sameRuntime(keys.size(), kNone);
  std::unordered_map<std::string_view, uint32_t> byRuntime;
  byRuntime.reserve(keys.size());
  for (uint32_t i = 0; i < keys.size(); ++i) {
    runtime[i] = runtimeKeyOf(project, keys[i], profile.mergedKeyHasRuntimePrefix);
    // `byRuntime` holds the last key position with each runtime key, and `sameRuntime` links each
    // position back to the earlier one. For keys 0 "a:x" and 1 "b:x", both with runtime key "x",
    // `byRuntime["x"]` is 1 and `sameRuntime[1]` is 0, so a walk from 1 visits both keys.
    auto [it, inserted] = byRuntime.try_emplace(runtime[i], i);
    if (!inserted) {
      sameRuntime[i] = it->second;
      it->second = i;
    }
    if (runtime[i].size() != keys[i].size()) out.report.runtimeOf.emplace(keys[i], runtime[i]);
  }
  // A namespace is used only for profiles that have a runtime default: the one passed in, or else
  // the profile's own.
  std::optional<std::string> ns = profile.defaultRuntimeNamespace ? defaultNamespace : std::nullopt;
  if (profile.defaultRuntimeNamespace && !ns) ns = profile.defaultRuntimeNamespace;

  // Key position → the index positions of every referenced key that reached it (nearly always one).
  std::vector<uint32_t> usedFirst(keys.size(), kNone);
  std::unordered_map<uint32_t, std::vector<uint32_t>> usedMore;
  bool anyUsed = false, anyExact = false;
  std::string namespaced;
  for (uint32_t k = 0; k < index.keyOrder.size(); ++k) {
    std::string_view key = index.keyOrder[k];
    bool exact = index.exact[k];
    anyExact = anyExact || exact;
    bool found = false;
    // Every catalog key sharing the runtime key is marked with this index key; the first one to
    // reach a position goes in `usedFirst` and any later ones go in `usedMore`.
    auto mark = [&](std::string_view runtimeKey) {
      auto it = byRuntime.find(runtimeKey);
      if (it == byRuntime.end()) return;
      found = true;
      for (uint32_t i = it->second; i != kNone; i = sameRuntime[i]) {
        if (usedFirst[i] == kNone) usedFirst[i] = k;
        else usedMore[i].push_back(k);
      }
    };
    mark(key);
    // A referenced key without ':' is also tried as "ns:key", so with namespace "common" the key
    // "save" also matches "common:save"; both lookups may hit.
    if (ns && key.find(':') == std::string_view::npos) {
      namespaced.assign(*ns).append(":").append(key);
      mark(namespaced);
    }
    if (found) {
      anyUsed = true;
      continue;
    }
    // An unmatched reference that is not exact is dropped, never reported as undefined.
    if (!exact) continue;
    if (ignore.keyIgnored(key)) {
      ++out.report.ignored.undefinedByPattern;
      continue;
    }
    std::vector<Reference> sites;
    // An undefined key lists only its exact sites.
    for (const auto& r : index.references[k])
      if (r.certainty == Certainty::Exact) sites.push_back(r);
    out.report.undefinedKeys.push_back({std::string(key), listOf(index, std::move(sites))});
  }
  // All references were inexact and none matched a catalog key, so the result is a refusal; `out`
  // is rebuilt, which drops anything collected so far.
  if (!anyExact && !anyUsed) {
    out = ScanOutcome{"refused", "no-references", {}};
    out.report.filesRead = index.filesRead;
    out.report.truncated = index.truncated;
    return out;
  }
  out.status = "ok";
  const LocaleFile* base = project.files.find(project.baseLocale);
  out.report.used.reserve(keys.size());
  for (uint32_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    // A key reached by one index key shares that key's list; one reached by several gets a joined
    // copy, in order of each index key's first appearance.
    if (usedFirst[i] != kNone) {
      auto more = usedMore.find(i);
      if (more == usedMore.end()) {
        out.report.used.emplace_back(key, index.referencesOf(usedFirst[i]));
      } else {
        std::vector<Reference> joined = index.references[usedFirst[i]];
        for (uint32_t part : more->second)
          joined.insert(joined.end(), index.references[part].begin(), index.references[part].end());
        out.report.used.emplace_back(key, listOf(index, std::move(joined)));
      }
      continue;
    }
    // Each unreferenced key is counted once, checked in this order: dynamic metadata, then a key
    // pattern on the merged or the runtime key, then unused.
    if (markedDynamic(base, key)) {
      ++out.report.ignored.byMetadata;
    } else if (ignore.keyIgnored(key) || ignore.keyIgnored(runtime[i])) {
      ++out.report.ignored.byPattern;
    } else {
      out.report.unused.push_back({key, std::string(runtime[i])});
    }
  }
  // Lists are returned in UTF-16 order of their keys.
  sortByUtf16(out.report.used, [](const auto& u) -> const std::string& { return u.first; });
  sortByUtf16(out.report.unused, [](const UnusedKey& u) -> const std::string& { return u.key; });
  sortByUtf16(out.report.undefinedKeys, [](const UndefinedKey& u) -> const std::string& { return u.key; });
  return out;
}

// ---- the scan command ----

namespace {

// Whole numbers below 1e15 in magnitude print as integers, and anything else with up to 17
// significant digits, so 3 becomes "3" and 2.5 becomes "2.5".
std::string numberText(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Each locale's files as paths relative to the project folder, without duplicates and in UTF-16
// order.
std::vector<std::string> localizationFilesOf(const Project& project) {
  std::string localesRel = relativePath(project.folderPath, project.localesPath);
  std::set<std::string> paths;
  for (const auto& locale : project.files.keys())
    for (const auto& rel : filesOfLocale(project, locale)) paths.insert(localesRel.empty() ? rel : localesRel + "/" + rel);
  std::vector<std::string> out(paths.begin(), paths.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return utf16Less(a, b); });
  return out;
}

// The format and the families joined with '|'; a cache built under another context is discarded.
std::string cacheContext(const std::string& format, const std::vector<std::string>& families) {
  std::string out = format;
  for (const auto& f : families) out += "|" + f;
  return out;
}

JsonValue referenceJson(const Reference& r, bool withCertainty) {
  JsonObject o;
  o.set("file", r.file);
  // Lines are written as JSON numbers.
  o.set("line", static_cast<double>(r.line));
  if (withCertainty) o.set("certainty", std::string(certaintyName(r.certainty)));
  return o;
}

JsonArray referencesJson(const std::vector<Reference>& refs, bool withCertainty) {
  JsonArray out;
  for (const auto& r : refs) out.push_back(referenceJson(r, withCertainty));
  return out;
}

}  // namespace

// "error" and "result" appear only when set, while "warnings" is always an array. Certainty is
// included in key-usage sites and in the sites map, but not in undefined-key sites.
JsonValue envelopeToJson(const ScanEnvelope& e) {
  JsonObject o;
  o.set("protocolVersion", std::string("1"));
  o.set("command", std::string("scan"));
  o.set("status", e.status);
  if (e.error) {
    JsonObject err;
    err.set("code", e.error->first);
    err.set("message", e.error->second);
    o.set("error", std::move(err));
  }
  if (e.result) {
    const ScanResult& r = *e.result;
    JsonObject res;
    res.set("format", r.format);
    JsonArray unused;
    for (const auto& u : r.unused) {
      JsonObject row;
      row.set("key", u.key);
      row.set("runtimeKey", u.runtimeKey);
      unused.push_back(std::move(row));
    }
    res.set("unused", std::move(unused));
    JsonArray undefinedKeys;
    for (const auto& u : r.undefinedKeys) {
      JsonObject row;
      row.set("key", u.key);
      row.set("sites", referencesJson(*u.sites, false));
      undefinedKeys.push_back(std::move(row));
    }
    res.set("undefinedKeys", std::move(undefinedKeys));
    res.set("usedCount", static_cast<double>(r.usedCount));
    res.set("definedCount", static_cast<double>(r.definedCount));
    JsonArray files;
    for (const auto& f : r.localizationFiles) files.push_back(f);
    res.set("localizationFiles", std::move(files));
    res.set("filesRead", static_cast<double>(r.filesRead));
    JsonObject ignored;
    ignored.set("byPattern", static_cast<double>(r.ignored.byPattern));
    ignored.set("byMetadata", static_cast<double>(r.ignored.byMetadata));
    ignored.set("undefinedByPattern", static_cast<double>(r.ignored.undefinedByPattern));
    res.set("ignored", std::move(ignored));
    res.set("truncated", r.truncated);
    JsonArray issues;
    for (const auto& i : r.issues) {
      JsonObject row;
      row.set("key", i.key);
      row.set("locale", i.locale);
      row.set("severity", i.severity);
      row.set("code", i.code);
      row.set("message", i.message);
      // Only undefined-key issues carry sites; unused-key issues are built with an empty list.
      if (i.code == "undefined_key") row.set("sites", referencesJson(*i.sites, false));
      issues.push_back(std::move(row));
    }
    res.set("issues", std::move(issues));
    if (r.keyUsage) {
      JsonObject ku;
      ku.set("key", r.keyUsage->key);
      ku.set("runtimeKey", r.keyUsage->runtimeKey);
      ku.set("defined", r.keyUsage->defined);
      ku.set("sites", referencesJson(*r.keyUsage->sites, true));
      res.set("keyUsage", std::move(ku));
    }
    if (r.sites) {
      JsonObject sites;
      for (const auto& [key, refs] : *r.sites) sites.set(key, referencesJson(*refs, true));
      res.set("sites", std::move(sites));
    }
    if (r.refusal) res.set("refusal", *r.refusal);
    o.set("result", std::move(res));
  }
  JsonArray warnings;
  for (const auto& w : e.warnings) {
    JsonObject row;
    row.set("code", w.code);
    row.set("message", w.message);
    if (w.path) row.set("path", *w.path);
    warnings.push_back(std::move(row));
  }
  o.set("warnings", std::move(warnings));
  return o;
}

// Returns `nullopt` only when `buildIndex` returns null, that is, when the scan was cancelled.
// Invalid options produce an "error" envelope, while a refusal still produces an "ok" envelope
// whose result carries the refusal.
std::optional<ScanEnvelope> scanProject(const std::string& projectRoot, const Project& project, const std::string& format,
                                        const ProjectSettings& settings, const ScanOptions& options,
                                        const ScanContext& context) {
  const FileSystem& fs = context.fs ? *context.fs : realFileSystem();
  ScanEnvelope env;
  size_t maxFiles = kMaxSourceFiles;
  if (options.maxSourceFiles) {
    double v = *options.maxSourceFiles;
    // The text the caller passed is shown in messages when there is one; otherwise the number is
    // formatted.
    std::string shown = options.maxSourceFilesText.value_or(numberText(v));
    // NaN, infinities, fractions and values below 1 are all rejected.
    if (!std::isfinite(v) || v != std::floor(v) || v < 1) {
      env.status = "error";
      env.error = {"VALIDATION_FAILED", "maxSourceFiles must be a whole number of at least 1; received " + shown + "."};
      return env;
    }
    if (v > static_cast<double>(kMaxSourceFiles)) {
      env.status = "error";
      env.error = {"VALIDATION_FAILED", "maxSourceFiles must not exceed 20000, the walk's own ceiling; received " + shown +
                                            ". Raising it removes the bound rather than setting one."};
      return env;
    }
    maxFiles = static_cast<size_t>(v);
  }
  // Patterns from the settings come first, then those from the options.
  std::vector<std::string> keyPatterns = settings.ignoreKeyPatterns.value_or(std::vector<std::string>{});
  keyPatterns.insert(keyPatterns.end(), options.ignoreKeyPatterns.begin(), options.ignoreKeyPatterns.end());
  std::vector<std::string> filePatterns = settings.ignoreFilePatterns.value_or(std::vector<std::string>{});
  filePatterns.insert(filePatterns.end(), options.ignoreFilePatterns.begin(), options.ignoreFilePatterns.end());
  IgnorePatterns ignore = compileIgnorePatterns(keyPatterns, filePatterns);
  env.warnings = ignore.warnings;

  const FormatProfile& profile = profileFor(format);
  IndexRequest req;
  req.root = projectRoot;
  req.families = activeFamilies(projectRoot, fs, format);
  req.isLocaleFilePath = profile.isLocaleFilePath;
  req.ignore = &ignore;
  req.maxSourceFiles = maxFiles;
  req.pool = context.pool;
  req.cancelled = context.cancelled;
  std::shared_ptr<const ScanCache> previous;
  auto next = std::make_shared<ScanCache>();
  next->context = cacheContext(format, req.families);
  if (context.caches) {
    previous = context.caches->get(projectRoot);
    // A cache written under another cache version or another format-and-families context is not
    // used.
    if (previous && (previous->version != kScanCacheVersion || previous->context != next->context)) previous.reset();
    // Without a cache store the request has neither a cache nor a next cache.
    req.cache = previous.get();
    req.nextCache = next.get();
  }
  std::shared_ptr<const ScanIndex> index = buildIndex(req, fs);
  if (!index) return std::nullopt;

  // The match of the previous scan serves again when nothing it read has changed.
  uint64_t catalog = catalogPrint(project);
  const MatchMemo* memo = previous ? previous->match.get() : nullptr;
  // The match can only be reused with the same catalog print and the same format.
  bool sameCatalog = memo && memo->catalog == catalog && memo->format == format;
  std::optional<std::string> onlyNamespace;
  // The project's only namespace is taken from the memo when the catalog is the same, and computed
  // only when the profile has a runtime default namespace.
  if (sameCatalog) onlyNamespace = memo->onlyNamespace;
  else if (profile.defaultRuntimeNamespace) onlyNamespace = onlyNamespaceOf(project, format);
  // The default namespace is looked up on every scan, so the result can change when the config
  // files change even though the catalog stays the same.
  std::optional<AssumedNamespace> ns = defaultNamespaceFor(projectRoot, fs, format, settings, onlyNamespace);
  std::optional<std::string> nsName = ns ? std::optional(ns->name) : std::nullopt;
  std::shared_ptr<const ScanOutcome> matched;
  // The memo's outcome is reused only for the very same index object, the same key patterns and
  // the same namespace; otherwise matching runs again.
  if (sameCatalog && memo->index == index && memo->keyPatterns == keyPatterns && memo->defaultNamespace == nsName)
    matched = memo->outcome;
  else
    matched = std::make_shared<const ScanOutcome>(matchReferences(*index, project, format, nsName, ignore));
  if (context.caches) {
    // The new cache replaces the previous one for this root, memo included.
    next->match =
        std::make_shared<const MatchMemo>(MatchMemo{index, catalog, format, keyPatterns, onlyNamespace, nsName, matched});
    context.caches->put(projectRoot, next);
  }
  const ScanOutcome& outcome = *matched;

  ScanResult r;
  r.format = format;
  r.definedCount = project.allKeys.size();
  r.localizationFiles = localizationFilesOf(project);
  r.filesRead = outcome.report.filesRead;
  r.truncated = outcome.report.truncated;
  // A refusal is reported with status "ok", the refusal in the result and an explaining warning,
  // not as an error.
  if (outcome.status == "refused") {
    r.refusal = outcome.reason;
    env.status = "ok";
    if (outcome.reason == "no-source-files") {
      env.warnings.push_back({"USAGE_SCAN_REFUSED",
                              "No source files were read, so nothing can be said about which keys are used. Check that "
                              "the project folder contains the source code that calls these keys.",
                              std::nullopt});
      // When ignore patterns removed every candidate, a further warning makes clear why no source
      // files were found.
      if (index->filesIgnored > 0) {
        size_t n = index->filesIgnored;
        env.warnings.push_back({"USAGE_SCAN_ALL_FILES_IGNORED",
                                "Your ignore-file patterns excluded " + std::to_string(n) + " candidate source file" +
                                    (n == 1 ? "" : "s") +
                                    ", and nothing was left to read. The scan found no source files because of that "
                                    "list, not because the project folder has no source code in it.",
                                std::nullopt});
      }
    } else {
      env.warnings.push_back({"USAGE_SCAN_REFUSED",
                              "Source files were read but no translation keys were recognised in them. This usually "
                              "means a framework or call style the scanner does not know yet, rather than a project "
                              "with no translations.",
                              std::nullopt});
    }
    if (r.truncated)
      env.warnings.push_back({"USAGE_SCAN_TRUNCATED",
                              "The scan also stopped at its source-file limit, so it did not read the whole project. The "
                              "keys it could not recognise may be named in files it never opened.",
                              std::nullopt});
    if (ns && ns->warning) env.warnings.push_back(*ns->warning);
    env.result = std::move(r);
    return env;
  }
  const ScanReport& rep = outcome.report;
  // The truncation warning is added only when there are unused keys it could make wrong.
  if (rep.truncated && !rep.unused.empty())
    env.warnings.push_back({"USAGE_SCAN_TRUNCATED",
                            "The scan stopped at its source-file limit, so it did not read the whole project. Keys "
                            "reported as not referenced may be called in files it never opened, so treat that list as "
                            "incomplete.",
                            std::nullopt});
  if (ns && ns->warning) env.warnings.push_back(*ns->warning);
  for (const auto& u : rep.unused) {
    std::string message = "no call site found for " + quoteValue(u.key);
    if (u.runtimeKey != u.key) message += " (searched for " + quoteValue(u.runtimeKey) + ")";
    // Each unused key becomes an "info" issue on the base locale, naming the runtime key it was
    // searched under when that differs.
    r.issues.push_back({u.key, project.baseLocale, "info", "unused_key", std::move(message), {}});
  }
  for (const auto& u : rep.undefinedKeys)
    r.issues.push_back({u.key, project.baseLocale, "info", "undefined_key",
                        quoteValue(u.key) + " is called in source but no locale file defines it", u.sites});
  r.usedCount = rep.used.size();
  r.ignored = rep.ignored;
  // The key's sites come from the used keys, else from the undefined keys, else an empty list;
  // `defined` means the key is in `allKeys`.
  if (options.key) {
    KeyUsage ku;
    ku.key = *options.key;
    ku.defined = std::find(project.allKeys.begin(), project.allKeys.end(), *options.key) != project.allKeys.end();
    ku.runtimeKey = std::string(rep.runtimeKeyFor(*options.key));
    ku.sites = rep.usedBy(*options.key);
    if (!ku.sites)
      if (auto it = std::find_if(rep.undefinedKeys.begin(), rep.undefinedKeys.end(),
                                 [&](const UndefinedKey& u) { return u.key == *options.key; });
          it != rep.undefinedKeys.end())
        ku.sites = it->sites;
    if (!ku.sites) ku.sites = std::make_shared<const std::vector<Reference>>();
    r.keyUsage = std::move(ku);
  }
  r.unused = rep.unused;
  r.undefinedKeys = rep.undefinedKeys;
  // An aliasing pointer shares the used list of `matched` without copying it and keeps that
  // outcome, which may be the memoized one, alive.
  if (options.includeSites) r.sites = std::shared_ptr<const std::vector<std::pair<std::string, ReferenceList>>>(matched, &rep.used);
  // Any unused or undefined key makes the status "issues".
  env.status = r.unused.empty() && r.undefinedKeys.empty() ? "ok" : "issues";
  env.result = std::move(r);
  return env;
}

}  // namespace quillet::usage
