// String Catalog read and write throughput on a generated ~20 MB catalog in Xcode's layout, next to
// simdjson merely parsing the same bytes (the floor any JSON-based reader stands on).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/format_bench.hpp"
#include "formats/registry.hpp"

namespace quillet {
namespace {

// Every key gets one localization per locale, in this order.
const char* const kLocales[] = {"de", "en", "es", "fr", "it", "ja", "pt-BR", "zh-Hans"};

// Splices value in without escaping, so generated values must not contain quotes or backslashes.
std::string unit(const std::string& indent, const char* state, const std::string& value) {
  return indent + "\"stringUnit\" : {\n" + indent + "  \"state\" : \"" + state + "\",\n" + indent + "  \"value\" : \"" +
         value + "\"\n" + indent + "}";
}

const std::string& catalogText() {
  static const std::string text = [] {
    std::string t = "{\n  \"sourceLanguage\" : \"en\",\n  \"strings\" : {";
    for (int i = 0; t.size() < (20u << 20); ++i) {
      std::string key = "screen" + std::to_string(i % 97) + ".label" + std::to_string(i);
      // A comma comes before every key but the first, which keeps the object valid JSON.
      t += i == 0 ? "\n" : ",\n";
      t += "    \"" + key + "\" : {\n";
      // The modulos mix shapes by key index: every 7th key carries a comment, every 11th marks its
      // units needs_review, and every 5th uses one/other plural variations. Key 0 gets all three;
      // key 35 gets a comment and plurals, translated.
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

// A namespace-scope initialiser, so the benchmarks are handed to addSimdjsonFloor and bench::add
// before the main from BENCHMARK_MAIN runs them; the bool itself is never read.
const bool registered = [] {
  bench::addSimdjsonFloor("String Catalog", catalogText);
  const auto& catalog = formatRegistry().adapterFor("xcstrings");
  // The factory receives the text and returns the closure that is timed, so work in the factory
  // body stays untimed.
  bench::add("String Catalog", "parse", catalogText, [&catalog](const std::string& t) {
    return [&catalog, &t] { benchmark::DoNotOptimize(catalog.parseMultiLocale(t, "Localizable.xcstrings").size()); };
  });
  bench::add("String Catalog", "serialize", catalogText, [&catalog](const std::string& t) {
    // Parsing here keeps it out of the serialize timing; the shared_ptr keeps the map alive in
    // every copy of the closure.
    auto files = std::make_shared<LocaleFileMap>(catalog.parseMultiLocale(t, "Localizable.xcstrings"));
    // One edited source text with review on source edit, so the states are recomputed.
    files->at("en").entries.valueAt(1) = "Edited source";
    MultiLocaleSerializeOptions options;
    options.reviewOnSourceEdit = true;
    return [&catalog, files, options] { benchmark::DoNotOptimize(catalog.serializeMultiLocale(*files, options).size()); };
  });
  return true;
}();

}  // namespace
}  // namespace quillet

BENCHMARK_MAIN();
