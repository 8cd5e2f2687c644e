// The exact keys the scan finds in a generated JavaScript/TypeScript tree equal the keys npm's
// i18next-parser 9.4 extracts from it (tests/oracles/gen-i18next-parser.mjs); the styles where
// the two differ by design are listed, with the reason, in a table that both sides are checked
// against.
#include <gtest/gtest.h>

#include <set>

#include "core/json.hpp"
#include "tests/support/files.hpp"
#include "usage/scan.hpp"

namespace quillet::usage {
namespace {

using quillet::test::readJsonFile;

// Checks that the scan's exact-certainty keys over the oracle's generated JavaScript tree match
// the key list the oracle wrote, with nothing extra on either side. It also checks each row of the
// differences table three ways: the scan's own output for the row's code, the oracle's recorded
// parser output, and that the two really differ. The helper turns a JSON array of strings into a
// vector in array order.
std::vector<std::string> strings(const JsonValue& list) {
  std::vector<std::string> out;
  for (const auto& v : list.asArray()) out.push_back(v.asString());
  return out;
}

TEST(UsageI18nextParserOracle, ExactKeysOfAGeneratedTreeAgree) {
  IndexRequest req;
  req.root = QUILLET_ORACLE_OUT "/i18next-tree";
  req.families = {"javascript"};
  auto index = buildIndex(req, realFileSystem());
  ASSERT_TRUE(index);
  // The generated tree is expected to hold exactly 60 readable files, so a change in the generator
  // shows up here before any key comparison.
  EXPECT_EQ(index->filesRead, 60u);
  std::set<std::string> ours;
  // Only Exact references put a key in the set. A key seen only with another certainty is left
  // out, so guessed keys never count against the oracle.
  for (size_t k = 0; k < index->keyOrder.size(); ++k)
    for (const auto& r : index->references[k])
      if (r.certainty == Certainty::Exact) ours.insert(std::string(index->keyOrder[k]));
  std::vector<std::string> want = strings(readJsonFile(QUILLET_ORACLE_OUT "/i18next-parser-keys.json"));
  std::set<std::string> theirs(want.begin(), want.end());
  // An empty or near-empty oracle file would let the comparison pass trivially, so a large minimum
  // is required first.
  ASSERT_GT(theirs.size(), 1000u);
  std::vector<std::string> onlyOurs, onlyTheirs;
  // Both sets are ordered, as set_difference needs sorted ranges. Only the first differing key of
  // each side is printed, which keeps a failure message short.
  std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(onlyOurs));
  std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(onlyTheirs));
  EXPECT_TRUE(onlyOurs.empty()) << "only the scan: " << (onlyOurs.empty() ? "" : onlyOurs.front());
  EXPECT_TRUE(onlyTheirs.empty()) << "only i18next-parser: " << (onlyTheirs.empty() ? "" : onlyTheirs.front());
}

TEST(UsageI18nextParserOracle, EveryListedDifferenceIsReal) {
  const JsonValue table = readJsonFile(QUILLET_FIXTURES "/usage/i18next-parser-differences.json");
  const JsonValue parser = readJsonFile(QUILLET_ORACLE_OUT "/i18next-parser-differences.json");
  // Rows are paired by index, so the fixture table and the oracle output must list their rows in
  // the same order.
  ASSERT_EQ(table.asArray().size(), parser.asArray().size());
  for (size_t i = 0; i < table.asArray().size(); ++i) {
    const JsonObject& row = table.asArray()[i].asObject();
    SCOPED_TRACE(row.at("name").asString());
    EXPECT_FALSE(row.at("reason").asString().empty());
    std::vector<std::string> ours;
    for (const auto& r : extractFile(row.at("file").asString(), row.at("code").asString(), {"javascript"}))
      if (r.certainty == Certainty::Exact) ours.push_back(r.key);
    // Extraction returns keys in source order. Sorting them means the table's "ours" list has to
    // be written sorted to compare equal.
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, strings(row.at("ours")));
    // The oracle's fresh parser output must still equal what the table claims, so a stale row
    // fails even when the scan is unchanged.
    EXPECT_EQ(strings(parser.asArray()[i].asObject().at("parser")), strings(row.at("parser")));
    // A row where both sides give the same keys is no longer a difference and fails here.
    EXPECT_NE(strings(row.at("ours")), strings(row.at("parser")));
  }
}

}  // namespace
}  // namespace quillet::usage
