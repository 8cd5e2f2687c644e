#pragma once
// Save planning: which files a save of some locales writes, with what text. Nothing here writes;
// the planned texts go to the staged commit. Every planned text is parsed again and compared with
// the model it came from, and a file whose text would not read back as meant is refused.
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model.hpp"
#include "platform/fs.hpp"
#include "platform/worker_pool.hpp"

namespace quillet {

struct PlannedFile {
  std::string fileName;  // relative to the project's localesPath
  std::string content;
  bool createParents = false;
  std::optional<bool> statesUnchanged;  // String Catalogs
  bool operator==(const PlannedFile&) const = default;
};

struct SaveQuestion {
  std::string fileName;
  std::string want;  // "exists" or "text"
  bool operator==(const SaveQuestion&) const = default;
};

struct SaveAnswer {
  std::string kind;  // "present", "absent" or "unknown"
  std::optional<std::string> text;
};
using SaveAnswers = OrderedMap<SaveAnswer>;

struct SaveRefusal {
  std::string origin;
  std::vector<std::string> locales;
  std::string reason;
};
struct SaveSkip {
  std::string origin;
  std::string locale;
  std::string reason;  // "no-content" or "unloaded-and-empty"
};

struct SaveDecision {
  std::vector<PlannedFile> files;
  std::vector<SaveRefusal> refused;
  std::vector<SaveSkip> skipped;
  std::vector<std::pair<std::string, std::string>> clearUnloaded;  // (locale, origin)
  std::vector<std::string> answered;
  // Files written in the standard layout because the edit could not be spliced into their own.
  std::vector<std::string> warnings;
};

struct SavePlan {
  std::vector<SaveQuestion> questions;
  std::function<SaveDecision(const SaveAnswers&)> decide;
};

// `locales` nothing = "all". `format` is the project's effective format. The project must outlive
// the plan and must not change while `decide` runs. With a `pool`, the decision serializes and
// reads back the locale files of several origins or locales at once (the outcome is the same as
// without); it must then not be called from one of the pool's threads.
// `onlyOrigins` narrows a multi-origin save: a locale listed there plans only the files of those
// origins (the ones its edits touched); the others would plan their own bytes and be skipped.
using OriginsByLocale = std::map<std::string, std::set<std::string>>;
SavePlan planSave(const Project& project, const std::optional<std::vector<std::string>>& locales,
                  const std::string& format, bool sourceStamps, WorkerPool* pool = nullptr,
                  const OriginsByLocale* onlyOrigins = nullptr);

SaveAnswers answerQuestions(const FileSystem& fs, const std::string& localesPath,
                            const std::vector<SaveQuestion>& questions);

// The part of locale `locale` that belongs to the origin whose base file is `originPath`, with the
// origin's prefix removed from every key.
LocaleFile originView(const Project& project, const std::string& locale, const std::string& originPath);
// Every origin's view of one locale, by origin path, in one pass over the locale's keys.
OrderedMap<LocaleFile> originViews(const Project& project, const std::string& locale);
// The format an origin's files are written in.
std::string originFormat(const Project& project, const std::string& originPath, const std::string& projectFormat);

// The first difference between what a file was meant to hold and what its text reads back as, or
// nothing. Plurals are not compared when a .stringsdict companion holds them.
std::optional<std::string> roundtripDifference(const std::string& format, const LocaleFileMap& meant,
                                               const LocaleFileMap& readBack, bool pluralsInCompanion = false);

}  // namespace quillet
