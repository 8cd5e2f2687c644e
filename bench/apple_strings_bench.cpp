// .strings and .stringsdict read and write throughput on generated ~20 MB files. The .strings
// floor is a plain byte scan that finds every statement end outside strings and comments (the
// least any reader of the syntax does; no property-list parser is involved); the .stringsdict
// floor is libxml2's xmlReadMemory building the document we walk.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>

#include "formats/apple_strings.hpp"
#include "formats/registry.hpp"
#include "formats/stringsdict.hpp"

namespace {

// Built once on first call and grown one entry at a time until it passes 20 << 20 bytes; no
// closing text is needed afterwards.
const std::string& stringsText() {
  static const std::string text = [] {
    std::string t = "/* Localizable.strings */\n";
    for (int i = 0; t.size() < (20u << 20); ++i) {
      std::string k = "screen" + std::to_string(i % 97) + ".label" + std::to_string(i);
      // Comments cycle by i % 4 (generic, descriptive, then none twice) while values cycle by i %
      // 3. Because 4 and 3 share no factor, every twelve keys show each pairing once.
      switch (i % 4) {
        case 0: t += "/* No comment provided by engineer. */\n"; break;
        case 1: t += "/* Title shown on screen " + std::to_string(i % 97) + " above the list */\n"; break;
        default: break;
      }
      t += "\"" + k + "\" = ";
      switch (i % 3) {
        case 0: t += "\"Hello %@, you have %d new notifications — check them \\\"now\\\"\";\n"; break;
        case 1: t += "\"Einstellungen für Element Nummer " + std::to_string(i) + "\\nZweite Zeile\";\n"; break;
        default: t += "\"Settings and preferences for item number " + std::to_string(i) + "\";\n";
      }
      // A blank line follows every fourth entry.
      if (i % 4 == 0) t += "\n";
    }
    return t;
  }();
  return text;
}

// Built once on first call like the .strings text, then closed with the outer dict and plist tags.
const std::string& stringsdictText() {
  static const std::string text = [] {
    std::string t =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
    // Each key is made unique by its trailing index.
    for (int i = 0; t.size() < (20u << 20); ++i) {
      std::string k = "%d items in list " + std::to_string(i);
      t += "\t<key>" + k + "</key>\n\t<dict>\n";
      // Every fifth entry (i % 5 == 4) uses a width-variant dictionary. The rest use a plural rule
      // with one, many and other forms, holding non-ASCII text and an escaped ampersand.
      if (i % 5 == 4) {
        t += "\t\t<key>NSStringVariableWidthRuleType</key>\n\t\t<dict>\n\t\t\t<key>20</key>\n\t\t\t<string>Items</string>\n"
             "\t\t\t<key>40</key>\n\t\t\t<string>Items &amp; folders in the list</string>\n\t\t</dict>\n";
      } else {
        t += "\t\t<key>NSStringLocalizedFormatKey</key>\n\t\t<string>%#@items@</string>\n\t\t<key>items</key>\n\t\t<dict>\n"
             "\t\t\t<key>NSStringFormatSpecTypeKey</key>\n\t\t\t<string>NSStringPluralRuleType</string>\n"
             "\t\t\t<key>NSStringFormatValueTypeKey</key>\n\t\t\t<string>d</string>\n"
             "\t\t\t<key>one</key>\n\t\t\t<string>%d élément sélectionné</string>\n"
             "\t\t\t<key>many</key>\n\t\t\t<string>%d d’éléments sélectionnés</string>\n"
             "\t\t\t<key>other</key>\n\t\t\t<string>%d éléments sélectionnés</string>\n\t\t</dict>\n";
      }
      t += "\t</dict>\n";
    }
    return t + "</dict>\n</plist>\n";
  }();
  return text;
}

// Counts statements: every ";" outside strings and comments.
size_t scanStatements(const std::string& t) {
  size_t n = 0;
  const char* p = t.data();
  const char* end = p + t.size();
  while (p < end) {
    char c = *p++;
    if (c == '"') {
      while (p < end && *p != '"') p += *p == '\\' ? 2 : 1;
      // Steps over the closing quote. The inner loop skipped two bytes at each backslash, so an
      // escaped quote never ends the string.
      ++p;
    } else if (c == '/' && p < end && *p == '*') {
      while (p + 1 < end && !(p[0] == '*' && p[1] == '/')) ++p;
      p += 2;
    } else if (c == '/' && p < end && *p == '/') {
      while (p < end && *p != '\n') ++p;
    } else if (c == ';') {
      // For the generated text this is one per entry, since its values and comments hold no bare
      // ;.
      ++n;
    }
  }
  return n;
}

void BM_StringsFloor(benchmark::State& state) {
  const std::string& t = stringsText();
  // The count goes to DoNotOptimize, so the scan is not dropped as unused.
  for (auto _ : state) benchmark::DoNotOptimize(scanStatements(t));
  // Bytes processed is iterations times text size, which the library reports as throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_StringsParse(benchmark::State& state) {
  const std::string& t = stringsText();
  // The adapter is looked up once, outside the timed loop.
  const auto& a = quillet::formatRegistry().adapterFor("ios-strings");
  for (auto _ : state) {
    auto f = a.parse(t, "en.lproj/Localizable.strings");
    benchmark::DoNotOptimize(f.entries.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_StringsSerialize(benchmark::State& state) {
  const std::string& t = stringsText();
  const auto& a = quillet::formatRegistry().adapterFor("ios-strings");
  auto f = a.parse(t, "en.lproj/Localizable.strings");
  // Parsing and the edit of the first value happen once before timing, so each iteration measures
  // serialize alone.
  f.entries.valueAt(0) = "edited";
  for (auto _ : state) {
    auto out = a.serialize(f);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_StringsdictFloor(benchmark::State& state) {
  const std::string& t = stringsdictText();
  for (auto _ : state) {
    // XML_PARSE_NONET keeps libxml2 off the network for the DOCTYPE. The document is freed inside
    // the loop, so both building and releasing it are timed.
    xmlDoc* doc = xmlReadMemory(t.data(), static_cast<int>(t.size()), "x.xml", "UTF-8", XML_PARSE_NONET);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_StringsdictParse(benchmark::State& state) {
  const std::string& t = stringsdictText();
  for (auto _ : state) {
    // Reads through readStringsdict directly rather than through the registry.
    auto f = quillet::readStringsdict(t, "fr.lproj/Localizable.stringsdict");
    benchmark::DoNotOptimize(f.metadata.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_StringsdictSerialize(benchmark::State& state) {
  const std::string& t = stringsdictText();
  auto f = quillet::readStringsdict(t, "fr.lproj/Localizable.stringsdict");
  // Sets the first plural's other form before timing, as the .strings serialize measure edits its
  // first value.
  f.plurals->valueAt(0).set("other", "edited");
  for (auto _ : state) {
    auto out = quillet::writeStringsdict(f, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

}  // namespace

// Names "<format>/floor|parse|serialize": bench/report.mjs sets each format beside its floor.
BENCHMARK(BM_StringsFloor)->Name(".strings/floor")->Unit(benchmark::kMillisecond);
// Each name shares its format prefix with the floor registered just above it.
BENCHMARK(BM_StringsParse)->Name(".strings/parse")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringsSerialize)->Name(".strings/serialize")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringsdictFloor)->Name(".stringsdict/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringsdictParse)->Name(".stringsdict/parse")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringsdictSerialize)->Name(".stringsdict/serialize")->Unit(benchmark::kMillisecond);
// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
