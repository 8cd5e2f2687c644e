/*
 * Runs the accept command: it parses the arguments, loads the project, and refuses unless the load
 * was complete. It reads the sidecar and the stamps file, then has planStampAll produce the new
 * stamps content for either every cell or one key's cells. That content is committed through a
 * CommitSession only when it differs from what is on disk. Cells a String Catalog marks for review
 * are left out of that plan; afterwards they are accepted through a HeadlessSave, so the stamps
 * file is written first and the catalog save comes second.
 */
#include "cli/accept.hpp"

#include "app/headless_save.hpp"
#include "cli/folder.hpp"
#include "core/text.hpp"
#include "platform/worker_pool.hpp"
#include "project/commit_session.hpp"
#include "project/loader.hpp"
#include "project/sidecar.hpp"
#include "stamps/stamps.hpp"

namespace quillet {
namespace {

constexpr const char* kUsage =
    "usage: quillet accept FOLDER --all\n"
    "       quillet accept FOLDER --key K [--locale L]\n"
    "  --all       stamp every translation that has no stamp yet against today's base text\n"
    "  --key K     confirm the translations of key K as they are now (with --locale, in locale L only)\n"
    "  exit status: 0 written, 1 refused, 2 nothing could be loaded\n";

constexpr const char* kNotLoaded =
    "This project did not fully load, so its translations cannot be stamped. Fix what the load reports, then run "
    "the command again.";

// 0 when committed, else 1 with the reason on `err`.
int commitOutcome(const CommitResult& result, std::ostream& err) {
  // Stale, Busy and Failed all return 1 with their own message, so a caller can only tell them
  // apart by the text on `err`.
  switch (result.kind) {
    case CommitKind::Committed: return 0;
    case CommitKind::Stale:
      err << "quillet accept: " << kStampsFile << " changed on disk while it was being written; nothing was written.\n";
      return 1;
    case CommitKind::Busy:
      err << "quillet accept: another process holds the project's save lock; nothing was written.\n";
      return 1;
    case CommitKind::Failed:
      err << "quillet accept: " << kStampsFile << " could not be written.\n";
      return 1;
  }
  // Reached only for a kind value outside the listed enumerators; it is treated as a refusal.
  return 1;
}

}  // namespace

int runAccept(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<std::string> folder, key, locale;
  bool all = false;
  // Arguments are read left to right, so an earlier bad argument returns 2 before a later --help
  // is seen.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    }
    if (a == "--all") {
      all = true;
    } else if (a == "--key" || a == "--locale") {
      if (i + 1 >= args.size()) {
        err << "quillet accept: " << a << " needs a value\n" << kUsage;
        return 2;
      }
      (a == "--key" ? key : locale) = args[++i];
    } else if (!takeFolderArgument("accept", a, folder, kUsage, err)) {
      return 2;
    }
  }
  // Rejects both and neither alike: `--all --key K` gives true == true, and no mode gives false ==
  // false. --locale without --key is also rejected.
  if (all == key.has_value() || (locale && !key)) {
    err << "quillet accept: give --all, or --key (with --locale if wanted)\n" << kUsage;
    return 2;
  }
  std::optional<std::string> root = commandFolder("accept", folder, kUsage, err);
  if (!root) return 2;

  WorkerPool pool;
  LoadResult r = loadProject(*root, realFileSystem(), LoadOptions{&pool});
  if (!r.project) {
    err << "quillet accept: nothing could be loaded from " << *root << "\n";
    return 2;
  }
  // Stamping against a catalog that is only partly read would confirm the wrong texts.
  if (!r.errors.empty() || !r.loadIssues.empty()) {
    err << kNotLoaded << "\n";
    for (const auto& e : r.errors) err << "  " << e.fileName << ": " << e.message << "\n";
    for (const auto& i : r.loadIssues) err << "  " << i.key << " (" << i.locale << "): " << i.message << "\n";
    return 1;
  }
  // Falls back to "arb" when the load settled on no format; the same value is used for planning
  // and for the review save.
  const std::string format = r.effectiveFormat.value_or("arb");
  ListingCache listing(realFileSystem());
  std::optional<std::string> dialect = r.project->jsonDialect;
  // The loaded project is moved into the sidecar read, so from here on only sidecar.project is
  // used.
  SidecarRead sidecar = readSidecar(listing, std::move(*r.project), r.effectiveFormat, dialect);
  const Project& project = sidecar.project;

  StampsRead read = readStampsFile(listing, *root);
  // A missing stamps file is not an error; planning then starts from empty Stamps, and the commit
  // below creates the file and its parent folders.
  if (!read.ok && read.reason != "absent") {
    err << read.message << "\n";
    return 1;
  }
  std::function<bool(const StampCell&)> select;
  // select stays empty for --all; the review walk below treats an empty select as matching every
  // cell.
  if (key) select = [&](const StampCell& c) { return c.key == *key && (!locale || c.locale == *locale); };
  StampsOnPlan plan = planStampAll(project, read.ok ? read.stamps : Stamps{}, format, select, /*restamp=*/key.has_value());
  if (!plan.ok) {
    err << "quillet accept: " << plan.message << "\n";
    return 1;
  }
  // With --key, no counted cell means the key (or the key in that locale) has no translation, so
  // nothing is written and the exit status is 1.
  if (key && plan.stamped + plan.alreadyStamped + plan.skippedForReview == 0) {
    err << "quillet accept: no translation of " << *key << (locale ? " in " + *locale : std::string()) << " to confirm\n";
    return 1;
  }
  // Cells a String Catalog marks for review are accepted as the editor accepts them: the review
  // state is cleared in the catalog and the stamp lands in the same commit.
  std::vector<IntentCell> review;
  // Walks the cells only when the plan reported review skips and collects the locale, key and
  // quantity of those that match the selection.
  if (plan.skippedForReview > 0)
    stampCells(project, plan.stamps, catalogReviewTest(project, format), [&](const StampCell& c) {
      if (!c.verdict.catalogReview || (select && !select(c))) return;
      if (c.verdict.stamped && !key) return;  // --all stamps only what has no stamp
      review.push_back({c.locale, c.key, c.quantity});
    });
  // Built by hand so the printed totals leave out skippedForReview; those cells are reported on
  // their own once the save below succeeds.
  StampsOnPlan counts;  // without the cells left for review: they are accepted below
  counts.stamped = plan.stamped;
  counts.locales = plan.locales;
  counts.alreadyStamped = plan.alreadyStamped;
  out << stampsOnCountsText(counts) << "\n";
  // Skips the write when the file exists and already has exactly the planned text. Even then, any
  // review cells still fall through to the editor save.
  if (!(read.ok && plan.content == read.text)) {
    CommitSession commits(realFileSystem());
    commits.texts().adopt(*root, {});
    CommitFile file;
    file.path = kStampsFile;
    // before holds the text read above, so a concurrent change shows up as Stale; when the file
    // was absent, before stays unset.
    if (read.ok) file.before = read.text;
    file.content = plan.content;
    file.createParents = !read.ok;
    // On a failed commit the review cells are not touched, so the catalog never holds cleared
    // review states without their stamps.
    if (int status = commitOutcome(commits.commitFiles(*root, {std::move(file)}), err)) return status;
    out << "Wrote " << kStampsFile << ". Commit it with the locale files.\n";
  } else if (review.empty()) {
    out << "Nothing to write: " << kStampsFile << " already holds these stamps.\n";
    return 0;
  }
  if (review.empty()) return 0;

  ProjectSettings settings = r.settings;
  settings.format = format;
  // The review accept goes through the editor's stamp path, which must see stamps as on even if
  // the config does not say so yet.
  settings.sourceStamps = true;  // the file exists now, whatever quillet.yaml says yet
  app::HeadlessSave editor(*root, r, project, settings);
  for (const auto& cell : review) app::acceptStamp(editor.state(), cell.key, cell.locale, cell.quantity);
  app::SaveResult saved = editor.save();
  for (const auto& line : editor.logs()) err << "quillet accept: " << line << "\n";
  // Intents left after a committed save mean some accepts were not written, and that counts as a
  // failure too.
  if (saved != app::SaveResult::Committed || !editor.state().stampIntents.empty()) {
    err << "quillet accept: the " << review.size() << " marked for review were not accepted ("
        << app::saveResultName(saved) << ").\n";
    return 1;
  }
  out << review.size() << (review.size() == 1 ? " translation" : " translations")
      << " marked for review in an Xcode catalog accepted: the review state is cleared. Wrote "
      << join(editor.written(), ", ") << ". Commit them together.\n";
  return 0;
}

}  // namespace quillet
