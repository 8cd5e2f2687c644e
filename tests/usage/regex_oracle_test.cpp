// The scan's patterns against V8's RegExp: Node runs the same sources over the same texts
// (tests/oracles/gen-usage.mjs); positions, matched text and every group must agree.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/regex.hpp"
#include "tests/support/files.hpp"
#include "usage/extract.hpp"

namespace quillet::usage {
namespace {

using quillet::test::readJsonFile;

// Compares every compiled pattern with recorded V8 matches. The fixture table must first list
// exactly the engine's patternSources, in the same order and with the same name, source and flags.
// Each pattern is then compiled with Regex and run over every fixture text with matchAll. The
// start offset, matched text and each capture group are compared with the oracle's entry for that
// pattern and text.
TEST(UsageRegexOracle, EveryPatternMatchesAsV8Does) {
  const JsonValue table = readJsonFile(QUILLET_FIXTURES "/usage/regex-cases.json");
  const JsonValue expected = readJsonFile(QUILLET_ORACLE_OUT "/usage-regex-cases.json");
  const JsonArray& patterns = table.asObject().at("patterns").asArray();
  const JsonArray& texts = table.asObject().at("texts").asArray();
  // The oracle file holds one entry per pattern, in table order.
  ASSERT_EQ(patterns.size(), expected.asArray().size());

  // The table holds exactly the patterns the engine compiles.
  ASSERT_EQ(patterns.size(), patternSources().size());
  // The check is index by index, so reordering patternSources without reordering the table fails
  // even if the sets agree.
  for (size_t i = 0; i < patterns.size(); ++i) {
    const JsonObject& p = patterns[i].asObject();
    EXPECT_EQ(p.at("name").asString(), patternSources()[i].name);
    EXPECT_EQ(p.at("pattern").asString(), patternSources()[i].source) << patternSources()[i].name;
    EXPECT_EQ(p.at("flags").asString(), patternSources()[i].flags) << patternSources()[i].name;
  }

  size_t compared = 0;
  for (size_t i = 0; i < patterns.size(); ++i) {
    const JsonObject& p = patterns[i].asObject();
    const JsonArray& results = expected.asArray()[i].asObject().at("results").asArray();
    Regex re(p.at("pattern").asString(), p.at("flags").asString());
    for (size_t t = 0; t < texts.size(); ++t) {
      const std::string& text = texts[t].asString();
      SCOPED_TRACE(p.at("name").asString() + " on text " + std::to_string(t));
      std::vector<RegexMatch> got = re.matchAll(text);
      // Each pattern's results array holds one match list per text, in the table's text order.
      const JsonArray& want = results[t].asArray();
      ASSERT_EQ(got.size(), want.size());
      for (size_t k = 0; k < got.size(); ++k) {
        const JsonObject& w = want[k].asObject();
        // JavaScript indices count UTF-16 code units, so the UTF-16 start is compared. A byte
        // offset would differ on any non-ASCII text before the match.
        EXPECT_EQ(got[k].utf16Start(), static_cast<size_t>(w.at("index").asNumber()));
        EXPECT_EQ(got[k].str(), w.at("text").asString());
        const JsonArray& groups = w.at("groups").asArray();
        // The oracle lists capture groups only, without the whole match, so JSON group g is
        // compared with group g + 1 below.
        ASSERT_EQ(got[k].groupCount(), groups.size());
        for (size_t g = 0; g < groups.size(); ++g) {
          // A null group in the oracle is one that took no part in the match; this must be
          // reported as unmatched, not as an empty string.
          if (groups[g].isNull()) EXPECT_FALSE(got[k].matched(g + 1));
          else EXPECT_EQ(got[k].group(g + 1), groups[g].asString());
        }
        ++compared;
      }
    }
  }
  // A floor on the number of compared matches keeps a table whose patterns rarely match from
  // passing almost vacuously.
  EXPECT_GT(compared, 80u);
}

}  // namespace
}  // namespace quillet::usage
