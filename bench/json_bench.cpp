// JSON reading and writing on a generated ~20 MB ARB catalog, next to simdjson's DOM parse alone
// (the floor for readJson) and our own scanner (what a text simdjson cannot represent costs).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>

#include "core/json.hpp"
#include "core/json_detail.hpp"

using namespace quillet;

namespace {

// A top-level object of messages, each followed by its "@key" metadata object.
const std::string& catalog() {
  // Appends one message and its metadata per round until the text reaches 20 MiB (20u << 20 =
  // 20,971,520 bytes), so it ends a little over that. Each message mixes JSON escapes, raw
  // non-ASCII UTF-8 and an ICU plural, and each metadata object nests placeholders and a number in
  // exponent form.
  static const std::string text = [] {
    std::string t = "{\n  \"@@locale\": \"de\",\n  \"@@last_modified\": \"2024-05-01T10:00:00Z\"";
    for (int i = 0; t.size() < (20u << 20); ++i) {
      // i % 97 repeats the screen prefix, while the trailing i keeps every key distinct.
      std::string key = "screen" + std::to_string(i % 97) + "_label" + std::to_string(i);
      t += ",\n  \"" + key + "\": \"Hallo {name}, du hast {count, plural, =0{keine Nachrichten} one{eine Nachricht} other{# Nachrichten}} \\u00fcber \\\"Gr\xC3\xBC\xC3\x9F" "e\\\"\\n" + std::to_string(i) + "\"";
      t += ",\n  \"@" + key + "\": {\n    \"description\": \"Begr\xC3\xBC\xC3\x9Fung auf dem Bildschirm " + std::to_string(i % 97) +
           " \xF0\x9F\x91\x8B\",\n    \"placeholders\": {\n      \"name\": {\n        \"type\": \"String\",\n        \"example\": \"Bob\"\n      },\n"
           "      \"count\": {\n        \"type\": \"int\",\n        \"format\": \"compact\",\n        \"optionalParameters\": {\"decimalDigits\": 2, \"ratio\": 1.5e-3}\n      }\n    }\n  }";
    }
    return t + "\n}\n";
  }();
  return text;
}

// bytes_per_second comes from iterations times catalog size. The MB counter is the catalog size in
// decimal megabytes, so 20,971,600 bytes show as about 20.97.
void counters(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(catalog().size()));
  state.counters["MB"] = static_cast<double>(catalog().size()) / 1e6;
}

void SimdjsonDomParse(benchmark::State& state) {
  // Copied into padded memory once, outside the loop, so the copy is not timed; the reused parser
  // keeps its buffers between passes.
  simdjson::padded_string padded(catalog());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) state.SkipWithError("simdjson rejected the catalog");
    benchmark::DoNotOptimize(root);
  }
  counters(state);
}

// Freeing the previous value is left out of the reading figures; FreeValue shows its cost.
void ReadJson(benchmark::State& state) {
  // Builds the catalog before the timed loop; otherwise the first pass would include generating
  // it.
  catalog();
  JsonValue v;
  for (auto _ : state) {
    v = readJson(catalog());
    benchmark::DoNotOptimize(v);
    state.PauseTiming();
    v = JsonValue();
    state.ResumeTiming();
  }
  counters(state);
}

void ReadJsonScannerOnly(benchmark::State& state) {
  catalog();
  JsonValue v;
  for (auto _ : state) {
    // Same pause-and-reset pattern as ReadJson, with readJsonScanner in place of readJson.
    v = json_detail::readJsonScanner(catalog());
    benchmark::DoNotOptimize(v);
    state.PauseTiming();
    v = JsonValue();
    state.ResumeTiming();
  }
  counters(state);
}

// The inverse of ReadJson: each pass parses with the timer paused and times only the assignment of
// an empty value over the tree.
void FreeValue(benchmark::State& state) {
  JsonValue v;
  for (auto _ : state) {
    state.PauseTiming();
    v = readJson(catalog());
    state.ResumeTiming();
    v = JsonValue();
    benchmark::DoNotOptimize(v);
  }
  counters(state);
}

void WriteJson(benchmark::State& state) {
  // Parsed once; the loop times writeJson alone on the same tree.
  JsonValue v = readJson(catalog());
  for (auto _ : state) {
    std::string out = writeJson(v);
    benchmark::DoNotOptimize(out);
  }
  counters(state);
}

}  // namespace

BENCHMARK(SimdjsonDomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadJson)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadJsonScannerOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteJson)->Unit(benchmark::kMillisecond);
BENCHMARK(FreeValue)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
