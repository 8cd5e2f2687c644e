// Files written the way real tools write them (tests/fixtures/layouts, one small project each):
// a save without edits gives their bytes back, and an edit of one value changes only its lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/check.hpp"
#include "core/json.hpp"

namespace quillet {
namespace {

const std::string kLayouts = std::string(QUILLET_FIXTURES) + "/layouts";

std::vector<std::string> layoutFixtures() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(kLayouts))
    if (e.is_directory()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Layouts, EveryFixtureRoundTripsIdentical) {
  std::vector<std::string> fixtures = layoutFixtures();
  ASSERT_GE(fixtures.size(), 20u);
  for (const auto& name : fixtures) {
    SCOPED_TRACE(name);
    std::ostringstream out, err;
    int status = runCheck({kLayouts + "/" + name, "--json", "--roundtrip"}, out, err);
    EXPECT_EQ(status, 0) << out.str() << err.str();
    JsonValue v = readJson(out.str());
    const JsonArray& rows = v.asObject().at("roundtrip").asArray();
    EXPECT_FALSE(rows.empty()) << out.str();
    for (const auto& row : rows) EXPECT_TRUE(row.asObject().at("identical").asBool()) << writeJson(row);
  }
}

}  // namespace
}  // namespace quillet
