// Source stamps on a loaded project with every cell stamped: the verdicts of every cell beside the
// full catalog check, and the stamps file written and read back beside simdjson parsing the same
// bytes. Best of three, processor time (wall beside it); prints one JSON object.
//
//   stamps_timing PROJECT_DIR [verdicts|file|write|read]
// With a part named, only that part runs (ten times; writing or reading alone a hundred times), for
// a profiler.
#include <simdjson.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "checks/catalog.hpp"
#include "project/loader.hpp"
#include "stamps/stamps.hpp"

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

struct Timing {
  double ms = 1e300, cpuMs = 1e300;
};

Timing bestOf(int runs, const std::function<void()>& fn) {
  Timing t;
  for (int i = 0; i < runs; ++i) {
    auto w = Clock::now();
    std::clock_t c = std::clock();
    fn();
    t.ms = std::min(t.ms, std::chrono::duration<double, std::milli>(Clock::now() - w).count());
    t.cpuMs = std::min(t.cpuMs, 1000.0 * static_cast<double>(std::clock() - c) / CLOCKS_PER_SEC);
  }
  return t;
}

std::string json(const char* name, const Timing& t) {
  return std::string("\"") + name + "Ms\":" + std::to_string(t.ms) + ",\"" + name + "CpuMs\":" + std::to_string(t.cpuMs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: stamps_timing PROJECT_DIR\n";
    return 2;
  }
  std::string root = std::filesystem::absolute(argv[1]).lexically_normal().string();
  WorkerPool pool;
  LoadResult r = loadProject(root, realFileSystem(), {&pool});
  if (!r.project) {
    std::cerr << "stamps_timing: " << root << " did not load\n";
    return 2;
  }
  const Project& p = *r.project;
  ProjectSettings settings = r.settings;
  settings.format = r.effectiveFormat.value_or("arb");

  StampsOnPlan all = planStampAll(p, Stamps{}, *settings.format);
  if (!all.ok) {
    std::cerr << "stamps_timing: " << all.message << "\n";
    return 2;
  }
  if (argc > 2) {
    const std::string part = argv[2];
    const std::string written = serializeStamps(all.stamps).text;
    for (int i = 0; i < (part == "write" || part == "read" ? 100 : 10); ++i) {
      if (part == "verdicts") {
        stampIssues(p, all.stamps, *settings.format);
      } else if (part == "file") {
        if (!parseStamps(serializeStamps(all.stamps).text).ok) return 1;
      } else if (part == "write") {
        if (!serializeStamps(all.stamps).ok) return 1;
      } else if (part == "read") {
        if (!parseStamps(written).ok) return 1;
      } else {
        std::cerr << "stamps_timing: the part is verdicts, file, write or read\n";
        return 2;
      }
    }
    return 0;
  }
  IssueIndex index;
  Timing check = bestOf(3, [&] { index.full(p, settings); });
  size_t current = 0;
  Timing verdicts = bestOf(3, [&] {
    StampIssues v = stampIssues(p, all.stamps, *settings.format);
    current = v.counts.at("current");
  });

  std::string text;
  Timing write = bestOf(3, [&] { text = serializeStamps(all.stamps).text; });
  bool same = false;
  Timing read = bestOf(3, [&] { same = parseStamps(text).ok; });
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  Timing floor = bestOf(3, [&] {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc)) std::abort();
  });

  std::cout << "{\"cells\":" << all.stamped << ",\"current\":" << current << ",\"bytes\":" << text.size()
            << ",\"readBack\":" << (same ? "true" : "false") << "," << json("check", check) << ","
            << json("verdicts", verdicts) << "," << json("write", write) << "," << json("read", read) << ","
            << json("simdjson", floor) << "}\n";
  return 0;
}
