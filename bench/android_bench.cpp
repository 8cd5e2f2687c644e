// Android strings.xml read and write throughput on a generated ~20 MB file, next to libxml2 merely
// parsing the same bytes (the floor the adapter stands on).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>

#include "bench/format_bench.hpp"
#include "formats/registry.hpp"

namespace quillet {
namespace {

// Built once on first call and shared by every measure. Entries are appended until the text
// reaches 20 << 20 = 20,971,520 bytes, so it ends slightly past that before the closing tag is
// added.
const std::string& androidText() {
  static const std::string text = [] {
    std::string t =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources xmlns:tools=\"http://schemas.android.com/tools\" "
        "xmlns:xliff=\"urn:oasis:names:tc:xliff:document:1.2\" tools:locale=\"en\">\n";
    for (int i = 0; t.size() < (20u << 20); ++i) {
      // i % 97 repeats the screen prefix, while the trailing index keeps every name unique.
      std::string k = "screen" + std::to_string(i % 97) + "_label" + std::to_string(i);
      // Six entry shapes come in turn: a commented plain string, escaped quotes with an entity and
      // a %1$s argument, a plural, an xliff placeholder with inline markup, untranslatable CDATA,
      // and a string array.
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

// Runs during static initialization, so both measures are registered before BENCHMARK_MAIN's main
// runs them. The floor and the adapter read the same text.
const bool registered = [] {
  bench::addLibxmlFloor("Android", androidText);
  bench::addAdapter("Android", androidText, formatRegistry().adapterFor("android-xml"), "res/values/strings.xml");
  return true;
}();

}  // namespace
}  // namespace quillet

// Supplies main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
