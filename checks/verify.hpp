#pragma once
// The verified plan: applies edits (and review confirmations) to a copy of the project, serializes
// every file they touch, reads each text back and compares it with what was meant, and refuses the
// whole plan when any file would not land exactly as planned or the edits would write new errors.
// Nothing here writes; the proposals go to the staged commit.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "checks/issue.hpp"
#include "core/model.hpp"
#include "project/config.hpp"

namespace quillet {

struct VerifiedEdit {
  std::string key;  // merged key
  std::string locale;
  std::optional<std::string> quantity;  // plural category: the edit sets one form
  std::string value;
};

// A cell whose review state the user confirmed.
struct ReviewedMark {
  std::string key;  // merged key
  std::string locale;
  std::optional<std::string> quantity;
  bool operator==(const ReviewedMark&) const = default;
};

// One locale held by a planned file. `originPath` is the origin's path for multi-origin projects
// and the file's own path otherwise; both relative to the project root.
struct LocaleSlot {
  std::string locale;
  std::string originPath;
  bool operator==(const LocaleSlot&) const = default;
};

struct Proposal {
  std::string path;  // relative to the project root
  std::string content;
  std::vector<std::string> locales;
  std::vector<LocaleSlot> slots;  // by locale, then origin
};

struct PlanRefusal {
  // "unknown-locale", "unroutable-key", "base-locale-missing", "validation-error", "serialize-failed",
  // "reparse-failed", "roundtrip-mismatch" or "damaged-companion"
  std::string reason;
  std::optional<std::string> path;  // relative to the project root
  std::string message;
};

struct VerifiedPlanOptions {
  std::vector<ReviewedMark> reviewed;
};

struct VerifiedPlan {
  bool ok = false;
  std::vector<Proposal> proposals;  // by path
  std::vector<Issue> warnings;      // the issues of the edited project that do not block
  std::optional<Project> project;   // the edited project
  std::vector<PlanRefusal> refusals;
};

// The catalog check the save gate runs: the project's issues under its settings (with `format` set
// to the effective format).
using CatalogCheck = std::function<std::vector<Issue>(const Project&, const ProjectSettings&)>;

// A planned path that does not lie under the project root (a locales folder outside it, or a
// relative path with ".."). Its message is "path is not under the project root: {path}".
class PathOutsideProject : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// All or nothing: either every touched file is proposed, or the plan is refused with every reason
// found. Without edits the catalog check does not run. Throws PathOutsideProject.
VerifiedPlan planVerified(const Project& project, const std::vector<VerifiedEdit>& edits,
                          const ProjectSettings& settings, const VerifiedPlanOptions& options,
                          const CatalogCheck& check);

struct ConfirmReviewedResult {
  bool ok = false;
  std::optional<Project> project;   // with the review marks cleared (unchanged when none needed it)
  std::vector<Proposal> proposals;  // the files that carry the cleared states
  std::string message;              // the refusal messages joined by "; "
};
// Confirms review states: marks whose cell does not need review are dropped first.
ConfirmReviewedResult confirmReviewed(const Project& project, const ProjectSettings& settings,
                                      const std::vector<ReviewedMark>& marks, const CatalogCheck& check);

}  // namespace quillet
