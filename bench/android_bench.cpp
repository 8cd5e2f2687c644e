// Android strings.xml read and write throughput on a generated ~20 MB file, next to libxml2 merely
// parsing the same bytes (the floor the adapter stands on).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>

#include "formats/registry.hpp"

namespace {

const std::string& androidText() {
  static const std::string text = [] {
    std::string t =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources xmlns:tools=\"http://schemas.android.com/tools\" "
        "xmlns:xliff=\"urn:oasis:names:tc:xliff:document:1.2\" tools:locale=\"en\">\n";
    for (int i = 0; t.size() < (20u << 20); ++i) {
      std::string k = "screen" + std::to_string(i % 97) + "_label" + std::to_string(i);
      switch (i % 6) {
        case 0:
          t += "    <!-- Label shown on screen " + std::to_string(i % 97) + " -->\n";
          t += "    <string name=\"" + k + "\">Settings and preferences for item number " + std::to_string(i) + "</string>\n";
          break;
        case 1:
          t += "    <string name=\"" + k + "\">Don\\'t lose your \\\"notes\\\" &amp; drafts, %1$s!</string>\n";
          break;
        case 2:
          t += "    <plurals name=\"" + k + "\">\n        <item quantity=\"one\">%d new message</item>\n"
               "        <item quantity=\"other\">%d new messages</item>\n    </plurals>\n";
          break;
        case 3:
          t += "    <string name=\"" + k + "\">Downloaded <xliff:g id=\"count\" example=\"3\">%1$d</xliff:g> of <b>" +
               std::to_string(i) + "</b> files</string>\n";
          break;
        case 4:
          t += "    <string name=\"" + k + "\" translatable=\"false\"><![CDATA[<b>Quillet</b> " + std::to_string(i) +
               "]]></string>\n";
          break;
        default:
          t += "    <string-array name=\"" + k + "\" tools:ignore=\"MissingTranslation\">\n        <item>Mercury</item>\n"
               "        <item>Venus</item>\n    </string-array>\n";
      }
    }
    return t + "</resources>\n";
  }();
  return text;
}

void BM_LibxmlParseOnly(benchmark::State& state) {
  const std::string& t = androidText();
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(t.data(), static_cast<int>(t.size()), nullptr, nullptr, XML_PARSE_NONET);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_AndroidParse(benchmark::State& state) {
  const std::string& t = androidText();
  const auto& android = quillet::formatRegistry().adapterFor("android-xml");
  for (auto _ : state) {
    auto file = android.parse(t, "res/values/strings.xml");
    benchmark::DoNotOptimize(file.entries.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_AndroidSerialize(benchmark::State& state) {
  const std::string& t = androidText();
  const auto& android = quillet::formatRegistry().adapterFor("android-xml");
  auto file = android.parse(t, "res/values/strings.xml");
  for (auto _ : state) {
    auto out = android.serialize(file);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_AndroidParseAndSerialize(benchmark::State& state) {
  const std::string& t = androidText();
  const auto& android = quillet::formatRegistry().adapterFor("android-xml");
  for (auto _ : state) {
    auto out = android.serialize(android.parse(t, "res/values/strings.xml"));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

}  // namespace

// Names "<format>/floor|parse|serialize": bench/report.mjs sets each format beside its floor.
BENCHMARK(BM_LibxmlParseOnly)->Name("Android/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AndroidParse)->Name("Android/parse")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AndroidSerialize)->Name("Android/serialize")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AndroidParseAndSerialize)->Name("Android/parse+serialize")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
