// ARB read and write throughput on a generated ~20 MB file, next to simdjson merely parsing the
// same bytes (the floor any JSON-based reader stands on).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/format_bench.hpp"
#include "formats/registry.hpp"

namespace quillet {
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

const bool registered = [] {
  bench::addSimdjsonFloor("ARB", arbText);
  // The serialized file has one edited form, so a plural is rebuilt rather than copied from its source text.
  bench::addAdapter("ARB", arbText, formatRegistry().adapterFor("arb"), "app_en.arb",
                    [](LocaleFile& f) { f.plurals->valueAt(0).set("other", "# edited"); });
  return true;
}();

}  // namespace
}  // namespace quillet

BENCHMARK_MAIN();
