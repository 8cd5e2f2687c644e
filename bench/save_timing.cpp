// One edited cell to a committed file: loads a generated project, then repeatedly changes one
// value of the base locale and saves that locale through the real pipeline, timing each stage:
// plan (the whole save set: serialize and read-back check included), serialize alone, verify alone
// (parse the text again and compare), and commit (lock, compare with disk, stage, flush, rename).
// The floor writes the same bytes to a new file beside the target, flushes it and renames it over
// the target. Prints one JSON object.
//
//   save_timing PROJECT_DIR [ITERATIONS]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/json.hpp"
#include "formats/registry.hpp"
#include "platform/state.hpp"
#include "project/commit.hpp"
#include "project/commit_session.hpp"
#include "project/loader.hpp"
#include "project/save_plan.hpp"

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Best {
  double ms = 1e300;
  void add(double v) { ms = std::min(ms, v); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: save_timing PROJECT_DIR [ITERATIONS]\n";
    return 2;
  }
  std::string root = std::filesystem::absolute(argv[1]).lexically_normal().string();
  int iterations = argc > 2 ? std::atoi(argv[2]) : 5;
  WorkerPool pool;
  LoadResult r = loadProject(root, realFileSystem(), {&pool});
  if (!r.project) {
    std::cerr << "save_timing: " << root << " did not load\n";
    return 2;
  }
  Project& p = *r.project;
  std::string format = r.effectiveFormat.value_or("arb");
  const std::string& locale = p.baseLocale;
  LocaleFile& file = p.files.at(locale);
  if (file.entries.empty()) {
    std::cerr << "save_timing: the base locale has no entries\n";
    return 2;
  }
  std::string key = file.entries.keyAt(file.entries.size() / 2);
  // The file that holds the key, and how it is written.
  std::string origin, relInLocales;
  if (p.multiOrigin()) {
    origin = *p.keyOriginPath.find(key);
    relInLocales = *p.filesByOrigin.at(locale).find(origin);
    format = originFormat(p, origin, format);
  } else {
    relInLocales = *p.filePaths.find(locale);
  }
  std::string relPath = relativePath(root, joinPath(p.localesPath, relInLocales));
  const FormatAdapter& adapter = formatRegistry().adapterFor(format, p.jsonDialect, p.arbUseEscaping);
  auto editedFile = [&] { return p.multiOrigin() ? originView(p, locale, origin) : file; };

  std::string stateDir =
      (std::filesystem::temp_directory_path() / ("quillet-save-bench-" + std::to_string(::getpid()))).string();
  CommitPort port(realFileSystem(), root, stateDir);
  OrderedMap<std::string> onDisk = r.textsRead;  // what each file holds now
  const std::string original = *onDisk.find(relPath);

  Best plan, serialize, verify, commit, total, floor;
  size_t bytes = 0;
  for (int i = 0; i < iterations; ++i) {
    file.entries.set(key, "edited value " + std::to_string(i));

    auto t = Clock::now();
    SavePlan sp = planSave(p, std::vector<std::string>{locale}, format, false, &pool);
    SaveDecision d = sp.decide(answerQuestions(realFileSystem(), p.localesPath, sp.questions));
    double planMs = msSince(t);
    plan.add(planMs);
    if (d.files.empty() || !d.refused.empty()) {
      std::cerr << "save_timing: the save was refused\n";
      return 1;
    }

    LocaleFile edited = editedFile();
    bool companion = format == "ios-strings" && relInLocales.size() > 8 &&
                     relInLocales.compare(relInLocales.size() - 8, 8, ".strings") == 0;
    t = Clock::now();
    std::string text = adapter.multiLocale() ? adapter.serializeMultiLocale(p.files, {}) : adapter.serialize(edited);
    serialize.add(msSince(t));

    t = Clock::now();
    LocaleFileMap meant, back;
    if (adapter.multiLocale()) {
      meant = p.files;
      back = adapter.parseMultiLocale(text, relInLocales);
    } else {
      meant.set(locale, std::move(edited));  // not used after this
      LocaleFile reread = adapter.parse(text, relInLocales);
      reread.locale = locale;
      back.set(locale, std::move(reread));
    }
    bool same = !roundtripDifference(format, meant, back, companion).has_value();
    verify.add(msSince(t));
    if (!same) {
      std::cerr << "save_timing: the text does not read back\n";
      return 1;
    }

    LastKnownTexts known;
    known.adopt(root, onDisk);
    std::vector<CommitFile> files =
        commitFilesFor(d, relativePath(root, p.localesPath), known, p, format);
    t = Clock::now();
    WriteOutcome w = writeFiles(port, files);
    double commitMs = msSince(t);
    commit.add(commitMs);
    total.add(planMs + commitMs);
    if (!w.ok) {
      std::cerr << "save_timing: " << w.code << ": " << w.message << "\n";
      return 1;
    }
    for (const auto& f : files) onDisk.set(f.path, f.content);
    const std::string& content = *onDisk.find(relPath);
    bytes = content.size();

    // The floor: the same bytes written to a new file beside the target, flushed, renamed over it.
    std::string target = joinPath(root, relPath);
    std::string temp = joinPath(parentPath(target), ".save-floor.tmp");
    t = Clock::now();
    realFileSystem().createNew(temp, content, 0644);
    realFileSystem().rename(temp, target);
    realFileSystem().syncFolder(parentPath(target));
    floor.add(msSince(t));
  }
  // Leave the project as it was generated.
  WriteOutcome restore = writeFiles(port, {CommitFile{relPath, *onDisk.find(relPath), original, false}});
  std::filesystem::remove_all(stateDir);
  if (!restore.ok) std::cerr << "save_timing: could not restore " << relPath << ": " << restore.message << "\n";

  JsonObject o;
  o.set("file", relPath);
  o.set("bytes", static_cast<double>(bytes));
  o.set("planMs", plan.ms);
  o.set("serializeMs", serialize.ms);
  o.set("verifyMs", verify.ms);
  o.set("commitMs", commit.ms);
  o.set("totalMs", total.ms);
  o.set("floorMs", floor.ms);
  std::string json = writeJson(JsonValue(std::move(o)));
  // One line, for a .jsonl file.
  std::string line;
  for (char c : json)
    if (c != '\n') line += c;
  std::cout << line << "\n";
  return 0;
}
