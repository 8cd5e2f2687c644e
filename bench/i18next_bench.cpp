// i18next JSON read and write throughput on a generated ~20 MB nested file, next to simdjson
// merely parsing the same bytes (the floor any JSON-based reader stands on).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>

#include "formats/registry.hpp"

namespace {

// Namespaced sections of screens, each with labels, a plural, an ordinal and now and then a
// value that is not text.
const std::string& i18nextText() {
  static const std::string text = [] {
    std::string t = "{";
    for (int s = 0; t.size() < (20u << 20); ++s) {
      t += s ? ",\n" : "\n";
      t += "  \"section" + std::to_string(s) + "\": {";
      for (int i = 0; i < 40; ++i) {
        std::string k = "screen" + std::to_string(i);
        t += i ? ",\n" : "\n";
        t += "    \"" + k + "\": {\n";
        t += "      \"title\": \"Settings and preferences for item number " + std::to_string(i) + "\",\n";
        t += "      \"welcome\": \"Hello {{name}}, you have {{count}} new notifications — check them \\\"now\\\"\",\n";
        t += "      \"message_one\": \"{{count}} message from {{sender}}\",\n";
        t += "      \"message_other\": \"{{count}} messages from {{sender}}\",\n";
        t += "      \"rank_ordinal_one\": \"{{count}}st\",\n";
        t += "      \"rank_ordinal_two\": \"{{count}}nd\",\n";
        t += "      \"rank_ordinal_few\": \"{{count}}rd\",\n";
        t += "      \"rank_ordinal_other\": \"{{count}}th\"";
        if (i % 10 == 0) t += ",\n      \"limits\": [\n        1,\n        10\n      ]";
        t += "\n    }";
      }
      t += "\n  }";
    }
    return t + "\n}\n";
  }();
  return text;
}

void BM_SimdjsonParseOnly(benchmark::State& state) {
  const std::string& t = i18nextText();
  simdjson::dom::parser parser;
  simdjson::padded_string padded(t);
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    benchmark::DoNotOptimize(doc.error());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_I18nextParse(benchmark::State& state) {
  const std::string& t = i18nextText();
  const auto& adapter = quillet::formatRegistry().adapterFor("i18next-json");
  for (auto _ : state) {
    auto file = adapter.parse(t, "locales/en/translation.json");
    benchmark::DoNotOptimize(file.entries.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_I18nextSerialize(benchmark::State& state) {
  const std::string& t = i18nextText();
  const auto& adapter = quillet::formatRegistry().adapterFor("i18next-json");
  auto file = adapter.parse(t, "locales/en/translation.json");
  file.entries.valueAt(0) = "edited";
  for (auto _ : state) {
    auto out = adapter.serialize(file);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_I18nextDialectParseAndSerialize(benchmark::State& state) {
  const std::string& t = i18nextText();
  const auto& adapter = quillet::formatRegistry().adapterFor("i18next-json", std::string("slang"));
  for (auto _ : state) {
    auto out = adapter.serialize(adapter.parse(t, "strings_en.i18n.json"));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

}  // namespace

// Names "<format>/floor|parse|serialize": bench/report.mjs sets each format beside its floor.
BENCHMARK(BM_SimdjsonParseOnly)->Name("i18next/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_I18nextParse)->Name("i18next/parse")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_I18nextSerialize)->Name("i18next/serialize")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_I18nextDialectParseAndSerialize)->Name("i18next/dialect-parse+serialize")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
