/*
 * Implements the project path rules on top of a shared folder-listing cache. ListingCache hands
 * each folder listing to every thread that asks: one thread lists while the others wait on its
 * shared future, and only successful listings are kept. checkPathStrict and checkConfined walk a
 * path one segment at a time through those listings, matching each segment by its exact name first
 * and then by its folded name. Folding, NFC/NFD normalisation and collation go through ICU by way
 * of UTF-16. Normalisation falls back to the unchanged input when ICU fails, and comparison falls
 * back to code-unit order.
 */
#include "project/paths.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <future>
#include <memory>

#include "core/text.hpp"

namespace quillet {
namespace {

icu::UnicodeString toUnicode(std::string_view s) {
  std::u16string units = toUtf16(s);
  return icu::UnicodeString(units.data(), static_cast<int32_t>(units.size()));
}

std::string fromUnicode(const icu::UnicodeString& s) {
  return fromUtf16(std::u16string_view(s.getBuffer(), static_cast<size_t>(s.length())));
}

// When ICU gives no normalizer or fails while normalising, the input comes back unchanged, so
// callers always get some text.
std::string normalize(std::string_view s, bool composed) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = composed ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || !n) return std::string(s);
  icu::UnicodeString out = n->normalize(toUnicode(s), status);
  if (U_FAILURE(status)) return std::string(s);
  return fromUnicode(out);
}

}  // namespace

std::vector<std::string_view> pathSegments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The `<=` lets the loop reach the piece after the last slash. Empty pieces from leading,
  // doubled or trailing slashes are dropped, so "a//b/" gives "a" and "b", and "" gives no
  // segments.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

namespace {

// The entry a segment names: the exact name first, else the first entry equal once folded.
const DirEntry* matchSegment(const std::vector<DirEntry>& entries, std::string_view segment, bool& folded) {
  folded = false;
  for (const DirEntry& e : entries)
    if (e.name == segment) return &e;
  std::string want = foldPathSegment(segment);
  // A segment that folds to nothing, such as "..." once its trailing dots are removed, matches no
  // entry rather than every entry that also folds to nothing.
  if (want.empty()) return nullptr;
  for (const DirEntry& e : entries) {
    if (foldPathSegment(e.name) == want) {
      folded = true;
      return &e;
    }
  }
  return nullptr;
}

std::string_view withoutTrailingSlashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

std::optional<std::vector<DirEntry>> ListingCache::list(const std::string& dir) const {
  // There are three paths through this method. A cached listing is returned while the lock is
  // held. A folder another thread is already listing is awaited on that thread's shared future,
  // outside the lock. Otherwise this thread registers a future in pending_, lists the folder, then
  // stores and fulfils the answer.
  std::promise<std::optional<std::vector<DirEntry>>> promise;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (auto it = cache_.find(dir); it != cache_.end()) return it->second;
    if (auto it = pending_.find(dir); it != pending_.end()) {
      auto shared = it->second;
      lock.unlock();
      return shared.get();
    }
    // Registering before the lock is released makes later callers for the same folder wait on this
    // listing instead of starting their own.
    pending_.emplace(dir, promise.get_future().share());
  }
  // Listed outside the lock so that a slow folder holds up only the threads that need it.
  std::optional<std::vector<DirEntry>> listed;
  // Any exception from the file system is reported as no listing (unreadable) rather than passed
  // on to the caller.
  try {
    listed = fs_.list(dir);
  } catch (...) {
    listed.reset();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a successful listing is cached. Erasing the pending entry even on failure means the
    // next request lists the folder again.
    if (listed) cache_.emplace(dir, *listed);
    pending_.erase(dir);
  }
  // Threads already holding the shared future get this answer, failures included. Callers that
  // arrive after the erase find the cache or list again.
  promise.set_value(listed);
  return listed;
}

std::string_view pathStateName(PathState state) {
  switch (state) {
    case PathState::Real: return "real";
    case PathState::Absent: return "absent";
    case PathState::Unreadable: return "unreadable";
    case PathState::Symlinked: return "symlinked";
    case PathState::WrongType: return "wrong-type";
  }
  // Reached only for a value outside the enum's named states.
  return "absent";
}

// Returns the first problem met on the way down. For "en/app.json" it lists the root and needs
// "en" to be a folder, then lists root/en and needs "app.json" to be a non-folder.
PathState checkPathStrict(const ListingCache& listing, const std::string& root, const std::string& relPath) {
  std::vector<std::string_view> segments = pathSegments(relPath);
  // The path names the root folder itself, which is never a file.
  if (segments.empty()) return PathState::WrongType;
  std::string current = root;
  for (size_t i = 0; i < segments.size(); ++i) {
    auto entries = listing.list(current);
    if (!entries) return PathState::Unreadable;
    bool folded = false;
    const DirEntry* match = matchSegment(*entries, segments[i], folded);
    if (!match) return PathState::Absent;
    if (match->isSymlink) return PathState::Symlinked;
    // An entry that matches only once folded (for example "EN" on disk for "en") is reported as
    // the wrong type, not as absent.
    if (folded) return PathState::WrongType;
    bool last = i + 1 == segments.size();
    // Every segment before the last must be a folder and the last must not be one; either mismatch
    // is the wrong type.
    if (last == match->isDirectory) return PathState::WrongType;
    current = joinPath(current, match->name);
  }
  return PathState::Real;
}

bool checkConfined(const ListingCache& listing, const std::string& root, const std::string& absPath) {
  std::string_view base = withoutTrailingSlashes(root);
  std::string_view path = withoutTrailingSlashes(absPath);
  if (path == base) return true;
  // For the root "/" the prefix stays "/". Otherwise the added slash keeps "/projx" from passing
  // as lying under "/proj".
  std::string prefix = base == "/" ? "/" : std::string(base) + "/";
  if (!startsWith(path, prefix)) return false;
  std::string current(base);
  for (std::string_view segment : pathSegments(path.substr(prefix.size()))) {
    // The textual prefix test means nothing once a segment climbs out again.
    if (segment == "..") return false;
    if (segment == ".") continue;
    auto entries = listing.list(current);
    // Lenient: what cannot be listed (or does not exist) cannot hide a link further down.
    if (!entries) return true;
    bool folded = false;
    const DirEntry* match = matchSegment(*entries, segment, folded);
    if (match && match->isSymlink) return false;
    // The walk continues with the segment as written, not with the name of the matched entry.
    current = joinPath(current, std::string(segment));
  }
  return true;
}

bool isSafeRelativePath(std::string_view path) {
  // Both separators count, so Windows-style input such as "C:\x" or "a\..\b" is refused as well. A
  // segment like "..." is still allowed.
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  if (path.size() >= 3 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':' &&
      (path[2] == '/' || path[2] == '\\'))
    return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string foldPathSegment(std::string_view segment) {
  // Lower-casing uses the ICU root locale, so the result does not depend on the user's locale. For
  // example, "Strings. " folds to "strings".
  icu::UnicodeString s = toUnicode(nfc(segment));
  s.toLower(icu::Locale::getRoot());
  std::string out = fromUnicode(s);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string nfc(std::string_view s) { return normalize(s, true); }
std::string nfd(std::string_view s) { return normalize(s, false); }

int localeCompare(std::string_view a, std::string_view b) {
  // A Collator is not safe for concurrent use; each thread keeps its own.
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) c.reset();
    return c;
  }();
  // When the collator calls two strings equal, or could not be made, code-unit order decides.
  // Distinct strings therefore never compare as 0, and the result is clamped to -1, 0 or 1.
  if (collator) {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = collator->compare(toUnicode(a), toUnicode(b), status);
    if (U_SUCCESS(status) && r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
  }
  int c = utf16Compare(a, b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace quillet
