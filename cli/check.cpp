#include "cli/check.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "core/json.hpp"
#include "core/text.hpp"
#include "formats/registry.hpp"
#include "project/commit_session.hpp"
#include "project/detect.hpp"
#include "project/loader.hpp"
#include "project/paths.hpp"
#include "project/save_plan.hpp"
#include "project/sidecar.hpp"

namespace quillet {
namespace {

constexpr const char* kUsage =
    "usage: quillet check FOLDER [--json] [--roundtrip]\n"
    "  Loads FOLDER as the editor does and reports what it found.\n"
    "  --json       print one JSON object instead of text\n"
    "  --roundtrip  also write every file back in memory and report files whose bytes would change\n"
    "  exit status: 0 loaded without errors, 1 loaded with errors, 2 nothing could be loaded\n";

std::string shown(const std::string& rel) { return rel.empty() ? "." : rel; }

struct LocaleRow {
  std::string locale;
  std::vector<std::string> files;  // relative to the project root
  size_t keys = 0;
  size_t plurals = 0;
};

struct Problem {
  std::string code;  // warnings only
  std::string fileName;
  std::string message;
};

struct RoundtripRow {
  std::string file;
  bool identical = true;
  size_t firstDifferentLine = 0;
  std::string error;  // the file could not be written back at all
};

struct Report {
  std::string root;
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
  auto rootRelOf = [&](const std::string& rel) { return localesRel.empty() ? rel : localesRel + "/" + rel; };
  SavePlan plan = planSave(p, std::nullopt, format, false);
  SaveDecision decision = plan.decide(answerQuestions(realFileSystem(), p.localesPath, plan.questions));
  LastKnownTexts texts;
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
  for (const auto& refusal : decision.refused)
    report.roundtrip.push_back({rootRelOf(refusal.origin), false, 1, refusal.reason});
  report.roundtripWarnings = decision.warnings;
}

Report buildReport(const std::string& root, bool roundtrip) {
  Report report;
  report.root = root;
  report.roundtripRequested = roundtrip;
  WorkerPool pool;
  LoadResult r = loadProject(root, realFileSystem(), LoadOptions{&pool});
  report.projectType = r.detectedProjectType;
  report.format = r.effectiveFormat;
  report.layout = r.layout;
  if (!report.layout && r.project && r.effectiveFormat == "i18next-json") report.layout = std::string("flat");
  std::string localesRel;
  if (r.project) {
    localesRel = relativePath(r.project->folderPath, r.project->localesPath);
    report.localesPath = shown(localesRel);
  }
  auto errorPath = [&](const std::string& fileName) {
    if (fileName == root) return std::string(".");
    return localesRel.empty() ? fileName : localesRel + "/" + fileName;
  };
  for (const auto& e : r.errors) report.errors.push_back({e.kind.value_or(""), errorPath(e.fileName), e.message});
  for (const auto& w : r.warnings) report.warnings.push_back({w.code, w.fileName, w.message});
  report.issues = r.loadIssues;
  report.workspaceMembers = r.workspaceMembers;
  report.hint = r.failureHint;
  if (!r.project) return report;

  ListingCache listing(realFileSystem());
  std::optional<std::string> dialect = r.project->jsonDialect;
  SidecarRead sidecar = readSidecar(listing, std::move(*r.project), r.effectiveFormat, dialect);
  for (const auto& w : sidecar.warnings) {
    report.warnings.push_back({w.code, w.path, w.message});
    if (sidecar.state.existed && !sidecar.state.writable) report.errors.push_back({w.code, w.path, w.message});
  }
  const Project& p = sidecar.project;
  report.loaded = true;
  report.kind = p.kind;
  report.baseLocale = p.baseLocale;
  for (auto&& [locale, file] : p.files) {
    LocaleRow row;
    row.locale = locale;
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
    row.keys = file.entries.size() + row.plurals;
    for (auto&& [key, meta] : file.metadata)
      if (!file.entries.contains(key) && !(file.plurals && file.plurals->contains(key)) && livesOnlyInMetadata(meta))
        ++row.keys;
    report.locales.push_back(std::move(row));
  }
  if (roundtrip) roundtripProject(r, p, report);
  return report;
}

int exitStatus(const Report& r) { return !r.loaded ? 2 : r.errors.empty() ? 0 : 1; }

std::string toJson(const Report& r) {
  JsonObject o;
  auto opt = [](const std::optional<std::string>& s) { return s ? JsonValue(*s) : JsonValue(nullptr); };
  o.set("projectType", opt(r.projectType));
  o.set("format", opt(r.format));
  o.set("layout", opt(r.layout));
  o.set("localesPath", opt(r.localesPath));
  o.set("baseLocale", opt(r.baseLocale));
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
  o.set("exitStatus", static_cast<double>(exitStatus(r)));
  return writeJson(JsonValue(std::move(o))) + "\n";
}

const char* typeLabel(const std::optional<std::string>& type) {
  if (!type) return "not recognised";
  if (const ProjectTypeProfile* p = projectTypeProfile(*type)) return p->label.c_str();
  return type->c_str();
}

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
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
    size_t wLocale = 6, wKeys = 4;
    for (const auto& l : r.locales) {
      wLocale = std::max(wLocale, l.locale.size());
      wKeys = std::max(wKeys, std::to_string(l.keys).size());
    }
    out << std::left << std::setw(static_cast<int>(wLocale)) << "Locale" << "  " << std::right
        << std::setw(static_cast<int>(wKeys)) << "Keys" << "  Plurals  Files\n";
    for (const auto& l : r.locales) {
      std::string files;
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
  out << "\n";
  if (!r.loaded) out << "Nothing could be loaded.\n";
  else if (r.errors.empty()) out << "Loaded " << plural(r.locales.size(), "locale", "locales") << " without errors.\n";
  else
    out << "Loaded " << plural(r.locales.size(), "locale", "locales") << " with "
        << plural(r.errors.size(), "error", "errors") << ".\n";
  return out.str();
}

}  // namespace

int runCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool json = false, roundtrip = false;
  std::optional<std::string> folder;
  for (const auto& a : args) {
    if (a == "--json") json = true;
    else if (a == "--roundtrip") roundtrip = true;
    else if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      err << "quillet check: unknown option \"" << a << "\"\n" << kUsage;
      return 2;
    } else if (folder) {
      err << "quillet check: give one folder\n" << kUsage;
      return 2;
    } else {
      folder = a;
    }
  }
  if (!folder) {
    err << kUsage;
    return 2;
  }
  std::error_code ec;
  std::string root = std::filesystem::absolute(*folder, ec).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  FileKind kind = realFileSystem().kind(root);
  if (kind == FileKind::Missing) {
    err << "quillet check: \"" << *folder << "\" does not exist\n";
    return 2;
  }
  if (kind != FileKind::Directory && kind != FileKind::Symlink) {
    err << "quillet check: \"" << *folder << "\" is not a folder\n";
    return 2;
  }
  Report report = buildReport(root, roundtrip);
  out << (json ? toJson(report) : toText(report));
  return exitStatus(report);
}

}  // namespace quillet
