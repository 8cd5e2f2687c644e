// The usage scan of one project in one process: the project is loaded once, then scanned cold
// (empty cache; best of five) and warm (every file answered by the size-and-time cache), with the
// growth of the peak resident set over the first cold scan. Prints one JSON object.
//
//   scan_timing PROJECT_DIR [WARM_RUNS]   (WARM_RUNS, default 5: more of them for a profile of the warm scan)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/worker_pool.hpp"
#include "project/loader.hpp"
#include "usage/scan.hpp"

namespace {

long peakRssKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: scan_timing PROJECT_DIR [WARM_RUNS]\n";
    return 2;
  }
  using namespace quillet;
  std::string root = argv[1];
  WorkerPool pool;
  LoadResult loaded = loadProject(root, realFileSystem(), LoadOptions{&pool});
  if (!loaded.project || !loaded.effectiveFormat) {
    std::cerr << "scan_timing: no project in " << root << "\n";
    return 2;
  }
  usage::ScanCacheStore caches;
  auto run = [&](usage::ScanCacheStore& store) {
    usage::ScanContext ctx{&realFileSystem(), &pool, &store, nullptr};
    auto t0 = std::chrono::steady_clock::now();
    auto env = usage::scanProject(root, *loaded.project, *loaded.effectiveFormat, loaded.settings, {}, ctx);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return std::make_pair(ms, std::move(env));
  };
  long rssBefore = peakRssKb();
  auto [coldMs, cold] = run(caches);
  long rssAfterCold = peakRssKb();
  // Four more cold scans, each with a cache of its own: the best of five, as for the warm scan.
  for (int i = 0; i < 4; ++i) {
    usage::ScanCacheStore empty;
    coldMs = std::min(coldMs, run(empty).first);
  }
  double warmMs = 1e18;
  int warmRuns = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
  for (int i = 0; i < warmRuns; ++i) warmMs = std::min(warmMs, run(caches).first);
  uint64_t bytes = 0;
  auto cache = caches.get(root);
  for (const auto& [rel, entry] : *cache->files) bytes += entry.size;
  std::printf(
      "{\"filesRead\":%zu,\"bytes\":%llu,\"coldMs\":%.1f,\"warmMs\":%.2f,\"rssBeforeKb\":%ld,\"rssAfterColdKb\":%ld,"
      "\"unused\":%zu,\"undefined\":%zu}\n",
      cold->result ? cold->result->filesRead : 0, static_cast<unsigned long long>(bytes), coldMs, warmMs, rssBefore,
      rssAfterCold, cold->result ? cold->result->unused.size() : 0, cold->result ? cold->result->undefinedKeys.size() : 0);
  return 0;
}
