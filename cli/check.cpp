/*
 * Implements the check and init commands. runCheck parses options and then calls buildReport,
 * which loads the project as the editor does and fills one Report. That report holds the load
 * errors and warnings, one row per locale, and optionally a round trip that replans every file in
 * memory. It also holds the catalog and source-stamp issues, and optionally the rule repairs,
 * which are saved and then followed by a fresh report. toText or toJson renders the Report, and
 * exitStatus turns it into the process status. runInit runs locale discovery and writes
 * quillet.yaml only when none exists and files were found.
 */
#include "cli/check.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "app/headless_save.hpp"
#include "cli/folder.hpp"
#include "checks/catalog.hpp"
#include "checks/repair.hpp"
#include "checks/verify.hpp"
#include "core/json.hpp"
#include "stamps/stamps.hpp"
#include "core/text.hpp"
#include "formats/registry.hpp"
#include "project/commit_session.hpp"
#include "project/config.hpp"
#include "project/detect.hpp"
#include "project/loader.hpp"
#include "project/paths.hpp"
#include "project/save_plan.hpp"
#include "project/sidecar.hpp"

namespace quillet {
namespace {

constexpr const char* kUsage =
    "usage: quillet check FOLDER [--json] [--roundtrip] [--fail-on error|warning] [--fix] [--load-only]\n"
    "  Loads FOLDER as the editor does and reports what it found and the issues the editor shows.\n"
    "  --json                  print one JSON object instead of text\n"
    "  --roundtrip             also write every file back in memory and report files whose bytes would change\n"
    "  --fail-on error|warning exit with 1 when an issue of that severity or worse exists, or when\n"
    "                          source stamps are on but their file cannot be used (paused)\n"
    "  --load-only             report loading alone, without the catalog check\n"
    "  --fix                   apply the repairs that need no judgement (placeholder names, unclosed\n"
    "                          braces, a literal # in plurals) through the verified save, then report\n"
    "  exit status: 0 loaded without errors, 1 loaded with errors (or issues at the --fail-on level),\n"
    "  2 nothing could be loaded\n";

constexpr const char* kInitUsage =
    "usage: quillet init FOLDER\n"
    "  Writes FOLDER/quillet.yaml with the format and locales folder detection finds. An existing\n"
    "  quillet.yaml is never overwritten.\n";

// An empty relative path means the project root itself, which is printed as ".".
std::string shown(const std::string& rel) { return rel.empty() ? "." : rel; }

// One row per loaded locale. keys counts entries, plurals and keys that live only in metadata, so
// plurals are part of keys, not added to them.
struct LocaleRow {
  std::string locale;
  std::vector<std::string> files;  // relative to the project root
  size_t keys = 0;
  size_t plurals = 0;
};

// For load errors, code holds the error's kind or stays empty, and toJson writes it as "kind" only
// when it is non-empty.
struct Problem {
  std::string code;  // warnings only
  std::string fileName;
  std::string message;
};

// firstDifferentLine is 1-based and stays 0 while identical; a non-empty error means the file
// could not be replanned at all.
struct RoundtripRow {
  std::string file;
  bool identical = true;
  size_t firstDifferentLine = 0;
  std::string error;  // the file could not be written back at all
};

// One repaired cell, with code naming the issue whose repair was applied.
struct FixRow {
  std::string key, locale;
  std::optional<std::string> quantity;
  std::string code;
};

// Filled by buildReport and read by toText, toJson and exitStatus. loaded becomes true only once a
// project was read, and issuesChecked only when the catalog check ran.
struct Report {
  std::string root;
  bool issuesChecked = false;
  std::vector<Issue> checkIssues;  // load issues first, then the catalog check's
  Completion completion;
  bool fixRequested = false;
  std::vector<FixRow> fixed;
  std::vector<std::string> fixedFiles;
  std::optional<std::string> fixError;
  bool loaded = false;
  std::optional<std::string> projectType, format, layout, localesPath, baseLocale;
  std::string kind;
  std::vector<LocaleRow> locales;
  std::vector<Problem> errors, warnings;
  std::vector<LoadIssue> issues;
  std::vector<RoundtripRow> roundtrip;
  std::vector<std::string> roundtripWarnings;  // files a save would rewrite in the standard layout
  bool roundtripRequested = false;
  std::vector<std::string> workspaceMembers;
  std::optional<std::string> hint;
  // Source stamps: "off", "ready" or "paused" (the file cannot be used: the reason and its message),
  // and how many cells have each verdict.
  std::string stampsStatus = "off";
  std::optional<std::string> stampsReason, stampsMessage;
  OrderedMap<size_t> verdictCounts;
};

size_t firstDifferentLine(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return static_cast<size_t>(std::count(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(i), '\n')) + 1;
}

RoundtripRow compare(std::string file, const std::string* before, const std::string& after) {
  RoundtripRow row{std::move(file), true, 0, {}};
  if (!before) {
    row.identical = false;
    row.firstDifferentLine = 1;
    return row;
  }
  if (*before != after) {
    row.identical = false;
    row.firstDifferentLine = firstDifferentLine(*before, after);
  }
  return row;
}

// Plans a save of every locale without edits, exactly as the editor would, and compares each
// planned file (in its encoding, with the line ends it had) with the bytes on disk.
void roundtripProject(const LoadResult& r, const Project& p, Report& report) {
  const std::string format = r.effectiveFormat.value_or("arb");
  std::string localesRel = relativePath(p.folderPath, p.localesPath);
  // Planned file names are relative to the locales folder, while textsRead and the report use
  // root-relative paths, so every name passes through here.
  auto rootRelOf = [&](const std::string& rel) { return localesRel.empty() ? rel : localesRel + "/" + rel; };
  SavePlan plan = planSave(p, std::nullopt, format, false);
  // Questions the plan raises are answered from what is on disk, not by a user, so the round trip
  // needs no input.
  SaveDecision decision = plan.decide(answerQuestions(realFileSystem(), p.localesPath, plan.questions));
  LastKnownTexts texts;
  // Adopting the loaded texts lets commitFilesFor rebuild each file against the bytes read at
  // load.
  texts.adopt(p.folderPath, r.textsRead);
  for (const auto& f : decision.files) {
    std::string rootRel = rootRelOf(f.fileName);
    const std::string* before = r.textsRead.find(rootRel);
    try {
      // One file at a time, so that one file's failure is reported against it alone.
      SaveDecision one;
      one.files.push_back(f);
      std::vector<CommitFile> request = commitFilesFor(one, localesRel, texts, p, format);
      report.roundtrip.push_back(compare(rootRel, before, request.front().content));
    } catch (const std::exception& e) {
      report.roundtrip.push_back({rootRel, false, 1, cleanErrorMessage(e.what())});
    }
  }
  // Files the decision refused are reported as changed too, with the refusal reason as their
  // error.
  for (const auto& refusal : decision.refused)
    report.roundtrip.push_back({rootRelOf(refusal.origin), false, 1, refusal.reason});
  report.roundtripWarnings = decision.warnings;
}

// Copies only these five fields, so a load issue carries no detail or quantity into the check
// output.
Issue issueOf(const LoadIssue& i) {
  Issue out;
  out.key = i.key;
  out.locale = i.locale;
  out.severity = i.severity;
  out.code = i.code;
  out.message = i.message;
  return out;
}

// The repairs by rule, one per cell (the first issue of a cell wins; a later run repairs what the
// first left), written through the verified plan, the staged commit and the save lock.
void fixProject(const LoadResult& r, const Project& p, const ProjectSettings& settings, Report& report) {
  std::vector<VerifiedEdit> edits;
  // Keyed by key, locale and quantity, with "" standing for no quantity, so a cell with two
  // repairable issues gets only the first issue's edit.
  std::set<std::tuple<std::string, std::string, std::string>> cells;
  for (const auto& issue : report.checkIssues)
    for (auto& edit : repairEdits(issue, p, settings)) {
      if (!cells.insert({edit.key, edit.locale, edit.quantity.value_or("")}).second) continue;
      report.fixed.push_back({edit.key, edit.locale, edit.quantity, issue.code});
      edits.push_back(std::move(edit));
    }
  if (edits.empty()) return;
  // The edits are verified together against the catalog check. If any is refused, none is written
  // and fixed is cleared, so the report shows only fixError.
  VerifiedPlan plan = planVerified(p, edits, settings, {}, catalogCheckFunction());
  if (!plan.ok) {
    std::string message;
    for (const auto& refusal : plan.refusals) message += (message.empty() ? "" : "; ") + refusal.message;
    report.fixError = "the repairs were not written: " + message;
    report.fixed.clear();
    return;
  }
  // Written as the editor writes an automatic fix: through its save, carrying the stamps of the
  // repaired translations forward when stamps are on.
  app::HeadlessSave editor(p.folderPath, r, p, settings);
  app::EditorState& state = editor.state();
  for (const auto& edit : edits) {
    // Plural cells go through the plural update with their quantity; every other cell goes through
    // applyTranslations, both tagged "autofix".
    if (edit.quantity) app::updatePluralTranslation(state, edit.locale, edit.key, *edit.quantity, edit.value, "autofix");
    else app::applyTranslations(state, edit.locale, {{edit.key, edit.value}}, "autofix");
  }
  app::SaveResult saved = editor.save();
  if (saved != app::SaveResult::Committed) {
    // Prefers the editor's own log lines as the reason, and falls back to the save result's name
    // when it logged nothing.
    std::string why = editor.logs().empty() ? std::string("the save was ") + app::saveResultName(saved) : join(editor.logs(), "; ");
    report.fixError = "the repairs were not written: " + why;
    report.fixed.clear();
    return;
  }
  report.fixedFiles = editor.written();
}

Report buildReport(const std::string& root, bool roundtrip, bool fix, bool checkIssues = true) {
  Report report;
  report.root = root;
  report.fixRequested = fix;
  report.roundtripRequested = roundtrip;
  WorkerPool pool;
  LoadResult r = loadProject(root, realFileSystem(), LoadOptions{&pool});
  report.projectType = r.detectedProjectType;
  report.format = r.effectiveFormat;
  report.layout = r.layout;
  // An i18next-json project with no detected layout is reported as "flat".
  if (!report.layout && r.project && r.effectiveFormat == "i18next-json") report.layout = std::string("flat");
  std::string localesRel;
  if (r.project) {
    localesRel = relativePath(r.project->folderPath, r.project->localesPath);
    report.localesPath = shown(localesRel);
  }
  // An error on the root folder itself is shown as "."; every other error file name is made
  // root-relative by adding the locales folder.
  auto errorPath = [&](const std::string& fileName) {
    if (fileName == root) return std::string(".");
    return localesRel.empty() ? fileName : localesRel + "/" + fileName;
  };
  for (const auto& e : r.errors) report.errors.push_back({e.kind.value_or(""), errorPath(e.fileName), e.message});
  for (const auto& w : r.warnings) report.warnings.push_back({w.code, w.fileName, w.message});
  report.issues = r.loadIssues;
  report.workspaceMembers = r.workspaceMembers;
  report.hint = r.failureHint;
  // With no project the report stays unloaded, which exitStatus turns into 2.
  if (!r.project) return report;

  ListingCache listing(realFileSystem());
  std::optional<std::string> dialect = r.project->jsonDialect;
  // The project is moved into the sidecar read; p below refers to sidecar.project.
  SidecarRead sidecar = readSidecar(listing, std::move(*r.project), r.effectiveFormat, dialect);
  for (const auto& w : sidecar.warnings) {
    report.warnings.push_back({w.code, w.path, w.message});
    // A sidecar warning becomes a load error as well when the sidecar file exists but cannot be
    // written, which raises the exit status to 1.
    if (sidecar.state.existed && !sidecar.state.writable) report.errors.push_back({w.code, w.path, w.message});
  }
  const Project& p = sidecar.project;
  report.loaded = true;
  report.kind = p.kind;
  report.baseLocale = p.baseLocale;
  for (auto&& [locale, file] : p.files) {
    LocaleRow row;
    row.locale = locale;
    // With several origins, each locale lists the files of its loaded origins only, with
    // duplicates dropped; otherwise a locale has at most one file.
    if (p.multiOrigin()) {
      const auto* unloaded = p.unloadedOrigins.find(locale);
      if (const auto* byOrigin = p.filesByOrigin.find(locale))
        for (auto&& [origin, rel] : *byOrigin) {
          if (unloaded && std::find(unloaded->begin(), unloaded->end(), origin) != unloaded->end()) continue;
          std::string f = localesRel.empty() ? rel : localesRel + "/" + rel;
          if (std::find(row.files.begin(), row.files.end(), f) == row.files.end()) row.files.push_back(f);
        }
    } else if (const std::string* rel = p.filePaths.find(locale)) {
      row.files.push_back(localesRel.empty() ? *rel : localesRel + "/" + *rel);
    }
    row.plurals = file.plurals ? file.plurals->size() : 0;
    // Example: 10 entries, 2 plurals and 1 metadata-only key give keys 13 and plurals 2.
    row.keys = file.entries.size() + row.plurals;
    for (auto&& [key, meta] : file.metadata)
      if (!file.entries.contains(key) && !(file.plurals && file.plurals->contains(key)) && livesOnlyInMetadata(meta))
        ++row.keys;
    report.locales.push_back(std::move(row));
  }
  // The round trip uses the project as loaded, before any repair below.
  if (roundtrip) roundtripProject(r, p, report);

  // With --load-only, issuesChecked stays false, so no issues, completion or stamps appear in the
  // output and --fail-on has nothing to test.
  if (!checkIssues) return report;
  report.issuesChecked = true;
  ProjectSettings settings = r.settings;
  settings.format = r.effectiveFormat.value_or("arb");
  // Load issues come first, then the catalog check's issues, then the stamp verdict issues; toText
  // groups them by locale in this order.
  for (const auto& i : r.loadIssues) report.checkIssues.push_back(issueOf(i));
  IssueIndex index;
  index.full(p, settings);
  report.checkIssues.insert(report.checkIssues.end(), index.issues().begin(), index.issues().end());
  report.completion = index.completion();
  // The stamps file is read only when the config turns source stamps on. An unreadable file pauses
  // stamps rather than failing the load.
  if (r.settings.sourceStamps.value_or(false)) {
    StampsRead stamps = readStampsFile(listing, root);
    if (stamps.ok) {
      report.stampsStatus = "ready";
      StampIssues verdicts = stampIssues(p, stamps.stamps, *settings.format);
      report.checkIssues.insert(report.checkIssues.end(), verdicts.issues.begin(), verdicts.issues.end());
      report.verdictCounts = std::move(verdicts.counts);
    } else {
      report.stampsStatus = "paused";
      report.stampsReason = stamps.reason;
      report.stampsMessage = stamps.message;
    }
  }
  // When repairs were written, the project is loaded and checked again without round trip or fix,
  // so the recursion ends there. The fix results and the earlier round trip are carried over into
  // the new report. When nothing was fixed, or the fix failed, the original report is returned.
  if (fix) {
    fixProject(r, p, settings, report);
    if (!report.fixed.empty()) {
      // Report the project as it now is on disk.
      Report after = buildReport(root, false, false);
      after.fixRequested = true;
      after.fixed = std::move(report.fixed);
      after.fixedFiles = std::move(report.fixedFiles);
      after.roundtrip = std::move(report.roundtrip);
      after.roundtripRequested = report.roundtripRequested;
      return after;
    }
  }
  return report;
}

// Checks run in a fixed order: not loaded gives 2, then any load error gives 1, then a --fail-on
// gate with paused stamps gives 1, then severities. Without failOn, issues never change the
// status; with "warning", an issue that is only "info" still gives 0.
int exitStatus(const Report& r, const std::string& failOn = "") {
  if (!r.loaded) return 2;
  if (!r.errors.empty()) return 1;
  // A gate on issues cannot pass when the stamp issues could not be worked out.
  if (!failOn.empty() && r.stampsStatus == "paused") return 1;
  for (const auto& i : r.checkIssues)
    if ((failOn == "error" && i.severity == "error") ||
        (failOn == "warning" && (i.severity == "error" || i.severity == "warning")))
      return 1;
  return 0;
}

// detail is added only with the parts that are present, and quantity only for plural cells.
JsonValue issueJson(const Issue& i) {
  JsonObject row;
  setIssueFields(row, i);
  if (i.detail) {
    JsonObject d;
    if (i.detail->expected) d.set("expected", *i.detail->expected);
    if (i.detail->actual) d.set("actual", *i.detail->actual);
    row.set("detail", std::move(d));
  }
  if (i.quantity) row.set("quantity", *i.quantity);
  return row;
}

// Counts are written as doubles because JsonValue numbers are doubles.
JsonValue countsJson(const CompletionCounts& c) {
  JsonObject o;
  o.set("percent", c.percent);
  o.set("cells", static_cast<double>(c.cells));
  o.set("filled", static_cast<double>(c.filled));
  return o;
}

std::string toJson(const Report& r, const std::string& failOn) {
  JsonObject o;
  auto opt = [](const std::optional<std::string>& s) { return s ? JsonValue(*s) : JsonValue(nullptr); };
  o.set("projectType", opt(r.projectType));
  o.set("format", opt(r.format));
  o.set("layout", opt(r.layout));
  o.set("localesPath", opt(r.localesPath));
  o.set("baseLocale", opt(r.baseLocale));
  // kind is null until a project has loaded, so an empty kind is never mistaken for a real one.
  o.set("kind", r.loaded ? JsonValue(r.kind) : JsonValue(nullptr));
  JsonArray locales;
  for (const auto& l : r.locales) {
    JsonObject row;
    row.set("locale", l.locale);
    JsonArray files;
    for (const auto& f : l.files) files.push_back(f);
    row.set("files", std::move(files));
    row.set("keys", static_cast<double>(l.keys));
    row.set("plurals", static_cast<double>(l.plurals));
    locales.push_back(std::move(row));
  }
  o.set("locales", std::move(locales));
  JsonArray errors;
  for (const auto& e : r.errors) {
    JsonObject row;
    row.set("fileName", e.fileName);
    row.set("message", e.message);
    if (!e.code.empty()) row.set("kind", e.code);
    errors.push_back(std::move(row));
  }
  o.set("loadErrors", std::move(errors));
  JsonArray warnings;
  for (const auto& w : r.warnings) {
    JsonObject row;
    row.set("code", w.code);
    row.set("fileName", w.fileName);
    row.set("message", w.message);
    warnings.push_back(std::move(row));
  }
  o.set("warnings", std::move(warnings));
  JsonArray issues;
  for (const auto& i : r.issues) {
    JsonObject row;
    row.set("code", i.code);
    row.set("key", i.key);
    row.set("locale", i.locale);
    row.set("severity", i.severity);
    row.set("message", i.message);
    issues.push_back(std::move(row));
  }
  o.set("loadIssues", std::move(issues));
  if (r.hint) o.set("hint", *r.hint);
  if (!r.workspaceMembers.empty()) {
    JsonArray members;
    for (const auto& m : r.workspaceMembers) members.push_back(m);
    o.set("workspaceMembers", std::move(members));
  }
  // Round-trip rows appear only when requested; firstDifferentLine appears only on rows that
  // changed.
  if (r.roundtripRequested) {
    JsonArray rows;
    for (const auto& t : r.roundtrip) {
      JsonObject row;
      row.set("file", t.file);
      row.set("identical", t.identical);
      if (!t.identical) row.set("firstDifferentLine", static_cast<double>(t.firstDifferentLine));
      if (!t.error.empty()) row.set("error", t.error);
      rows.push_back(std::move(row));
    }
    o.set("roundtrip", std::move(rows));
    JsonArray fallbacks;
    for (const auto& w : r.roundtripWarnings) fallbacks.push_back(w);
    o.set("roundtripWarnings", std::move(fallbacks));
  }
  if (r.issuesChecked) {
    JsonArray checkIssues;
    for (const auto& i : r.checkIssues) checkIssues.push_back(issueJson(i));
    o.set("issues", std::move(checkIssues));
    JsonValue completion = countsJson(r.completion.project);
    JsonObject perLocale;
    for (const auto& [locale, counts] : r.completion.locales) perLocale.set(locale, countsJson(counts));
    completion.asObject().set("locales", std::move(perLocale));
    o.set("completion", std::move(completion));
    IssueCounts counts = countIssues(r.checkIssues);
    JsonObject byseverity;
    byseverity.set("error", static_cast<double>(counts.errors));
    byseverity.set("warning", static_cast<double>(counts.warnings));
    byseverity.set("info", static_cast<double>(counts.infos));
    o.set("issueCounts", std::move(byseverity));
    // The stamps object carries the status and reason but not the message, which appears only in
    // the text output and on stderr.
    JsonObject stamps;
    stamps.set("status", r.stampsStatus);
    if (r.stampsReason) stamps.set("reason", *r.stampsReason);
    JsonObject verdicts;
    for (auto&& [status, n] : r.verdictCounts) verdicts.set(status, static_cast<double>(n));
    stamps.set("verdictCounts", std::move(verdicts));
    o.set("stamps", std::move(stamps));
  }
  if (r.fixRequested) {
    JsonObject fix;
    JsonArray rows;
    for (const auto& f : r.fixed) {
      JsonObject row;
      row.set("key", f.key);
      row.set("locale", f.locale);
      if (f.quantity) row.set("quantity", *f.quantity);
      row.set("code", f.code);
      rows.push_back(std::move(row));
    }
    fix.set("fixed", std::move(rows));
    JsonArray files;
    for (const auto& f : r.fixedFiles) files.push_back(f);
    fix.set("files", std::move(files));
    if (r.fixError) fix.set("error", *r.fixError);
    o.set("fix", std::move(fix));
  }
  // Uses the same exitStatus as runCheck, so the JSON reports the status the process exits with.
  o.set("exitStatus", static_cast<double>(exitStatus(r, failOn)));
  return writeJson(JsonValue(std::move(o))) + "\n";
}

// Uses the profile's label when the type is known, and falls back to the raw type name otherwise.
const char* typeLabel(const std::optional<std::string>& type) {
  if (!type) return "not recognised";
  if (const ProjectTypeProfile* p = projectTypeProfile(*type)) return p->label.c_str();
  return type->c_str();
}

// Example: plural(1, "file", "files") gives "1 file", and plural(0, ...) gives "0 files".
std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string joinedFiles(const std::vector<std::string>& files) {
  std::string out;
  for (size_t i = 0; i < files.size(); ++i) out += (i ? ", " : "") + files[i];
  return out;
}

std::string toText(const Report& r) {
  std::ostringstream out;
  out << "Project   " << r.root << "\n";
  out << "Type      " << typeLabel(r.projectType) << "\n";
  if (r.loaded) {
    out << "Format    " << r.format.value_or("?");
    if (r.layout) out << " (" << *r.layout << ")";
    if (r.kind == "multi-origin") out << ", several origins";
    out << "\n";
    out << "Folder    " << r.localesPath.value_or(".") << "\n";
    out << "Base      " << r.baseLocale.value_or("?") << "\n\n";
    // Columns start at the widths of the "Locale" and "Keys" headings and widen to the longest
    // locale name and key count.
    size_t wLocale = 6, wKeys = 4;
    for (const auto& l : r.locales) {
      wLocale = std::max(wLocale, l.locale.size());
      wKeys = std::max(wKeys, std::to_string(l.keys).size());
    }
    out << std::left << std::setw(static_cast<int>(wLocale)) << "Locale" << "  " << std::right
        << std::setw(static_cast<int>(wKeys)) << "Keys" << "  Plurals  Files\n";
    for (const auto& l : r.locales) {
      std::string files;
      // Lists at most three files. Example: five files print the first three followed by ", and 2
      // more".
      for (size_t i = 0; i < l.files.size() && i < 3; ++i) files += (i ? ", " : "") + l.files[i];
      if (l.files.size() > 3) files += ", and " + std::to_string(l.files.size() - 3) + " more";
      out << std::left << std::setw(static_cast<int>(wLocale)) << l.locale << "  " << std::right
          << std::setw(static_cast<int>(wKeys)) << l.keys << "  " << std::setw(7) << l.plurals << "  " << files
          << (l.locale == r.baseLocale ? "  (base)" : "") << "\n";
    }
  }
  if (!r.errors.empty()) {
    out << "\nLoad errors (" << r.errors.size() << ")\n";
    for (const auto& e : r.errors) out << "  " << e.fileName << ": " << e.message << "\n";
  }
  if (!r.warnings.empty()) {
    out << "\nWarnings (" << r.warnings.size() << ")\n";
    for (const auto& w : r.warnings) out << "  " << w.fileName << " [" << w.code << "]: " << w.message << "\n";
  }
  if (r.hint) out << "\n" << *r.hint << "\n";
  if (!r.workspaceMembers.empty()) {
    out << "\nThis folder is a workspace. Its members with localization files (" << r.workspaceMembers.size() << ")\n";
    for (const auto& m : r.workspaceMembers) out << "  " << m << "\n";
  }
  if (!r.issues.empty()) {
    out << "\nIssues while merging (" << r.issues.size() << ")\n";
    for (const auto& i : r.issues) out << "  " << i.locale << " " << i.key << " [" << i.code << "]: " << i.message << "\n";
  }
  if (r.roundtripRequested) {
    size_t changed = 0;
    for (const auto& t : r.roundtrip) changed += t.identical ? 0 : 1;
    out << "\nRound trip: " << plural(r.roundtrip.size(), "file", "files") << " written back in memory, "
        << (changed == 0 ? std::string("all identical") : plural(changed, "would change", "would change")) << "\n";
    for (const auto& t : r.roundtrip)
      if (!t.identical)
        out << "  " << t.file << ": "
            << (t.error.empty() ? "differs from line " + std::to_string(t.firstDifferentLine) : t.error) << "\n";
    for (const auto& w : r.roundtripWarnings) out << "  " << w << "\n";
  }
  if (r.issuesChecked) {
    IssueCounts counts = countIssues(r.checkIssues);
    out << "\nIssues: " << plural(counts.errors, "error", "errors") << ", " << plural(counts.warnings, "warning", "warnings")
        << ", " << counts.infos << " info; " << r.completion.project.percent << " % translated\n";
    if (r.stampsStatus == "ready") {
      out << "Source stamps:";
      bool first = true;
      for (auto&& [status, n] : r.verdictCounts) {
        out << (first ? " " : ", ") << n << " " << status;
        first = false;
      }
      out << "\n";
    } else if (r.stampsStatus == "paused") {
      out << kPausedBannerTitle << ": " << pausedBannerText(r.stampsReason.value_or(""), false) << "\n";
      if (r.stampsMessage) out << "  " << *r.stampsMessage << "\n";
    }
    // Locales appear in the order their first issue appears; locales without issues are not
    // listed.
    std::vector<std::string> order;
    for (const auto& i : r.checkIssues)
      if (std::find(order.begin(), order.end(), i.locale) == order.end()) order.push_back(i.locale);
    for (const auto& locale : order) {
      out << "\n" << locale << "\n";
      for (const auto& i : r.checkIssues)
        if (i.locale == locale)
          out << "  " << i.severity << "  " << i.code << "  " << i.key << (i.quantity ? " [" + *i.quantity + "]" : "")
              << ": " << i.message << "\n";
    }
  }
  if (r.fixRequested) {
    out << "\n";
    if (r.fixError) out << "Fix: " << *r.fixError << "\n";
    else if (r.fixed.empty()) out << "Fix: nothing to repair by rule.\n";
    else {
      out << "Fixed " << plural(r.fixed.size(), "cell", "cells") << " in " << joinedFiles(r.fixedFiles) << ":\n";
      for (const auto& f : r.fixed)
        out << "  " << f.locale << "  " << f.key << (f.quantity ? " [" + *f.quantity + "]" : "") << "  (" << f.code << ")\n";
    }
  }
  out << "\n";
  // The closing line follows the same order as exitStatus: nothing loaded, then with or without
  // load errors.
  if (!r.loaded) out << "Nothing could be loaded.\n";
  else if (r.errors.empty()) out << "Loaded " << plural(r.locales.size(), "locale", "locales") << " without errors.\n";
  else
    out << "Loaded " << plural(r.locales.size(), "locale", "locales") << " with "
        << plural(r.errors.size(), "error", "errors") << ".\n";
  return out.str();
}

}  // namespace

int runInit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<std::string> folder;
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") {
      out << kInitUsage;
      return 0;
    }
    // Any argument starting with '-' other than help, or a second folder, prints the usage and
    // returns 2.
    if ((!a.empty() && a[0] == '-') || folder) {
      err << kInitUsage;
      return 2;
    }
    folder = a;
  }
  auto root = commandFolder("init", folder, kInitUsage, err);
  if (!root) return 2;
  // Anything at the config path other than Missing, a folder included, leaves it untouched and
  // returns 1.
  if (realFileSystem().kind(*root + "/" + kConfigFileName) != FileKind::Missing) {
    err << "quillet init: " << kConfigFileName << " already exists in \"" << *folder << "\"; it was left as it is\n";
    return 1;
  }
  ListingCache listing(realFileSystem());
  // Discovery runs first so that a folder with no localization files gets no config. The format
  // and path printed below come from this result.
  LocalesLocation found = discoverLocales(listing, *root);
  if (found.entries.empty()) {
    err << "quillet init: no localization files found in \"" << *folder << "\"; nothing was written\n";
    return 1;
  }
  ConfigWriteResult written = initConfig(listing, *root, std::nullopt, std::nullopt);
  if (!written.ok) {
    err << "quillet init: could not write " << kConfigFileName << ": " << written.message << "\n";
    return 1;
  }
  out << "Wrote " << kConfigFileName << " (format " << found.format;
  if (found.subPath) out << ", path " << *found.subPath;
  out << ")\n";
  return 0;
}

int runCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool json = false, roundtrip = false, fix = false, loadOnly = false;
  std::string failOn;
  std::optional<std::string> folder;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--json") json = true;
    else if (a == "--roundtrip") roundtrip = true;
    else if (a == "--fix") fix = true;
    else if (a == "--load-only") loadOnly = true;
    else if (a == "--fail-on" || startsWith(a, "--fail-on=")) {
      // Accepts both "--fail-on LEVEL" and "--fail-on=LEVEL", where substr(10) skips the ten
      // characters of "--fail-on=". A trailing --fail-on with no value yields an empty level and
      // is rejected.
      std::string level = a == "--fail-on" ? (k + 1 < args.size() ? args[++k] : "") : a.substr(10);
      if (level != "error" && level != "warning") {
        err << "quillet check: --fail-on takes error or warning\n" << kUsage;
        return 2;
      }
      failOn = level;
    }
    else if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    } else if (!takeFolderArgument("check", a, folder, kUsage, err)) {
      return 2;
    }
  }
  std::optional<std::string> root = commandFolder("check", folder, kUsage, err);
  if (!root) return 2;
  // Checked only after the folder is resolved, so a bad folder is reported before this conflict.
  if (fix && loadOnly) {
    err << "quillet check: --fix needs the catalog check; drop --load-only\n";
    return 2;
  }
  Report report = buildReport(*root, roundtrip, fix, !loadOnly);
  out << (json ? toJson(report, failOn) : toText(report));
  // The paused-stamps explanation goes to stderr in addition to the report, so it is seen even
  // when stdout carries JSON.
  if (!failOn.empty() && report.stampsStatus == "paused")
    err << "quillet check: --fail-on " << failOn << ": source stamps could not be verified ("
        << pausedReasonText(report.stampsReason.value_or("")) << "), so stale and unconfirmed translations are not known.\n  "
        << report.stampsMessage.value_or("") << "\n";
  return exitStatus(report, failOn);
}

}  // namespace quillet
