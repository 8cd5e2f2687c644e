#pragma once
// Source stamps: the committed file ".quillet/source-stamps.json" that records which base text each
// translation was confirmed against, the verdict of every translation cell, the issues and texts
// that show verdicts, and the save-time plan that keeps the file in step with the locale files.
// Nothing here writes a file: the planned text goes to the staged commit with the locale files.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "checks/issue.hpp"
#include "core/model.hpp"
#include "core/ordered_map.hpp"
#include "project/paths.hpp"
#include "project/types.hpp"

namespace quillet {

inline constexpr const char* kStampsFile = ".quillet/source-stamps.json";

// A stamp: the hash of the base text and the hash of the translation when it was confirmed.
struct Stamp {
  uint64_t source = 0;
  uint64_t target = 0;
  bool operator==(const Stamp&) const = default;
};

// "{sourceHash} {targetHash}": two 16-digit lower-case hex hashes and one space.
bool isStampString(std::string_view s);
bool isHash(std::string_view s);
// The stamp a string names, when it matches the pattern; the hash 16 hex digits name.
std::optional<Stamp> parseStampString(std::string_view s);
std::optional<uint64_t> parseHash(std::string_view s);
std::string stampString(const Stamp& s);
// The hash a base text or translation is stamped with (CRLF folded to LF first).
std::string stampTextHash(std::string_view text);
// The stamp confirming `translation` against `base` as they are now.
Stamp stampOfTexts(std::string_view base, std::string_view translation);

// One stamp of a key: its locale, its plural category (kSingular for a singular translation) and
// the hashes. Names are indices into the names the table holds once.
inline constexpr uint32_t kSingular = UINT32_MAX;
struct StampEntry {
  uint32_t locale = 0;
  uint32_t category = kSingular;
  Stamp stamp;
};

// The stamps of a project: key → locale → a stamp (singular) or plural category → stamp, and the
// base texts by hash. A million stamps are read, judged and written: a stamp is two numbers in one
// vector per key, and locale and category names are held once for the whole table.
class Stamps {
 public:
  using Entries = std::vector<StampEntry>;

  // ---- sources: hash → base text
  const std::string* source(uint64_t hash) const;
  void setSource(uint64_t hash, std::string text);
  void reserveSources(size_t n) { sources_.reserve(n); }
  const std::unordered_map<uint64_t, std::string>& sources() const { return sources_; }

  // ---- stamps by cell (stampOf reads one)
  // A singular stamp replaces the locale's plural ones, and a plural one its singular stamp.
  void set(std::string_view key, std::string_view locale, const std::optional<std::string>& quantity, Stamp stamp);
  bool contains(std::string_view key) const { return keys_.contains(key); }
  size_t size() const { return keys_.size(); }
  // The locales a key has stamps in, in the order they were added.
  std::vector<std::string> localesOf(std::string_view key) const;
  // Moves a key's stamps to another key (replacing what that key had); false when it had none.
  bool rename(std::string_view from, std::string to);
  bool erase(std::string_view key) { return keys_.erase(key); }

  // ---- the table itself, for the file and the walks over every cell
  const OrderedMap<Entries>& keys() const { return keys_; }
  Entries* entriesOf(std::string_view key) { return keys_.find(key); }
  const Entries* entriesOf(std::string_view key) const { return keys_.find(key); }
  // A new key with no stamps yet; nothing when the key is there already.
  Entries* addKey(std::string key);
  uint32_t localeId(std::string_view name);
  uint32_t categoryId(std::string_view name);
  std::optional<uint32_t> findLocale(std::string_view name) const;
  std::optional<uint32_t> findCategory(std::string_view name) const;
  const std::string& localeName(uint32_t id) const { return localeNames_[id]; }
  const std::string& categoryName(uint32_t id) const { return categoryNames_[id]; }
  size_t localeCount() const { return localeNames_.size(); }
  size_t categoryCount() const { return categoryNames_.size(); }

  // The same stamps and sources, whatever order they were added in.
  bool operator==(const Stamps& o) const;

 private:
  OrderedMap<Entries> keys_;
  std::vector<std::string> localeNames_, categoryNames_;
  OrderedMap<uint32_t> localeIds_, categoryIds_;
  std::unordered_map<uint64_t, std::string> sources_;
};

// ---- the file ----
struct StampsRead {
  bool ok = false;
  Stamps stamps;
  std::string text;
  std::string reason;  // "absent", "symlinked", "wrong-type", "unreadable", "read-failed", "malformed"
  std::string message;
};
StampsRead readStampsFile(const ListingCache& listing, const std::string& root);

struct StampsParse {
  bool ok = false;
  Stamps stamps;
  std::string message;
};
StampsParse parseStamps(std::string_view text);
namespace stamps_detail {
// parseStamps without its shortcut for valid files: the whole text read as a JSON document first.
// It alone words the refusals; tests and the fuzz target hold the two to the same stamps.
StampsParse parseStampsDocument(std::string_view text);
}  // namespace stamps_detail

struct StampsText {
  bool ok = false;
  std::string text;
  std::string message;
};
// Byte-exact canonical text; sources no stamp uses are dropped.
StampsText serializeStamps(const Stamps& stamps);

// Records `text` under its hash in `sources`; the failure message when a different text already
// sits there.
std::optional<std::string> recordSource(Stamps& stamps, const std::string& text);

// ---- verdicts ----
struct Verdict {
  std::string status = "unconfirmed";  // "current", "stale", "stale-edited", "unconfirmed"
  bool stamped = false;
  std::optional<std::string> previousSource;
  bool catalogReview = false;
  bool operator==(const Verdict&) const = default;
};

// `sources`: the table whose base texts the stamp's source hash is looked up in.
Verdict cellVerdict(const std::optional<Stamp>& stamp, const Stamps& sources,
                    std::string_view baseNow, std::string_view translationNow, bool catalogReview);

struct StampCell {
  std::string key;
  std::string locale;
  std::optional<std::string> quantity;
  std::string sourceValue;
  std::string targetValue;
  Verdict verdict;
  // A singular cell holding a base plural as one whole message.
  bool wholeMessage = false;
};

// Whether the catalog marks a cell for review (key, locale, quantity).
using NeedsReview = std::function<bool(const std::string& key, const std::string& locale,
                                       const std::optional<std::string>& quantity)>;
// The catalog review test of a project in its effective format (String Catalogs only).
NeedsReview catalogReviewTest(const Project& project, const std::string& format);

// The stamp of a cell in `stamps`, when it has one.
std::optional<Stamp> stampOf(const Stamps& stamps, std::string_view key, std::string_view locale,
                             const std::optional<std::string>& quantity);

// Visits every stamp cell of the project with its verdict.
void stampCells(const Project& project, const Stamps& stamps, const NeedsReview& needsReview,
                const std::function<void(const StampCell&)>& visit);
// The stamp cells of one key in one locale.
void keyStampCells(const Project& project, const Stamps& stamps, const NeedsReview& needsReview, const std::string& key,
                   const std::string& locale, const std::function<void(const StampCell&)>& visit);
// The base and translation texts of one cell now; nothing when it is not a stamp cell.
std::optional<StampCell> findStampCell(const Project& project, const Stamps& stamps, const NeedsReview& needsReview,
                                       const std::string& key, const std::string& locale,
                                       const std::optional<std::string>& quantity);

// key → locale → quantity ("" for a singular cell) → cell.
using VerdictMap = OrderedMap<OrderedMap<OrderedMap<StampCell>>>;
struct StampIssues {
  std::vector<Issue> issues;
  VerdictMap verdicts;
  OrderedMap<size_t> counts;  // status → cells
};
StampIssues stampIssues(const Project& project, const Stamps& stamps, const std::string& format);

// The issue message of a cell that is not current.
std::string stampIssueMessage(const StampCell& cell);
// The detail panel's explanation of a cell's verdict (long form).
std::string stampDetailText(const StampCell& cell);

// ---- paused texts ----
// The settings help text's reason ("the stamps file does not exist", …).
std::string pausedReasonText(std::string_view reason);
// The table behind the banner and the turning-on dialog: " is not valid JSON that Quillet can
// read", … and "Restore it from version control", …
std::string pausedClause(std::string_view reason);
std::string pausedFix(std::string_view reason);
// The banner sentence for a refused view.
std::string pausedBannerText(std::string_view reason, bool offerCreate);
inline constexpr const char* kPausedBannerTitle = "Source stamps are paused";
inline constexpr const char* kStampsPausedStatus = "Stamps paused";

// ---- intents and the save-time plan ----
struct StampIntent {
  std::string op;  // "stamp", "carry" or "accept"
  std::string value;
  std::string before;
  std::string baseAtEdit;
  bool operator==(const StampIntent&) const = default;
};
struct IntentCell {
  std::string locale;
  std::string key;
  std::optional<std::string> quantity;
  auto operator<=>(const IntentCell&) const = default;
};

// What the last load said, for the pruning rules.
struct LoadHealth {
  size_t errors = 0;
  size_t loadIssues = 0;
  bool unloadedOrigins = false;
  std::vector<std::string> warningCodes;
};

struct TakenIntent {
  IntentCell cell;
  StampIntent intent;
};

struct StampsWriteInput {
  const Project* project = nullptr;      // as it will be written
  const Stamps* stamps = nullptr;        // the view's stamps
  std::string format;
  std::vector<TakenIntent> intents;      // taken for this save
  std::vector<std::string> answered;     // locales this save answered
  std::vector<std::string> cleanLocales; // locales not dirty
  std::vector<std::pair<std::string, std::string>> renames;
  bool prune = false;                    // the save refused and skipped nothing
  LoadHealth load;
};
struct StampsSkip {
  IntentCell cell;
  std::string reason;  // "not-a-cell", "empty-cell", "carry-not-allowed"
};
struct StampsWritePlan {
  bool ok = true;
  std::optional<std::string> text;  // nothing: the file stays as it is
  Stamps stamps;                    // the stamps after the plan
  std::vector<StampsSkip> skipped;
  std::optional<std::string> pruneRefused;  // "load-errors", "load-issues", …
  std::string message;                      // !ok: why
};
StampsWritePlan planStampsWrite(const StampsWriteInput& input);

// The reason pruning is refused, or nothing when it may run.
std::optional<std::string> pruneRefusal(const Project& project, const LoadHealth& load);

// Turning stamps on: a stamp against today's base text for every stamp cell without one.
struct StampsOnPlan {
  bool ok = false;
  Stamps stamps;
  std::string content;
  size_t stamped = 0;
  size_t locales = 0;
  size_t alreadyStamped = 0;
  size_t skippedForReview = 0;
  std::string message;  // !ok
};
// `select` narrows the cells; `restamp` stamps cells that have a stamp too (accepting them as they
// are now). Cells the catalog marks for review are never stamped here: accepting them must clear
// the review state in the catalog as well.
StampsOnPlan planStampAll(const Project& project, const Stamps& existing, const std::string& format,
                          const std::function<bool(const StampCell&)>& select = nullptr, bool restamp = false);

// The outcome texts of the confirmation dialogs' counts.
std::string stampsOnCountsText(const StampsOnPlan& plan);

}  // namespace quillet
