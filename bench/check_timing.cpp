// The catalog check on a loaded project: a full pass (best of three), then the recheck after one
// edited cell of a translation and of the base text (best of five each), each recheck followed once
// by a full pass that must give the same list. Wall and processor times; prints one JSON object.
//
//   check_timing PROJECT_DIR
//   check_timing PROJECT_DIR --full-only N   (N full passes and nothing else, for a profiler)
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

#include "checks/catalog.hpp"
#include "core/json.hpp"
#include "project/loader.hpp"

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Processor time of this process, which a busy machine disturbs less than wall time.
double cpuMsSince(std::clock_t t) { return 1000.0 * static_cast<double>(std::clock() - t) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: check_timing PROJECT_DIR\n";
    return 2;
  }
  std::string root = std::filesystem::absolute(argv[1]).lexically_normal().string();
  WorkerPool pool;
  LoadResult r = loadProject(root, realFileSystem(), {&pool});
  if (!r.project) {
    std::cerr << "check_timing: " << root << " did not load\n";
    return 2;
  }
  Project p = std::move(*r.project);
  ProjectSettings settings = r.settings;
  settings.format = r.effectiveFormat.value_or("arb");

  IssueIndex index;
  if (argc >= 4 && std::string(argv[2]) == "--full-only") {
    for (int i = 0, n = std::stoi(argv[3]); i < n; ++i) index.full(p, settings);
    JsonObject codes;  // issues by code, to see what a profile's issue costs come from
    for (const Issue& issue : index.issues()) {
      const JsonValue* n = codes.find(issue.code);
      codes.set(issue.code, n ? n->asNumber() + 1 : 1.0);
    }
    std::cout << writeJson(JsonValue(std::move(codes))) << "\n";
    return 0;
  }
  double full = 1e300, fullCpu = 1e300;
  for (int i = 0; i < 3; ++i) {
    auto t = Clock::now();
    std::clock_t c = std::clock();
    index.full(p, settings);
    full = std::min(full, msSince(t));
    fullCpu = std::min(fullCpu, cpuMsSince(c));
  }
  size_t cells = index.completion().project.cells;
  size_t issues = index.issues().size();

  // A key in the middle of the list, edited in a locale in the middle of the files, then in the base.
  const std::string key = p.allKeys[p.allKeys.size() / 2];
  const std::string target = p.files.keyAt(p.files.size() / 2) == p.baseLocale ? p.files.keyAt(0) : p.files.keyAt(p.files.size() / 2);
  auto timeEdits = [&](const std::string& locale, bool& same, double& bestCpu) {
    double best = 1e300;
    bestCpu = 1e300;
    std::string original = p.files.at(locale).entries.find(key) ? *p.files.at(locale).entries.find(key) : std::string();
    for (int i = 0; i < 5; ++i) {
      p.files.at(locale).entries.set(key, original + (i % 2 ? " {name" : "  x"));
      auto t = Clock::now();
      std::clock_t c = std::clock();
      index.recheckKeys(p, settings, {key});
      best = std::min(best, msSince(t));
      bestCpu = std::min(bestCpu, cpuMsSince(c));
    }
    IssueIndex fresh;
    fresh.full(p, settings);
    same = fresh.issues() == index.issues();
    p.files.at(locale).entries.set(key, original);
    index.recheckKeys(p, settings, {key});
    return best;
  };
  bool sameTarget = false, sameBase = false;
  double recheckCpu = 0, recheckBaseCpu = 0;
  double recheck = timeEdits(target, sameTarget, recheckCpu);
  double recheckBase = timeEdits(p.baseLocale, sameBase, recheckBaseCpu);

  // The editing session hands each check a copy of the open project: what that copy costs.
  double copyMs = 1e300;
  for (int i = 0; i < 3; ++i) {
    auto t = Clock::now();
    Project copy = p;
    copyMs = std::min(copyMs, msSince(t));
  }

  JsonObject o;
  o.set("copyMs", copyMs);
  o.set("locales", static_cast<double>(p.files.size()));
  o.set("keys", static_cast<double>(p.allKeys.size()));
  o.set("cells", static_cast<double>(cells));
  o.set("issues", static_cast<double>(issues));
  o.set("fullMs", full);
  o.set("fullCpuMs", fullCpu);
  o.set("recheckMs", recheck);
  o.set("recheckCpuMs", recheckCpu);
  o.set("recheckBaseMs", recheckBase);
  o.set("recheckBaseCpuMs", recheckBaseCpu);
  o.set("recheckEqualsFull", sameTarget && sameBase);
  std::cout << writeJson(JsonValue(std::move(o))) << "\n";
  return sameTarget && sameBase ? 0 : 1;
}
