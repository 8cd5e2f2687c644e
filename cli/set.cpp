/*
 * Implements `quillet set`. runSet parses the flags into a Request, resolves the folder and calls
 * apply. apply loads the project, overlays the sidecar, validates the locale, key and form, and
 * runs the save gate. Only when the gate passes does it apply the edit through the editor's own
 * operations on a HeadlessSave and save it. apply reports through an Outcome whose status is the
 * exit code, and runSet prints that outcome as one JSON object or as text.
 */
#include "cli/set.hpp"

#include <filesystem>

#include "app/catalog_ops.hpp"
#include "app/headless_save.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/worker_pool.hpp"
#include "project/commit_session.hpp"
#include "project/loader.hpp"
#include "project/paths.hpp"
#include "project/save_plan.hpp"
#include "project/sidecar.hpp"

namespace quillet {
namespace {

constexpr const char* kUsage =
    "usage: quillet set FOLDER --locale L --key K --value V [--form Q] [--json]\n"
    "  Changes one translation (one plural form with --form) and saves it as the editor does.\n"
    "  --json  print one JSON object instead of text\n"
    "  exit status: 0 written, 1 refused, 2 nothing could be loaded\n";

struct Request {
  std::string folder, locale, key, value;
  std::optional<std::string> form;
  bool json = false;
};

struct Outcome {
  // Starts at 1, so every early return in apply is a refusal unless it sets 0 or 2.
  int status = 1;
  std::optional<std::string> previous;
  std::vector<std::string> written;   // relative to the project folder
  std::vector<std::string> warnings;  // the save's
  std::vector<std::string> refused;   // why nothing was written
};

// Gives the current text of the target cell: the plural form's text with --form, the plain entry
// otherwise. It gives nothing when the locale, the plural table, the key or the form is absent.
std::optional<std::string> cellText(const Project& p, const Request& r) {
  const LocaleFile* f = p.files.find(r.locale);
  if (!f) return std::nullopt;
  if (r.form) {
    if (!f->plurals) return std::nullopt;
    const PluralForms* forms = f->plurals->find(r.key);
    const std::string* text = forms ? forms->find(*r.form) : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }
  const std::string* text = f->entries.find(r.key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A key is plural if any locale's file lists it among its plurals, even when the target locale
// does not.
bool isPluralKey(const Project& p, const std::string& key) {
  for (auto&& [locale, file] : p.files) {
    (void)locale;
    if (file.plurals && file.plurals->contains(key)) return true;
  }
  return false;
}

// Refusals come in this order, each with status 1 and a reason: unknown locale, unknown key,
// plural key without --form, plain key with --form. A failed load gives status 2 instead.
Outcome apply(const Request& req, const std::string& root, const CatalogCheck& check) {
  Outcome o;
  WorkerPool pool;
  LoadResult r = loadProject(root, realFileSystem(), LoadOptions{&pool});
  if (!r.project) {
    o.status = 2;
    // The first load error becomes the reason, or a generic one when the load reports no error.
    o.refused.push_back(r.errors.empty() ? "nothing could be loaded" : r.errors.front().message);
    return o;
  }
  // Falls back to "arb" when no format was found; the value is used below only for the editor's
  // save settings.
  const std::string format = r.effectiveFormat.value_or("arb");
  ListingCache listing(realFileSystem());
  std::optional<std::string> dialect = r.project->jsonDialect;
  // The dialect is read before the project is moved into readSidecar.
  SidecarRead sidecar = readSidecar(listing, std::move(*r.project), r.effectiveFormat, dialect);
  Project project = std::move(sidecar.project);

  if (!project.files.contains(req.locale)) {
    o.refused.push_back("the project has no locale \"" + req.locale + "\"");
    return o;
  }
  bool plural = isPluralKey(project, req.key);
  bool known = std::find(project.allKeys.begin(), project.allKeys.end(), req.key) != project.allKeys.end();
  if (!known) {
    o.refused.push_back("the project has no key \"" + req.key + "\"");
    return o;
  }
  if (plural && !req.form) {
    o.refused.push_back("\"" + req.key + "\" is a plural key: give the form to set with --form");
    return o;
  }
  if (!plural && req.form) {
    o.refused.push_back("\"" + req.key + "\" is not a plural key: leave out --form");
    return o;
  }
  // Read before the edit so the report can show the old value; it stays empty when the cell had no
  // text.
  o.previous = cellText(project, req);

  // The save gate: the edit must be written exactly as planned and must not write new errors.
  try {
    // Plans the single edit against the unedited project with the caller's check. Both its
    // refusals and any exception it throws end the run with status 1, before the editor state is
    // built.
    VerifiedPlan gate = planVerified(project, {VerifiedEdit{req.key, req.locale, req.form, req.value}},
                                     r.settings, {}, check);
    if (!gate.ok) {
      for (const auto& refusal : gate.refusals) o.refused.push_back(refusal.message);
      return o;
    }
  } catch (const std::exception& e) {
    o.refused.push_back(e.what());
    return o;
  }

  // The editor's own operation, then the editor's save of the locale it made dirty (with the
  // stamps the edit confirms, when stamps are on).
  ProjectSettings settings = r.settings;
  settings.format = format;
  app::HeadlessSave editor(root, r, std::move(project), settings);
  app::EditorState& state = editor.state();
  if (req.form) app::updatePluralTranslation(state, req.locale, req.key, *req.form, req.value);
  else app::applyTranslations(state, req.locale, {{req.key, req.value}});
  // No dirty locale means there is nothing to save, so save() is not called.
  if (state.dirtyLocales.empty()) {
    o.status = 0;  // the value was already there
    return o;
  }
  app::SaveResult saved = editor.save();
  if (saved == app::SaveResult::Committed) {
    o.status = 0;
    o.written = editor.written();
    o.warnings = editor.logs();
    return o;
  }
  // On failure the save's logs become the reasons. Busy and Stale add their own reason, and the
  // generic reason is added only when the logs were empty.
  o.refused = editor.logs();
  if (saved == app::SaveResult::Busy) o.refused.push_back("another process holds the project's save lock");
  else if (saved == app::SaveResult::Stale) o.refused.push_back("a file changed on disk while it was being saved");
  else if (o.refused.empty()) o.refused.push_back("the files could not be written");
  return o;
}

// Quotes text as a JSON string, so the report shows escapes and an empty value unambiguously, e.g.
// "" for an empty string.
std::string jsonQuoted(const std::string& s) { return writeJson(JsonValue(s)); }

}  // namespace

int runSet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CatalogCheck& check) {
  Request req;
  std::optional<std::string> locale, key, value;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument as the option's value. A flag in last place fails, and a repeated
    // flag keeps its last value.
    auto next = [&](std::optional<std::string>& slot) {
      if (i + 1 >= args.size()) return false;
      slot = args[++i];
      return true;
    };
    bool ok = true;
    // Unlike scan, these options take no "=value" form: "--key=x" is refused as an unknown option.
    if (a == "--json") req.json = true;
    else if (a == "--locale") ok = next(locale);
    else if (a == "--key") ok = next(key);
    else if (a == "--value") ok = next(value);
    else if (a == "--form") ok = next(req.form);
    else if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      err << "quillet set: unknown option \"" << a << "\"\n" << kUsage;
      return 2;
    } else if (!req.folder.empty()) {
      err << "quillet set: give one folder\n" << kUsage;
      return 2;
    } else {
      req.folder = a;
    }
    if (!ok) {
      err << "quillet set: " << a << " needs a value\n" << kUsage;
      return 2;
    }
  }
  // The folder, --locale, --key and --value are all required; --form and --json are optional.
  if (req.folder.empty() || !locale || !key || !value) {
    err << kUsage;
    return 2;
  }
  req.locale = *locale;
  req.key = *key;
  req.value = *value;
  std::error_code ec;
  // Resolved the same way commandFolder does it, but a missing folder is also reported as "is not
  // a folder".
  std::string root = std::filesystem::absolute(req.folder, ec).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  FileKind kind = realFileSystem().kind(root);
  if (kind != FileKind::Directory && kind != FileKind::Symlink) {
    err << "quillet set: \"" << req.folder << "\" is not a folder\n";
    return 2;
  }

  Outcome o = apply(req, root, check);
  // JSON output always prints every field, with null for an absent form or previous value, and
  // returns the outcome's status, 2 included.
  if (req.json) {
    JsonObject j;
    j.set("locale", req.locale);
    j.set("key", req.key);
    j.set("form", req.form ? JsonValue(*req.form) : JsonValue(nullptr));
    j.set("value", req.value);
    j.set("previous", o.previous ? JsonValue(*o.previous) : JsonValue(nullptr));
    JsonArray written, warnings, refused;
    for (const auto& w : o.written) written.push_back(w);
    for (const auto& w : o.warnings) warnings.push_back(w);
    for (const auto& r : o.refused) refused.push_back(r);
    j.set("written", std::move(written));
    j.set("warnings", std::move(warnings));
    j.set("refused", std::move(refused));
    j.set("exitStatus", static_cast<double>(o.status));
    out << writeJson(JsonValue(std::move(j))) << "\n";
    return o.status;
  }
  std::string cell = req.key + (req.form ? " [" + *req.form + "]" : "") + " in " + req.locale;
  // A load failure prints only the first reason.
  if (o.status == 2) {
    err << "quillet set: could not load " << req.folder << ": " << (o.refused.empty() ? "" : o.refused.front()) << "\n";
    return 2;
  }
  if (o.status == 1) {
    err << "quillet set: refused to set " << cell << ":\n";
    for (const auto& r : o.refused) err << "  " << r << "\n";
    return 1;
  }
  // Prints old and new values, with "(none)" when the cell had no text, e.g. Set greeting in fr:
  // "Bonjour" → "Salut".
  out << "Set " << cell << ": " << (o.previous ? jsonQuoted(*o.previous) : std::string("(none)")) << " → "
      << jsonQuoted(req.value) << "\n";
  if (o.written.empty()) out << "Nothing to write: the value was already there.\n";
  for (const auto& w : o.written) out << "Wrote " << w << "\n";
  for (const auto& w : o.warnings) out << "Warning: " << w << "\n";
  return 0;
}

}  // namespace quillet
