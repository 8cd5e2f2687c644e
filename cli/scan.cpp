/*
 * Implements `quillet scan`. runScan parses the flags into usage::ScanOptions, resolves the
 * folder, loads the project and overlays its sidecar, then passes both to usage::scanProject. The
 * resulting envelope is printed either as JSON or through toText, and exitStatus maps it to 0, 1
 * or 2. When no project or format loads, runScan builds an error envelope itself, so every outcome
 * goes through the same printing and exit path.
 */
#include "cli/scan.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "cli/folder.hpp"
#include "core/json.hpp"
#include "core/quote.hpp"
#include "platform/worker_pool.hpp"
#include "project/loader.hpp"
#include "project/paths.hpp"
#include "project/sidecar.hpp"
#include "usage/scan.hpp"

namespace quillet {
namespace {

constexpr const char* kUsage =
    "usage: quillet scan FOLDER [--json] [--key K] [--sites] [--max-source-files N]\n"
    "                           [--ignore-key P]... [--ignore-file P]...\n"
    "  Reads the project's source code and lists keys no file uses and keys no locale file defines.\n"
    "  --json                print the result envelope as JSON\n"
    "  --key K               also report where key K is used\n"
    "  --sites               also list every used key with its call sites\n"
    "  --max-source-files N  read at most N source files (1 to 20000)\n"
    "  --ignore-key P        do not report keys matching P (* any text, ? one character)\n"
    "  --ignore-file P       skip source files matching P (** folders, * within a name)\n"
    "  exit status: 0 nothing unused or undefined, 1 something is, 2 the request or scan was refused\n";

// Picks the noun form from the count, e.g. plural(1, "site", "sites") gives "1 site" and plural(0,
// …) gives "0 sites".
std::string plural(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

void printSites(std::ostream& out, const std::vector<usage::Reference>& sites, bool withCertainty) {
  for (const auto& s : sites) {
    out << "    " << s.file << ":" << s.line;
    // Ambiguous sites are marked only when the caller asks; undefined-key sites are printed
    // without the mark.
    if (withCertainty && s.certainty == usage::Certainty::Ambiguous) out << " (ambiguous)";
    out << "\n";
  }
}

// An error envelope prints only its message; any other envelope is dereferenced for its result, so
// it must carry one.
std::string toText(const std::string& root, const usage::ScanEnvelope& env) {
  std::ostringstream out;
  if (env.error) {
    out << "Scan refused: " << env.error->second << "\n";
    return out.str();
  }
  const usage::ScanResult& r = *env.result;
  out << "Project   " << root << "\n";
  out << "Format    " << r.format << "\n";
  out << "Read      " << plural(r.filesRead, "source file", "source files") << (r.truncated ? " (stopped at the limit)" : "")
      << "\n";
  if (!r.unused.empty()) {
    out << "\nUnused keys (" << r.unused.size() << ")\n";
    for (const auto& u : r.unused) {
      out << "  " << u.key;
      // The search string is shown only when it differs from the key as listed.
      if (u.runtimeKey != u.key) out << "  (searched for " << quoteValue(u.runtimeKey) << ")";
      out << "\n";
    }
  }
  if (!r.undefinedKeys.empty()) {
    out << "\nUndefined keys (" << r.undefinedKeys.size() << ")\n";
    for (const auto& u : r.undefinedKeys) {
      out << "  " << u.key << "\n";
      printSites(out, *u.sites, false);
    }
  }
  if (r.keyUsage) {
    out << "\nKey " << quoteValue(r.keyUsage->key);
    if (!r.keyUsage->defined) out << ", not defined in any locale file";
    else if (r.keyUsage->runtimeKey != r.keyUsage->key) out << ", called as " << quoteValue(r.keyUsage->runtimeKey);
    out << ": " << plural(r.keyUsage->sites->size(), "site", "sites") << "\n";
    printSites(out, *r.keyUsage->sites, true);
  }
  if (r.sites) {
    out << "\nUsed keys (" << r.sites->size() << ")\n";
    for (const auto& [key, refs] : *r.sites) {
      out << "  " << key << "\n";
      printSites(out, *refs, true);
    }
  }
  if (!env.warnings.empty()) {
    out << "\nWarnings (" << env.warnings.size() << ")\n";
    for (const auto& w : env.warnings) out << "  [" << w.code << "] " << w.message << "\n";
  }
  out << "\n";
  // A refusal replaces the summary counts, and exitStatus turns the same refusal into 2.
  if (r.refusal) {
    out << "No verdict (" << *r.refusal << ").\n";
  } else {
    out << plural(r.usedCount, "key", "keys") << " of " << r.definedCount << " used, " << r.unused.size() << " unused, "
        << r.undefinedKeys.size() << " undefined";
    // The ignored clause appears only when some key was ignored; it then prints all three counts,
    // zeros included.
    if (r.ignored.byPattern + r.ignored.byMetadata + r.ignored.undefinedByPattern > 0)
      out << " (ignored: " << r.ignored.byPattern << " by pattern, " << r.ignored.byMetadata << " by metadata, "
          << r.ignored.undefinedByPattern << " undefined by pattern)";
    out << ".\n";
  }
  return out.str();
}

// Status 2 comes before everything else: either an error envelope or a result that refused to
// judge. Otherwise "issues" gives 1 and any other status gives 0.
int exitStatus(const usage::ScanEnvelope& env) {
  if (env.status == "error" || (env.result && env.result->refusal)) return 2;
  return env.status == "issues" ? 1 : 0;
}

}  // namespace

int runScan(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool json = false;
  std::optional<std::string> folder;
  usage::ScanOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::optional<std::string> inlineValue;
    // Only long options may carry "=value": "--key=a.b" splits into "--key" and "a.b", while
    // "-k=x" and any positional argument stay whole.
    if (a.rfind("--", 0) == 0) {
      if (size_t eq = a.find('='); eq != std::string::npos) {
        inlineValue = a.substr(eq + 1);
        a = a.substr(0, eq);
      }
    }
    // Takes the inline value first. Otherwise it consumes the next argument by advancing `i`, so
    // in "--key K" the loop skips K. At the end of the arguments there is no value.
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    // Flags without values refuse an inline one: "--json=1" falls through to takeFolderArgument
    // and is reported as an unknown option.
    if (a == "--json" && !inlineValue) {
      json = true;
    } else if (a == "--sites" && !inlineValue) {
      options.includeSites = true;
    } else if (a == "--key" || a == "--max-source-files" || a == "--ignore-key" || a == "--ignore-file") {
      auto v = value();
      if (!v) {
        err << "quillet scan: " << a << " needs a value\n" << kUsage;
        return 2;
      }
      if (a == "--key") {
        options.key = *v;
      } else if (a == "--ignore-key") {
        options.ignoreKeyPatterns.push_back(*v);
      } else if (a == "--ignore-file") {
        options.ignoreFilePatterns.push_back(*v);
      } else {
        // Text that strtod cannot read whole, such as "" or "12x", becomes NaN rather than a
        // partial number; "1e3" reads as 1000. The raw text travels alongside it in
        // maxSourceFilesText.
        char* end = nullptr;
        double n = std::strtod(v->c_str(), &end);
        options.maxSourceFiles = (v->empty() || *end) ? std::nan("") : n;
        options.maxSourceFilesText = *v;
      }
    } else if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    } else if (!takeFolderArgument("scan", args[i], folder, kUsage, err)) {
      return 2;
    }
  }
  std::optional<std::string> resolved = commandFolder("scan", folder, kUsage, err);
  if (!resolved) return 2;
  const std::string& root = *resolved;
  WorkerPool pool;
  LoadResult loaded = loadProject(root, realFileSystem(), LoadOptions{&pool});
  usage::ScanEnvelope env;
  // Without a project or an effective format there is nothing to scan. The error envelope then
  // goes through the same printing and exit path and gives status 2.
  if (!loaded.project || !loaded.effectiveFormat) {
    env.status = "error";
    env.error = {"INVALID_PROJECT", "No localization files could be loaded from " + quoteValue(root) +
                                        ", so there are no keys to look for."};
  } else {
    ListingCache listing(realFileSystem());
    // The dialect is copied before the project is moved into readSidecar.
    std::optional<std::string> dialect = loaded.project->jsonDialect;
    SidecarRead sidecar = readSidecar(listing, std::move(*loaded.project), loaded.effectiveFormat, dialect);
    usage::ScanContext context;
    // The same pool serves both the load and the scan.
    context.pool = &pool;
    env = *usage::scanProject(root, sidecar.project, *loaded.effectiveFormat, loaded.settings, options, context);
  }
  if (json) out << writeJson(usage::envelopeToJson(env)) << "\n";
  else if (env.error) err << "quillet scan: " << env.error->second << "\n";
  else out << toText(root, env);
  return exitStatus(env);
}

}  // namespace quillet
