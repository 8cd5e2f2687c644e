// i18next JSON read and write throughput on a generated ~20 MB nested file, next to simdjson
// merely parsing the same bytes (the floor any JSON-based reader stands on).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/format_bench.hpp"
#include "formats/registry.hpp"

namespace quillet {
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

const bool registered = [] {
  bench::addSimdjsonFloor("i18next", i18nextText);
  bench::addAdapter("i18next", i18nextText, formatRegistry().adapterFor("i18next-json"), "locales/en/translation.json",
                    [](LocaleFile& f) { f.entries.valueAt(0) = "edited"; });
  const auto& dialect = formatRegistry().adapterFor("i18next-json", std::string("slang"));
  bench::add("i18next", "dialect-parse+serialize", i18nextText, [&dialect](const std::string& t) {
    return [&dialect, &t] {
      benchmark::DoNotOptimize(dialect.serialize(dialect.parse(t, "strings_en.i18n.json")).size());
    };
  });
  return true;
}();

}  // namespace
}  // namespace quillet

BENCHMARK_MAIN();
