// ARB read and write throughput on a generated ~20 MB file, next to simdjson merely parsing the
// same bytes (the floor any JSON-based reader stands on).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>

#include "formats/registry.hpp"

namespace {

const std::string& arbText() {
  static const std::string text = [] {
    std::string t = "{\n  \"@@locale\": \"en\",\n  \"@@last_modified\": \"2026-12-01T00:00:00.000Z\"";
    for (int i = 0; t.size() < (20u << 20); ++i) {
      std::string k = "screen" + std::to_string(i % 97) + "_label" + std::to_string(i);
      t += ",\n  \"" + k + "\": ";
      switch (i % 5) {
        case 0:
          t += "\"{count, plural, =0{No messages} one{# message from {sender}} other{# messages from {sender}}}\"";
          break;
        case 1:
          t += "\"Hello {name}, you have {count} new notifications — check them \\\"now\\\"\"";
          break;
        case 2:
          t += "\"{gender, select, male{He liked your post} female{She liked your post} other{They liked your post}}\"";
          break;
        default:
          t += "\"Settings and preferences for item number " + std::to_string(i) + "\"";
      }
      t += ",\n  \"@" + k + "\": {\n    \"description\": \"Label shown on screen " + std::to_string(i % 97) +
           "\",\n    \"placeholders\": {\n      \"count\": {\n        \"type\": \"int\"\n      }\n    }\n  }";
    }
    return t + "\n}\n";
  }();
  return text;
}

void BM_SimdjsonParseOnly(benchmark::State& state) {
  const std::string& t = arbText();
  simdjson::dom::parser parser;
  simdjson::padded_string padded(t);
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    benchmark::DoNotOptimize(doc.error());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_ArbParse(benchmark::State& state) {
  const std::string& t = arbText();
  const auto& arb = quillet::formatRegistry().adapterFor("arb");
  for (auto _ : state) {
    auto file = arb.parse(t, "app_en.arb");
    benchmark::DoNotOptimize(file.entries.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_ArbSerialize(benchmark::State& state) {
  const std::string& t = arbText();
  const auto& arb = quillet::formatRegistry().adapterFor("arb");
  auto file = arb.parse(t, "app_en.arb");
  // One edited form, so the plural is rebuilt rather than copied from its source text.
  file.plurals->valueAt(0).set("other", "# edited");
  for (auto _ : state) {
    auto out = arb.serialize(file);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_ArbParseAndSerialize(benchmark::State& state) {
  const std::string& t = arbText();
  const auto& arb = quillet::formatRegistry().adapterFor("arb");
  for (auto _ : state) {
    auto out = arb.serialize(arb.parse(t, "app_en.arb"));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

}  // namespace

// Names "<format>/floor|parse|serialize": bench/report.mjs sets each format beside its floor.
BENCHMARK(BM_SimdjsonParseOnly)->Name("ARB/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArbParse)->Name("ARB/parse")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArbSerialize)->Name("ARB/serialize")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArbParseAndSerialize)->Name("ARB/parse+serialize")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
