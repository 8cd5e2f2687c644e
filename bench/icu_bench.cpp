// ICU message parsing throughput over the messages of tests/fixtures/icu/bench-messages.txt (one
// a line), the same set bench/icu_formatjs.mjs times formatjs on. Prints
// "icu_parse_msgs_per_sec N" (per CPU second, as items_per_second) for the default options after
// the benchmark table.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/icu.hpp"

namespace {

// The environment variable, when set, replaces the fixture path; otherwise the path is built from
// this source file's compile-time location, two folders up, so the default only resolves where the
// source tree is present.
std::filesystem::path messagesPath() {
  if (const char* p = std::getenv("QUILLET_ICU_BENCH_MESSAGES")) return p;
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "icu" /
         "bench-messages.txt";
}

const std::vector<std::string>& messages() {
  // Built once, on the first call, by a function-local static, and shared by every benchmark. A
  // line keeps any trailing carriage return, and an empty line becomes an empty message.
  static const std::vector<std::string> all = [] {
    std::ifstream in(messagesPath(), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", messagesPath().c_str());
      std::exit(1);
    }
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }();
  return all;
}

// Written only by BM_IcuParse and read by main after every benchmark has run.
double lastRate = 0;

void parseAll(benchmark::State& state, const quillet::IcuOptions& options, bool record) {
  const auto& ms = messages();
  size_t failures = 0;
  // Processor time, not wall time, so the printed rate is per CPU second. Google benchmark calls
  // this function several times, and each recording call overwrites lastRate, so main prints the
  // last one.
  std::clock_t start = std::clock();
  for (auto _ : state) {
    for (const std::string& m : ms) {
      quillet::IcuParseResult r = quillet::parseIcu(m, options);
      // Counted over every pass and divided by the pass count below: 200 passes with 3 failing
      // messages each give 600, reported as 3.
      failures += !r.ok;
      benchmark::DoNotOptimize(r.elements.data());
    }
  }
  double secs = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ms.size()));
  state.counters["failures_per_pass"] = static_cast<double>(failures) / static_cast<double>(state.iterations());
  if (record && secs > 0) lastRate = static_cast<double>(state.iterations() * ms.size()) / secs;
}

void BM_IcuParse(benchmark::State& state) { parseAll(state, {}, true); }
void BM_IcuParseIgnoreTag(benchmark::State& state) { parseAll(state, {true, std::nullopt}, false); }
void BM_IcuParseApostrophesAsText(benchmark::State& state) { parseAll(state, {false, false}, false); }

}  // namespace

BENCHMARK(BM_IcuParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuParseIgnoreTag)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuParseApostrophesAsText)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  bool json = false;
  // Read before Initialize, which strips the flags it recognises from argv.
  for (int i = 1; i < argc; ++i) json = json || std::strcmp(argv[i], "--benchmark_format=json") == 0;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Kept off a JSON stdout so that it stays one JSON document.
  if (!json && lastRate > 0) std::printf("icu_parse_msgs_per_sec %.0f\n", lastRate);
  return 0;
}
