// String Catalog read and write throughput on a generated ~20 MB catalog in Xcode's layout, next to
// simdjson merely parsing the same bytes (the floor any JSON-based reader stands on).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>

#include "formats/registry.hpp"

namespace {

const char* const kLocales[] = {"de", "en", "es", "fr", "it", "ja", "pt-BR", "zh-Hans"};

std::string unit(const std::string& indent, const char* state, const std::string& value) {
  return indent + "\"stringUnit\" : {\n" + indent + "  \"state\" : \"" + state + "\",\n" + indent + "  \"value\" : \"" +
         value + "\"\n" + indent + "}";
}

const std::string& catalogText() {
  static const std::string text = [] {
    std::string t = "{\n  \"sourceLanguage\" : \"en\",\n  \"strings\" : {";
    for (int i = 0; t.size() < (20u << 20); ++i) {
      std::string key = "screen" + std::to_string(i % 97) + ".label" + std::to_string(i);
      t += i == 0 ? "\n" : ",\n";
      t += "    \"" + key + "\" : {\n";
      if (i % 7 == 0) t += "      \"comment\" : \"Label shown on screen " + std::to_string(i % 97) + "\",\n";
      t += "      \"localizations\" : {";
      bool first = true;
      for (const char* locale : kLocales) {
        t += first ? "\n" : ",\n";
        first = false;
        t += "        \"" + std::string(locale) + "\" : {\n";
        const char* state = i % 11 == 0 ? "needs_review" : "translated";
        if (i % 5 == 0) {
          t += "          \"variations\" : {\n            \"plural\" : {\n              \"one\" : {\n" +
               unit("                ", state, "%lld message from %@ (" + std::string(locale) + ")") +
               "\n              },\n              \"other\" : {\n" +
               unit("                ", state, "%lld messages from %@ (" + std::string(locale) + ")") +
               "\n              }\n            }\n          }\n";
        } else {
          t += unit("          ", state, "Settings and preferences for item " + std::to_string(i) + " — " + locale) + "\n";
        }
        t += "        }";
      }
      t += "\n      }\n    }";
    }
    return t + "\n  },\n  \"version\" : \"1.0\"\n}";
  }();
  return text;
}

void BM_SimdjsonParseOnly(benchmark::State& state) {
  const std::string& t = catalogText();
  simdjson::dom::parser parser;
  simdjson::padded_string padded(t);
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    benchmark::DoNotOptimize(doc.error());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_CatalogParse(benchmark::State& state) {
  const std::string& t = catalogText();
  const auto& catalog = quillet::formatRegistry().adapterFor("xcstrings");
  for (auto _ : state) {
    auto files = catalog.parseMultiLocale(t, "Localizable.xcstrings");
    benchmark::DoNotOptimize(files.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_CatalogSerialize(benchmark::State& state) {
  const std::string& t = catalogText();
  const auto& catalog = quillet::formatRegistry().adapterFor("xcstrings");
  auto files = catalog.parseMultiLocale(t, "Localizable.xcstrings");
  // One edited source text with review on source edit, so the states are recomputed.
  files.at("en").entries.valueAt(1) = "Edited source";
  quillet::MultiLocaleSerializeOptions options;
  options.reviewOnSourceEdit = true;
  for (auto _ : state) {
    auto out = catalog.serializeMultiLocale(files, options);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

}  // namespace

// Names "<format>/floor|parse|serialize": bench/report.mjs sets each format beside its floor.
BENCHMARK(BM_SimdjsonParseOnly)->Name("String Catalog/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogParse)->Name("String Catalog/parse")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogSerialize)->Name("String Catalog/serialize")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
